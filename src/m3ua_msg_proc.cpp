// Common-header checks of a received message and dispatch by message class.
#define M3_MODULE "../src/m3ua_msg_proc"
#include <cstring>

#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

using ClassHandler = void (*)(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *,
                              uint32_t);

// Handler of each message class; null for classes M3UA does not define.
ClassHandler HandlerOf(uint8_t msg_class) {
    switch (msg_class) {
    case M3_CLASS_MGMT:
        return m3uaProcMGMT;
    case M3_CLASS_TXR:
        return m3uaProcTXR;
    case M3_CLASS_SSNM:
        return m3uaProcSSNM;
    case M3_CLASS_ASPSM:
        return m3uaProcASPSM;
    case M3_CLASS_ASPTM:
        return m3uaProcASPTM;
    case M3_CLASS_RKM:
        return m3uaProcRKM;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

void m3uaProcMsg(uint32_t conn_id, int32_t stream_id, const uint8_t *data, uint32_t bytes) {
    if (conn_id >= M3_MAX_CONN) return;
    m3_conn_t *conn = &m3_conn_table[conn_id];
    if (data == nullptr) bytes = 0;

    // Any message proves the peer alive, whatever follows.
    if (conn->hbeat_sess.in_use) {
        m3uaStopHBEAT(conn);
        m3uaNtfyConnState(conn, M3_CONN_STATE_HBEAT_OK);
    }
    if (bytes < M3_MSG_HDR_LEN) return;

    m3_msg_hdr_t hdr;
    hdr.version = data[0];
    hdr.reserved = data[1];
    hdr.msg_class = data[2];
    hdr.msg_type = data[3];
    std::memcpy(&hdr.length, data + 4, sizeof hdr.length); // kept in network order
    const uint32_t len = m3wire::get32(data + 4);

    if (hdr.version != M3_VERSION) {
        M3_TRACE(M3_TRACE_ERROR, "Incorrect version:%u received in incoming message",
                 (unsigned)hdr.version);
        m3uaSendErrWithMsg(conn, M3_ERR_INVALID_VERSION, data, bytes);
        return;
    }
    if (len > bytes || len < M3_MSG_HDR_LEN) {
        M3_TRACE(M3_TRACE_ERROR, "Incorrect message length:%u of received message", bytes);
        return;
    }
    ClassHandler handler = HandlerOf(hdr.msg_class);
    if (handler == nullptr) {
        M3_TRACE(M3_TRACE_ERROR, "Unsupported message class:%u", (unsigned)hdr.msg_class);
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_CLASS, data, bytes);
        return;
    }

    // Only stores made while this message is handled decide on ERR 22.
    m3uaRxMissingParam = 0;
    handler(conn, stream_id, &hdr, data, bytes);
    // The mark, not m3errno: a later store in the handler must not hide a decoding failure.
    if (m3uaRxMissingParam) m3uaSendErrWithMsg(conn, M3_ERR_MISSING_PARAM, data, bytes);
    m3_incr_msg_kpi_rx(hdr.msg_class, hdr.msg_type);
}

} // extern "C"
