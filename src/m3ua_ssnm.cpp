// Signalling network management at the ASP and the SGP, and the user notification writers that
// tell the users of the network's state.
#define M3_MODULE "../src/m3ua_ssnm"
#include "m3ua_int.h"
#include "m3ua_priv.h"

namespace {

// The next user ring entry, or null with the full-ring failure stored.
m3_user_ntfy_t *Slot() {
    m3_user_ntfy_t *n = m3uaUserNtfySlot();
    if (n == nullptr) M3_SET_ERR(M3_E_USER_NTFY_FULL);
    return n;
}

// The RC of the list that names the user's AS on the event's connection, or none.
bool ListedRC(m3_conn_t *conn, const m3_usr_t &u, uint16_t rc_count, const uint32_t *rc_list,
              uint32_t *rc) {
    const int32_t have = (int32_t)m3uaGetRCFromAS(conn, (uint16_t)u.as_id);
    for (uint16_t i = 0; i < rc_count; i++) {
        if (m3uaSameRC(have, rc_list[i])) {
            *rc = rc_list[i];
            return true;
        }
    }
    return false;
}

// One notification per provisioned user: all of them without an RC list; with one, the users
// of a local SGP and the users of a local ASP whose AS the list names. A full ring ends the
// fan-out, even at a user who would have been passed over.
template <class Fill>
int FanOut(m3_conn_t *conn, uint16_t rc_count, const uint32_t *rc_list, Fill fill) {
    rc_count = rc_list == nullptr ? 0 : m3uaCapped(rc_count, M3_MAX_RC_LIST);
    for (uint16_t id = 0; id < M3_MAX_USR; id++) {
        const m3_usr_t &u = m3_usr_table[id];
        if (!u.in_use) continue;
        m3_user_ntfy_t *n = Slot();
        if (n == nullptr) return -1;
        n->user_id = id;
        uint32_t rc = 0;
        if (rc_count == 0 || m3uaIsSGP(u.local_sp)) {
            fill(n, 0, 0);
        } else if (ListedRC(conn, u, rc_count, rc_list, &rc)) {
            fill(n, 1, rc);
        } else {
            continue;
        }
        m3uaUserNtfyCommit();
    }
    return 0;
}

int FanOutPC(uint8_t kind, m3_conn_t *conn, uint32_t na, uint32_t pc, uint16_t rc_count,
             const uint32_t *rc_list) {
    return FanOut(conn, rc_count, rc_list, [&](m3_user_ntfy_t *n, uint16_t present, uint32_t rc) {
        n->kind = kind;
        m3_untfy_pc_t &b = kind == M3_UNTFY_PAUSE ? n->u.pause : n->u.resume;
        b = {na, pc, present, rc};
    });
}

} // namespace

extern "C" {

void m3uaProcSSNM(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

// Placeholder until the DAUD sender is built: reports "not handled", nothing is sent.
int m3uaSendDAUD(uint32_t, uint32_t, const m3_pc_list_req_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3uaNtfyPause(m3_conn_t *conn, uint32_t na, uint32_t pc, uint16_t rc_count,
                  const uint32_t *rc_list) {
    return FanOutPC(M3_UNTFY_PAUSE, conn, na, pc, rc_count, rc_list);
}

int m3uaNtfyResume(m3_conn_t *conn, uint32_t na, uint32_t pc, uint16_t rc_count,
                   const uint32_t *rc_list) {
    return FanOutPC(M3_UNTFY_RESUME, conn, na, pc, rc_count, rc_list);
}

int m3uaNtfyStatus(m3_conn_t *conn, uint32_t na, uint32_t pc, uint32_t concerned_dpc,
                   uint8_t cause, uint8_t status_info, uint16_t rc_count,
                   const uint32_t *rc_list) {
    return FanOut(conn, rc_count, rc_list, [&](m3_user_ntfy_t *n, uint16_t present, uint32_t rc) {
        n->kind = M3_UNTFY_STATUS;
        n->u.status = {na, pc, concerned_dpc, cause, status_info, present, rc};
    });
}

int m3uaNtfyAudit(m3_conn_t *conn, uint32_t na, uint8_t mask, uint32_t pc, uint16_t rc_count,
                  const uint32_t *rc_list) {
    m3_user_ntfy_t *n = Slot();
    if (n == nullptr) return -1;
    const uint32_t sgp = m3uaSPIndex(conn->local_sp);
    n->kind = M3_UNTFY_AUDIT;
    n->user_id = m3uaIsSGP(conn->local_sp) && sgp < M3_MAX_SGP ? m3_sgp_table[sgp].user_id
                                                               : (uint16_t)M3_USR_NONE;
    m3_untfy_audit_t &b = n->u.audit;
    b.na = na;
    b.mask = mask;
    b.pc = pc;
    b.rc_count = rc_list == nullptr ? 0 : m3uaCapped(rc_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < b.rc_count; i++)
        b.rc_list[i] = rc_list[i];
    m3uaUserNtfyCommit();
    return 0;
}

int m3uaNtfyRTState(uint32_t na, uint32_t pc, uint32_t as_id, uint32_t state) {
    M3_TRACE(M3_TRACE_RTSTATE, "RTSTATE-NTFY NwApp:%x, PC:%x, AS-ID:%x, State:%x", na, pc, as_id,
             state);
    for (uint16_t id = 0; id < M3_MAX_USR; id++) {
        const m3_usr_t &u = m3_usr_table[id];
        if (!u.in_use) continue;
        m3_user_ntfy_t *n = Slot();
        if (n == nullptr) return -1;
        if (!m3uaIsASP(u.local_sp) || u.as_id != as_id) continue;
        n->kind = M3_UNTFY_RTSTATE;
        n->user_id = id;
        n->u.rtstate = {na, pc, state, as_id};
        m3uaUserNtfyCommit();
    }
    return 0;
}

} // extern "C"
