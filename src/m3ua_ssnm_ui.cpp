// SSNM sending at the SGP: DUNA, DAVA, DUPU, SCON and DRST towards one remote ASP that is active
// in a remote AS it serves, carrying the routing contexts of those remote ASs.
#define M3_MODULE "../src/m3ua_ssnm_ui"
#include "m3ua_int.h"
#include "m3ua_priv.h"

namespace {

constexpr uint32_t kNoRC = 0xFFFFFFFFu;
constexpr uint32_t kPCListBufSize = 604; // DUNA, DAVA, DRST
constexpr uint32_t kSconBufSize = 620;
constexpr uint32_t kDupuBufSize = 360;

// The connection's remote ASP serves the remote AS at this SGP, is active in it, and the AS
// is of the request's NA; an AS whose key names no NA serves every NA.
bool Qualifies(const m3_conn_t *conn, uint32_t ras, int32_t na) {
    const uint32_t rasp = m3uaSPIndex(conn->remote_sp);
    const m3_ras_view_t *view = m3uaGetRASView(ras, conn->local_sp);
    if (!m3uaIsASP(conn->remote_sp) || rasp >= M3_MAX_R_ASP || view == nullptr) return false;
    if (!m3_r_as_table[ras].in_use || view->member[rasp] != 1) return false;
    if (conn->ras_state[ras] != M3_ASP_ACTIVE) return false;
    const uint32_t rk_na = m3_r_as_table[ras].rk.na;
    return na == -1 || rk_na == M3_NWAPP_NONE || rk_na == (uint32_t)na;
}

// Whether the message is due on this connection and the routing contexts it carries; false
// (10008 stored) when a listed RC is no remote AS's at all. A qualifying remote AS without an
// RC to give (none provisioned, or its registration pending) makes the message due all the
// same; 0xFFFFFFFF never goes on the wire.
bool CollectRCs(m3_conn_t *conn, int32_t na, uint16_t req_count, const uint32_t *req_list,
                bool *due, uint16_t *count, uint32_t *list) {
    *due = false;
    *count = 0;
    if (!m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC)) {
        for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
            if (!Qualifies(conn, r, na)) continue;
            *due = true;
            const uint32_t rc = m3uaGetRCFromRAS(conn, r);
            if (rc != kNoRC) list[(*count)++] = rc;
        }
        return true;
    }
    const uint16_t n = m3uaCapped(req_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < n; i++) {
        const int32_t r = m3uaGetServedRASFromRC(conn, req_list[i]);
        if (r < 0) {
            if (m3uaAssertRASRC(req_list[i])) continue; // known, not served by this remote ASP
            M3_FAIL(M3_E_INVALID_RC, "Unknown Routing Context:%u", req_list[i]);
            return false;
        }
        if (Qualifies(conn, (uint32_t)r, na)) list[(*count)++] = req_list[i];
    }
    *due = *count > 0;
    return true;
}

// The steps every sender shares: the RCs into the record (none with option NO_RC), a buffer,
// the encoding sent on stream 0. Nothing is sent when no remote AS qualifies (0), whether or
// not a buffer is free; 1 when the message went, -1 with 10047 when the send hook refused it.
template <typename Inf>
int Send(m3_conn_t *conn, int32_t na, uint16_t rc_count, const uint32_t *rc_list, uint32_t size,
         const char *nothing_text, Inf *inf, int (*encode)(const Inf *, uint32_t *, uint8_t *)) {
    bool due = false;
    if (!CollectRCs(conn, na, rc_count, rc_list, &due, &inf->rc_count, inf->rc_list)) return -1;
    if (!due) {
        M3_TRACE(M3_TRACE_SSNM, "%s", nothing_text);
        return 0;
    }
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(size));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) inf->rc_count = 0;
    inf->na = (uint32_t)na;
    uint32_t len = 0;
    encode(inf, &len, buf);
    const int sent = m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    return sent == 0 ? 1 : -1;
}

void CopyPCs(uint16_t count, const uint32_t *pcs, uint16_t *out_count, uint32_t *out) {
    *out_count = m3uaCapped(count, M3_MAX_APC_LIST);
    for (uint16_t i = 0; i < *out_count; i++) out[i] = pcs[i];
}

int SendPCList(m3_conn_t *conn, const m3_pc_list_req_t *req, const char *nothing_text,
               int (*encode)(const m3_ssnm_inf_t *, uint32_t *, uint8_t *)) {
    m3_ssnm_inf_t inf{};
    CopyPCs(req->pc_count, req->pc, &inf.apc_count, inf.apc_list);
    inf.info_len = req->info_len;
    inf.info = req->info;
    return Send(conn, req->na, req->rc_count, req->rc_list, kPCListBufSize, nothing_text, &inf,
                encode);
}

} // namespace

extern "C" {

// A dynamic remote AS's own RC is given out only with its acceptance, and the RC an earlier
// registration left in a record, pending or idle, names nothing: the user may name neither.
bool m3uaAssertRASRC(uint32_t rc) {
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_r_as_t &ras = m3_r_as_table[r];
        if (!ras.in_use) continue;
        if (!ras.dynamic && m3uaSameRC((int32_t)ras.rc, rc)) return true;
        for (uint32_t sp = 0; sp < M3_MAX_ASP + M3_MAX_SGP; sp++) {
            const uint32_t local_sp = sp < M3_MAX_ASP ? sp : M3_SPID_SGP | (sp - M3_MAX_ASP);
            const m3_ras_view_t *v = m3uaGetRASView(r, local_sp);
            if (v == nullptr) continue;
            for (const m3_rasp_rk_t &rec : v->rasp_rk)
                if (rec.rrk_state == M3_RRK_REGISTERED && m3uaSameRC(rec.rc, rc)) return true;
        }
    }
    return false;
}

int m3ua_EPAUSE(m3_conn_t *conn, const m3_pc_list_req_t *req) {
    return SendPCList(conn, req, "Not Sending DUNA, as no RAS found ACTIVE", m3uaEncodeDUNA);
}

int m3ua_ERESUME(m3_conn_t *conn, const m3_pc_list_req_t *req) {
    return SendPCList(conn, req, "Not Sending DAVA, as no RAS found ACTIVE", m3uaEncodeDAVA);
}

int m3ua_ESTATUS(m3_conn_t *conn, const m3_status_req_t *req) {
    switch (req->status_type) {
    case M3_USR_STATUS_CONGESTED: {
        const m3_status_cong_t &v = req->u.cong;
        m3_scon_inf_t inf{};
        CopyPCs(v.pc_count, v.pc, &inf.apc_count, inf.apc_list);
        inf.concerned_dpc = v.concerned_dpc;
        inf.cong_level = v.cong_level;
        inf.info_len = v.info_len;
        inf.info = v.info;
        return Send(conn, req->na, v.rc_count, v.rc_list, kSconBufSize,
                    "Not sending SCON as no RAS ACTIVE", &inf, m3uaEncodeSCON);
    }
    case M3_USR_STATUS_RESTRICTED: {
        const m3_status_rst_t &v = req->u.rst;
        m3_ssnm_inf_t inf{};
        CopyPCs(v.pc_count, v.pc, &inf.apc_count, inf.apc_list);
        inf.info_len = v.info_len;
        inf.info = v.info;
        return Send(conn, req->na, v.rc_count, v.rc_list, kPCListBufSize,
                    "Not sending DRST as no RAS ACTIVE", &inf, m3uaEncodeDRST);
    }
    case M3_USR_STATUS_UNKNOWN:
    case M3_USR_STATUS_UNEQUIPPED:
    case M3_USR_STATUS_INACCESSIBLE: { // the user part unavailable: the type is the cause
        const m3_status_upu_t &v = req->u.upu;
        m3_dupu_inf_t inf{};
        inf.apc = v.pc;
        inf.cause = req->status_type;
        inf.user = v.user_identity;
        inf.info_len = v.info_len;
        inf.info = v.info;
        return Send(conn, req->na, v.rc_count, v.rc_list, kDupuBufSize,
                    "Not sending DUPU as no RAS ACTIVE", &inf, m3uaEncodeDUPU);
    }
    default: // the primitive checked the type
        M3_SET_ERR(M3_E_INVALID_STATUS_TYPE);
        return -1;
    }
}

} // extern "C"
