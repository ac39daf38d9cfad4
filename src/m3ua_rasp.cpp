// Remote ASPs.
#define M3_MODULE "../src/m3ua_rasp"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Keeps the table of remote ASPs and carries out the management requests on it: add, delete, read,
// lock and state query. An entry's slot is the index part of its id, and in_use decides whether
// the other requests accept it, so m3uaInitRASP has to run before them. Deleting also clears the
// remote ASP out of the view each local SP holds of the remote ASs. The state query joins those
// views with the connection table. Failures return -1 with the reason stored through M3_SET_ERR.
m3_r_asp_t m3_r_asp_table[M3_MAX_R_ASP];

// Leaves conf as it is: an entry's conf counts only once an add has filled it, and reads of a free
// entry are refused.
int m3uaInitRASP(void) {
    m3uaTraceInitLine("Initialising remote ASP information containers");
    for (uint32_t i = 0; i < M3_MAX_R_ASP; i++) {
        m3_r_asp_t *r = &m3_r_asp_table[i];
        r->in_use = 0;
        r->id = i;
        r->asp_id = -1;
        r->locked = 0;
    }
    return 0;
}

static int m3uaAddRASP(uint32_t idx, const m3_r_asp_conf_t *conf) {
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_r_asp_t *r = &m3_r_asp_table[idx];
    // An entry in use is never overwritten, so changing its conf here takes a delete and a new
    // add.
    if (r->in_use) {
        M3_SET_ERR(M3_E_R_ASP_EXISTS);
        return -1;
    }
    // asp_id and locked survive delete and re-add on purpose: a lock outlives the entry.
    r->conf = conf->conf;
    r->in_use = 1;
    return 0;
}

// Drops the remote ASP from one local SP's views, registration records included, so that a
// remote ASP later added under the same id starts with no membership and no registration.
static void m3uaForgetRASPInViews(uint32_t local_sp, uint32_t rasp) {
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        m3_ras_view_t *v = m3uaGetRASView(i, local_sp);
        v->member[rasp] = 0;
        m3_rasp_rk_t *rk = &v->rasp_rk[rasp];
        // Runs while the record still holds its old values, the same order m3uaRASPLeaves keeps.
        m3uaRegistrationEnds(rk);
        rk->registered = 0;
        rk->rc = -1;
        rk->lrk_id = -1;
        rk->rrk_state = M3_RRK_IDLE;
    }
}

// The connection check comes before the first change, so a refused delete leaves entry and views
// as they were.
static int m3uaDeleteRASP(uint32_t idx) {
    m3_r_asp_t *r = &m3_r_asp_table[idx];
    if (!r->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    for (uint32_t c = 0; c < M3_MAX_CONN; c++) {
        if (m3_conn_table[c].in_use && m3_conn_table[c].remote_sp == r->id) {
            M3_SET_ERR(M3_E_IN_USE_BY_CONN);
            return -1;
        }
    }
    // Every entry, provisioned or not: a free entry's views are reused by its next add.
    for (uint32_t a = 0; a < M3_MAX_ASP; a++)
        m3uaForgetRASPInViews(M3_SPID_ASP | a, idx);
    for (uint32_t s = 0; s < M3_MAX_SGP; s++)
        m3uaForgetRASPInViews(M3_SPID_SGP | s, idx);
    r->in_use = 0;
    // A dynamic remote AS it was the last member of goes with it.
    m3uaFreeAllUnheldDynamicRAS();
    return 0;
}

static int m3uaGetRASPConf(uint32_t idx, m3_r_asp_conf_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    const m3_r_asp_t *r = &m3_r_asp_table[idx];
    if (!r->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    out->conf = r->conf;
    return 0;
}

// conf is read by an add, written by a get and ignored by a delete, which may pass null.
int m3ua_r_asp(uint32_t id, uint8_t op, m3_r_asp_conf_t *conf) {
    // Only the index bits select the entry; the SP type bits of the id are dropped unchecked.
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_R_ASP) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddRASP(idx, conf);
    case M3_OP_DELETE:
        return m3uaDeleteRASP(idx);
    case M3_OP_GET:
        return m3uaGetRASPConf(idx, conf);
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

// The lock is a flag, not a count: after two locks a single unlock clears it.
int m3ua_r_asplock(uint32_t id, uint8_t op, void *) {
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_R_ASP) {
        M3_SET_ERR(M3_E_INVALID_ASP);
        return -1;
    }
    m3_r_asp_t *r = &m3_r_asp_table[idx];
    if (!r->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    switch (op) {
    case M3_OP_LOCK:
        r->locked = 1;
        return 0;
    case M3_OP_UNLOCK:
        r->locked = 0;
        return 0;
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

// The caller sets state->ras_id to choose the remote AS; asp_state is written only on success.
int m3ua_r_asp_state(uint32_t rasp_id, uint32_t local_sp, uint8_t op, m3_r_asp_state_get_t *state) {
    if (state == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    uint32_t rasp = rasp_id & M3_SPID_INDEX_MASK;
    if (rasp >= M3_MAX_R_ASP) {
        M3_SET_ERR(M3_E_INVALID_ASP);
        return -1;
    }
    if (!m3_r_asp_table[rasp].in_use) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    uint32_t lsp = m3uaSPIndex(local_sp);
    int32_t conn;
    if (m3uaIsASP(local_sp)) {
        if (lsp >= M3_MAX_ASP || !m3_asp_table[lsp].in_use) {
            M3_SET_ERR(M3_E_INVALID_ASP);
            return -1;
        }
        // Only fetched here; the range check waits until membership is known, so a non-member is
        // reported as not served even when it has no connection.
        conn = m3_asp_table[lsp].rasp_peer[rasp].conn;
    } else if (m3uaIsSGP(local_sp)) {
        if (lsp >= M3_MAX_SGP || !m3_sgp_table[lsp].in_use) {
            M3_SET_ERR(M3_E_INVALID_SGP);
            return -1;
        }
        conn = m3_sgp_table[lsp].rasp_peer[rasp].conn;
    } else {
        M3_SET_ERR(M3_E_INVALID_LSP);
        return -1;
    }
    if (op != M3_OP_GET) {
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
    uint32_t ras = state->ras_id & M3_SPID_INDEX_MASK;
    if (ras >= M3_MAX_R_AS) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    if (!m3_r_as_table[ras].in_use) {
        M3_SET_ERR(M3_E_INVALID_AS);
        return -1;
    }
    // A member whose registration is still pending passes too, since m3uaRegisterRASPInRAS sets
    // the flag before layer management answers.
    if (!m3uaGetRASView(ras, local_sp)->member[rasp]) {
        M3_SET_ERR(M3_E_AS_NOT_SERVED);
        return -1;
    }
    // Membership does not imply a connection: a conn of -1 ends here instead of indexing the
    // table.
    if (conn < 0 || conn >= M3_MAX_CONN) {
        M3_SET_ERR(M3_E_CONN_NOT_FOUND);
        return -1;
    }
    // The state is held per connection and remote AS, so one remote ASP can differ between two
    // local SPs.
    state->asp_state = m3_conn_table[conn].ras_state[ras];
    return 0;
}

} // extern "C"
