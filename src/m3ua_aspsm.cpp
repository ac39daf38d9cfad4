// ASP state maintenance: ASPUP and ASPDN of the local ASP machine with their retransmission,
// the remote ASP machine's answers to a peer ASP, the hand-over to the remote AS machine, and
// the heartbeat.
#define M3_MODULE "../src/m3ua_aspsm"
#include <cstring>

#include "m3ua_int.h"
#include "m3ua_priv.h"

namespace {

constexpr uint32_t kNoAspId = 0xFFFFFFFFu;
constexpr uint32_t kNoNA = 0xFFFFFFFFu;

// Buffer sizes: the largest ASPUP (ASP Identifier and a full INFO String), and the largest
// ASPDN or ACK.
constexpr uint32_t kAspupBufSize = 276;
constexpr uint32_t kAspdnBufSize = 268;
// The kept BEAT has no Heartbeat Data; its buffer is the ASPDN's size.
constexpr uint32_t kBeatBufSize = 268;

// Kept message types of the ASPM sessions.
constexpr uint16_t kKeptASPUP = 1;
constexpr uint16_t kKeptASPDN = 2;
constexpr uint16_t kKeptBEAT = 3;

// The remote ASP entry of the connection's remote SP; null when the peer is no remote ASP.
m3_r_asp_t *PeerRASP(const m3_conn_t *conn) {
    if (!m3uaIsASP(conn->remote_sp) || m3uaSPIndex(conn->remote_sp) >= M3_MAX_R_ASP)
        return nullptr;
    return &m3_r_asp_table[m3uaSPIndex(conn->remote_sp)];
}

// Every heartbeat wait is twice the interval.
int32_t HbeatTicks() {
    return 2 * (int32_t)m3_timer_table.hbeat_interval;
}

void NoMemory() {
    M3_FAIL(M3_E_NO_MEMORY, "No memory, malloc failed");
}


void SetAllASState(m3_conn_t *conn, uint8_t state) {
    for (uint8_t &s : conn->as_state) s = state;
}

void SetAllRASState(m3_conn_t *conn, uint8_t state) {
    for (uint8_t &s : conn->ras_state) s = state;
}

// ---- local machine ----

// The state changes here and in PeerUp and PeerDown return 0, the result of the handler that
// ends with them.
int ASPUp(m3_conn_t *conn) {
    conn->aspm_state = M3_ASPM_INACTIVE;
    SetAllASState(conn, M3_ASP_INACTIVE);
    m3uaNtfyASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    return 0;
}

enum class ASStates { kKeep, kDown };

// Whatever took the ASP down, the peer answers none of its registrations any more: they end
// with their timeout results before the ASP-STATE that tells of it.
int ASPDown(m3_conn_t *conn, ASStates as_states) {
    m3uaEndRKMRequests(conn);
    conn->aspm_state = M3_ASPM_DOWN;
    if (as_states == ASStates::kDown) SetAllASState(conn, M3_ASP_DOWN);
    m3uaNtfyASPState(conn, M3_AS_ID_ALL, M3_ASP_DOWN);
    return 0;
}

// A locked peer ASP does not bring this ASP up; the refusal itself is the remote machine's.
bool PeerLockedLocal(const m3_conn_t *conn) {
    const m3_r_asp_t *rasp = PeerRASP(conn);
    if (rasp == nullptr || rasp->locked != 1) return false;
    M3_TRACE(M3_TRACE_STATE, "Remote ASP:%u is locked", rasp->id);
    return true;
}

// Ends the first pending session of a kept type: its timer (if it still owns one) and its
// kept message go. The session index, or -1 when none of that type was pending.
int EndPendingSess(m3_conn_t *conn, uint16_t type) {
    uint8_t count = 0;
    uint8_t list[M3_MAX_ASPM_SESS] = {};
    m3uaGetSessFromMsgType(conn, type, &count, list);
    if (count == 0 || list[0] >= M3_MAX_ASPM_SESS) return -1;
    const uint8_t idx = list[0];
    m3uaFreeTimer(&conn->aspm_sess[idx].timer);
    m3uaDeleteConnSess(conn, idx);
    return idx;
}

// The ASPDN still kept has had its answer, or will get none any more.
void EndKeptASPDN(m3_conn_t *conn) {
    const int idx = EndPendingSess(conn, kKeptASPDN);
    if (idx >= 0) M3_TRACE(M3_TRACE_STATE, "Stopped ASPM timer:%u", (unsigned)idx);
}

// The two spellings of the session-ending traces and whether idle ASPM sessions are traced
// too: sending ASPDN traces every index, a received ASPDN only the sessions it ended.
enum class EndTexts { kSend, kRecvInactive, kRecvActive };

// Ends every ASPM and RKM session of the connection. Pending ASPAC and ASPIA end without a
// result; pending registrations end with their timeout results.
void EndAllSessions(m3_conn_t *conn, EndTexts texts) {
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS; i++) {
        m3_sess_t &s = conn->aspm_sess[i];
        const bool was_in_use = s.in_use != 0;
        if (was_in_use) m3uaFreeTimer(&s.timer);
        m3uaDeleteConnSess(conn, i);
        if (!was_in_use && texts != EndTexts::kSend) continue;
        if (texts == EndTexts::kRecvActive)
            M3_TRACE(M3_TRACE_STATE, "Stopped ASPM timer:%u", (unsigned)i);
        else
            M3_TRACE(M3_TRACE_STATE, "stopped ASPM Timer:%u", (unsigned)i);
    }
    for (uint8_t i = 0; i < M3_MAX_RKM_SESS; i++) {
        m3uaEndRKMRequest(conn, i);
        if (texts == EndTexts::kRecvActive)
            M3_TRACE(M3_TRACE_STATE, "Stopped RKM timer:%u", (unsigned)i);
        else
            M3_TRACE(M3_TRACE_STATE, "stopped RKM Timer:%u", (unsigned)i);
    }
}


enum class Kept { kASPUP, kASPDN };

// One expiry of an ASPUP or ASPDN retransmission timer: re-send with the next interval, or
// give up when the retries are used up or no timer can be had. Always takes the block.
int Retransmit(m3_conn_t *conn, void *info, Kept kept) {
    auto *evt = static_cast<m3_timer_evt_t *>(info);
    m3_timer_user_inf_t *ui = evt->user_inf;
    m3_sess_t &s = conn->aspm_sess[ui->sess_idx];
    // An expiry whose session has gone in the meantime has nothing left to re-send.
    if (!s.in_use) {
        m3uaMemFree(ui);
        return 0;
    }
    if (!m3uaResendKept(conn, ui)) {
        m3uaDeleteConnSess(conn, ui->sess_idx);
        // After an ASPDN the per-AS states are DOWN already.
        ASPDown(conn, kept == Kept::kASPUP ? ASStates::kDown : ASStates::kKeep);
        m3uaMemFree(ui);
        M3_TRACE(M3_TRACE_STATE, "ASPM procedure aborted, all retries done");
        return 0;
    }
    if (kept == Kept::kASPUP)
        M3_TRACE(M3_TRACE_STATE, "Re-sent ASPUP message");
    else
        M3_TRACE(M3_TRACE_STATE, "ASPDN message re-sent");
    return 0;
}


// ---- remote machine ----

// Sends ASPUP ACK or ASPDN ACK on stream 0. -1 when no buffer could be had (nothing sent).
int SendAck(m3_conn_t *conn, bool up) {
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(kAspdnBufSize));
    if (buf == nullptr) {
        NoMemory();
        return -1;
    }
    uint32_t len = 0;
    if (up) {
        m3_aspup_inf_t ack{};
        ack.asp_id = kNoAspId;
        const m3_asp_t *asp = m3uaLocalASP(conn);
        if (asp != nullptr && (conn->options & M3_CONN_OPT_ACK_ASPID) != 0) ack.asp_id = asp->asp_id;
        m3uaEncodeASPUPACK(&ack, &len, buf);
    } else {
        const m3_aspdn_inf_t ack{};
        m3uaEncodeASPDNACK(&ack, &len, buf);
    }
    m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    if (up)
        M3_TRACE(M3_TRACE_STATE, "ASPUP-ACK message sent");
    else
        M3_TRACE(M3_TRACE_STATE, "ASPDN-ACK message sent");
    return 0;
}

// A locked peer's ASPUP is refused with ERR 13 carrying the ASPUP; the state stays.
bool RefusedLocked(m3_conn_t *conn, const void *info) {
    const m3_r_asp_t *rasp = PeerRASP(conn);
    if (rasp == nullptr || rasp->locked != 1) return false;
    M3_TRACE(M3_TRACE_STATE, "Remote ASP:%u locked", rasp->id);
    const auto *up = static_cast<const m3_aspup_inf_t *>(info);
    m3_err_inf_t err{};
    err.err_code = M3_ERR_REFUSED_MGMT_BLOCKING;
    err.na = kNoNA;
    if (up != nullptr && up->rx_msg != nullptr) {
        err.diag_len = m3uaDiagLen(up->rx_len);
        err.diag = up->rx_msg;
    }
    m3ua_ESENDERROR(conn, &err);
    return true;
}

int PeerUp(m3_conn_t *conn) {
    conn->raspm_state = M3_RASPM_INACTIVE;
    SetAllRASState(conn, M3_ASP_INACTIVE);
    m3uaNtfyRASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    m3uaInvokeRASFSM(conn, M3_RAS_EASPINACTIVE);
    return 0;
}

// The peer's registrations that layer management has not answered end with it; the remote ASs
// it served hear of it only if it was up there: not when our own ASPDN already told them
// (RASPDN-RECV), nor when it never came up (a heartbeat given up on a peer that is down).
int PeerDown(m3_conn_t *conn) {
    const bool was_up = m3uaRASPUp(conn);
    m3uaEndPendingRegistrations(conn);
    conn->raspm_state = M3_RASPM_DOWN;
    SetAllRASState(conn, M3_ASP_DOWN);
    m3uaNtfyRASPState(conn, M3_AS_ID_ALL, M3_ASP_DOWN);
    if (was_up) m3uaInvokeRASFSM(conn, M3_RAS_EASPDOWN);
    return 0;
}

// This side sends ASPDN to the peer ASP: the peer counts as down in its remote ASs at once,
// and those it was up in hear of it.
int SendingASPDN(m3_conn_t *conn) {
    const bool was_up = m3uaRASPUp(conn);
    m3uaEndPendingRegistrations(conn);
    conn->raspm_state = M3_RASPM_DNRECV;
    SetAllRASState(conn, M3_ASP_DOWN);
    if (was_up) m3uaInvokeRASFSM(conn, M3_RAS_EASPDOWN);
    return 0;
}

// The local ASPUP or ASPDN exchange has ended in ASP-DOWN: so has the remote one.
bool FollowLocalAbort(m3_conn_t *conn) {
    if (conn->aspm_state != M3_ASPM_DOWN) return false;
    m3uaEndPendingRegistrations(conn);
    conn->raspm_state = M3_RASPM_DOWN;
    m3uaNtfyRASPState(conn, M3_AS_ID_ALL, M3_ASP_DOWN);
    return true;
}

} // namespace

// ---- kept requests of the ASP management procedures (ASPSM and ASPTM) ----

// The caller stores the failure, in its own module's words.
bool m3uaAllocKept(uint32_t size, m3_kept_req_t *k) {
    k->buf = static_cast<uint8_t *>(m3uaMemAlloc(size));
    k->timer.user_inf =
        k->buf != nullptr
            ? static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)))
            : nullptr;
    if (k->timer.user_inf != nullptr) return true;
    m3uaMemFree(k->buf);
    k->buf = nullptr;
    return false;
}

// The timer comes before the send: a request that could never be retransmitted is not made,
// and layer management may make it again once a timer is free.
bool m3uaArmKept(m3_conn_t *conn, m3_kept_req_t *k) {
    m3_timer_user_inf_t *ui = k->timer.user_inf;
    *ui = {};
    ui->kind = M3_TIMER_ASPM;
    ui->owner = conn->id;
    ui->sess_idx = k->idx;
    uint32_t id = M3_TIMER_ID_NONE;
    if (m3uaStartTimer(m3_timer_table.aspm_short, ui, &id) != 0) { // the manager stores 10049
        m3uaDropKept(k);
        return false;
    }
    k->timer.timer_id = id;
    return true;
}

void m3uaDropKept(m3_kept_req_t *k) {
    if (k->timer.timer_id != M3_TIMER_ID_NONE)
        m3uaFreeTimer(&k->timer); // frees the block with the timer
    else
        m3uaMemFree(k->timer.user_inf);
    k->timer.user_inf = nullptr;
    m3uaMemFree(k->buf);
    k->buf = nullptr;
}

void m3uaKeepRequest(m3_conn_t *conn, const m3_kept_req_t &k, uint16_t type, uint32_t len) {
    const m3_sess_msg_t msg = {type, len, k.buf};
    m3uaSetASPMMsgInf(conn, k.idx, &msg);
    m3_sess_t &s = conn->aspm_sess[k.idx];
    s.timer = k.timer;
    s.retx_count = 0;
}

// Whether the event carries a retransmission block of one of this connection's sessions.
bool m3uaResendKept(m3_conn_t *conn, m3_timer_user_inf_t *ui) {
    m3_sess_t &s = conn->aspm_sess[ui->sess_idx];
    const uint32_t n = s.retx_count;
    const m3_timer_conf_t &t = m3_timer_table;
    const int32_t interval = n >= t.aspm_long_after ? t.aspm_long : t.aspm_short;
    if (n >= t.aspm_max_retx || m3uaStartASPMTimer(conn, ui->sess_idx, ui, interval) != 0)
        return false;
    m3uaSendMsg(conn, 0, s.msg_len, s.msg_buf);
    s.retx_count = n + 1;
    return true;
}

void m3uaLocalASPDown(m3_conn_t *conn) {
    ASPDown(conn, ASStates::kDown);
}

bool m3uaValidASPMExpiry(const m3_conn_t *conn, const void *info) {
    const auto *evt = static_cast<const m3_timer_evt_t *>(info);
    if (evt != nullptr && evt->user_inf != nullptr && evt->user_inf->sess_idx < M3_MAX_ASPM_SESS &&
        evt->user_inf->owner == conn->id)
        return true;
    M3_SET_ERR(M3_E_NULL_INFO);
    return false;
}

extern "C" {

// ---- heartbeat ----

// The timer comes first: a probe that nothing would time is not started, and the BEAT not sent.
int m3uaStartHBEAT(m3_conn_t *conn) {
    M3_TRACE(M3_TRACE_STATE, "Starting hearbeat between LSP:%u RSP:%u", conn->local_sp,
             conn->remote_sp);
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(kBeatBufSize));
    auto *ui = buf != nullptr
                   ? static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)))
                   : nullptr;
    if (ui == nullptr) {
        m3uaMemFree(buf);
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    *ui = {};
    ui->kind = M3_TIMER_HBEAT;
    ui->owner = conn->id;
    ui->sess_idx = 0;
    if (m3uaStartHBEATTimer(conn, ui, HbeatTicks()) != 0) { // the manager stores 10049
        m3uaMemFree(ui);
        m3uaMemFree(buf);
        return -1;
    }

    const m3_hbeat_inf_t beat = {0, nullptr};
    uint32_t len = 0;
    m3uaEncodeHBEAT(&beat, &len, buf);
    m3uaSendMsg(conn, 0, len, buf);
    M3_TRACE(M3_TRACE_STATE, "Heartbeat message sent");

    m3_sess_t &s = conn->hbeat_sess;
    s.in_use = 1;
    s.msg_type = kKeptBEAT;
    s.msg_len = len;
    s.msg_buf = buf; // the session owns it from here on
    return 0;
}

int m3uaStopHBEAT(m3_conn_t *conn) {
    m3uaFreeTimer(&conn->hbeat_sess.timer);
    m3uaDeleteHbeatSess(conn);
    return 0;
}

int m3ua_EHBEAT_TIMEREXP(m3_conn_t *conn, m3_timer_evt_t *evt) {
    M3_TRACE(M3_TRACE_STATE, "Hearbeat Timer expired");
    m3_timer_user_inf_t *ui = evt != nullptr ? evt->user_inf : nullptr;
    m3_sess_t &s = conn->hbeat_sess;
    // The procedure ended while this expiry was on its way: nothing is left to re-send.
    if (!s.in_use) {
        m3uaMemFree(ui);
        return 0;
    }
    const uint32_t n = s.retx_count;
    if (n < m3_timer_table.hbeat_max_retx) {
        M3_TRACE(M3_TRACE_STATE, "Re-sending Heartbeat message");
        m3uaSendMsg(conn, 0, s.msg_len, s.msg_buf);
        // A restart that fails leaves the procedure running without timer.
        if (m3uaStartHBEATTimer(conn, ui, HbeatTicks()) != 0) m3uaMemFree(ui);
        s.retx_count = n + 1;
        return 0;
    }
    M3_TRACE(M3_TRACE_STATE, "All retries:%u done, stopping heartbeat procedure", n);
    M3_TRACE(M3_TRACE_STATE, "Moving Connection to the Not-Established state");
    // The expired timer runs no more: only its block is left to free.
    m3uaDeleteHbeatSess(conn);
    m3uaMemFree(ui);

    ASPDown(conn, ASStates::kDown);
    // A dead peer leaves its remote ASs as an ASPDN would.
    if (m3uaIsASP(conn->remote_sp)) PeerDown(conn);
    // Directly, not through the state API: the loss is the heartbeat's own finding.
    conn->state = M3_CONN_STATE_NOT_ESTB;
    m3uaNtfyConnState(conn, M3_CONN_STATE_NOT_ESTB);
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS; i++) {
        if (!conn->aspm_sess[i].in_use) continue;
        m3uaFreeTimer(&conn->aspm_sess[i].timer);
        m3uaDeleteConnSess(conn, i);
    }
    return 0;
}

int m3ua_ERECVHBEAT(m3_conn_t *conn, m3_hbeat_inf_t *hb) {
    M3_TRACE(M3_TRACE_STATE, "Hearbeat received: RSP:%u LSP:%u", conn->remote_sp,
             conn->local_sp);
    const m3_hbeat_inf_t ack = {hb->hb_len, hb->hb_len != 0 ? hb->hb_data : nullptr};
    // Header, then the Heartbeat Data parameter padded to 4 octets.
    const uint32_t size = ack.hb_len == 0 ? 8u : 12u + ((ack.hb_len + 3u) & ~3u);
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(size));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    uint32_t len = 0;
    m3uaEncodeHBEATACK(&ack, &len, buf);
    m3uaSendMsg(conn, 0, len, buf);
    M3_TRACE(M3_TRACE_STATE, "Hearbeat-Ack sent");
    m3uaMemFree(buf);
    return 0;
}

// Any received message has ended the procedure already, this one included.
int m3ua_ERECVHBEATACK(m3_conn_t *, m3_hbeat_inf_t *) {
    M3_TRACE(M3_TRACE_STATE, "Hearbeat-Ack received");
    return 0;
}

// ---- local ASP machine ----

int m3ua_ASPDOWN_ESENDUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Sending ASPUP in ASPDOWN state");
    m3_kept_req_t k;
    if (!m3uaAllocKept(kAspupBufSize, &k)) {
        NoMemory();
        return -1;
    }
    // An ASPUP that could not be kept would never be retransmitted: refuse it unsent.
    if (m3uaGetFreeSess(conn, &k.idx) != 0 || k.idx >= M3_MAX_ASPM_SESS) {
        m3uaDropKept(&k);
        M3_FAIL(M3_E_NO_MEMORY, "No free ASPM session");
        return -1;
    }
    if (!m3uaArmKept(conn, &k)) return -1;

    m3_aspup_inf_t up{};
    const m3_asp_t *asp = m3uaLocalASP(conn);
    up.asp_id = asp != nullptr && (conn->options & M3_CONN_OPT_NO_ASPID) == 0 ? asp->asp_id
                                                                               : kNoAspId;
    uint32_t len = 0;
    m3uaEncodeASPUP(&up, &len, k.buf);
    m3uaSendMsg(conn, 0, len, k.buf);
    M3_TRACE(M3_TRACE_STATE, "Sent ASPUP message");

    conn->aspm_state = M3_ASPM_UPSENT;
    m3uaKeepRequest(conn, k, kKeptASPUP, len);
    M3_TRACE(M3_TRACE_STATE, "Started timer, timer id:%u", (unsigned)k.idx);
    return 0;
}

// The ASPDN's timer is taken before the sessions it replaces end, so that a refused ASPDN ends
// none; they all end before it is kept, so its session is the first.
int m3ua_ESENDDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Sending ASPDN");
    m3_kept_req_t k;
    if (!m3uaAllocKept(kAspdnBufSize, &k)) {
        NoMemory();
        return -1;
    }
    k.idx = 0;
    if (!m3uaArmKept(conn, &k)) return -1;
    EndAllSessions(conn, EndTexts::kSend);

    const m3_aspdn_inf_t dn{};
    uint32_t len = 0;
    m3uaEncodeASPDN(&dn, &len, k.buf);
    m3uaSendMsg(conn, 0, len, k.buf);
    M3_TRACE(M3_TRACE_STATE, "Sent ASPDN message");

    conn->aspm_state = M3_ASPM_DNSENT;
    SetAllASState(conn, M3_ASP_DOWN);
    m3uaKeepRequest(conn, k, kKeptASPDN, len);
    M3_TRACE(M3_TRACE_STATE, "Started ASPM Timer:%u", (unsigned)k.idx);
    return 0;
}

// Also the ASPDN-SENT cell: the peer's ASPUP then settles the exchange, and the ASPDN that
// nobody will answer any more goes with its timer.
int m3ua_ASPDOWN_ERECVUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPUP in ASPDOWN state");
    if (PeerLockedLocal(conn)) return 0;
    if (conn->aspm_state == M3_ASPM_DNSENT) EndKeptASPDN(conn);
    return ASPUp(conn);
}

int m3ua_ASPUPSENT_ERECVUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPUP in ASPUP-SENT state");
    if (PeerLockedLocal(conn)) return 0;
    EndPendingSess(conn, kKeptASPUP);
    return ASPUp(conn);
}

int m3ua_ASPUPSENT_ERECVUPACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPUP-ACK in ASPUP-SENT state");
    EndPendingSess(conn, kKeptASPUP);
    return ASPUp(conn);
}

int m3ua_ASPUPSENT_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPDN in ASPUP-SENT state");
    EndPendingSess(conn, kKeptASPUP);
    return ASPDown(conn, ASStates::kKeep);
}

int m3ua_ASPUPSENT_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPDN-ACK in ASPUP-SENT state");
    EndPendingSess(conn, kKeptASPUP);
    return ASPDown(conn, ASStates::kKeep);
}

int m3ua_ASPUPSENT_ETIMEREXP(m3_conn_t *conn, void *info) {
    if (!m3uaValidASPMExpiry(conn, info)) return -1;
    M3_TRACE(M3_TRACE_STATE, "Timer:%u expired in ASPUP-SENT state",
             (unsigned)static_cast<m3_timer_evt_t *>(info)->user_inf->sess_idx);
    return Retransmit(conn, info, Kept::kASPUP);
}

int m3ua_ASPDNSENT_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPDN in ASPDN-SENT state");
    EndKeptASPDN(conn);
    return ASPDown(conn, ASStates::kKeep);
}

int m3ua_ASPDNSENT_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPDN-ACK in ASPDN-SENT state");
    EndKeptASPDN(conn);
    return ASPDown(conn, ASStates::kKeep);
}

int m3ua_ASPDNSENT_ETIMEREXP(m3_conn_t *conn, void *info) {
    if (!m3uaValidASPMExpiry(conn, info)) return -1;
    M3_TRACE(M3_TRACE_STATE, "Timer expired in ASPDN-SENT state");
    return Retransmit(conn, info, Kept::kASPDN);
}

int m3ua_ASPINACTIVE_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPDN in ASP-INACTIVE state");
    EndAllSessions(conn, EndTexts::kRecvInactive);
    return ASPDown(conn, ASStates::kDown);
}

int m3ua_ASPINACTIVE_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Received ASPDN-ACK in ASP-INACTIVE state");
    EndAllSessions(conn, EndTexts::kRecvInactive);
    return ASPDown(conn, ASStates::kDown);
}

int m3ua_ASPACTIVE_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN received in ASP-ACTIVE state");
    EndAllSessions(conn, EndTexts::kRecvActive);
    return ASPDown(conn, ASStates::kDown);
}

int m3ua_ASPACTIVE_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN-ACK received in ASP-ACTIVE state");
    EndAllSessions(conn, EndTexts::kRecvActive);
    return ASPDown(conn, ASStates::kDown);
}

// Pending ASPAC and ASPIA go on.
int m3ua_ASPACTIVE_ERECVUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP received in ASP-ACTIVE state");
    return ASPUp(conn);
}

// ---- remote ASP machine ----

int m3uaInvokeRASFSM(m3_conn_t *conn, uint32_t event) {
    M3_TRACE(M3_TRACE_STATE, "Invoking RAS state machine");
    if (!m3uaIsASP(conn->remote_sp) || m3uaSPIndex(conn->remote_sp) >= M3_MAX_R_ASP) return 0;
    // A membership whose registration waits for layer management serves nothing yet.
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        if (m3uaRASPServes(conn, r)) m3uaRASStep(conn, r, event);
    return 0;
}

int m3ua_RASPDOWN_ERECVUP(m3_conn_t *conn, void *info) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP received in RASP-DOWN state");
    if (RefusedLocked(conn, info)) return 0;
    if (SendAck(conn, true) != 0) return -1;
    const auto *up = static_cast<const m3_aspup_inf_t *>(info);
    m3_r_asp_t *rasp = PeerRASP(conn);
    if (rasp != nullptr) rasp->asp_id = (int32_t)(up != nullptr ? up->asp_id : kNoAspId);
    return PeerUp(conn);
}

int m3ua_RASPDOWN_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN received in RASP-DOWN state");
    return SendAck(conn, false);
}

int m3ua_RASPDOWN_ESENDUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Sending ASPUP in RASP-DOWN state");
    conn->raspm_state = M3_RASPM_UPRECV;
    return 0;
}

// A peer that is up sends ASPUP again only after a restart: what its previous life asked to
// register and layer management has not answered, nobody waits for any more.
int m3ua_RASPINACTIVE_ERECVUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP received in RASP-INACTIVE state");
    m3uaEndPendingRegistrations(conn);
    return SendAck(conn, true);
}

int m3ua_RASPINACTIVE_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN received in RASP-INACTIVE state");
    if (SendAck(conn, false) != 0) return -1;
    return PeerDown(conn);
}

int m3ua_RASPINACTIVE_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN-ACK received in RASP-INACTIVE state");
    return PeerDown(conn);
}

int m3ua_RASPINACTIVE_ESENDDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Sending ASPDN in RASP-INACTIVE state");
    return SendingASPDN(conn);
}

// As in RASP-INACTIVE, the peer restarted.
int m3ua_RASPACTIVE_ERECVUP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP received in RASP-ACTIVE state");
    m3uaEndPendingRegistrations(conn);
    if (SendAck(conn, true) != 0) return -1;
    return PeerUp(conn);
}

int m3ua_RASPACTIVE_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN received in RASP-ACTIVE state");
    if (SendAck(conn, false) != 0) return -1;
    return PeerDown(conn);
}

int m3ua_RASPACTIVE_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN-ACK received in RASP-ACTIVE state");
    return PeerDown(conn);
}

int m3ua_RASPACTIVE_ESENDDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Send ASPDN in RASP-ACTIVE state");
    return SendingASPDN(conn);
}

int m3ua_RASPUPRECV_ERECVUPACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP-ACK received in RASPUP-RECV state");
    return PeerUp(conn);
}

// Crossing ASPUPs: the peer's ASPUP answers ours, so no ACK goes back from here.
int m3ua_RASPUPRECV_ERECVUP(m3_conn_t *conn, void *info) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP received in RASPUP-RECV state");
    if (RefusedLocked(conn, info)) return 0;
    return PeerUp(conn);
}

// The peer never counted as up: no per-AS state and no remote AS hears of it.
int m3ua_RASPUPRECV_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN received in RASPUP-RECV state");
    if (SendAck(conn, false) != 0) return -1;
    m3uaEndPendingRegistrations(conn);
    conn->raspm_state = M3_RASPM_DOWN;
    m3uaNtfyRASPState(conn, M3_AS_ID_ALL, M3_ASP_DOWN);
    return 0;
}

int m3ua_RASPUPRECV_ESENDDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Sending ASPDN in RASPUP-RECV state");
    return SendingASPDN(conn);
}

// The peer's ASPDN ACK, or the loss of the connection, has ended the local ASPUP exchange.
int m3ua_RASPUPRECV_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN-ACK received in RASPUP-RECV state");
    FollowLocalAbort(conn);
    return 0;
}

// The expiry belongs to the local machine's session, which has already dealt with the block.
int m3ua_RASPUPRECV_ETIMEREXP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Timer expired in RASPUP-RECV state");
    FollowLocalAbort(conn);
    return 0;
}

int m3ua_RASPDNRECV_ERECVDN(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN received in RASPDN-RECV state");
    if (SendAck(conn, false) != 0) return -1;
    return PeerDown(conn);
}

// The peer's ASPUP crossing our ASPDN has brought the local machine up again and ended our
// ASPDN: the peer is up as from RASP-DOWN, or nothing would ever take it out of RASPDN-RECV.
// While our ASPDN still waits (the peer locked) it is ignored, as before.
int m3ua_RASPDNRECV_ERECVUP(m3_conn_t *conn, void *info) {
    M3_TRACE(M3_TRACE_STATE, "ASPUP received in RASPDN-RECV state");
    if (conn->aspm_state == M3_ASPM_DNSENT) return 0;
    return m3ua_RASPDOWN_ERECVUP(conn, info);
}

int m3ua_RASPDNRECV_ERECVDNACK(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "ASPDN-ACK received in RASPDN-RECV state");
    return PeerDown(conn);
}

// As in RASPUP-RECV; the remote ASs have counted the peer down since our ASPDN was sent.
int m3ua_RASPDNRECV_ETIMEREXP(m3_conn_t *conn, void *) {
    M3_TRACE(M3_TRACE_STATE, "Timer expired in RASPDN-RECV state");
    FollowLocalAbort(conn);
    return 0;
}

} // extern "C"
