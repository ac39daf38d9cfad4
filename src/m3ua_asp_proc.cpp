// ASP management dispatcher: the local and remote ASP state tables, and the reception of the
// ASPSM and ASPTM classes that feed them.
#define M3_MODULE "../src/m3ua_asp_proc"
#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

constexpr uint32_t kStates = 5;
constexpr uint32_t kEvents = M3_ASPM_NUM_EVENTS;
using Table = m3_aspm_handler_t[kStates][kEvents];

// The cells whose event is ignored.
int Ignore(m3_conn_t *, void *) {
    return m3uaVoid();
}

} // namespace

// Each row is one state, its twelve cells in event order; null is an empty cell.
// clang-format off
extern "C" const m3_aspm_handler_t m3uaAspmStateMachine[kStates][kEvents] = {
    {   // M3_ASPM_DOWN
        /* SENDDN    */ nullptr,                        /* SENDUP    */ m3ua_ASPDOWN_ESENDUP,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ nullptr,
        /* RECVDNACK */ nullptr,                        /* RECVUP    */ m3ua_ASPDOWN_ERECVUP,
        /* RECVUPACK */ nullptr,                        /* RECVIA    */ nullptr,
        /* RECVIAACK */ nullptr,                        /* RECVAC    */ nullptr,
        /* RECVACACK */ nullptr,                        /* TIMEREXP  */ nullptr,
    },
    {   // M3_ASPM_INACTIVE
        /* SENDDN    */ m3ua_ESENDDN,                   /* SENDUP    */ nullptr,
        /* SENDAC    */ m3ua_ASPINACTIVE_ESENDAC,       /* RECVDN    */ m3ua_ASPINACTIVE_ERECVDN,
        /* RECVDNACK */ m3ua_ASPINACTIVE_ERECVDNACK,    /* RECVUP    */ nullptr,
        /* RECVUPACK */ Ignore,                         /* RECVIA    */ nullptr,
        /* RECVIAACK */ m3ua_ASPINACTIVE_ERECVIAACK,    /* RECVAC    */ nullptr,
        /* RECVACACK */ m3ua_ASPINACTIVE_ERECVACACK,    /* TIMEREXP  */ m3ua_ASPINACTIVE_ETIMEREXP,
    },
    {   // M3_ASPM_ACTIVE
        /* SENDDN    */ m3ua_ESENDDN,                   /* SENDUP    */ m3ua_ASPACTIVE_ESENDIA,
        /* SENDAC    */ m3ua_ASPACTIVE_ESENDAC,         /* RECVDN    */ m3ua_ASPACTIVE_ERECVDN,
        /* RECVDNACK */ m3ua_ASPACTIVE_ERECVDNACK,      /* RECVUP    */ m3ua_ASPACTIVE_ERECVUP,
        /* RECVUPACK */ Ignore,                         /* RECVIA    */ nullptr,
        /* RECVIAACK */ m3ua_ASPACTIVE_ERECVIAACK,      /* RECVAC    */ nullptr,
        /* RECVACACK */ m3ua_ASPACTIVE_ERECVACACK,      /* TIMEREXP  */ m3ua_ASPACTIVE_ETIMEREXP,
    },
    {   // M3_ASPM_DNSENT
        /* SENDDN    */ nullptr,                        /* SENDUP    */ nullptr,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_ASPDNSENT_ERECVDN,
        /* RECVDNACK */ m3ua_ASPDNSENT_ERECVDNACK,      /* RECVUP    */ m3ua_ASPDOWN_ERECVUP,
        /* RECVUPACK */ Ignore,                         /* RECVIA    */ Ignore,
        /* RECVIAACK */ Ignore,                         /* RECVAC    */ Ignore,
        /* RECVACACK */ Ignore,                         /* TIMEREXP  */ m3ua_ASPDNSENT_ETIMEREXP,
    },
    {   // M3_ASPM_UPSENT
        /* SENDDN    */ m3ua_ESENDDN,                   /* SENDUP    */ nullptr,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_ASPUPSENT_ERECVDN,
        /* RECVDNACK */ m3ua_ASPUPSENT_ERECVDNACK,      /* RECVUP    */ m3ua_ASPUPSENT_ERECVUP,
        /* RECVUPACK */ m3ua_ASPUPSENT_ERECVUPACK,      /* RECVIA    */ nullptr,
        /* RECVIAACK */ nullptr,                        /* RECVAC    */ nullptr,
        /* RECVACACK */ nullptr,                        /* TIMEREXP  */ m3ua_ASPUPSENT_ETIMEREXP,
    },
};

extern "C" const m3_aspm_handler_t m3uaRAspmStateMachine[kStates][kEvents] = {
    {   // M3_RASPM_DOWN
        /* SENDDN    */ nullptr,                        /* SENDUP    */ m3ua_RASPDOWN_ESENDUP,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_RASPDOWN_ERECVDN,
        /* RECVDNACK */ nullptr,                        /* RECVUP    */ m3ua_RASPDOWN_ERECVUP,
        /* RECVUPACK */ nullptr,                        /* RECVIA    */ nullptr,
        /* RECVIAACK */ nullptr,                        /* RECVAC    */ nullptr,
        /* RECVACACK */ nullptr,                        /* TIMEREXP  */ nullptr,
    },
    {   // M3_RASPM_INACTIVE
        /* SENDDN    */ m3ua_RASPINACTIVE_ESENDDN,      /* SENDUP    */ nullptr,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_RASPINACTIVE_ERECVDN,
        /* RECVDNACK */ m3ua_RASPINACTIVE_ERECVDNACK,   /* RECVUP    */ m3ua_RASPINACTIVE_ERECVUP,
        /* RECVUPACK */ nullptr,                        /* RECVIA    */ m3ua_RASPINACTIVE_ERECVIA,
        /* RECVIAACK */ nullptr,                        /* RECVAC    */ m3ua_RASPINACTIVE_ERECVAC,
        /* RECVACACK */ nullptr,                        /* TIMEREXP  */ nullptr,
    },
    {   // M3_RASPM_ACTIVE
        /* SENDDN    */ m3ua_RASPACTIVE_ESENDDN,        /* SENDUP    */ nullptr,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_RASPACTIVE_ERECVDN,
        /* RECVDNACK */ m3ua_RASPACTIVE_ERECVDNACK,     /* RECVUP    */ m3ua_RASPACTIVE_ERECVUP,
        /* RECVUPACK */ nullptr,                        /* RECVIA    */ m3ua_RASPACTIVE_ERECVIA,
        /* RECVIAACK */ nullptr,                        /* RECVAC    */ m3ua_RASPACTIVE_ERECVAC,
        /* RECVACACK */ nullptr,                        /* TIMEREXP  */ nullptr,
    },
    {   // M3_RASPM_DNRECV
        /* SENDDN    */ nullptr,                        /* SENDUP    */ nullptr,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_RASPDNRECV_ERECVDN,
        /* RECVDNACK */ m3ua_RASPDNRECV_ERECVDNACK,     /* RECVUP    */ m3ua_RASPDNRECV_ERECVUP,
        /* RECVUPACK */ Ignore,                         /* RECVIA    */ Ignore,
        /* RECVIAACK */ Ignore,                         /* RECVAC    */ Ignore,
        /* RECVACACK */ Ignore,                         /* TIMEREXP  */ m3ua_RASPDNRECV_ETIMEREXP,
    },
    {   // M3_RASPM_UPRECV
        /* SENDDN    */ m3ua_RASPUPRECV_ESENDDN,        /* SENDUP    */ nullptr,
        /* SENDAC    */ nullptr,                        /* RECVDN    */ m3ua_RASPUPRECV_ERECVDN,
        /* RECVDNACK */ m3ua_RASPUPRECV_ERECVDNACK,     /* RECVUP    */ m3ua_RASPUPRECV_ERECVUP,
        /* RECVUPACK */ m3ua_RASPUPRECV_ERECVUPACK,     /* RECVIA    */ nullptr,
        /* RECVIAACK */ nullptr,                        /* RECVAC    */ nullptr,
        /* RECVACACK */ nullptr,                        /* TIMEREXP  */ m3ua_RASPUPRECV_ETIMEREXP,
    },
};
// clang-format on

namespace {

// A state byte or event out of the table's range meets an empty cell.
m3_aspm_handler_t Cell(const Table &table, uint32_t state, uint32_t event) {
    if (state >= kStates || event >= kEvents) return nullptr;
    return table[state][event];
}

// The layer-management requests: the remote machine follows only a request that was sent.
bool IsRequest(uint32_t event) {
    return event == M3_ASPM_ESENDDN || event == M3_ASPM_ESENDUP || event == M3_ASPM_ESENDAC;
}

// An expiry no machine takes would leave its session kept forever with no timer; the
// dispatcher's caller frees the timer's block.
void CloseExpiredSess(m3_conn_t *conn, const void *info) {
    const auto *evt = static_cast<const m3_timer_evt_t *>(info);
    if (evt == nullptr || evt->user_inf == nullptr) return;
    const uint8_t idx = evt->user_inf->sess_idx;
    if (idx >= M3_MAX_ASPM_SESS) return;
    const m3_sess_t &s = conn->aspm_sess[idx];
    // A session that runs another timer is not the one that expired.
    if (!s.in_use || (s.timer.timer_id != M3_TIMER_ID_NONE && s.timer.timer_id != evt->timer_id))
        return;
    m3uaDeleteConnSess(conn, idx);
}

// A received message of the ASPSM or ASPTM class with its parameter area, and the sides of its
// connection: requests come from a peer ASP, ACKs reach a local ASP.
struct Rx {
    m3_conn_t *conn;
    const uint8_t *data;
    uint32_t bytes;
    const uint8_t *body;
    uint32_t body_len;
    bool from_asp;
    bool at_asp;
};

// False when an argument is missing or the header length does not fit the message.
bool Open(m3_conn_t *conn, const m3_msg_hdr_t *hdr, const uint8_t *data, uint32_t bytes, Rx *rx) {
    uint32_t body_len = 0;
    if (conn == nullptr || hdr == nullptr || !m3wire::bodyLen(data, bytes, &body_len)) return false;
    *rx = {conn, data, bytes, data + M3_MSG_HDR_LEN, body_len, m3uaIsASP(conn->remote_sp),
           m3uaIsASP(conn->local_sp)};
    return true;
}

// Decodes a message the receiving side takes and feeds it to the machines as the event. A
// record with room for it carries the whole message, the diagnostic of a refusal.
template <typename Inf>
void ToASPM(const Rx &rx, bool takes, int (*decode)(uint32_t, const uint8_t *, Inf *),
            uint32_t event) {
    Inf inf;
    if (!takes || decode(rx.body_len, rx.body, &inf) != 0) return;
    if constexpr (requires { inf.rx_msg; }) {
        inf.rx_len = rx.bytes;
        inf.rx_msg = rx.data;
    }
    m3uaASPM(rx.conn, event, &inf);
}

} // namespace

extern "C" {

int m3uaASPM(m3_conn_t *conn, uint32_t event, void *info) {
    if (conn == nullptr) {
        M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
        return -1;
    }
    int local = -1;
    int remote = -1;
    bool ran = false;
    const bool local_applies = m3uaIsASP(conn->local_sp);
    if (local_applies) {
        m3_aspm_handler_t h = Cell(m3uaAspmStateMachine, conn->aspm_state, event);
        if (h != nullptr) {
            ran = true;
            local = h(conn, info);
        } else {
            M3_TRACE(M3_TRACE_STATE, "Local ASPM state machine: Event:%u not handled in state:%u",
                     event, (unsigned)conn->aspm_state);
        }
    }
    if (m3uaIsASP(conn->remote_sp) && !(IsRequest(event) && local_applies && local != 0)) {
        // Read only now: the local handler may have moved it.
        m3_aspm_handler_t h = Cell(m3uaRAspmStateMachine, conn->raspm_state, event);
        if (h != nullptr) {
            ran = true;
            remote = h(conn, info);
        } else {
            M3_TRACE(M3_TRACE_STATE, "Remote ASPM state machine: Event:%u not handled in state:%u",
                     event, (unsigned)conn->raspm_state);
        }
    }
    if (event == M3_ASPM_ETIMEREXP && local == -1) {
        // Only the local machine's handlers take an ASPM timer's block: when none did, the session
        // ends and the expiry dispatch frees the block, whatever the remote machine made of it.
        CloseExpiredSess(conn, info);
        if (remote != -1) return -1;
    }
    if (local != -1 || remote != -1) return 0;
    // Layer management learns why its request was refused (no memory, no timer, no routing
    // context) from the handler that refused it; every request handler stores its code when
    // it fails. 10053 is left for a request no state takes.
    if (IsRequest(event) && ran) return -1;
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

void m3uaProcASPSM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                   uint32_t bytes) {
    (void)stream_id;
    Rx rx;
    if (!Open(conn, hdr, data, bytes, &rx)) return;

    switch (hdr->msg_type) {
    case M3_MSG_ASPUP:
        M3_TRACE(M3_TRACE_RECV, "Received ASPUP message");
        return ToASPM(rx, rx.from_asp, m3uaDecodeASPUP, M3_ASPM_ERECVUP);
    case M3_MSG_ASPDN:
        M3_TRACE(M3_TRACE_RECV, "Received ASPDN message");
        return ToASPM(rx, rx.from_asp, m3uaDecodeASPDN, M3_ASPM_ERECVDN);
    case M3_MSG_BEAT: {
        M3_TRACE(M3_TRACE_RECV, "Received BEAT message");
        m3_hbeat_inf_t inf;
        if (m3uaDecodeHBEAT(rx.body_len, rx.body, &inf) == 0) m3ua_ERECVHBEAT(conn, &inf);
        return;
    }
    case M3_MSG_ASPUP_ACK:
        M3_TRACE(M3_TRACE_RECV, "Received ASPUP ACK message");
        return ToASPM(rx, rx.at_asp, m3uaDecodeASPUPACK, M3_ASPM_ERECVUPACK);
    case M3_MSG_ASPDN_ACK:
        M3_TRACE(M3_TRACE_RECV, "Received ASPDN ACK message");
        return ToASPM(rx, rx.at_asp, m3uaDecodeASPDNACK, M3_ASPM_ERECVDNACK);
    case M3_MSG_BEAT_ACK: {
        M3_TRACE(M3_TRACE_RECV, "Received BEAT ACK message");
        m3_hbeat_inf_t inf;
        if (m3uaDecodeHBEATACK(rx.body_len, rx.body, &inf) == 0) m3ua_ERECVHBEATACK(conn, &inf);
        return;
    }
    default:
        M3_TRACE(M3_TRACE_ERROR, "Unsupported ASPSM message type:%u", (unsigned)hdr->msg_type);
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_TYPE, data, bytes);
        return;
    }
}

void m3uaProcASPTM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                   uint32_t bytes) {
    (void)stream_id;
    Rx rx;
    if (!Open(conn, hdr, data, bytes, &rx)) return;

    switch (hdr->msg_type) {
    case M3_MSG_ASPAC:
        M3_TRACE(M3_TRACE_STATE, "Received ASPAC message");
        return ToASPM(rx, rx.from_asp, m3uaDecodeASPAC, M3_ASPM_ERECVAC);
    case M3_MSG_ASPIA:
        M3_TRACE(M3_TRACE_STATE, "Received ASPIA message");
        return ToASPM(rx, rx.from_asp, m3uaDecodeASPIA, M3_ASPM_ERECVIA);
    case M3_MSG_ASPAC_ACK:
        M3_TRACE(M3_TRACE_STATE, "Received ASPAC ACK message");
        return ToASPM(rx, rx.at_asp, m3uaDecodeASPACACK, M3_ASPM_ERECVACACK);
    case M3_MSG_ASPIA_ACK:
        M3_TRACE(M3_TRACE_STATE, "Received ASPIA ACK message");
        return ToASPM(rx, rx.at_asp, m3uaDecodeASPIAACK, M3_ASPM_ERECVIAACK);
    default:
        M3_TRACE(M3_TRACE_ERROR, "Unsupported ASPTM message type:%u", (unsigned)hdr->msg_type);
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_TYPE, data, bytes);
        return;
    }
}

} // extern "C"
