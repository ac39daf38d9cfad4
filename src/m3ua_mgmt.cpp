// Management messages: ERR and NTFY reception, ERR sending, connection-loss reaction.
#define M3_MODULE "../src/m3ua_mgmt"
#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

// Fixed part of an ERR with full RC and APC lists and an NA, before the diagnostic octets.
constexpr uint32_t kErrFixedSize = 356;

// Local AS state bytes in which an Alternate ASP Active still has something to take over.
bool TakenOverState(uint8_t s) {
    return s == M3_ASP_ACTIVE || s == M3_ASP_IA_PENDING;
}

bool ValidAS(int32_t as) {
    return as >= 0 && as < M3_MAX_AS;
}

} // namespace

extern "C" {

void m3uaProcMGMT(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                  uint32_t bytes) {
    (void)stream_id;
    // The receive entry checked the length already; a direct caller gets the same bound.
    uint32_t body_len = 0;
    if (conn == nullptr || hdr == nullptr || !m3wire::bodyLen(data, bytes, &body_len)) return;
    const uint8_t *body = data + M3_MSG_HDR_LEN;

    switch (hdr->msg_type) {
    case M3_MSG_ERR: {
        M3_TRACE(M3_TRACE_RECV, "Received ERR message");
        m3_err_inf_t err;
        if (m3uaDecodeERROR(body_len, body, &err) != 0) return;
        m3ua_ERECVERR(conn, &err);
        return;
    }
    case M3_MSG_NTFY: {
        M3_TRACE(M3_TRACE_RECV, "Received NTFY message");
        // NTFY reports the state of an ASP's own ASs: meaningless towards an SGP.
        if (m3uaIsSGP(conn->local_sp)) {
            M3_SET_ERR(M3_ERR_PROTOCOL_ERROR);
            return;
        }
        m3_ntfy_inf_t ntfy;
        if (m3uaDecodeNTFY(body_len, body, &ntfy) != 0) return;
        ntfy.rx_len = bytes;
        ntfy.rx_msg = data;
        m3ua_ERECVNTFY(conn, &ntfy);
        return;
    }
    default:
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_TYPE, data, bytes);
        return;
    }
}

int m3uaAssertERR(m3_conn_t *conn, const m3_err_inf_t *err) {
    (void)conn;
    switch (err->err_code) {
    case M3_ERR_INVALID_VERSION:
    case M3_ERR_UNSUPPORTED_MSG_CLASS:
    case M3_ERR_UNSUPPORTED_MSG_TYPE:
    case M3_ERR_UNSUPPORTED_TRAFFIC_MODE:
    case M3_ERR_UNEXPECTED_MSG:
    case M3_ERR_PROTOCOL_ERROR:
    case M3_ERR_INVALID_STREAM_ID:
    // Management blocking refuses an ASPUP as well, which names no AS: no RC needed.
    case M3_ERR_REFUSED_MGMT_BLOCKING:
    case M3_ERR_ASPID_REQUIRED:
    case M3_ERR_INVALID_ASPID:
    case M3_ERR_INVALID_PARAM_VALUE:
    case M3_ERR_PARAM_FIELD_ERROR:
    case M3_ERR_UNEXPECTED_PARAM:
    case M3_ERR_MISSING_PARAM:
    case M3_ERR_NO_CONFIGURED_AS:
        break;
    case M3_ERR_INVALID_RC:
        if (err->rc_count == 0) return -1;
        break;
    case M3_ERR_DEST_STATUS_UNKNOWN:
        if (err->apc_count == 0) return -1;
        break;
    case M3_ERR_INVALID_NA:
        if (err->na == M3_NWAPP_NONE) return -1;
        break;
    default:
        M3_SET_ERR(M3_E_UNKNOWN_ERR_CODE);
        return -1;
    }
    if (!m3uaAssertNwApp(err->na)) {
        M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
        return -1;
    }
    return 0;
}

int m3ua_ERECVERR(m3_conn_t *conn, m3_err_inf_t *err) {
    if (m3uaAssertERR(conn, err) != 0) return -1;
    m3uaNtfyErr(conn, err);
    return 0;
}

int m3uaAssertNTFY(m3_conn_t *conn, m3_ntfy_inf_t *ntfy) {
    uint32_t bad[M3_MAX_RC_LIST];
    uint16_t bad_count = 0;
    const uint16_t given = m3uaCapped(ntfy->rc_count, M3_MAX_RC_LIST);

    // RCs naming no AS of this ASP leave the record, keeping the order of the rest.
    uint16_t kept = 0;
    for (uint16_t i = 0; i < given; i++) {
        const uint32_t rc = ntfy->rc_list[i];
        if (ValidAS(m3uaGetASFromRC(conn, rc)))
            ntfy->rc_list[kept++] = rc;
        else
            bad[bad_count++] = rc;
    }
    ntfy->rc_count = kept;

    // An alternate ASP can only take over where this ASP carries (or is leaving) traffic.
    if (ntfy->status_type == M3_STATUS_TYPE_OTHER &&
        ntfy->status_info == M3_STATUS_ALTERNATE_ASP_ACTIVE) {
        for (uint16_t i = 0; i < kept; i++) {
            const int32_t as = m3uaGetASFromRC(conn, ntfy->rc_list[i]);
            if (!ValidAS(as) || !TakenOverState(conn->as_state[as]))
                bad[bad_count++] = ntfy->rc_list[i];
        }
    }

    if (bad_count > 0) {
        m3_err_inf_t err{};
        err.err_code = M3_ERR_INVALID_RC;
        err.rc_count = bad_count;
        for (uint16_t i = 0; i < bad_count; i++)
            err.rc_list[i] = bad[i];
        err.na = M3_NWAPP_NONE;
        err.diag_len = m3uaDiagLen(ntfy->rx_len);
        err.diag = ntfy->rx_msg;
        m3ua_ESENDERROR(conn, &err);
    }
    if (kept == 0 && bad_count > 0) {
        M3_SET_ERR(M3_ERR_INVALID_RC);
        return -1;
    }
    if (kept > 0) return 0;

    // No RC: the NTFY must be unambiguous among the remote ASs the peer serves (a membership
    // whose registration is pending serves none yet). Member flags exist per remote ASP only.
    const m3_asp_t *asp = m3uaLocalASP(conn);
    if (asp != nullptr && m3uaIsASP(conn->remote_sp) &&
        m3uaSPIndex(conn->remote_sp) < M3_MAX_R_ASP) {
        uint32_t member_of = 0;
        for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
            if (m3uaRASPServes(conn, r)) member_of++;
        if (member_of >= 2) {
            M3_SET_ERR(M3_E_RC_REQUIRED);
            return -1;
        }
    }
    return 0;
}

int m3ua_ERECVNTFY(m3_conn_t *conn, m3_ntfy_inf_t *ntfy) {
    if (m3uaAssertNTFY(conn, ntfy) != 0) return -1;
    if (ntfy->status_type == M3_STATUS_TYPE_AS_STATE_CHANGE) {
        for (uint16_t i = 0; i < ntfy->rc_count; i++) {
            const int32_t as = m3uaGetASFromRC(conn, ntfy->rc_list[i]);
            if (ValidAS(as)) m3uaNtfyASState((uint32_t)as, conn, (uint8_t)ntfy->status_info);
        }
    } else if (ntfy->status_type == M3_STATUS_TYPE_OTHER) {
        switch (ntfy->status_info) {
        case M3_STATUS_INSUFFICIENT_ASP:
        case M3_STATUS_ASP_FAILURE:
            m3uaNtfyNotify(conn, ntfy);
            break;
        case M3_STATUS_ALTERNATE_ASP_ACTIVE:
            m3uaNtfyNotify(conn, ntfy);
            m3ua_ENTFY_ALTASPACTIVE(conn, ntfy);
            break;
        default:
            break;
        }
    }
    return 0;
}

int m3ua_ENTFY_ALTASPACTIVE(m3_conn_t *conn, const m3_ntfy_inf_t *ntfy) {
    const m3_asp_t *asp = m3uaLocalASP(conn);
    // Only an active ASP has traffic for another ASP to take over.
    if (asp == nullptr || conn->aspm_state != M3_ASPM_ACTIVE) return 0;

    if (ntfy->rc_count > 0) {
        const uint16_t n = m3uaCapped(ntfy->rc_count, M3_MAX_RC_LIST);
        for (uint16_t i = 0; i < n; i++) {
            const int32_t as = m3uaGetASFromRC(conn, ntfy->rc_list[i]);
            if (!ValidAS(as) || !TakenOverState(conn->as_state[as])) continue;
            conn->as_state[as] = M3_ASP_INACTIVE;
            m3uaNtfyASPState(conn, (uint32_t)as, M3_ASP_INACTIVE);
        }
    } else {
        for (uint32_t as = 0; as < M3_MAX_AS; as++) {
            if (asp->served[as] != 1 || !TakenOverState(conn->as_state[as])) continue;
            conn->as_state[as] = M3_ASP_INACTIVE;
            m3uaNtfyASPState(conn, as, M3_ASP_INACTIVE);
        }
    }

    for (uint32_t as = 0; as < M3_MAX_AS; as++)
        if (asp->served[as] == 1 && conn->as_state[as] == M3_ASP_ACTIVE) return 0;
    conn->aspm_state = M3_ASPM_INACTIVE;
    m3uaNtfyASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    return 0;
}

int m3ua_ESENDERROR(m3_conn_t *conn, const m3_err_inf_t *err) {
    if (conn == nullptr || err == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_err_inf_t e = *err;
    if (e.diag == nullptr) e.diag_len = 0;
    // A peer's RC of 0xFFFFFFFF refused as unknown is not echoed: that value never goes on the
    // wire. The ERR still goes, without it.
    uint16_t kept = 0;
    for (uint16_t i = 0; i < m3uaCapped(e.rc_count, M3_MAX_RC_LIST); i++)
        if (e.rc_list[i] != 0xFFFFFFFFu) e.rc_list[kept++] = e.rc_list[i];
    e.rc_count = kept;
    const uint32_t size = kErrFixedSize + m3wire::pad4(e.diag_len);
    // Larger than any pool buffer: refused here rather than by the pools with their own code.
    uint8_t *buf = size <= M3_MAX_BUF_SIZE ? static_cast<uint8_t *>(m3uaMemAlloc(size)) : nullptr;
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    uint32_t len = 0;
    m3uaEncodeERROR(&e, &len, buf);
    m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    return 0;
}

int m3uaSendErrWithMsg(m3_conn_t *conn, uint32_t code, const uint8_t *msg, uint32_t bytes) {
    m3_err_inf_t err{};
    err.err_code = code;
    err.na = M3_NWAPP_NONE;
    err.diag_len = m3uaDiagLen(bytes);
    err.diag = msg;
    return m3ua_ESENDERROR(conn, &err);
}

// The association is gone: what waits for the peer ends now, and only the remote ASs the peer
// served hear of its failure (the NTFY goes to their other ASPs, not on the lost connection),
// and only if it was up: a peer already down, or never up, has not failed now.
int m3ua_ECONNSTATE(m3_conn_t *conn, const uint32_t *new_state) {
    if (conn == nullptr || new_state == nullptr || *new_state != M3_CONN_STATE_NOT_ESTB) return 0;
    const bool was_up = m3uaRASPUp(conn);
    // Nothing can answer the probe any more: it ends unanswered, with no CONN-STATE.
    if (conn->hbeat_sess.in_use) m3uaStopHBEAT(conn);
    m3uaASPM(conn, M3_ASPM_ERECVDNACK, nullptr);
    m3uaEndPendingRegistrations(conn);

    if (!was_up || !m3uaIsASP(conn->remote_sp) || m3uaSPIndex(conn->remote_sp) >= M3_MAX_R_ASP)
        return 0;
    const uint32_t ri = m3uaSPIndex(conn->remote_sp);
    m3_ntfy_inf_t ntfy{};
    ntfy.status_type = M3_STATUS_TYPE_OTHER;
    ntfy.status_info = M3_STATUS_ASP_FAILURE;
    ntfy.asp_id = (uint32_t)m3_r_asp_table[ri].asp_id;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        if (m3uaRASPServes(conn, r)) m3uaSendNtfy(&m3_r_as_table[r], conn, conn->local_sp, &ntfy);
    return 0;
}

} // extern "C"
