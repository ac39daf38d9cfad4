// The remote AS state machine of each local SP's view, its AS-pending timer with the queue of
// held DATA, and the NTFY messages that tell the AS's ASPs of its state.
#define M3_MODULE "../src/m3ua_as_proc"
#include <cstring>
#include <initializer_list>

#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

constexpr uint32_t kNoAspId = 0xFFFFFFFFu;
constexpr uint32_t kNoRC = 0xFFFFFFFFu;
constexpr int32_t kNoTimer = -1;
// The largest NTFY: status, ASP Identifier, a full RC list and INFO String.
constexpr uint32_t kNtfyBufSize = 356;

using Handler = int (*)(m3_conn_t *conn, m3_r_as_t *ras, void *info);

// The local SP whose view the event concerns: the connection's, or the expired timer's.
uint32_t LocalSP(const m3_conn_t *conn, const void *info) {
    if (conn != nullptr) return conn->local_sp;
    return static_cast<const m3_timer_evt_t *>(info)->user_inf->local_sp;
}

m3_ras_view_t *View(const m3_r_as_t *ras, uint32_t local_sp) {
    return m3uaGetRASView(ras->id, local_sp);
}

uint8_t CountASPs(m3_r_as_t *ras, uint32_t local_sp, uint8_t state) {
    uint8_t n = 0;
    uint32_t list[M3_MAX_R_ASP];
    m3uaGetASPsWithState(ras, local_sp, state, &n, list);
    return n;
}

// The ASP Identifier the connection's remote ASP announced in its ASPUP.
uint32_t PeerAspId(const m3_conn_t *conn) {
    const uint32_t j = conn != nullptr ? m3uaConnRASP(conn) : (uint32_t)M3_MAX_R_ASP;
    return j < M3_MAX_R_ASP ? (uint32_t)m3_r_asp_table[j].asp_id : kNoAspId;
}

void Ntfy(m3_r_as_t *ras, m3_conn_t *conn, uint32_t local_sp, uint16_t type, uint16_t info,
          uint32_t asp_id = kNoAspId) {
    m3_ntfy_inf_t n{};
    n.status_type = type;
    n.status_info = info;
    n.asp_id = asp_id;
    n.rc_count = 1;
    m3uaSendNtfy(ras, conn, local_sp, &n);
}

void AsStateNtfy(m3_r_as_t *ras, uint32_t local_sp, uint16_t info) {
    Ntfy(ras, nullptr, local_sp, M3_STATUS_TYPE_AS_STATE_CHANGE, info);
}

void Enter(m3_r_as_t *ras, uint32_t local_sp, uint8_t state) {
    m3uaSetRASState(ras->id, local_sp, state);
    m3uaNtfyRASState(ras, local_sp, state);
}

// The recovery time is over: the held traffic is dropped, and the AS rests on the ASPs that
// are still inactive in it, or is down.
void PendingOver(m3_r_as_t *ras, uint32_t local_sp) {
    m3uaDeletePDQ(ras->id, local_sp);
    if (CountASPs(ras, local_sp, M3_ASP_INACTIVE) > 0) {
        Enter(ras, local_sp, M3_AS_INACTIVE);
        AsStateNtfy(ras, local_sp, M3_STATUS_AS_INACTIVE);
    } else {
        Enter(ras, local_sp, M3_AS_DOWN);
    }
}

// No ASP is active any more: hold the AS's traffic for the recovery time. Without a timer
// nothing would end that time, and the held traffic would drain the pools: the time is over
// at once.
void GoPending(m3_r_as_t *ras, uint32_t local_sp) {
    Enter(ras, local_sp, M3_AS_PENDING);
    const bool timed = m3uaStartPDTimer(ras, local_sp) == 0;
    AsStateNtfy(ras, local_sp, M3_STATUS_AS_PENDING);
    if (!timed) PendingOver(ras, local_sp);
}

bool BelowMinimum(const m3_r_as_t *ras, uint8_t active) {
    const uint32_t mode = ras->rk.traffic_mode;
    return (mode == M3_TRAFFIC_MODE_LOADSHARE || mode == M3_TRAFFIC_MODE_BROADCAST) &&
           active < ras->min_active_asps;
}

// The SLS of a queued DATA message, read from its Protocol Data behind the optional NA and RC;
// 0 when the message is too short to hold one.
uint8_t QueuedSLS(const uint8_t *msg, uint32_t len) {
    uint32_t off = M3_MSG_HDR_LEN;
    for (uint16_t tag : {(uint16_t)M3_TAG_NETWORK_APPEARANCE, (uint16_t)M3_TAG_ROUTING_CONTEXT})
        if (off + 8 <= len && m3wire::get16(msg + off) == tag) off += 8;
    return off + 16 <= len ? msg[off + 15] : 0;
}

// A held DATA whose request asked for a routing context has a Routing Context parameter behind
// the optional NA: it gets the RC the connection knows the AS by now, which a DATA sent now
// would carry, or is taken out where there is none. The new length.
uint32_t SetHeldRC(m3_conn_t *conn, const m3_r_as_t *ras, uint8_t *msg, uint32_t len) {
    uint32_t off = M3_MSG_HDR_LEN;
    if (off + 8 <= len && m3wire::get16(msg + off) == M3_TAG_NETWORK_APPEARANCE) off += 8;
    if (off + 8 > len || m3wire::get16(msg + off) != M3_TAG_ROUTING_CONTEXT ||
        m3wire::get16(msg + off + 2) != 8)
        return len;
    const uint32_t rc = m3uaGetRCFromRAS(conn, ras->id);
    if (rc != kNoRC) {
        m3wire::put32(msg + off + 4, rc);
        return len;
    }
    std::memmove(msg + off, msg + off + 8, len - off - 8);
    len -= 8;
    m3wire::put32(msg + 4, len);
    return len;
}

// Streams 1 .. out_streams - 1 spread by SLS as transfer spreads them; stream 0 without any.
int32_t StreamFor(const m3_conn_t *conn, uint32_t sls, uint32_t max_sls) {
    if (conn->out_streams < 2) return 0;
    if (max_sls == 0) max_sls = 256; // an NA no entry describes: the SLS octet's range
    const uint64_t spread = (uint64_t)(conn->out_streams - 1) * (sls % max_sls) / max_sls;
    return (int32_t)(1 + spread);
}

// The held messages go, oldest first, to the ASP that became active.
void Flush(m3_conn_t *conn, m3_r_as_t *ras) {
    const uint32_t m = m3uaGetMaxSLS(conn->local_sp, ras->rk.na);
    uint32_t len = 0;
    uint8_t *msg = nullptr;
    while (m3uaGetPDBuf(ras->id, conn->local_sp, &len, &msg) == 0) {
        len = SetHeldRC(conn, ras, msg, len);
        m3uaSendMsg(conn, StreamFor(conn, QueuedSLS(msg, len), m), len, msg);
        m3uaMemFree(msg);
    }
}

// ---- transition handlers ----

int m3ua_RASDOWN_EASPINACTIVE(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    M3_TRACE(M3_TRACE_STATE, "ASP:%d Inactive in AS:%d Down", (int)sp, (int)ras->id);
    Enter(ras, sp, M3_AS_INACTIVE);
    AsStateNtfy(ras, sp, M3_STATUS_AS_INACTIVE);
    return 0;
}

int m3ua_RASINACTIVE_EASPDOWN(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    M3_TRACE(M3_TRACE_STATE, "ASP:%d Down in AS:%d Inactive", (int)sp, (int)ras->id);
    if (CountASPs(ras, sp, M3_ASP_INACTIVE) == 0) {
        M3_TRACE(M3_TRACE_STATE, "AS state changed from Inactive -> Down");
        Enter(ras, sp, M3_AS_DOWN);
    }
    Ntfy(ras, conn, sp, M3_STATUS_TYPE_OTHER, M3_STATUS_ASP_FAILURE, PeerAspId(conn));
    return 0;
}

int m3ua_RASINACTIVE_EASPACTIVE(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    M3_TRACE(M3_TRACE_STATE, "ASP Active in AS Inactive");
    m3uaSetRASState(ras->id, sp, M3_AS_ACTIVE);
    M3_TRACE(M3_TRACE_STATE, "AS state changed from Inactive -> Active");
    m3uaNtfyRASState(ras, sp, M3_AS_ACTIVE);
    AsStateNtfy(ras, sp, M3_STATUS_AS_ACTIVE);
    return 0;
}

int m3ua_RASACTIVE_EASPDOWN(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    M3_TRACE(M3_TRACE_STATE, "ASP Down in AS Active");
    const uint8_t n = CountASPs(ras, sp, M3_ASP_ACTIVE);
    if (n == 0)
        GoPending(ras, sp);
    else if (BelowMinimum(ras, n))
        Ntfy(ras, conn, sp, M3_STATUS_TYPE_OTHER, M3_STATUS_INSUFFICIENT_ASP);
    else
        Ntfy(ras, conn, sp, M3_STATUS_TYPE_OTHER, M3_STATUS_ASP_FAILURE, PeerAspId(conn));
    return 0;
}

int m3ua_RASACTIVE_EASPINACTIVE(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    const uint8_t n = CountASPs(ras, sp, M3_ASP_ACTIVE);
    if (n == 0)
        GoPending(ras, sp);
    else if (BelowMinimum(ras, n))
        Ntfy(ras, conn, sp, M3_STATUS_TYPE_OTHER, M3_STATUS_INSUFFICIENT_ASP);
    return 0;
}

// Override: the ASP that was active gives way to the new one and alone is told so.
int m3ua_RASACTIVE_EASPACTIVE(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    if (ras->rk.traffic_mode != M3_TRAFFIC_MODE_OVERRIDE) return 0;
    const uint32_t sp = LocalSP(conn, info);
    uint8_t n = 0;
    uint32_t list[M3_MAX_R_ASP];
    m3uaGetASPsWithState(ras, sp, M3_ASP_ACTIVE, &n, list);
    if (n != 2) {
        M3_TRACE(M3_TRACE_ERROR, "For Override AS, Invalid no. of ASP Active:%d", (int)n);
        return 0;
    }
    const uint32_t prev = list[0] != m3uaConnRASP(conn) ? list[0] : list[1];
    m3_conn_t *prev_conn = m3uaRASPConn(sp, prev);
    if (prev_conn == nullptr) return 0; // listed only with a connection
    prev_conn->ras_state[ras->id] = M3_ASP_INACTIVE;
    m3uaNtfyRASPState(prev_conn, ras->id, M3_ASP_INACTIVE);
    Ntfy(ras, prev_conn, prev_conn->local_sp, M3_STATUS_TYPE_OTHER, M3_STATUS_ALTERNATE_ASP_ACTIVE);
    return 0;
}

int m3ua_RASPEND_EASPACTIVE(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    m3_ras_view_t *v = View(ras, sp);
    if (v->pd_timer_id != kNoTimer) {
        m3_sess_timer_t t = {(uint32_t)v->pd_timer_id, M3_TIMER_PD, nullptr};
        m3uaFreeTimer(&t);
        v->pd_timer_id = kNoTimer;
    }
    Enter(ras, sp, M3_AS_ACTIVE);
    AsStateNtfy(ras, sp, M3_STATUS_AS_ACTIVE);
    Flush(conn, ras);
    return 0;
}

// Takes the expired timer's block: the held traffic is dropped with it.
int m3ua_RASPEND_ETIMEREXP(m3_conn_t *conn, m3_r_as_t *ras, void *info) {
    const uint32_t sp = LocalSP(conn, info);
    m3uaMemFree(static_cast<m3_timer_evt_t *>(info)->user_inf);
    PendingOver(ras, sp);
    return 0;
}

constexpr uint32_t kStates = 4;
constexpr uint32_t kEvents = 4;

// Rows by state from DOWN, cells by event; null is an empty cell.
// clang-format off
const Handler m3ua_RAS_FP[kStates * kEvents] = {
    // M3_AS_DOWN
    /* ASPDOWN */ nullptr,                    /* ASPINACTIVE */ m3ua_RASDOWN_EASPINACTIVE,
    /* ASPACTIVE */ nullptr,                  /* TIMEREXP */ nullptr,
    // M3_AS_INACTIVE
    /* ASPDOWN */ m3ua_RASINACTIVE_EASPDOWN,  /* ASPINACTIVE */ nullptr,
    /* ASPACTIVE */ m3ua_RASINACTIVE_EASPACTIVE, /* TIMEREXP */ nullptr,
    // M3_AS_ACTIVE
    /* ASPDOWN */ m3ua_RASACTIVE_EASPDOWN,    /* ASPINACTIVE */ m3ua_RASACTIVE_EASPINACTIVE,
    /* ASPACTIVE */ m3ua_RASACTIVE_EASPACTIVE, /* TIMEREXP */ nullptr,
    // M3_AS_PENDING
    /* ASPDOWN */ nullptr,                    /* ASPINACTIVE */ nullptr,
    /* ASPACTIVE */ m3ua_RASPEND_EASPACTIVE,  /* TIMEREXP */ m3ua_RASPEND_ETIMEREXP,
};
// clang-format on

// A state or event out of the table's range meets an empty cell.
Handler Cell(uint8_t state, uint32_t event) {
    if (state < M3_AS_DOWN || state > M3_AS_PENDING || event >= kEvents) return nullptr;
    return m3ua_RAS_FP[(state - 1u) * kEvents + event];
}

} // namespace

extern "C" {

// -1 only when no handler ran: an expiry's block is then the expiry dispatch's to free.
int m3uaRAS(m3_conn_t *conn, uint32_t ras_id, uint32_t event, void *info) {
    const bool timer = event == M3_RAS_ETIMEREXP;
    const auto *evt = static_cast<const m3_timer_evt_t *>(info);
    const bool located = timer ? conn == nullptr && evt != nullptr && evt->user_inf != nullptr
                               : conn != nullptr;
    const uint32_t local_sp = located ? LocalSP(conn, info) : 0;
    uint8_t state = 0;
    if (located && ras_id < M3_MAX_R_AS) m3uaGetRASState(ras_id, local_sp, &state);
    const Handler h = located && ras_id < M3_MAX_R_AS ? Cell(state, event) : nullptr;
    if (h == nullptr) {
        M3_FAIL(M3_E_EVENT_NOT_HANDLED, "Invalid Event:%u,State:%u", event, (unsigned)state);
        return -1;
    }
    return h(conn, &m3_r_as_table[ras_id], info);
}

void m3uaRASStep(m3_conn_t *conn, uint32_t ras_id, uint32_t event) {
    uint8_t state = 0;
    if (conn == nullptr || ras_id >= M3_MAX_R_AS) return;
    m3uaGetRASState(ras_id, conn->local_sp, &state);
    if (Cell(state, event) != nullptr) m3uaRAS(conn, ras_id, event, nullptr);
}

int m3uaStartPDTimer(m3_r_as_t *ras, uint32_t local_sp) {
    M3_TRACE(M3_TRACE_STATE, "Starting AS Pending timer for AS:%u", ras->id);
    auto *ui = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    if (ui == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    *ui = {};
    ui->kind = M3_TIMER_PD;
    ui->owner = ras->id;
    ui->local_sp = local_sp;
    uint32_t id = M3_TIMER_ID_NONE;
    if (m3uaStartTimer(m3_timer_table.pd_ticks, ui, &id) != 0) {
        M3_TRACE(M3_TRACE_ERROR, "Failed to start AS Pending timer");
        m3uaMemFree(ui);
        return -1;
    }
    M3_TRACE(M3_TRACE_STATE, "Pending Timer Id:%u", id);
    m3uaSetPDTimerId(ras->id, local_sp, (int32_t)id);
    return 0;
}

// Each recipient gets the caller's record with its own RC and its connection's options applied.
int m3uaSendNtfy(m3_r_as_t *ras, m3_conn_t *conn, uint32_t local_sp, m3_ntfy_inf_t *ntfy) {
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(kNtfyBufSize));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    m3_conn_t *to[M3_MAX_R_ASP * 2];
    uint32_t count = 0;
    const bool other = ntfy->status_type == M3_STATUS_TYPE_OTHER;
    if (other && ntfy->status_info == M3_STATUS_ALTERNATE_ASP_ACTIVE) {
        if (conn != nullptr) to[count++] = conn;
    } else if (ntfy->status_type == M3_STATUS_TYPE_AS_STATE_CHANGE ||
               (other && (ntfy->status_info == M3_STATUS_ASP_FAILURE ||
                          ntfy->status_info == M3_STATUS_INSUFFICIENT_ASP))) {
        const bool active_too = !(other && ntfy->status_info == M3_STATUS_INSUFFICIENT_ASP);
        for (uint8_t state : {(uint8_t)M3_ASP_ACTIVE, (uint8_t)M3_ASP_INACTIVE}) {
            if (state == M3_ASP_ACTIVE && !active_too) continue;
            uint8_t n = 0;
            uint32_t list[M3_MAX_R_ASP];
            m3uaGetASPsWithState(ras, local_sp, state, &n, list);
            for (uint8_t i = 0; i < n && i < M3_MAX_R_ASP; i++) {
                m3_conn_t *c = m3uaRASPConn(local_sp, list[i]);
                if (c != nullptr) to[count++] = c;
            }
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        // A lost association gets nothing until layer management has it established again.
        if (to[i]->state == M3_CONN_STATE_NOT_ESTB) continue;
        m3_ntfy_inf_t rec = *ntfy;
        const uint32_t rc = m3uaGetRCFromRAS(to[i], ras->id);
        rec.rc_list[0] = rc;
        // No RC while a registration is in flight: -1 never goes on the wire.
        if ((to[i]->options & M3_CONN_OPT_NO_RC) != 0 || rc == (uint32_t)-1) rec.rc_count = 0;
        if ((to[i]->options & M3_CONN_OPT_NO_ASPID) != 0) rec.asp_id = kNoAspId;
        uint32_t len = 0;
        m3uaEncodeNTFY(&rec, &len, buf);
        m3uaSendMsg(to[i], 0, len, buf);
    }
    m3uaMemFree(buf);
    return 0;
}

} // extern "C"
