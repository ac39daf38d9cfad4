// Signalling network management at the ASP and the SGP: reception of DUNA, DAVA, DRST, SCON and
// DUPU from an SGP and of DAUD at an SGP with their checks, the network-state update, DAUD
// sending, and the user notification writers that tell the users of the network's state.
#define M3_MODULE "../src/m3ua_ssnm"
#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

constexpr uint32_t kNoNA = 0xFFFFFFFFu;
constexpr uint32_t kNoRC = 0xFFFFFFFFu;
constexpr uint32_t kDaudBufSize = 604;

// The received message behind a decoded record: the diagnostic of every ERR answering it.
struct RxMsg {
    uint32_t len;
    const uint8_t *msg;
};

// ERR on the receiving connection with the received message as diagnostic, no point code.
void AnswerErr(m3_conn_t *conn, uint32_t code, uint32_t na, RxMsg rx, uint16_t rc_count = 0,
               const uint32_t *rcs = nullptr) {
    m3_err_inf_t err{};
    err.err_code = code;
    err.rc_count = rc_count;
    for (uint16_t i = 0; i < rc_count; i++) err.rc_list[i] = rcs[i];
    err.na = na;
    err.diag_len = m3uaDiagLen(rx.len);
    err.diag = rx.msg;
    m3ua_ESENDERROR(conn, &err);
}

// A present NA that is not provisioned refuses the message with ERR 21 naming it.
bool RefusedNA(m3_conn_t *conn, uint32_t na, RxMsg rx) {
    if (m3uaAssertNwApp(na)) return false;
    AnswerErr(conn, M3_ERR_INVALID_NA, na, rx);
    M3_SET_ERR(M3_ERR_INVALID_NA);
    return true;
}

void RefuseParamValue(m3_conn_t *conn, RxMsg rx) {
    AnswerErr(conn, M3_ERR_INVALID_PARAM_VALUE, kNoNA, rx);
    M3_SET_ERR(M3_ERR_INVALID_PARAM_VALUE);
}

// The RCs of a message an SGP sent: each names an AS the local ASP serves, or goes into the one
// ERR 25. The accepted ASs fill the served-AS list when one is asked for.
void CheckServedRCs(m3_conn_t *conn, uint16_t rc_count, const uint32_t *rc_list, RxMsg rx,
                    uint16_t *as_count, uint32_t *as_list) {
    const m3_asp_t *asp = m3uaLocalASP(conn);
    uint16_t bad_count = 0;
    uint32_t bad[M3_MAX_RC_LIST];
    if (as_count != nullptr) *as_count = 0;
    const uint16_t n = m3uaCapped(rc_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < n; i++) {
        const int32_t as = m3uaGetASFromRC(conn, rc_list[i]);
        if (asp == nullptr || as < 0 || as >= M3_MAX_AS || asp->served[as] != 1) {
            bad[bad_count++] = rc_list[i];
        } else if (as_count != nullptr) {
            as_list[(*as_count)++] = (uint32_t)as;
        }
    }
    if (bad_count > 0) AnswerErr(conn, M3_ERR_INVALID_RC, kNoNA, rx, bad_count, bad);
}

// The SG of the connection's remote SGP; none unless an SG in use lists it.
uint32_t SenderSG(const m3_conn_t *conn) {
    return m3uaIsSGP(conn->remote_sp) ? m3uaSGOfRSGP(conn->remote_sp) : (uint32_t)M3_MAX_SG;
}

// Whether RCs in a DUNA, DAVA or DRST fit the SG of their sender.
bool SGTakesRC(const m3_conn_t *conn) {
    const uint32_t sg = SenderSG(conn);
    return m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC) && sg < M3_MAX_SG &&
           m3_sg_table[sg].rt_per_rc != 0;
}

// The standard of an NA: the entry that holds it, ANSI when none does.
uint32_t StandardOf(uint32_t na) {
    for (const m3_nwapp_t &e : m3_nwapp_table)
        if (e.in_use && e.na == na) return e.standard;
    return M3_STANDARD_ANSI;
}

uint32_t LocalNA(const m3_conn_t *conn) {
    const uint32_t idx = m3uaSPIndex(conn->local_sp);
    if (m3uaIsASP(conn->local_sp)) return idx < M3_MAX_ASP ? m3_asp_table[idx].def_nwapp : kNoNA;
    return idx < M3_MAX_SGP ? m3_sgp_table[idx].na : kNoNA;
}

// The route state a DUNA, DAVA, DRST or SCON gives its destinations.
void ApplyToDestinations(m3_conn_t *conn, uint32_t na, uint16_t apc_count, const uint32_t *apc,
                         uint32_t state, uint16_t as_count, const uint32_t *as_list) {
    const uint16_t n = m3uaCapped(apc_count, M3_MAX_APC_LIST);
    for (uint16_t i = 0; i < n; i++)
        m3uaUpdateNwState(conn, (int32_t)na, (uint8_t)(apc[i] >> 24), apc[i] & 0xFFFFFFu, state,
                          as_count, as_list);
}

int RecvPCList(m3_conn_t *conn, m3_ssnm_inf_t *inf, uint32_t state) {
    uint16_t as_count = 0;
    uint32_t as_list[M3_MAX_RC_LIST];
    if (m3uaAssertDUNA(conn, inf, &as_count, as_list) != 0) return -1;
    ApplyToDestinations(conn, inf->na, inf->apc_count, inf->apc_list, state, as_count, as_list);
    return 0;
}

// Decodes a message the receiving side takes and hands it on, the received message behind
// the record.
template <typename Inf>
void Deliver(m3_conn_t *conn, bool takes, const uint8_t *data, uint32_t bytes, uint32_t body_len,
             int (*decode)(uint32_t, const uint8_t *, Inf *), int (*handle)(m3_conn_t *, Inf *)) {
    if (!takes) return;
    Inf inf;
    if (decode(body_len, data + M3_MSG_HDR_LEN, &inf) != 0) return;
    inf.rx_len = bytes;
    inf.rx_msg = data;
    handle(conn, &inf);
}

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

void m3uaProcSSNM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                  uint32_t bytes) {
    (void)stream_id;
    uint32_t body_len = 0;
    if (conn == nullptr || hdr == nullptr || !m3wire::bodyLen(data, bytes, &body_len)) return;
    const bool from_sgp = m3uaIsSGP(conn->remote_sp);

    M3_TRACE(M3_TRACE_SSNM, "SSNM Message Type: %x", (unsigned)hdr->msg_type);
    switch (hdr->msg_type) {
    case M3_MSG_DUNA:
        M3_TRACE(M3_TRACE_RECV, "Received DUNA message");
        return Deliver(conn, from_sgp, data, bytes, body_len, m3uaDecodeDUNA, m3ua_ERECVDUNA);
    case M3_MSG_DAVA:
        M3_TRACE(M3_TRACE_RECV, "Received DAVA message");
        return Deliver(conn, from_sgp, data, bytes, body_len, m3uaDecodeDUNA, m3ua_ERECVDAVA);
    case M3_MSG_DAUD:
        M3_TRACE(M3_TRACE_RECV, "Received DAUD message");
        return Deliver(conn, m3uaIsSGP(conn->local_sp), data, bytes, body_len, m3uaDecodeDUNA,
                       m3ua_ERECVDAUD);
    case M3_MSG_SCON:
        M3_TRACE(M3_TRACE_RECV, "Received SCON message");
        return Deliver(conn, from_sgp, data, bytes, body_len, m3uaDecodeSCON, m3ua_ERECVSCON);
    case M3_MSG_DUPU:
        M3_TRACE(M3_TRACE_RECV, "Received DUPU message");
        return Deliver(conn, from_sgp, data, bytes, body_len, m3uaDecodeDUPU, m3ua_ERECVDUPU);
    case M3_MSG_DRST:
        M3_TRACE(M3_TRACE_RECV, "Received DRST message");
        return Deliver(conn, from_sgp, data, bytes, body_len, m3uaDecodeDUNA, m3ua_ERECVDRST);
    default:
        M3_TRACE(M3_TRACE_ERROR, "Received Unsupported SSNM message type");
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_TYPE, data, bytes);
        return;
    }
}

int m3uaAssertDUNA(m3_conn_t *conn, const m3_ssnm_inf_t *inf, uint16_t *as_count,
                   uint32_t *as_list) {
    const RxMsg rx = {inf->rx_len, inf->rx_msg};
    if (RefusedNA(conn, inf->na, rx)) return -1;
    if (inf->rc_count > 0 && !SGTakesRC(conn))
        M3_TRACE(M3_TRACE_ERROR, "SG does not support RC, still SSNM contains RC");
    CheckServedRCs(conn, inf->rc_count, inf->rc_list, rx, as_count, as_list);
    return 0;
}

int m3uaAssertSCON(m3_conn_t *conn, const m3_scon_inf_t *inf, uint16_t *as_count,
                   uint32_t *as_list) {
    const RxMsg rx = {inf->rx_len, inf->rx_msg};
    if (RefusedNA(conn, inf->na, rx)) return -1;
    // Absent Congestion Indications read as level 255.
    if (inf->cong_level > 3) {
        RefuseParamValue(conn, rx);
        return -1;
    }
    CheckServedRCs(conn, inf->rc_count, inf->rc_list, rx, as_count, as_list);
    return 0;
}

int m3uaAssertDUPU(m3_conn_t *conn, const m3_dupu_inf_t *inf) {
    const RxMsg rx = {inf->rx_len, inf->rx_msg};
    if (RefusedNA(conn, inf->na, rx)) return -1;
    if (inf->cause > 2) {
        RefuseParamValue(conn, rx);
        return -1;
    }
    CheckServedRCs(conn, inf->rc_count, inf->rc_list, rx, nullptr, nullptr);
    return 0;
}

// An RC is good when it names a remote AS the connection's remote ASP serves: a member whose
// registration is not pending.
int m3uaAssertDAUD(m3_conn_t *conn, const m3_ssnm_inf_t *inf) {
    const RxMsg rx = {inf->rx_len, inf->rx_msg};
    if (RefusedNA(conn, inf->na, rx)) return -1;
    uint16_t bad_count = 0;
    uint32_t bad[M3_MAX_RC_LIST];
    const uint16_t n = m3uaCapped(inf->rc_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < n; i++)
        if (m3uaGetServedRASFromRC(conn, inf->rc_list[i]) < 0) bad[bad_count++] = inf->rc_list[i];
    if (bad_count > 0) AnswerErr(conn, M3_ERR_INVALID_RC, kNoNA, rx, bad_count, bad);
    return 0;
}

int m3ua_ERECVDUNA(m3_conn_t *conn, m3_ssnm_inf_t *inf) {
    return RecvPCList(conn, inf, M3_RTSTATE_UNAVAILABLE);
}

int m3ua_ERECVDAVA(m3_conn_t *conn, m3_ssnm_inf_t *inf) {
    return RecvPCList(conn, inf, M3_RTSTATE_AVAILABLE);
}

int m3ua_ERECVDRST(m3_conn_t *conn, m3_ssnm_inf_t *inf) {
    return RecvPCList(conn, inf, M3_RTSTATE_RESTRICTED);
}

int m3ua_ERECVSCON(m3_conn_t *conn, m3_scon_inf_t *inf) {
    uint16_t as_count = 0;
    uint32_t as_list[M3_MAX_RC_LIST];
    if (m3uaAssertSCON(conn, inf, &as_count, as_list) != 0) return -1;
    // Level 0 ends the congestion; the Concerned Destination is not used.
    static const uint32_t kByLevel[] = {M3_RTSTATE_AVAILABLE, M3_RTSTATE_CONGESTED_1,
                                        M3_RTSTATE_CONGESTED_2, M3_RTSTATE_CONGESTED_3};
    ApplyToDestinations(conn, inf->na, inf->apc_count, inf->apc_list, kByLevel[inf->cong_level],
                        as_count, as_list);
    return 0;
}

int m3ua_ERECVDUPU(m3_conn_t *conn, m3_dupu_inf_t *inf) {
    if (m3uaAssertDUPU(conn, inf) != 0) return -1;
    m3uaNtfyStatus(conn, inf->na, inf->apc, kNoNA, (uint8_t)inf->cause, (uint8_t)inf->user,
                   inf->rc_count, inf->rc_list);
    return 0;
}

int m3ua_ERECVDAUD(m3_conn_t *conn, m3_ssnm_inf_t *inf) {
    if (m3uaAssertDAUD(conn, inf) != 0) return -1;
    const uint16_t n = m3uaCapped(inf->apc_count, M3_MAX_APC_LIST);
    for (uint16_t i = 0; i < n; i++)
        m3uaNtfyAudit(conn, inf->na, (uint8_t)(inf->apc_list[i] >> 24),
                      inf->apc_list[i] & 0xFFFFFFu, inf->rc_count, inf->rc_list);
    return 0;
}

void m3uaUpdateNwState(m3_conn_t *conn, int32_t na, uint8_t mask, uint32_t pc, uint32_t state,
                       uint16_t as_count, const uint32_t *as_list) {
    // An SGP that no SG in use lists reaches no route.
    const uint32_t sg = SenderSG(conn);
    if (sg >= M3_MAX_SG) return;
    const uint32_t nwapp = na == -1 ? LocalNA(conn) : (uint32_t)na;
    uint32_t bits = mask;
    if (StandardOf(nwapp) == M3_STANDARD_ITU) {
        pc &= 0x3FFFu;
        if (bits > 14) bits = 14;
    } else {
        pc &= 0xFFFFFFu;
        if (bits > 24) bits = 24;
    }
    const uint32_t wild = (1u << bits) - 1; // bits is at most 24
    const uint32_t low = pc & ~wild;
    const uint32_t high = pc | wild;
    const uint32_t dest = M3_SPID_SGP | sg;
    if (bits >= 9) {
        m3uaSetRTStatex({low, nwapp}, dest, 255, ~wild, state, as_count, as_list, conn);
        return;
    }
    for (uint32_t dpc = low; dpc <= high; dpc++) {
        const m3_sg_route_key_t key = {dpc, nwapp};
        m3uaSetRTState(&key, dest, 255, state, as_count, as_list, conn);
    }
}

// The number of DAUD that went; -1 with 10047 when each one tried was refused by the send hook,
// or with 10035 when none had a buffer. The buffer is taken for the first DAUD due, so an SG
// with nothing to audit needs none.
int m3uaSendDAUD(uint32_t asp_idx, uint32_t sg_id, const m3_pc_list_req_t *req) {
    const uint32_t sg_idx = sg_id & M3_SPID_INDEX_MASK;
    if (asp_idx >= M3_MAX_ASP || sg_idx >= M3_MAX_SG || req == nullptr) return 0;
    uint8_t *buf = nullptr;
    m3_ssnm_inf_t daud{};
    daud.na = (uint32_t)req->na;
    daud.apc_count = m3uaCapped(req->pc_count, M3_MAX_APC_LIST);
    for (uint16_t i = 0; i < daud.apc_count; i++) daud.apc_list[i] = req->pc[i];
    daud.info_len = req->info_len;
    daud.info = req->info;

    m3_asp_t &asp = m3_asp_table[asp_idx];
    const m3_sg_t &sg = m3_sg_table[sg_idx];
    const bool per_rc = m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC);
    const uint32_t sgps = m3uaCapped(sg.sgp_count, M3_MAX_SG_SGP);
    int went = 0;
    bool refused = false;
    for (uint32_t s = 0; s < sgps; s++) {
        const uint32_t rsgp = m3uaSPIndex(sg.sgp_ids[s]);
        m3_conn_t *conn = rsgp < M3_MAX_R_SGP ? m3uaSlotConn(asp.rsgp_peer[rsgp].conn) : nullptr;
        if (conn == nullptr || conn->aspm_state != M3_ASPM_ACTIVE) continue;
        daud.rc_count = 0;
        // An active AS without an RC to give (none provisioned, or its registration pending)
        // makes the DAUD due all the same; 0xFFFFFFFF never goes on the wire.
        bool due = false;
        if (!per_rc) {
            for (uint16_t a = 0; a < M3_MAX_AS; a++) {
                if (!m3_as_table[a].in_use || conn->as_state[a] != M3_ASP_ACTIVE) continue;
                due = true;
                const uint32_t rc = m3uaGetRCFromAS(conn, a);
                if (rc != kNoRC) daud.rc_list[daud.rc_count++] = rc;
            }
        } else {
            const uint16_t n = m3uaCapped(req->rc_count, M3_MAX_RC_LIST);
            for (uint16_t i = 0; i < n; i++) {
                const int32_t a = m3uaGetASFromRC(conn, req->rc_list[i]);
                if (a >= 0 && a < M3_MAX_AS && conn->as_state[a] == M3_ASP_ACTIVE)
                    daud.rc_list[daud.rc_count++] = req->rc_list[i];
            }
            due = daud.rc_count > 0;
        }
        if (!due) {
            M3_TRACE(M3_TRACE_SSNM, "Not sending DAUD as no ACTIVE RC found");
            continue;
        }
        if ((conn->options & M3_CONN_OPT_NO_RC) != 0 || (per_rc && sg.rt_per_rc == 0))
            daud.rc_count = 0;
        if (buf == nullptr) buf = static_cast<uint8_t *>(m3uaMemAlloc(kDaudBufSize));
        if (buf == nullptr) {
            M3_SET_ERR(M3_E_NO_MEMORY);
            return -1; // the first due: none went before it
        }
        uint32_t len = 0;
        m3uaEncodeDAUD(&daud, &len, buf);
        if (m3uaSendMsg(conn, 0, len, buf) == 0)
            went++;
        else
            refused = true;
    }
    if (buf != nullptr) m3uaMemFree(buf);
    return went == 0 && refused ? -1 : went;
}

bool m3uaAssertASRC(uint32_t rc) {
    for (uint32_t a = 0; a < M3_MAX_AS; a++) {
        if (!m3_as_table[a].in_use) continue;
        if (m3uaSameRC(m3_as_table[a].rc, rc)) return true;
        // Registrations as the lookup by RC reads them: any item not unregistered holds its RC.
        auto holds = [a, rc](const m3_asp_peer_t &p) {
            return p.lrk[a].state != M3_LRK_UNREGISTERED && m3uaSameRC(p.lrk[a].rc, rc);
        };
        for (const m3_asp_t &asp : m3_asp_table) {
            for (const m3_asp_peer_t &p : asp.rasp_peer)
                if (holds(p)) return true;
            for (const m3_asp_peer_t &p : asp.rsgp_peer)
                if (holds(p)) return true;
        }
    }
    return false;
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
