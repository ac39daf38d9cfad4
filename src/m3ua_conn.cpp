// Connection table, SP pairs, sessions, connection state and options, heartbeat control and
// protocol timer values.
#define M3_MODULE "../src/m3ua_conn"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Keeps the table of connections between a local and a remote SP, and answers the management calls
// on their configuration, state, options, heartbeat and protocol timer values. Each public call
// checks the SP pair first, then follows the slot in the local SP's peer record to a table entry.
// A second index leads from an association id to the same entry, so adding, changing and deleting
// a connection must keep slot, map and entry in step. m3uaInitConn has to run before the first
// add, because it gives the entries their ids. Sessions live inside the entry and own a kept
// message and a timer, which deletion must release before the entry can be reused.
m3_conn_t m3_conn_table[M3_MAX_CONN];
// Holds a connection index or -1 for association ids 0 to M3_MAX_ASSOC_ID inclusive, hence the
// extra element. m3ua_init fills it with -1; m3uaInitConn does not touch it.
int32_t m3_assoc_conn_map[M3_MAX_ASSOC_ID + 1];

} // extern "C"

namespace {

// Lies outside the table's index range, so it can't be mistaken for an entry; m3uaGetFreeConn
// returns an unsigned index and has no negative value to report failure with.
constexpr uint32_t kNoConn = 0xFFFFFFFFu;

// The two wordings of the SP type failures: m3ua_conn_state has its own, the other calls share
// those of m3ua_conn.
enum class IdTexts { kConn, kState };

// Must hold before any access to m3_assoc_conn_map. A connection with a larger association id is
// still accepted and stored, it just has no map entry.
bool Mapped(uint32_t assoc_id) { return assoc_id <= M3_MAX_ASSOC_ID; }

// Kind, index range and provisioning of both SPs, then the pair, in the order every
// connection-level call reports them.
int CheckPair(uint32_t local_sp, uint32_t remote_sp, IdTexts texts) {
    // The index is only the masked low part of the id, so it means nothing until the type test has
    // passed and must not be used on a table before the range test.
    const uint32_t li = m3uaSPIndex(local_sp);
    const uint32_t ri = m3uaSPIndex(remote_sp);
    if (!m3uaIsASP(local_sp) && !m3uaIsSGP(local_sp)) {
        if (texts == IdTexts::kState)
            M3_TRACE(M3_TRACE_ERROR, "Invalid local SP:%u type", local_sp);
        else
            M3_TRACE(M3_TRACE_ERROR, "Invalid type of local SP:%u", local_sp);
        M3_SET_ERR(M3_E_INVALID_LSP_TYPE);
        return -1;
    }
    // The type test above leaves only two kinds, so the else branch is surely an ASP. The range is
    // tested before in_use is read, since the index would otherwise reach past the table.
    if (m3uaIsSGP(local_sp)) {
        if (li >= M3_MAX_SGP) {
            M3_FAIL(M3_E_INVALID_SGP, "Invalid SGP:%u", local_sp);
            return -1;
        }
        if (!m3_sgp_table[li].in_use) {
            M3_FAIL(M3_E_INVALID_SGP, "Non-provisioned SGP:%u", local_sp);
            return -1;
        }
    } else {
        if (li >= M3_MAX_ASP) {
            M3_FAIL(M3_E_INVALID_ASP, "Invalid ASP:%u", local_sp);
            return -1;
        }
        if (!m3_asp_table[li].in_use) {
            M3_FAIL(M3_E_INVALID_ASP, "Non-provisioned ASP:%u", local_sp);
            return -1;
        }
    }
    if (!m3uaIsASP(remote_sp) && !m3uaIsSGP(remote_sp)) {
        if (texts == IdTexts::kState)
            M3_TRACE(M3_TRACE_ERROR, "Invalid remote SP:%u type", remote_sp);
        else
            M3_TRACE(M3_TRACE_ERROR, "Invalid type of remote SP:%u", remote_sp);
        M3_SET_ERR(M3_E_INVALID_RSP_TYPE);
        return -1;
    }
    if (m3uaIsSGP(remote_sp)) {
        if (ri >= M3_MAX_R_SGP) {
            M3_FAIL(M3_E_INVALID_R_SGP, "Invalid remote SGP:%u", remote_sp);
            return -1;
        }
        if (!m3_r_sgp_table[ri].in_use) {
            M3_FAIL(M3_E_INVALID_R_SGP, "Non-provisioned remote SGP:%u", remote_sp);
            return -1;
        }
    } else {
        if (ri >= M3_MAX_R_ASP) {
            M3_FAIL(M3_E_INVALID_R_ASP, "Invalid remote ASP:%u", remote_sp);
            return -1;
        }
        if (!m3_r_asp_table[ri].in_use) {
            M3_FAIL(M3_E_INVALID_R_ASP, "Non-provisioned remote ASP:%u", remote_sp);
            return -1;
        }
    }
    // Comes last, so two SGPs are reported as such only when both are provisioned: a local SGP
    // paired with an unprovisioned remote SGP fails with M3_E_INVALID_R_SGP instead. Two ASPs are
    // a valid pair.
    if (m3uaIsSGP(local_sp) && m3uaIsSGP(remote_sp)) {
        M3_FAIL(M3_E_BOTH_SGP, "Both local and remote SP are SGP");
        return -1;
    }
    return 0;
}

// The connection the pair's slot names, or null. A slot value outside the table counts as none.
m3_conn_t *PairConn(uint32_t local_sp, uint32_t remote_sp) {
    // The entry's in_use is not consulted, so a slot must stop naming an entry once that entry is
    // freed; m3uaDeleteConn clears it through ResetPeer.
    const int32_t *slot = m3uaConnSlot(local_sp, remote_sp);
    if (slot == nullptr || *slot < 0 || *slot >= M3_MAX_CONN) return nullptr;
    return &m3_conn_table[*slot];
}

// Clears the pair's slot and the per-AS items of its peer record.
void ResetPeer(uint32_t local_sp, uint32_t remote_sp) {
    int32_t *slot = m3uaConnSlot(local_sp, remote_sp);
    // A non-null slot also proves both indexes in range for their tables, which the unchecked
    // indexing below relies on.
    if (slot == nullptr) return;
    *slot = -1;
    const uint32_t li = m3uaSPIndex(local_sp);
    const uint32_t ri = m3uaSPIndex(remote_sp);
    // An SGP has peer records for remote ASPs only, so the remote kind needs no test here; a local
    // ASP keeps separate records for remote SGPs and remote ASPs.
    if (m3uaIsSGP(local_sp)) {
        for (m3_sgp_reserved_t &r : m3_sgp_table[li].rasp_peer[ri].reserved) r = {-1, 0};
        return;
    }
    m3_asp_peer_t &peer =
        m3uaIsSGP(remote_sp) ? m3_asp_table[li].rsgp_peer[ri] : m3_asp_table[li].rasp_peer[ri];
    for (m3_lrk_t &l : peer.lrk) l = {-1, 0};
}

// Only drops the references. The timer must already be stopped and its block freed or taken over,
// because nothing can reach them through the session afterwards.
void NoTimer(m3_sess_t *s) {
    s->timer.timer_id = M3_TIMER_ID_NONE;
    s->timer.user_inf = nullptr;
}

// Closes a session without freeing or stopping what it holds.
void ForgetSess(m3_sess_t *s) {
    s->in_use = 0;
    NoTimer(s);
    s->msg_len = 0;
    s->msg_buf = nullptr;
    s->retx_count = 0;
}

// The timer's block was freed by m3uaFreeTimer before, or is being reused by the expiry
// handler that closes us; only the kept message is the session's to free.
void CloseSess(m3_sess_t *s) {
    // ForgetSess clears the pointer right after this, so closing the session again cannot free the
    // same buffer twice.
    m3uaMemFree(s->msg_buf);
    ForgetSess(s);
}

// Stops a running session timer (which frees its user information), then closes the session.
void StopAndCloseSess(m3_sess_t *s) {
    // Sessions the state machines have already closed during a delete are passed over here.
    if (!s->in_use) return;
    // Must come before CloseSess, which overwrites the timer id: the timer would otherwise keep
    // running with no handle left to stop it.
    if (s->timer.timer_id != M3_TIMER_ID_NONE) m3uaFreeTimer(&s->timer);
    CloseSess(s);
}

} // namespace

extern "C" {

// Finds the place where the pair's connection index is stored, by type and range alone; whether
// the SPs are provisioned is CheckPair's business. The result points into the peer record, so
// callers write through it to attach or detach a connection. Null means an SGP paired with
// anything but a remote ASP, an unknown type, or an index out of range.
int32_t *m3uaConnSlot(uint32_t local_sp, uint32_t remote_sp) {
    const uint32_t li = m3uaSPIndex(local_sp);
    const uint32_t ri = m3uaSPIndex(remote_sp);
    if (m3uaIsSGP(local_sp)) {
        if (li >= M3_MAX_SGP || !m3uaIsASP(remote_sp) || ri >= M3_MAX_R_ASP) return nullptr;
        return &m3_sgp_table[li].rasp_peer[ri].conn;
    }
    if (!m3uaIsASP(local_sp) || li >= M3_MAX_ASP) return nullptr;
    // Picks the remote ASP or remote SGP block by the remote type and checks its range, giving
    // null for either failure.
    m3_asp_peer_t *peer = m3uaASPPeer(&m3_asp_table[li], remote_sp);
    return peer != nullptr ? &peer->conn : nullptr;
}

// Resets the entries without releasing anything they held, so it belongs to a full initialisation,
// in which m3ua_init also restarts the timer manager and the memory pools. Association map entries
// are reset by m3ua_init, not here.
int m3uaInitConn(void) {
    m3uaTraceInitLine("Initialising Connection information containers");
    for (uint32_t i = 0; i < M3_MAX_CONN; i++) {
        m3_conn_t &c = m3_conn_table[i];
        c.in_use = 0;
        // The id equals the table index and m3uaAddConn does not set it again. Delete and modify
        // compare it with the map entry to see whether that entry is still theirs.
        c.id = i;
        for (uint8_t &f : c.rc_slot) f = 0;
        // The pools and the timer manager take back every buffer and timer: each session
        // forgets its own, which later owners get.
        ForgetSess(&c.hbeat_sess);
        for (m3_sess_t &s : c.aspm_sess) ForgetSess(&s);
        for (m3_sess_t &s : c.rkm_sess) ForgetSess(&s);
    }
    m3uaInitLRKIds();
    return 0;
}

// Returns the lowest free index but reserves nothing: until the caller sets in_use, a second call
// gives the same index.
uint32_t m3uaGetFreeConn(void) {
    for (uint32_t i = 0; i < M3_MAX_CONN; i++)
        if (!m3_conn_table[i].in_use) return i;
    return kNoConn;
}

// The operation decides what container must point to: a full configuration for add and get, a
// single change for modify; delete ignores it. Add returns the new connection's index, which may
// be 0, and the others return 0, so success has to be tested as "not -1".
int m3ua_conn(uint32_t local_sp, uint32_t remote_sp, uint8_t op, void *container) {
    if (CheckPair(local_sp, remote_sp, IdTexts::kConn) != 0) return -1;
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddConn(local_sp, remote_sp, static_cast<const m3_conn_conf_t *>(container));
    case M3_OP_DELETE:
        return m3uaDeleteConn(local_sp, remote_sp);
    case M3_OP_GET:
        return m3uaGetConnConf(local_sp, remote_sp, static_cast<m3_conn_conf_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifyConnConf(local_sp, remote_sp,
                                  static_cast<const m3_conn_modify_t *>(container));
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

// Every refusal comes before the first write, so a failed add leaves table, slot and map as they
// were. The new connection starts not established, with both ASP machines down, no options and
// every AS state down.
int m3uaAddConn(uint32_t local_sp, uint32_t remote_sp, const m3_conn_conf_t *conf) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding connection between local SP:%u and remote SP:%u", local_sp,
             remote_sp);
    if (conf == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    int32_t *slot = m3uaConnSlot(local_sp, remote_sp);
    if (slot == nullptr) { // not reached through m3ua_conn, which checked the pair
        M3_SET_ERR(M3_E_INVALID_RSP);
        return -1;
    }
    // One connection per pair: overwriting the slot would leave the earlier entry in use with no
    // pair leading to it.
    if (PairConn(local_sp, remote_sp) != nullptr) {
        M3_FAIL(M3_E_CONN_EXISTS, "Connection already exists");
        return -1;
    }
    const uint32_t id = m3uaGetFreeConn();
    if (id == kNoConn) {
        M3_FAIL(M3_E_NO_FREE_CONN, "No free Connection available");
        return -1;
    }
    m3_conn_t &c = m3_conn_table[id];
    // Claims the entry, so m3uaGetFreeConn no longer offers it.
    c.in_use = 1;
    c.assoc_id = conf->assoc_id;
    c.in_streams = conf->in_streams;
    c.out_streams = conf->out_streams;
    c.local_sp = local_sp;
    c.remote_sp = remote_sp;
    c.state = M3_CONN_STATE_NOT_ESTB;
    c.aspm_state = M3_ASPM_DOWN;
    c.raspm_state = M3_RASPM_DOWN;
    c.options = 0;
    for (uint8_t &s : c.as_state) s = M3_ASP_DOWN;
    for (uint8_t &s : c.ras_state) s = M3_ASP_DOWN;
    for (m3_sess_t &s : c.aspm_sess) {
        s.in_use = 0;
        s.retx_count = 0;
        NoTimer(&s);
    }
    c.hbeat_sess.in_use = 0;
    c.hbeat_sess.retx_count = 0;
    NoTimer(&c.hbeat_sess);
    // The RKM sessions were closed by the entry's last delete; only their timer ids are
    // made sure of.
    for (m3_sess_t &s : c.rkm_sess) s.timer.timer_id = M3_TIMER_ID_NONE;

    *slot = static_cast<int32_t>(id);
    // The latest connection on an association takes the map entry, even from one that holds it
    // already. If connections 2 and then 5 are added with association 9, entry 9 ends as 5 while
    // connection 2 keeps 9 in its own record.
    if (Mapped(c.assoc_id)) m3_assoc_conn_map[c.assoc_id] = static_cast<int32_t>(id);
    return static_cast<int>(id);
}

// Runs in a fixed order: loss handling, peer record, sessions, entry, map. The entry stays in use
// until its sessions are closed, so it cannot be handed out while handlers still work on it.
int m3uaDeleteConn(uint32_t local_sp, uint32_t remote_sp) {
    M3_TRACE(M3_TRACE_CONFIG, "Deleting connection between local SP:%u and remote SP:%u",
             local_sp, remote_sp);
    // Looked up before ResetPeer clears the slot that leads to it. The pointer itself stays valid,
    // since entries live in a static table.
    m3_conn_t *conn = PairConn(local_sp, remote_sp);
    // Both machines run their loss handling while the sessions and the peer record still exist;
    // the registrar's pending keys end even where the remote machine had no loss to handle.
    if (conn != nullptr) {
        // Feeds the ASP machines the event of a received Down Ack, so deletion goes through the
        // same path as a peer that went down.
        m3uaASPM(conn, M3_ASPM_ERECVDNACK, nullptr);
        m3uaEndPendingRegistrations(conn);
    }
    // Done even when the pair has no connection: the call then fails with M3_E_CONN_NOT_FOUND, but
    // the per-AS items of the peer record have been reset.
    ResetPeer(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection exists");
        return -1;
    }
    // Catches whatever sessions the loss handling left open, including a running heartbeat, so no
    // timer can expire against a freed entry.
    for (m3_sess_t &s : conn->aspm_sess) StopAndCloseSess(&s);
    for (m3_sess_t &s : conn->rkm_sess) StopAndCloseSess(&s);
    StopAndCloseSess(&conn->hbeat_sess);
    conn->in_use = 0;
    // A later connection on the same association may have taken the map entry over.
    if (Mapped(conn->assoc_id) && m3_assoc_conn_map[conn->assoc_id] == (int32_t)conn->id)
        m3_assoc_conn_map[conn->assoc_id] = -1;
    return 0;
}

// Copies only the configured values; state and options have their own calls.
int m3uaGetConnConf(uint32_t local_sp, uint32_t remote_sp, m3_conn_conf_t *out) {
    M3_TRACE(M3_TRACE_CONFIG,
             "Reading configuration of connection btw local SP:%u and remote SP:%u", local_sp,
             remote_sp);
    if (out == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    const m3_conn_t *conn = PairConn(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection exists");
        return -1;
    }
    out->assoc_id = conn->assoc_id;
    out->in_streams = conn->in_streams;
    out->out_streams = conn->out_streams;
    return 0;
}

// Changes one item per call, chosen by conf_name, and reads only the matching field of mod. The
// connection's state and sessions are left alone.
int m3uaModifyConnConf(uint32_t local_sp, uint32_t remote_sp, const m3_conn_modify_t *mod) {
    M3_TRACE(M3_TRACE_CONFIG, "Changing config of connection btw local SP:%u and remote SP:%u",
             local_sp, remote_sp);
    if (mod == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    m3_conn_t *conn = PairConn(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection exists");
        return -1;
    }
    switch (mod->conf_name) {
    case M3_CONN_CONF_ASSOC_ID: {
        M3_TRACE(M3_TRACE_CONFIG, "Changing Association Id");
        const int32_t id = static_cast<int32_t>(conn->id);
        // The old entry is given up only while it still names this connection, since another one
        // may have taken it over. This must precede the new write: for connection 3 changed from
        // association 7 to 7, entry 7 goes to -1 and then back to 3, whereas the reverse order
        // would leave it at -1.
        if (Mapped(conn->assoc_id) && m3_assoc_conn_map[conn->assoc_id] == id)
            m3_assoc_conn_map[conn->assoc_id] = -1;
        // Takes the entry over from any connection that held it. An id beyond the map is only
        // stored in the connection.
        if (Mapped(mod->assoc_id)) m3_assoc_conn_map[mod->assoc_id] = id;
        conn->assoc_id = mod->assoc_id;
        return 0;
    }
    case M3_CONN_CONF_IN_STREAMS:
        M3_TRACE(M3_TRACE_CONFIG, "Changing Number of Incoming streams");
        conn->in_streams = mod->in_streams;
        return 0;
    case M3_CONN_CONF_OUT_STREAMS:
        M3_TRACE(M3_TRACE_CONFIG, "Changing Number of Outgoing streams");
        conn->out_streams = mod->out_streams;
        return 0;
    default:
        M3_FAIL(M3_E_INVALID_CONF_NAME, "Invalid Configuration:%u", mod->conf_name);
        return -1;
    }
}

// ---- sessions ----

int m3uaGetFreeSess(m3_conn_t *conn, uint8_t *idx) {
    // Finds the lowest free session without claiming it; for an ASPM session that happens in
    // m3uaSetASPMMsgInf. When all are busy the index is set to M3_SESS_NONE and -1 is returned.
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS; i++) {
        if (!conn->aspm_sess[i].in_use) {
            *idx = i;
            return 0;
        }
    }
    *idx = M3_SESS_NONE;
    return -1;
}

// Same search and same results as m3uaGetFreeSess, over the separate set of RKM sessions, so busy
// ASPM sessions do not block a registration.
int m3uaGetFreeRKMSess(m3_conn_t *conn, uint8_t *idx) {
    for (uint8_t i = 0; i < M3_MAX_RKM_SESS; i++) {
        if (!conn->rkm_sess[i].in_use) {
            *idx = i;
            return 0;
        }
    }
    *idx = M3_SESS_NONE;
    return -1;
}

// On a refused index the buffer stays the caller's.
int m3uaSetASPMMsgInf(m3_conn_t *conn, uint8_t idx, const m3_sess_msg_t *msg) {
    if (idx >= M3_MAX_ASPM_SESS) return -1;
    // From here the session owns the buffer, and CloseSess will free it. An earlier buffer is not
    // released, so the session must be a free one; its timer and retry count are not set here.
    m3_sess_t &s = conn->aspm_sess[idx];
    s.in_use = 1;
    s.msg_type = msg->msg_type;
    s.msg_len = msg->msg_len;
    s.msg_buf = msg->msg_buf;
    return 0;
}

// Lists the open ASPM sessions that keep a message of this type, in index order. With sessions 0
// and 2 matching, count is 2 and the list starts 0, 2. It returns 0 even when nothing matches, so
// callers must look at count.
int m3uaGetSessFromMsgType(m3_conn_t *conn, uint16_t type, uint8_t *count, uint8_t list[8]) {
    *count = 0;
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS; i++)
        if (conn->aspm_sess[i].in_use && conn->aspm_sess[i].msg_type == type) list[(*count)++] = i;
    return 0;
}

// Frees the kept message but does not stop a timer: a running one must be ended with m3uaFreeTimer
// first, or its id is lost.
int m3uaDeleteConnSess(m3_conn_t *conn, uint8_t idx) {
    if (idx >= M3_MAX_ASPM_SESS) return -1;
    CloseSess(&conn->aspm_sess[idx]);
    return 0;
}

// Has the same precondition as m3uaDeleteConnSess: the timer is already stopped or has expired.
int m3uaDeleteRKMSess(m3_conn_t *conn, uint8_t idx) {
    if (idx >= M3_MAX_RKM_SESS) return -1;
    CloseSess(&conn->rkm_sess[idx]);
    return 0;
}

// Its caller has stopped the timer, or the timer has expired.
int m3uaDeleteHbeatSess(m3_conn_t *conn) {
    // Closing also clears in_use, which is what lets m3ua_heartbeat accept a new start.
    CloseSess(&conn->hbeat_sess);
    return 1;
}

// ---- connection state and options ----

int m3ua_conn_state(uint32_t local_sp, uint32_t remote_sp, uint8_t op, uint32_t *state) {
    // Tested before the pair, so a null pointer with an invalid pair reports M3_E_NULL_INFO.
    // m3ua_conn works the other way round, because its operations check the container themselves.
    if (state == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    if (CheckPair(local_sp, remote_sp, IdTexts::kState) != 0) return -1;
    switch (op) {
    case M3_OP_GET:
        return m3uaGetConnState(local_sp, remote_sp, state);
    case M3_OP_MODIFY:
        return m3uaModifyConnState(local_sp, remote_sp, state);
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation:%u", (unsigned)op);
        return -1;
    }
}

// Writes to out only when a connection exists; on failure the caller's value is untouched.
int m3uaGetConnState(uint32_t local_sp, uint32_t remote_sp, uint32_t *out) {
    M3_TRACE(M3_TRACE_CONFIG, "Reading state of connection btw local SP:%u and remote SP:%u",
             local_sp, remote_sp);
    const m3_conn_t *conn = PairConn(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No Connection exists");
        return -1;
    }
    *out = conn->state;
    return 0;
}

// Applies a state change reported from outside and passes it on to the stack. A connection that is
// not established can only become established; from states 2 to 5 the new value may be 0 or 2 to
// 5, the present state included, which raises the event again.
int m3uaModifyConnState(uint32_t local_sp, uint32_t remote_sp, const uint32_t *new_state) {
    M3_TRACE(M3_TRACE_CONFIG, "Changing state of connection btw local SP:%u and remote SP:%u",
             local_sp, remote_sp);
    m3_conn_t *conn = PairConn(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection exists");
        return -1;
    }
    // Works on a copy, so the event below gets the address of this local value and not of the
    // caller's variable.
    uint32_t state = *new_state;
    switch (conn->state) {
    case M3_CONN_STATE_NOT_ESTB:
        // This also refuses a repeated report of "not established", so loss is not announced twice
        // in a row.
        if (state != M3_CONN_STATE_ESTB) {
            M3_FAIL(M3_E_CONN_STATE, "Changing state from non-estb to other than estb");
            return -1;
        }
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        // No procedure defines 1 or a value above 5, and from such a state no change, loss
        // included, could be reported any more.
        if (state == 1 || state > 5) {
            M3_FAIL(M3_E_CONN_STATE, "Invalid new connection state:%u", state);
            return -1;
        }
        break;
    default:
        M3_FAIL(M3_E_CONN_STATE, "Invalid connection state:%u", conn->state);
        return -1;
    }
    // Stored before the event is raised, so the handlers that read the connection already see the
    // new state.
    conn->state = state;
    m3ua_ECONNSTATE(conn, &state);
    return 0;
}

// Reads or replaces the option word of a connection. The null check here is what the two functions
// behind it depend on, as they dereference the pointer unchecked.
int m3ua_conn_opt(uint32_t local_sp, uint32_t remote_sp, uint8_t op, uint32_t *options) {
    if (options == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    if (CheckPair(local_sp, remote_sp, IdTexts::kConn) != 0) return -1;
    switch (op) {
    case M3_OP_GET:
        return m3uaGetConnOpt(local_sp, remote_sp, options);
    case M3_OP_MODIFY:
        return m3uaModifyConnOpt(local_sp, remote_sp, options);
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

int m3uaGetConnOpt(uint32_t local_sp, uint32_t remote_sp, uint32_t *out) {
    M3_TRACE(M3_TRACE_CONFIG, "Reading connection options btw local SP:%u and remote SP:%u",
             local_sp, remote_sp);
    const m3_conn_t *conn = PairConn(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No Connection exists");
        return -1;
    }
    *out = conn->options;
    return 0;
}

int m3uaModifyConnOpt(uint32_t local_sp, uint32_t remote_sp, const uint32_t *options) {
    // The trace reads the new options before the connection is looked up, so the pointer must be
    // valid even for a pair without a connection.
    M3_TRACE(M3_TRACE_CONFIG, "Changing connection options:%u btw local SP:%u and remote SP:%u",
             *options, local_sp, remote_sp);
    m3_conn_t *conn = PairConn(local_sp, remote_sp);
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection exists");
        return -1;
    }
    // Replaces the whole word and does not merge bits: with options 5 stored, writing 2 leaves 2,
    // not 7. To change one bit, read the options first.
    conn->options = *options;
    return 0;
}

// ---- heartbeat ----

int m3ua_heartbeat(uint32_t local_sp, uint32_t remote_sp, uint8_t op) {
    if (CheckPair(local_sp, remote_sp, IdTexts::kConn) != 0) return -1;
    m3_conn_t *conn = PairConn(local_sp, remote_sp);
    // Heartbeat needs an existing connection for either operation, since its single session lives
    // in the entry.
    if (conn == nullptr) {
        M3_FAIL(M3_E_CONN_NOT_FOUND, "No connection between local SP:%u and remote SP:%u",
                local_sp, remote_sp);
        return -1;
    }
    switch (op) {
    case M3_OP_START:
        // A BEAT on a lost association would only time out against it.
        if (conn->state == M3_CONN_STATE_NOT_ESTB) {
            M3_FAIL(M3_E_CONN_STATE, "Connection between local SP:%u and remote SP:%u not established",
                    local_sp, remote_sp);
            return -1;
        }
        // Each connection has one heartbeat session; a second start would overwrite the timer and
        // message of the running one.
        if (conn->hbeat_sess.in_use) {
            M3_FAIL(M3_E_HBEAT_ACTIVE,
                    "Heartbeat procedure already active between local SP:%u and remote SP:%u",
                    local_sp, remote_sp);
            return -1;
        }
        return m3uaStartHBEAT(conn);
    case M3_OP_STOP:
        // m3uaStopHBEAT is reached only with an open session, and a stop without a start is
        // reported to the caller as an error.
        if (!conn->hbeat_sess.in_use) {
            M3_FAIL(M3_E_HBEAT_NOT_ACTIVE,
                    "No Heartbeat procedure active between local SP:%u and remote SP:%u",
                    local_sp, remote_sp);
            return -1;
        }
        m3uaStopHBEAT(conn);
        return 0;
    default:
        return 0;
    }
}

// ---- protocol timer values ----

int m3ua_timer(uint8_t op, m3_timer_req_t *req) {
    if (req == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    // A reference to the one table all connections share, so a modification applies stack-wide to
    // whoever reads the values afterwards; this call does not touch timers already running.
    m3_timer_conf_t &t = m3_timer_table;
    // The values of each group, in the order of the request arrays.
    uint16_t *aspm[] = {&t.aspm_max_retx, &t.aspm_long_after, &t.aspm_short, &t.aspm_long};
    uint16_t *pd[] = {&t.pd_ticks};
    uint16_t *hbeat[] = {&t.hbeat_max_retx, &t.hbeat_interval};
    uint16_t *rkm[] = {&t.rkm_max_retx, &t.rkm_interval};
    struct Group {
        uint16_t **values;
        uint32_t count;
    };
    // Indexed by the request's timer_group, so the order of the entries is part of the interface,
    // and each count must match the length of its array above.
    const Group groups[] = {{aspm, 4}, {pd, 1}, {hbeat, 2}, {rkm, 2}};
    // The division gives 4, so groups 0 to 3 are known and 4 is refused. Both operations test this
    // before using the group as an index.
    const bool known = req->timer_group < sizeof groups / sizeof groups[0];
    switch (op) {
    case M3_OP_GET:
        if (!known) {
            M3_FAIL(M3_E_INVALID_TIMER_TYPE, "Invalid timer type:%u specified", req->timer_group);
            return -1;
        }
        // Fills only as many values as the group has and leaves the rest of cur_values alone. With
        // the defaults of m3uaInitTimer, group 0 gives 16, 8, 2, 5 and group 1 gives just 4.
        for (uint32_t i = 0; i < groups[req->timer_group].count; i++)
            req->cur_values[i] = *groups[req->timer_group].values[i];
        return 0;
    case M3_OP_MODIFY:
        if (!known) {
            M3_SET_ERR(M3_E_INVALID_TIMER_TYPE);
            return -1;
        }
        // Overwrites every value of the group, so a caller who wants to change one reads the group
        // first and hands the others back in new_values. For group 2, new_values 3 and 10 set the
        // retry limit to 3 and the interval to 10.
        for (uint32_t i = 0; i < groups[req->timer_group].count; i++)
            *groups[req->timer_group].values[i] = req->new_values[i];
        return 0;
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation:%u specified", (unsigned)op);
        return -1;
    }
}

} // extern "C"
