// Local ASPs: identity, served ASs, peer blocks and their own views of the remote ASs.
#define M3_MODULE "../src/m3ua_asp"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Manages the table of local ASPs. m3ua_asp adds, deletes, reads and modifies an entry, while
// m3ua_asp_state reads or requests the ASP's state towards one remote SP. An entry joins three
// things: flags for the local ASs it serves, a peer block per remote SP with its connection and
// registration items, and a view per remote AS. m3uaInitASP has to run first, since it sets ids,
// connection slots and timer ids that an add leaves alone. State requests are checked here and
// then passed as events to m3uaASPM.
m3_asp_t m3_asp_table[M3_MAX_ASP];

} // extern "C"

namespace {

// Stands for no connection, no routing context, no local key and no timer. Zero would not do,
// because 0 is a usable connection index; a table that is merely zeroed is therefore not
// initialised.
constexpr int32_t kNone = -1;
// Marks an absent ASP Identifier in message records, so no ASP may announce it.
constexpr uint32_t kNoAspId = 0xFFFFFFFFu;

// The pointer must be into m3_asp_table: the subtraction counts entries, so &m3_asp_table[2] gives
// 2.
uint32_t Index(const m3_asp_t *asp) {
    return (uint32_t)(asp - m3_asp_table);
}
// The ASP's id as the local SP of connections and views.
uint32_t SP(const m3_asp_t *asp) {
    // The type bits matter as much as the index, because m3uaDeleteASP compares the whole value
    // with the local_sp of connections and users.
    return M3_SPID_ASP | Index(asp);
}

// Used at initialisation alone. An add does not call it, so the connection slot of a peer block
// has to be back at kNone by the time its ASP is gone.
void ClearPeer(m3_asp_peer_t &peer) {
    peer.conn = kNone;
    for (m3_lrk_t &item : peer.lrk)
        item = {kNone, M3_LRK_UNREGISTERED};
}

void ClearRaspRK(m3_rasp_rk_t &rec) {
    rec.registered = 0;
    rec.rc = kNone;
    rec.lrk_id = kNone;
    rec.rrk_state = M3_RRK_IDLE;
}

// Checks and copies in one pass, so a refusal halfway leaves some served or member flags already
// written. The entry stays free in that case, and the next add that succeeds overwrites all of
// them.
int m3uaAddASP(m3_asp_t *asp, const m3_asp_conf_t *conf) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding ASP %u", asp->id);
    if (conf == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null configuration information passed");
        return -1;
    }
    if (asp->in_use) {
        M3_FAIL(M3_E_ASP_EXISTS, "ASP %u already added", asp->id);
        return -1;
    }
    if (conf->asp_id == kNoAspId) {
        M3_FAIL(M3_ERR_INVALID_ASPID, "Invalid m3aspId %u", conf->asp_id);
        return -1;
    }
    // Only entries in use count, so the identifier of a deleted ASP can be given out again.
    for (const m3_asp_t &other : m3_asp_table) {
        if (&other != asp && other.in_use && other.asp_id == conf->asp_id) {
            M3_FAIL(M3_E_DUP_ASPID, "Duplicate m3aspId %u", conf->asp_id);
            return -1;
        }
    }
    // Flags are kept as 0 or 1: the lookups compare them with 1.
    for (uint32_t a = 0; a < M3_MAX_AS; a++) {
        // A container value of 5 is stored as 1; kept as 5, m3uaGetASListForASP would pass the AS
        // over.
        uint8_t served = conf->served[a] != 0;
        if (served && !m3_as_table[a].in_use) {
            M3_FAIL(M3_E_CONF_AS_NOT_PROVISIONED,
                    "Non-provisioned AS:%u present in ASP configuration", a);
            return -1;
        }
        asp->served[a] = served;
    }
    // The views start from the container alone: what an earlier ASP on this entry left (its
    // members of a remote AS deleted meanwhile, its registrations) would come back with the AS.
    // The delete has already stopped the timers and emptied the queues.
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        // The pending timer id and the queue pointers of the view are deliberately left out of
        // this reset: overwriting them would lose a timer or messages instead of releasing them.
        m3_ras_view_t &v = *m3uaGetRASView(r, SP(asp));
        v.state = M3_AS_DOWN;
        v.inactive_asps = 0;
        v.active_asps = 0;
        const bool provisioned = m3_r_as_table[r].in_use != 0;
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
            // Members listed under a remote AS that is not provisioned are dropped without an
            // error. Under a provisioned one, a remote ASP that is not provisioned fails the whole
            // add.
            uint8_t member = provisioned && conf->member[r][j] != 0;
            if (member && !m3_r_asp_table[j].in_use) {
                M3_FAIL(M3_E_CONF_R_ASP_NOT_PROVISIONED,
                        "Non-provisioned remote ASP:%u present in ASP configuration", j);
                return -1;
            }
            v.member[j] = member;
            ClearRaspRK(v.rasp_rk[j]);
        }
    }
    if (!m3uaAssertNwApp(conf->def_nwapp)) {
        M3_FAIL(M3_E_NA_NOT_PROVISIONED, "Non-provisioned Default Network Appearance %u",
                conf->def_nwapp);
        return -1;
    }
    // Set after the last check, because other code takes this flag as proof that the entry's
    // configuration is complete.
    asp->in_use = 1;
    asp->asp_id = conf->asp_id;
    asp->conf = conf->conf;
    asp->def_nwapp = conf->def_nwapp;
    M3_TRACE(M3_TRACE_CONFIG, "ASP:%u added successfully", asp->id);
    return 0;
}

// Everything that can refuse the delete is tested before anything is changed, so a refused delete
// leaves views and users as they were.
int m3uaDeleteASP(m3_asp_t *asp) {
    M3_TRACE(M3_TRACE_CONFIG, "Deleting ASP:%u", asp->id);
    if (!asp->in_use) {
        M3_FAIL(M3_E_INVALID_ASP, "Non-provisioned ASP:%u attempted to delete", asp->id);
        return -1;
    }
    const uint32_t sp = SP(asp);
    // Connections refer to the ASP by id, not by pointer. One that outlived the entry would
    // silently belong to the next ASP added at the same index.
    for (const m3_conn_t &c : m3_conn_table) {
        if (c.in_use && c.local_sp == sp) {
            M3_FAIL(M3_E_IN_USE_BY_CONN, "ASP:%u has connection:%u, delete connection first",
                    asp->id, c.id);
            return -1;
        }
    }
    // A pending timer carries the local SP's id in its block, so one left running would expire
    // into the view of a later ASP on this entry. m3uaAddASP relies on this step having been done.
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        m3uaResetRASView(r, sp);
    for (m3_usr_t &u : m3_usr_table)
        if (u.in_use && u.local_sp == sp) m3uaDeleteUser(&u);
    asp->in_use = 0;
    // Its members leave with it: a dynamic remote AS nobody else holds goes too.
    m3uaFreeAllUnheldDynamicRAS();
    M3_TRACE(M3_TRACE_CONFIG, "ASP:%u deleted successfully", asp->id);
    return 0;
}

// Reports the present state rather than the container of the add: membership is read from the
// views, so later changes made through modify show up. Flags stored by the add come back as 0 or
// 1.
int m3uaGetASPConf(const m3_asp_t *asp, m3_asp_conf_t *out) {
    M3_TRACE(M3_TRACE_CONFIG, "Reading ASP:%u configuration", asp->id);
    if (out == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null container passed for reading information");
        return -1;
    }
    if (!asp->in_use) {
        M3_FAIL(M3_E_INVALID_ASP, "Reading configuration of Non-provisioned ASP:%u", asp->id);
        return -1;
    }
    out->asp_id = asp->asp_id;
    out->conf = asp->conf;
    for (uint32_t a = 0; a < M3_MAX_AS; a++)
        out->served[a] = asp->served[a];
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            out->member[r][j] = m3uaGetRASView(r, SP(asp))->member[j];
    out->def_nwapp = asp->def_nwapp;
    M3_TRACE(M3_TRACE_CONFIG, "Configuration read for ASP %u", asp->id);
    return 0;
}

// The remote ASP an id names, in range and provisioned.
bool AssertRASP(uint32_t id) {
    // The type bits are dropped, not checked, so a bare index and a full id name the same remote
    // ASP. A caller to whom the type matters tests it first, as m3ua_asp_state does with its
    // switch.
    const uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_R_ASP) {
        M3_FAIL(M3_E_INVALID_R_ASP, "Invalid remote ASP:%u", id);
        return false;
    }
    if (!m3_r_asp_table[idx].in_use) {
        M3_FAIL(M3_E_INVALID_R_ASP, "Non-provisioned remote ASP:%u", id);
        return false;
    }
    return true;
}

// Remote AS and remote ASP of a membership change, both provisioned.
bool AssertRemote(const m3_asp_modify_t *mod, uint32_t *ras, uint32_t *rasp) {
    *ras = mod->ras_id & M3_SPID_INDEX_MASK;
    *rasp = mod->rasp_id & M3_SPID_INDEX_MASK;
    // Both output indexes are already written at this point and may be out of range, so the caller
    // may use them only when the result is true.
    if (*ras >= M3_MAX_R_AS) {
        M3_FAIL(M3_E_INVALID_R_AS, "Invalid remote AS:%u", mod->ras_id);
        return false;
    }
    if (!m3_r_as_table[*ras].in_use) {
        M3_FAIL(M3_E_INVALID_R_AS, "Non-provisioned remote AS:%u", mod->ras_id);
        return false;
    }
    return AssertRASP(mod->rasp_id);
}

// The id is taken as a bare table index, without masking off type bits as is done for remote ids.
// An index out of range and an unused entry give the same error, and the order of the two tests
// keeps the table read in range.
bool AssertLocalAS(uint32_t as_id) {
    if (as_id >= M3_MAX_AS || !m3_as_table[as_id].in_use) {
        M3_FAIL(M3_E_INVALID_AS, "Non-provisioned AS:%u", as_id);
        return false;
    }
    return true;
}

// Changes this ASP's own view of the remote AS; the views other local ASPs have of it keep their
// members. Adding a member twice is an error.
int AddRemoteASP(m3_asp_t *asp, const m3_asp_modify_t *mod) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding Remote ASP to ASP configuration");
    uint32_t ras, rasp;
    if (!AssertRemote(mod, &ras, &rasp)) return -1;
    m3_ras_view_t &v = *m3uaGetRASView(ras, SP(asp));
    if (v.member[rasp]) {
        M3_FAIL(M3_E_R_ASP_ALREADY_MEMBER, "Remote ASP:%u already provisioned in ASP",
                mod->rasp_id);
        return -1;
    }
    v.member[rasp] = 1;
    // A registration left from an earlier membership must not count for the new one.
    v.rasp_rk[rasp].registered = 0;
    v.rasp_rk[rasp].rrk_state = M3_RRK_IDLE;
    // The remote ASP may already be connected when it becomes a member, so its connection, if
    // there is one, is handed on with the remote AS. The member flag and the idle registration
    // record are in place before this call.
    m3uaRASPJoins(m3uaSlotConn(asp->rasp_peer[rasp].conn), ras);
    return 0;
}

// Nothing in the view is changed here. After the checks the whole removal is left to
// m3uaRASPLeaves, which gets the view, the member's index and its connection, if any.
int DeleteRemoteASP(m3_asp_t *asp, const m3_asp_modify_t *mod) {
    M3_TRACE(M3_TRACE_CONFIG, "Deleting Remote ASP from ASP configuration");
    uint32_t ras, rasp;
    if (!AssertRemote(mod, &ras, &rasp)) return -1;
    m3_ras_view_t &v = *m3uaGetRASView(ras, SP(asp));
    if (!v.member[rasp]) {
        M3_FAIL(M3_E_R_ASP_NOT_MEMBER, "Remote ASP:%u not provisioned in ASP configuration",
                mod->rasp_id);
        return -1;
    }
    m3uaRASPLeaves(&v, rasp, m3uaSlotConn(asp->rasp_peer[rasp].conn), ras);
    return 0;
}

// Changes one item per call, chosen by conf_name, and reads just the fields of the container that
// belong to it. Each case checks its value before storing it, so a refused change keeps the old
// setting.
int m3uaModifyASPConf(m3_asp_t *asp, const m3_asp_modify_t *mod) {
    M3_TRACE(M3_TRACE_CONFIG, "Changing configuration for ASP:%u", asp->id);
    if (mod == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null configuration information passed");
        return -1;
    }
    if (!asp->in_use) {
        M3_FAIL(M3_E_INVALID_ASP, "ASP:%u not provisioned", asp->id);
        return -1;
    }
    switch (mod->conf_name) {
    case M3_ASP_CONF_NW_ASP_ID:
        M3_TRACE(M3_TRACE_CONFIG, "Changing network ASP Id");
        if (mod->asp.asp_id == kNoAspId) {
            M3_FAIL(M3_ERR_INVALID_ASPID, "Invalid network ASP Id:%u", mod->asp.asp_id);
            return -1;
        }
        asp->asp_id = mod->asp.asp_id;
        return 0;
    case M3_ASP_CONF_DEF_NWAPP:
        M3_TRACE(M3_TRACE_CONFIG, "Changing default network appearance");
        if (!m3uaAssertNwApp(mod->asp.def_nwapp)) {
            M3_FAIL(M3_E_NA_NOT_PROVISIONED, "Non-provisioned network Appeareance:%u",
                    mod->asp.def_nwapp);
            return -1;
        }
        asp->def_nwapp = mod->asp.def_nwapp;
        return 0;
    case M3_ASP_CONF_ADD_AS:
        M3_TRACE(M3_TRACE_CONFIG, "Adding AS to ASP");
        if (!AssertLocalAS(mod->as_id)) return -1;
        // Adding an AS that is already served succeeds and changes nothing, and so does deleting
        // one that is not served. Remote ASP membership is stricter and reports both as errors.
        asp->served[mod->as_id] = 1;
        return 0;
    case M3_ASP_CONF_DEL_AS:
        M3_TRACE(M3_TRACE_CONFIG, "Deleting AS from ASP");
        if (!AssertLocalAS(mod->as_id)) return -1;
        asp->served[mod->as_id] = 0;
        return 0;
    case M3_ASP_CONF_ADD_R_ASP:
        return AddRemoteASP(asp, mod);
    case M3_ASP_CONF_DEL_R_ASP:
        return DeleteRemoteASP(asp, mod);
    default:
        M3_FAIL(M3_E_INVALID_CONF_NAME, "Invalid configuration name:%d", (int)mod->conf_name);
        return -1;
    }
}

} // namespace

extern "C" {

// Meant for start-up, before the first m3ua_asp call. Timer ids and queue pointers are
// overwritten, not stopped or freed, so running it over views that hold messages would lose the
// references to them.
int m3uaInitASP(void) {
    m3uaTraceInitLine("Initialising ASP information containers");
    for (uint32_t i = 0; i < M3_MAX_ASP; i++) {
        m3_asp_t &asp = m3_asp_table[i];
        asp.in_use = 0;
        asp.id = i;
        for (uint8_t &s : asp.served)
            s = 0;
        for (m3_asp_peer_t &p : asp.rasp_peer)
            ClearPeer(p);
        for (m3_asp_peer_t &p : asp.rsgp_peer)
            ClearPeer(p);
        for (m3_ras_view_t &v : asp.ras_view) {
            v.pd_timer_id = kNone;
            v.pd_head = nullptr;
            v.pd_tail = nullptr;
            v.state = M3_AS_DOWN;
            for (uint8_t &m : v.member)
                m = 0;
            for (m3_rasp_rk_t &rec : v.rasp_rk)
                ClearRaspRK(rec);
        }
    }
    return 0;
}

// The operation decides what container must point to: m3_asp_conf_t for add and get,
// m3_asp_modify_t for modify, and nothing for delete, which ignores it. The casts cannot detect a
// wrong type; a null pointer is refused by the handlers that use it.
int m3ua_asp(uint32_t id, uint8_t op, void *container) {
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_ASP) {
        M3_FAIL(M3_E_INVALID_ASP, "Invalid ASP Identifier %u passed", id);
        return -1;
    }
    m3_asp_t *asp = &m3_asp_table[idx];
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddASP(asp, static_cast<const m3_asp_conf_t *>(container));
    case M3_OP_DELETE:
        return m3uaDeleteASP(asp);
    case M3_OP_GET:
        return m3uaGetASPConf(asp, static_cast<m3_asp_conf_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifyASPConf(asp, static_cast<const m3_asp_modify_t *>(container));
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation code %u specified", (unsigned)op);
        return -1;
    }
}

// Takes the table index, not the identifier the ASP announces to its peers. The caller's array
// needs room for M3_MAX_AS ids. With served flags 1, 0, 1 and the rest 0, count becomes 2 and ids
// holds 0 and 2; on an invalid index count is 0.
int m3uaGetASListForASP(uint16_t asp_id, uint16_t *count, uint32_t ids[M3_MAX_AS]) {
    *count = 0;
    if (asp_id >= M3_MAX_ASP) {
        M3_SET_ERR(M3_E_INVALID_ASP);
        return -1;
    }
    for (uint32_t a = 0; a < M3_MAX_AS; a++)
        if (m3_asp_table[asp_id].served[a] == 1) ids[(*count)++] = a;
    return 0;
}

} // extern "C"

// ---- state requests towards a peer ----

namespace {

// The ASP's peer block towards a remote SP, or null for an SP it cannot have one for.
const m3_asp_peer_t *PeerOf(const m3_asp_t *asp, uint32_t remote_sp) {
    const uint32_t ri = m3uaSPIndex(remote_sp);
    // Each kind of remote SP has its own array and its own limit, so the type has to be known
    // before the index can be checked. Whatever is not an ASP is looked up as an SGP.
    if (m3uaIsASP(remote_sp)) return ri < M3_MAX_R_ASP ? &asp->rasp_peer[ri] : nullptr;
    return ri < M3_MAX_R_SGP ? &asp->rsgp_peer[ri] : nullptr;
}

// Shared by reading and changing state. The range test comes first because the id then indexes
// both the AS table and the served flags, and later the caller's per-AS arrays.
bool AssertServed(const m3_asp_t *asp, uint32_t as_id) {
    if (as_id >= M3_MAX_AS) {
        M3_FAIL(M3_E_INVALID_AS, "Invalid AS:%u", as_id);
        return false;
    }
    if (!m3_as_table[as_id].in_use) {
        M3_FAIL(M3_E_INVALID_AS, "Non-provisioned AS:%u", as_id);
        return false;
    }
    if (asp->served[as_id] == 0) {
        M3_FAIL(M3_E_AS_NOT_SERVED, "AS:%u not served by ASP:%u", as_id, asp->id);
        return false;
    }
    return true;
}

// State is kept per connection and per AS, so the same ASP can be active in an AS towards one peer
// and down in it towards another.
int GetASPState(const m3_asp_t *asp, const m3_conn_t *conn, m3_asp_state_get_t *get) {
    if (!AssertServed(asp, get->as_id)) return -1;
    get->asp_state = conn->as_state[get->as_id];
    return 0;
}

} // namespace

extern "C" {

// Finds the connection between the two SPs before looking at the operation, so an invalid
// operation code is reported only when an established connection exists.
int m3ua_asp_state(uint32_t asp, uint32_t remote_sp, uint8_t op, void *container) {
    if (container == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container passed");
        return -1;
    }
    const uint32_t ai = asp & M3_SPID_INDEX_MASK;
    if (ai >= M3_MAX_ASP) {
        M3_FAIL(M3_E_INVALID_ASP, "Invalid ASP:%u", asp);
        return -1;
    }
    m3_asp_t *entry = &m3_asp_table[ai];
    if (!entry->in_use) {
        M3_FAIL(M3_E_INVALID_ASP, "Non-provisioned ASP:%u", asp);
        return -1;
    }
    const uint32_t ri = m3uaSPIndex(remote_sp);
    const m3_asp_peer_t *peer = nullptr;
    // The type bits choose the peer array, and in both cases the index is checked against that
    // array's table before the peer block is addressed.
    switch (remote_sp & M3_SPID_TYPE_MASK) {
    case M3_SPID_ASP:
        if (!AssertRASP(remote_sp)) return -1;
        peer = &entry->rasp_peer[ri];
        break;
    case M3_SPID_SGP:
        if (ri >= M3_MAX_R_SGP) {
            M3_FAIL(M3_E_INVALID_R_SGP, "Invalid remote SGP:%u", remote_sp);
            return -1;
        }
        if (!m3_r_sgp_table[ri].in_use) {
            M3_FAIL(M3_E_INVALID_R_SGP, "Non-provisioned remote SGP:%u", remote_sp);
            return -1;
        }
        peer = &entry->rsgp_peer[ri];
        break;
    default:
        M3_FAIL(M3_E_INVALID_RSP, "Invalid remote SP:%u", remote_sp);
        return -1;
    }
    m3_conn_t *conn = m3uaSlotConn(peer->conn);
    // A slot can hold a connection whose association is not established. That counts as no
    // connection here, so even a plain read of the state fails.
    if (conn == nullptr || conn->state == M3_CONN_STATE_NOT_ESTB) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection between ASP:%u and remote SP:%u", asp,
                remote_sp);
        return -1;
    }
    switch (op) {
    case M3_OP_GET:
        return GetASPState(entry, conn, static_cast<m3_asp_state_get_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifyASPState(entry, conn->id, static_cast<m3_asp_state_modify_t *>(container));
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation code:%u specified", (unsigned)op);
        return -1;
    }
}

// Validates the whole request before raising a single event for it, so one unsuitable AS refuses
// the request for all of them. With AS 1 served and AS 2 not, a list of 1 and 2 fails and AS 1
// keeps its state too.
int m3uaModifyASPState(m3_asp_t *asp, uint32_t conn_idx, m3_asp_state_modify_t *req) {
    if (asp == nullptr || req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    M3_TRACE(M3_TRACE_STATE, "Changing ASP:%u state", asp->id);
    if (conn_idx >= M3_MAX_CONN) {
        M3_SET_ERR(M3_E_CONN_NOT_FOUND);
        return -1;
    }
    m3_conn_t *conn = &m3_conn_table[conn_idx];
    // Has to precede the loop, which trusts as_count as the number of entries to read from as_ids.
    if (req->as_count > M3_MAX_AS) {
        M3_FAIL(M3_E_TOO_MANY_AS, "Changing ASP:%u state in too many AS", asp->id);
        return -1;
    }
    const m3_asp_peer_t *peer = PeerOf(asp, conn->remote_sp);
    for (uint16_t i = 0; i < req->as_count; i++) {
        const uint32_t as_id = req->as_ids[i];
        if (!AssertServed(asp, as_id)) return -1;
        // An SP without a peer block has no registrations, so its ASs are treated like statically
        // configured ones.
        const uint8_t rk = peer != nullptr ? peer->lrk[as_id].state : (uint8_t)M3_LRK_UNREGISTERED;
        // Going down is refused for an AS in any registration state but unregistered, so a
        // registered key must be deregistered first. Going inactive has no such condition.
        if (req->target == M3_ASP_DOWN && rk != M3_LRK_UNREGISTERED) {
            M3_FAIL(M3_E_RK_STATE, "RK Registration state is not static");
            return -1;
        }
        // While a deregistration is pending there is no routing context to announce either.
        if (req->target == M3_ASP_ACTIVE &&
            (rk == M3_LRK_REG_PENDING || rk == M3_LRK_DEREG_PENDING)) {
            M3_FAIL(M3_E_RK_STATE, "RK Registration is in progress");
            return -1;
        }
    }
    uint32_t event;
    // An unknown target is noticed only here, after the list has been checked, so a bad AS in the
    // same request is reported first.
    switch (req->target) {
    case M3_ASP_DOWN:
        M3_TRACE(M3_TRACE_STATE, "Moving ASP to DOWN state");
        event = M3_ASPM_ESENDDN;
        break;
    case M3_ASP_INACTIVE:
        M3_TRACE(M3_TRACE_STATE, "Moving ASP to INACTIVE state");
        event = M3_ASPM_ESENDUP;
        break;
    case M3_ASP_ACTIVE:
        M3_TRACE(M3_TRACE_STATE, "Moving ASP to ACTIVE state");
        event = M3_ASPM_ESENDAC;
        break;
    default:
        M3_FAIL(M3_E_INVALID_ASP_STATE, "Invalid state:%u for ASP", (unsigned)req->target);
        return -1;
    }
    // An ASPAC or ASPIA naming no AS would speak for every AS the peer knows of this ASP, which
    // this side does not change with it. Only going up or down needs no AS.
    const bool traffic =
        req->target == M3_ASP_ACTIVE ||
        (req->target == M3_ASP_INACTIVE && conn->aspm_state == M3_ASPM_ACTIVE);
    // With an empty list, a request for inactive passes while the connection's aspm_state is not
    // M3_ASPM_ACTIVE, as it then only brings the ASP up, but is refused while it is active. A
    // request for down passes in both cases.
    if (traffic && req->as_count == 0) {
        M3_FAIL(M3_E_INVALID_AS, "No AS given for ASP:%u", asp->id);
        return -1;
    }
    // The request goes along with the event because the AS list is still needed there, and the
    // state machine's result becomes the caller's.
    return m3uaASPM(conn, event, req);
}

} // extern "C"
