// Local SGPs.
#define M3_MODULE "../src/m3ua_sgp"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Keeps the table of local SGPs and, for each one, its view of every remote AS: the state and
// which remote ASPs are members. m3ua_sgp checks the id and passes the operation to a helper. An
// add fills all views from the membership table it is given, later changes go through the modify
// operation one member at a time, and a delete resets the views and removes the users attached to
// the SGP. Remote ASs and remote ASPs must be provisioned before a membership can name them.
m3_sgp_t m3_sgp_table[M3_MAX_SGP];

int m3uaInitSGP(void) {
    m3uaTraceInitLine("Initialising SGP information containers");
    for (uint32_t i = 0; i < M3_MAX_SGP; i++) {
        m3_sgp_t *s = &m3_sgp_table[i];
        s->in_use = 0;
        s->id = i;
        for (m3_sgp_peer_t &p : s->rasp_peer) {
            // -1 means no connection, as 0 is a valid connection index.
            p.conn = -1;
            for (m3_sgp_reserved_t &r : p.reserved)
                r = {-1, 0};
        }
        // Every view is reset, not only those of provisioned remote ASs, as the table is indexed
        // directly by remote AS.
        for (m3_ras_view_t &v : s->ras_view) {
            v.pd_timer_id = -1;
            v.pd_head = nullptr;
            v.pd_tail = nullptr;
            v.state = M3_AS_DOWN;
            for (uint8_t &m : v.member)
                m = 0;
            for (m3_rasp_rk_t &rk : v.rasp_rk) {
                // No routing context is held yet, and the registration state beside it starts idle
                // to match.
                rk.rc = -1;
                rk.rrk_state = M3_RRK_IDLE;
            }
        }
    }
    return 0;
}

// Takes the whole membership table at once, indexed by remote AS and then by remote ASP.
static int m3uaAddSGP(uint32_t idx, const m3_sgp_conf_t *conf) {
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_sgp_t *s = &m3_sgp_table[idx];
    if (s->in_use) {
        M3_SET_ERR(M3_E_SGP_EXISTS);
        return -1;
    }
    if (!m3uaAssertNwApp(conf->na)) {
        M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
        return -1;
    }
    // Every check before any write, so that a refused add leaves the views as they were.
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        // Flags in the row of a remote AS that is not provisioned are not checked, because the
        // write loop below stores that row as 0 whatever it says.
        if (!m3_r_as_table[i].in_use) continue;
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
            // A single flag for an unprovisioned remote ASP refuses the whole add. If remote AS 2
            // is in use and member[2][4] is set while remote ASP 4 is not, nothing is stored.
            if (conf->member[i][j] && !m3_r_asp_table[j].in_use) {
                M3_SET_ERR(M3_E_CONF_R_ASP_NOT_PROVISIONED);
                return -1;
            }
        }
    }
    uint32_t sp = M3_SPID_SGP | idx;
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        m3_ras_view_t *v = m3uaGetRASView(i, sp);
        // The entry may have served an earlier SGP, so state and both ASP fields start afresh
        // along with the members.
        v->state = M3_AS_DOWN;
        v->inactive_asps = 0;
        v->active_asps = 0;
        // A remote AS that is not provisioned has no members here: flags left over from an
        // earlier SGP on this entry would otherwise come back when the AS is added.
        bool provisioned = m3_r_as_table[i].in_use != 0;
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            v->member[j] = (provisioned && conf->member[i][j]) ? 1 : 0;
    }
    s->in_use = 1;
    s->conf = conf->conf;
    s->na = conf->na;
    // m3uaNtfyAudit addresses its notification to this user, so until one is set an audit goes out
    // with M3_USR_NONE.
    s->user_id = M3_USR_NONE;
    for (m3_sgp_peer_t &p : s->rasp_peer)
        p.conn = -1;
    return 0;
}

static int m3uaDeleteSGP(uint32_t idx) {
    m3_sgp_t *s = &m3_sgp_table[idx];
    if (!s->in_use) {
        M3_SET_ERR(M3_E_INVALID_SGP);
        return -1;
    }
    uint32_t sp = M3_SPID_SGP | idx;
    // A connection in use that starts at this SGP blocks the delete. The test runs before the
    // views and users are touched, so a refusal changes nothing.
    for (uint32_t c = 0; c < M3_MAX_CONN; c++) {
        if (m3_conn_table[c].in_use && m3_conn_table[c].local_sp == sp) {
            M3_SET_ERR(M3_E_IN_USE_BY_CONN);
            return -1;
        }
    }
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++)
        m3uaResetRASView(i, sp);
    // Users do not block the delete as connections do; those attached to this SGP are deleted with
    // it. The tagged id is compared, so a user of another kind of local process with the same
    // index is not matched.
    for (uint16_t u = 0; u < M3_MAX_USR; u++) {
        if (m3_usr_table[u].in_use && m3_usr_table[u].local_sp == sp)
            m3uaDeleteUser(&m3_usr_table[u]);
    }
    s->in_use = 0;
    // Its members leave with it: a dynamic remote AS nobody else holds goes too.
    m3uaFreeAllUnheldDynamicRAS();
    return 0;
}

// Returns the configuration and the NA only. The membership table in out is left as the caller
// passed it.
static int m3uaGetSGPConf(uint32_t idx, m3_sgp_conf_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    const m3_sgp_t *s = &m3_sgp_table[idx];
    if (!s->in_use) {
        M3_SET_ERR(M3_E_INVALID_SGP);
        return -1;
    }
    out->conf = s->conf;
    out->na = s->na;
    return 0;
}

// The connection of a peer slot, or null when the slot holds none.
static m3_conn_t *m3uaSGPPeerConn(const m3_sgp_t *s, uint32_t rasp) {
    int32_t c = s->rasp_peer[rasp].conn;
    // An unconnected slot holds -1, which fails the first test. Both membership changes pass the
    // result on as it is, null included.
    return (c >= 0 && c < M3_MAX_CONN) ? &m3_conn_table[c] : nullptr;
}

// The remote AS and remote ASP named by a membership change, both provisioned.
static int m3uaCheckSGPMember(const m3_sgp_modify_t *mod, uint32_t *ras, uint32_t *rasp) {
    *ras = mod->ras_id & M3_SPID_INDEX_MASK;
    // The index is written to the caller before it is tested, so it may be used only after a
    // return of 0.
    if (*ras >= M3_MAX_R_AS || !m3_r_as_table[*ras].in_use) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    *rasp = mod->rasp_id & M3_SPID_INDEX_MASK;
    if (*rasp >= M3_MAX_R_ASP || !m3_r_asp_table[*rasp].in_use) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    return 0;
}

static int m3uaSGPAddMember(uint32_t idx, const m3_sgp_modify_t *mod) {
    uint32_t ras, rasp;
    if (m3uaCheckSGPMember(mod, &ras, &rasp) != 0) return -1;
    m3_sgp_t *s = &m3_sgp_table[idx];
    m3_ras_view_t *v = m3uaGetRASView(ras, M3_SPID_SGP | idx);
    // A second add of the same member is an error and not a silent success, so m3uaRASPJoins runs
    // once for each real change.
    if (v->member[rasp]) {
        M3_SET_ERR(M3_E_R_ASP_ALREADY_MEMBER);
        return -1;
    }
    v->member[rasp] = 1;
    // The membership may change while the remote ASP is connected, so its connection is looked up
    // and handed on with the remote AS.
    m3uaRASPJoins(m3uaSGPPeerConn(s, rasp), ras);
    return 0;
}

static int m3uaSGPDeleteMember(uint32_t idx, const m3_sgp_modify_t *mod) {
    uint32_t ras, rasp;
    if (m3uaCheckSGPMember(mod, &ras, &rasp) != 0) return -1;
    m3_sgp_t *s = &m3_sgp_table[idx];
    m3_ras_view_t *v = m3uaGetRASView(ras, M3_SPID_SGP | idx);
    if (!v->member[rasp]) {
        M3_SET_ERR(M3_E_R_ASP_NOT_MEMBER);
        return -1;
    }
    // The flag is not written here; the view, the remote ASP and its connection all go to
    // m3uaRASPLeaves.
    m3uaRASPLeaves(v, rasp, m3uaSGPPeerConn(s, rasp), ras);
    return 0;
}

static int m3uaModifySGPConf(uint32_t idx, const m3_sgp_modify_t *mod) {
    if (mod == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_sgp_t *s = &m3_sgp_table[idx];
    if (!s->in_use) {
        M3_SET_ERR(M3_E_INVALID_SGP);
        return -1;
    }
    switch (mod->conf_name) {
    case M3_SGP_CONF_NWAPP:
        // Only the NA is replaced, and members and connections stay. m3uaUpdateNwState falls back
        // to the NA of the connection's local SGP when it is called with -1.
        if (!m3uaAssertNwApp(mod->sgp.na)) {
            M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
            return -1;
        }
        s->na = mod->sgp.na;
        return 0;
    case M3_SGP_CONF_ADD_R_ASP:
        return m3uaSGPAddMember(idx, mod);
    case M3_SGP_CONF_DEL_R_ASP:
        return m3uaSGPDeleteMember(idx, mod);
    default:
        M3_SET_ERR(M3_E_INVALID_CONF_NAME);
        return -1;
    }
}

// container is m3_sgp_conf_t for add and get and m3_sgp_modify_t for modify; a delete ignores it.
// The id may be tagged or a bare index, as only the index part is used.
int m3ua_sgp(uint32_t id, uint8_t op, void *container) {
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_SGP) {
        M3_SET_ERR(M3_E_INVALID_SGP);
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddSGP(idx, static_cast<const m3_sgp_conf_t *>(container));
    case M3_OP_DELETE:
        return m3uaDeleteSGP(idx);
    case M3_OP_GET:
        return m3uaGetSGPConf(idx, static_cast<m3_sgp_conf_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifySGPConf(idx, static_cast<const m3_sgp_modify_t *>(container));
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

} // extern "C"
