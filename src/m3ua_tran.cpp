// Receive entry: from the transport's association to the connection.
#define M3_MODULE "../src/m3ua_tran"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Turns the association into a connection index, by table for ids up to M3_MAX_ASSOC_ID and by
// search above it, then passes the octets on; 0 means the message was handed over, not that it was
// accepted.
int m3ua_recvmsg(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *data) {
    // A null pointer counts as an empty message, so the dump and the processing get a length of
    // zero with it.
    if (data == nullptr) bytes = 0;
    uint32_t conn_id = M3_MAX_CONN;
    if (assoc_id <= M3_MAX_ASSOC_ID) {
        const int32_t mapped = m3_assoc_conn_map[assoc_id];
        if (mapped < 0 || mapped >= M3_MAX_CONN) {
            M3_TRACE(M3_TRACE_ERROR, "Received Message on non-configured assocId:%u", assoc_id);
            return -1;
        }
        conn_id = (uint32_t)mapped;
    } else {
        // Unmapped associations reach only an established connection.
        for (uint32_t i = 0; i < M3_MAX_CONN; i++) {
            const m3_conn_t &c = m3_conn_table[i];
            if (c.in_use && c.assoc_id == assoc_id && c.state != M3_CONN_STATE_NOT_ESTB) {
                conn_id = i;
                break;
            }
        }
        // Still the starting value, one past the last valid index, so the search matched nothing.
        if (conn_id == M3_MAX_CONN) {
            M3_SET_ERR(M3_E_UNKNOWN_ASSOC);
            return -1;
        }
    }

    M3_TRACE(M3_TRACE_RECV, "Received Message: connId:%u, assocId:%u, streamId:%u", conn_id,
             assoc_id, (unsigned)stream_id);
    M3_TRACE(M3_TRACE_RECV, " Number of bytes: %u\n", bytes);
    if (m3uaTraceMap & M3_TRACE_RECV) m3uaTraceDump(data, bytes);

    m3uaProcMsg(conn_id, stream_id, data, bytes);
    m3_incr_thrpt_kpi_tot_rx(bytes);
    return 0;
}

} // extern "C"
