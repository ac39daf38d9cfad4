// Send path, protocol timers with their expiry dispatch, the layer-management notification
// writers, and the list comparisons of routing keys.
#define M3_MODULE "../src/m3ua_co_proc"
#include "m3ua_int.h"
#include "m3ua_priv.h"

namespace {

// Starts a timer for a session and records it there. On failure the session names no timer
// and the block stays the caller's, so a later stop cannot hit a timer another procedure got.
int StartSessTimer(m3_sess_timer_t *t, uint32_t kind, m3_timer_user_inf_t *user_inf,
                   int32_t ticks) {
    uint32_t id = M3_TIMER_ID_NONE;
    if (m3uaStartTimer(ticks < 0 ? 0u : (uint32_t)ticks, user_inf, &id) != 0) {
        t->timer_id = M3_TIMER_ID_NONE;
        t->user_inf = nullptr;
        return -1;
    }
    t->timer_id = id;
    t->timer_kind = kind;
    t->user_inf = user_inf;
    return 0;
}

// The expired timer no longer runs: its session must not name it any more.
void Expired(m3_sess_timer_t *t, uint32_t timer_id) {
    if (t->timer_id != timer_id) return;
    t->timer_id = M3_TIMER_ID_NONE;
    t->user_inf = nullptr;
}

// The connection a session timer's block names, or null when its owner is out of range.
m3_conn_t *OwnerConn(const m3_timer_user_inf_t *ui) {
    return ui->owner < M3_MAX_CONN ? &m3_conn_table[ui->owner] : nullptr;
}

// A local ASP that went down towards an SGP and is active towards no SGP of that SGP's SG
// any more can no longer reach anything through the SG.
void MarkRoutesViaLostSG(m3_conn_t *conn) {
    if (!m3uaIsSGP(conn->remote_sp) || !m3uaIsASP(conn->local_sp)) return;
    const uint32_t asp = m3uaSPIndex(conn->local_sp);
    const uint32_t sg = m3uaSGOfRSGP(conn->remote_sp);
    if (asp >= M3_MAX_ASP || sg >= M3_MAX_SG) return;
    if (m3uaAssertASPActiveInSG(asp, sg)) return;

    uint16_t as_count = 0;
    uint32_t as_list[M3_MAX_AS] = {};
    if (m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC) && m3_sg_table[sg].rt_per_rc == 1) {
        m3uaGetASListForASP((uint16_t)asp, &as_count, as_list);
        if (as_count > M3_MAX_AS) as_count = M3_MAX_AS;
    }
    const m3_sg_route_key_t every_dpc = {0, m3_asp_table[asp].def_nwapp};
    m3uaSetRTStatex(every_dpc, M3_SPID_SGP | sg, 255, 0, M3_RTSTATE_UNAVAILABLE, as_count, as_list,
                    conn);
}

// The next ring entry, or null with the full-ring failure stored.
m3_mgmt_ntfy_t *Slot(uint8_t kind) {
    m3_mgmt_ntfy_t *n = m3uaMgmtNtfySlot();
    if (n == nullptr) {
        M3_SET_ERR(M3_E_MGMT_NTFY_FULL);
        return nullptr;
    }
    n->kind = kind;
    return n;
}

// List A against list B, by the routing key rule: some of A found and some not: overlap;
// none found: no match; all found: exact when the counts agree. Duplicates are not looked at.
template <typename T> int ListMatch(uint32_t na, const T *a, uint32_t nb, const T *b) {
    bool found = false;
    bool missed = false;
    for (uint32_t i = 0; i < na; i++) {
        bool in_b = false;
        for (uint32_t j = 0; j < nb && !in_b; j++)
            in_b = b[j] == a[i];
        (in_b ? found : missed) = true;
    }
    if (found && missed) return M3_RK_OVERLAP;
    if (!found) return M3_RK_NO_MATCH;
    return na != nb ? M3_RK_OVERLAP : M3_RK_EXACT;
}

// Traces the message, hands it to the send hook and counts it by class and type.
int Hand(m3_conn_t *conn, int32_t stream_id, uint32_t bytes, uint8_t *buf) {
    if (conn == nullptr || buf == nullptr) {
        M3_SET_ERR(M3_E_SEND_FAILED);
        return -1;
    }
    if (m3uaTraceMap & M3_TRACE_SEND) {
        M3_TRACE(M3_TRACE_SEND, "Sending Message: connId:%u, AssocId:%u, streamId:%u", conn->id,
                 conn->assoc_id, (unsigned)stream_id);
        M3_TRACE(M3_TRACE_SEND, " Number of bytes: %u\n", bytes);
        m3uaTraceDump(buf, bytes);
    }

    if (m3ua_sendmsg(conn->assoc_id, stream_id, bytes, buf) == -1) {
        M3_SET_ERR(M3_E_SEND_FAILED);
        return -1;
    }
    if (bytes >= M3_MSG_HDR_LEN) m3_incr_msg_kpi_tx(buf[2], buf[3]);
    return 0;
}

} // namespace

extern "C" {

// ---- list comparisons ----

int m3uaU32ListMatch(uint32_t na, const uint32_t *a, uint32_t nb, const uint32_t *b) {
    return ListMatch(na, a, nb, b);
}

int m3uaU8ListMatch(uint32_t na, const uint8_t *a, uint32_t nb, const uint8_t *b) {
    return ListMatch(na, a, nb, b);
}

// ---- send path ----

int m3uaSendMsg(m3_conn_t *conn, int32_t stream_id, uint32_t bytes, uint8_t *buf) {
    if (Hand(conn, stream_id, bytes, buf) != 0) return -1;
    m3_incr_thrpt_kpi_tx(buf, buf, bytes);
    return 0;
}

// Every DATA sent passes here: the hand-over is inlined.
__attribute__((flatten)) int m3uaSendDATAMsg(m3_conn_t *conn, int32_t stream_id, uint32_t bytes,
                                             uint8_t *buf, uint32_t pd_len) {
    if (Hand(conn, stream_id, bytes, buf) != 0) return -1;
    m3uaCountDATATx(bytes, pd_len);
    return 0;
}

// ---- protocol timers ----

int m3uaStartASPMTimer(m3_conn_t *conn, uint32_t idx, m3_timer_user_inf_t *user_inf,
                       int32_t ticks) {
    if (idx >= M3_MAX_ASPM_SESS ||
        StartSessTimer(&conn->aspm_sess[idx].timer, M3_TIMER_ASPM, user_inf, ticks) != 0) {
        M3_TRACE(M3_TRACE_ERROR, "m3uaStartASPMTimer: Failed to start ASPM timer");
        if (idx >= M3_MAX_ASPM_SESS) M3_SET_ERR(M3_E_NO_TIMER);
        return -1;
    }
    return 0;
}

int m3uaStartRKMTimer(m3_conn_t *conn, uint32_t idx, m3_timer_user_inf_t *user_inf, int32_t ticks) {
    if (idx >= M3_MAX_RKM_SESS) {
        M3_SET_ERR(M3_E_NO_TIMER);
        return -1;
    }
    return StartSessTimer(&conn->rkm_sess[idx].timer, M3_TIMER_RKM, user_inf, ticks);
}

int m3uaStartHBEATTimer(m3_conn_t *conn, m3_timer_user_inf_t *user_inf, int32_t ticks) {
    return StartSessTimer(&conn->hbeat_sess.timer, M3_TIMER_HBEAT, user_inf, ticks);
}

// Stopping hands the block back from the timer; the session then names no timer, so a second
// stop of the same session cannot reach an id the timer manager gave out again.
int m3uaFreeTimer(m3_sess_timer_t *t) {
    if (t == nullptr || t->timer_id == M3_TIMER_ID_NONE) return 0;
    void *user_inf = nullptr;
    if (m3uaStopTimer(t->timer_id, &user_inf) == 0) {
        if (user_inf != nullptr) m3uaMemFree(user_inf);
        t->timer_id = M3_TIMER_ID_NONE;
        t->user_inf = nullptr;
    }
    return 0;
}

int m3uaVoid(void) {
    return 0;
}

// A handler that returns -1 did not take the block, which then goes back to the pools here.
void m3uaTimerExpiry(uint32_t timer_id, void *user_inf) {
    auto *ui = static_cast<m3_timer_user_inf_t *>(user_inf);
    if (ui == nullptr) return;
    m3_timer_evt_t evt = {timer_id, ui->kind, ui};
    int taken = -1;
    switch (ui->kind) {
    case M3_TIMER_ASPM: {
        m3_conn_t *conn = OwnerConn(ui);
        if (conn == nullptr || ui->sess_idx >= M3_MAX_ASPM_SESS) break;
        Expired(&conn->aspm_sess[ui->sess_idx].timer, timer_id);
        taken = m3uaASPM(conn, M3_ASPM_ETIMEREXP, &evt);
        break;
    }
    case M3_TIMER_PD: {
        if (ui->owner >= M3_MAX_R_AS) break;
        m3_ras_view_t *view = m3uaGetRASView(ui->owner, ui->local_sp);
        if (view != nullptr && view->pd_timer_id == (int32_t)timer_id) view->pd_timer_id = -1;
        taken = m3uaRAS(nullptr, ui->owner, M3_RAS_ETIMEREXP, &evt);
        break;
    }
    case M3_TIMER_HBEAT: {
        m3_conn_t *conn = OwnerConn(ui);
        if (conn == nullptr) break;
        Expired(&conn->hbeat_sess.timer, timer_id);
        taken = m3ua_EHBEAT_TIMEREXP(conn, &evt);
        break;
    }
    case M3_TIMER_RKM: {
        m3_conn_t *conn = OwnerConn(ui);
        if (conn == nullptr || ui->sess_idx >= M3_MAX_RKM_SESS) break;
        Expired(&conn->rkm_sess[ui->sess_idx].timer, timer_id);
        taken = m3uaProcRkmTimeout(conn, &evt);
        break;
    }
    default:
        break;
    }
    if (taken == -1) m3uaMemFree(ui);
}

// ---- layer-management notification writers ----

// The routes follow the ASP's state even when layer management cannot be told of it.
int m3uaNtfyASPState(m3_conn_t *conn, uint32_t as_id, uint8_t state) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_ASP_STATE);
    if (n != nullptr) {
        n->u.asp_state = {conn->local_sp, conn->remote_sp, as_id, state};
        m3uaMgmtNtfyCommit();
    }
    if (state == M3_ASP_DOWN) MarkRoutesViaLostSG(conn);
    return n != nullptr ? 0 : -1;
}

int m3uaNtfyASState(uint32_t as_id, m3_conn_t *conn, uint8_t state) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_AS_STATE);
    if (n == nullptr) return -1;
    n->u.as_state = {as_id, conn->local_sp, conn->remote_sp, state};
    m3uaMgmtNtfyCommit();
    return 0;
}

int m3uaNtfyRASPState(m3_conn_t *conn, uint32_t ras_id, uint8_t state) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_RASP_STATE);
    if (n == nullptr) return -1;
    n->u.rasp_state = {conn->remote_sp, conn->local_sp, ras_id, state};
    m3uaMgmtNtfyCommit();
    return 0;
}

int m3uaNtfyRASState(m3_r_as_t *ras, uint32_t local_sp, uint8_t state) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_RAS_STATE);
    if (n == nullptr) return -1;
    n->u.ras_state = {ras->id, local_sp, state};
    m3uaMgmtNtfyCommit();
    return 0;
}

int m3uaNtfyConnState(m3_conn_t *conn, uint32_t state) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_CONN_STATE);
    if (n == nullptr) return -1;
    n->u.conn_state = {conn->local_sp, conn->remote_sp, state};
    m3uaMgmtNtfyCommit();
    return 0;
}

int m3uaNtfyNotify(m3_conn_t *conn, const m3_ntfy_inf_t *ntfy) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_NOTIFY);
    if (n == nullptr) return -1;
    m3_mntfy_notify_t &r = n->u.notify;
    r.local_sp = conn->local_sp;
    r.remote_sp = conn->remote_sp;
    r.status_type = ntfy->status_type;
    r.status_info = ntfy->status_info;
    r.asp_id = ntfy->asp_id;
    r.count = m3uaCapped(ntfy->rc_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < r.count; i++)
        r.as_list[i] = (uint32_t)m3uaGetASFromRC(conn, ntfy->rc_list[i]);
    m3uaMgmtNtfyCommit();
    return 0;
}

int m3uaNtfyErr(m3_conn_t *conn, const m3_err_inf_t *err) {
    m3_mgmt_ntfy_t *n = Slot(M3_MNTFY_ERROR);
    if (n == nullptr) return -1;
    m3_mntfy_error_t &r = n->u.error;
    r.local_sp = conn->local_sp;
    r.remote_sp = conn->remote_sp;
    r.err_code = err->err_code;
    r.rc_count = m3uaCapped(err->rc_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < r.rc_count; i++)
        r.rc_list[i] = err->rc_list[i];
    r.apc_count = m3uaCapped(err->apc_count, M3_MAX_APC_LIST);
    for (uint16_t i = 0; i < r.apc_count; i++)
        r.apc_list[i] = err->apc_list[i];
    r.na = err->na;
    r.diag_len = err->diag_len;
    r.diag = err->diag;
    m3uaMgmtNtfyCommit();
    return 0;
}

int m3uaAddNtfyToList(const m3_mgmt_ntfy_t *rec) {
    m3_mgmt_ntfy_t *n = Slot(rec->kind);
    if (n == nullptr) return -1;
    *n = *rec;
    m3uaMgmtNtfyCommit();
    return 0;
}

} // extern "C"
