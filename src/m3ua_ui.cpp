// The MTP-primitive API: the users' requests, their checks, and the user notification ring.
#define M3_MODULE "../src/m3ua_ui"
#include <cstring>

#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

m3_user_ntfy_ring_t m3_user_ntfy_table;

} // extern "C"

namespace {

constexpr uint16_t kMaxPC = M3_MAX_APC_LIST;

// The provisioned user of an id, or null.
m3_usr_t *User(uint16_t id) {
    return id < M3_MAX_USR && m3_usr_table[id].in_use ? &m3_usr_table[id] : nullptr;
}

// Each check stores its code and answers false at the first failure.
bool Fail(int32_t code) {
    M3_SET_ERR(code);
    return false;
}

bool AssertUserOn(uint16_t id, bool on_sgp) {
    const m3_usr_t *u = User(id);
    if (u == nullptr || m3uaIsSGP(u->local_sp) != on_sgp) return Fail(M3_E_INVALID_USER);
    return true;
}

bool AssertNA(int32_t na) {
    return m3uaAssertNwApp((uint32_t)na) || Fail(M3_E_NA_NOT_PROVISIONED);
}

bool AssertPCCount(uint16_t count) {
    return (count >= 1 && count <= kMaxPC) || Fail(M3_E_PC_COUNT);
}

bool AssertInfo(uint8_t len, const uint8_t *info) {
    return len == 0 || info != nullptr || Fail(M3_E_NULL_INFO);
}

// With RT-PER-RC the request's routing contexts decide where its messages go. They travel in
// records that hold 16, and each must be one that some AS of the kind the request reaches has
// (remote ASs at an SGP, local ASs at an ASP): checked before anything is sent, as a peer that
// does not serve one of them merely passes it over.
bool AssertRCs(uint16_t count, const uint32_t *list, bool (*known)(uint32_t)) {
    if (!m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC)) return true;
    if (count > M3_MAX_RC_LIST) return Fail(M3_E_INVALID_RC);
    for (uint16_t i = 0; i < count; i++) {
        if (known(list[i])) continue;
        M3_FAIL(M3_E_INVALID_RC, "Unknown Routing Context:%u", list[i]);
        return false;
    }
    return true;
}

bool AssertPCList(const m3_pc_list_req_t *req, bool (*known)(uint32_t)) {
    return AssertPCCount(req->pc_count) && AssertNA(req->na) &&
           AssertInfo(req->info_len, req->info) && AssertRCs(req->rc_count, req->rc_list, known);
}

bool AssertRequest(const void *req) {
    return req != nullptr || Fail(M3_E_NULL_INFO);
}

bool m3uaAssertTransfer(uint16_t user, const m3_transfer_req_t *req) {
    if (!AssertRequest(req)) return false;
    if (User(user) == nullptr) return Fail(M3_E_INVALID_USER);
    if (!AssertNA(req->na)) return false;
    return req->data_len == 0 || req->data != nullptr || Fail(M3_E_NULL_INFO);
}

bool m3uaAssertPause(uint16_t user, const m3_pc_list_req_t *req) {
    return AssertRequest(req) && AssertUserOn(user, true) && AssertPCList(req, m3uaAssertRASRC);
}

bool m3uaAssertResume(uint16_t user, const m3_pc_list_req_t *req) {
    return m3uaAssertPause(user, req);
}

bool m3uaAssertAudit(uint16_t user, const m3_pc_list_req_t *req) {
    return AssertRequest(req) && AssertUserOn(user, false) && AssertPCList(req, m3uaAssertASRC);
}

bool m3uaAssertStatus(uint16_t user, const m3_status_req_t *req) {
    if (!AssertRequest(req) || !AssertUserOn(user, true)) return false;
    switch (req->status_type) {
    case M3_USR_STATUS_UNKNOWN:
    case M3_USR_STATUS_UNEQUIPPED:
    case M3_USR_STATUS_INACCESSIBLE: {
        const m3_status_upu_t &v = req->u.upu;
        return AssertNA(req->na) && AssertInfo(v.info_len, v.info) &&
               AssertRCs(v.rc_count, v.rc_list, m3uaAssertRASRC);
    }
    case M3_USR_STATUS_CONGESTED: {
        const m3_status_cong_t &v = req->u.cong;
        if (!AssertNA(req->na) || !AssertPCCount(v.pc_count)) return false;
        if (v.cong_level > 3) return Fail(M3_E_INVALID_CONG_LEVEL);
        return AssertInfo(v.info_len, v.info) && AssertRCs(v.rc_count, v.rc_list, m3uaAssertRASRC);
    }
    case M3_USR_STATUS_RESTRICTED: {
        const m3_status_rst_t &v = req->u.rst;
        return AssertNA(req->na) && AssertPCCount(v.pc_count) && AssertInfo(v.info_len, v.info) &&
               AssertRCs(v.rc_count, v.rc_list, m3uaAssertRASRC);
    }
    default:
        return Fail(M3_E_INVALID_STATUS_TYPE);
    }
}

bool m3uaAssertRestart(uint16_t user, const m3_restart_req_t *req) {
    if (!AssertRequest(req) || !AssertUserOn(user, true) || !AssertNA(req->na)) return false;
    return req->restart_state == 0 || req->restart_state == 1 ||
           Fail(M3_E_INVALID_RESTART_STATE);
}

// What the sends of one primitive came to, from the results of its senders: the number of
// messages that went, 0 for nothing to send, or -1 with the code of the failure that stopped
// its message. One message that went is a success; otherwise the primitive fails when anything
// failed, with the code of the last failure in the order the senders ran.
class SendTally {
  public:
    void Add(int result) {
        if (result > 0) {
            went_ += result;
        } else if (result < 0) {
            failed_ = true;
            code_ = m3errno;
        }
    }
    int Result() const {
        if (went_ > 0 || !failed_) return 0;
        if (m3errno != code_) M3_SET_ERR(code_);
        return -1;
    }

  private:
    int went_ = 0;
    bool failed_ = false;
    int32_t code_ = 0;
};

// Calls send for every connection of the user's local SGP to an active remote ASP.
template <class Send> int ToActiveASPs(uint16_t user, Send send) {
    SendTally tally;
    const uint32_t sgp = m3uaSPIndex(m3_usr_table[user].local_sp);
    if (sgp >= M3_MAX_SGP) return 0;
    for (uint32_t r = 0; r < M3_MAX_R_ASP; r++) {
        if (!m3_r_asp_table[r].in_use) continue;
        m3_conn_t *conn = m3uaSlotConn(m3_sgp_table[sgp].rasp_peer[r].conn);
        // A lost association is sent nothing until layer management has it established again.
        if (conn != nullptr && conn->state != M3_CONN_STATE_NOT_ESTB &&
            conn->raspm_state == M3_RASPM_ACTIVE)
            tally.Add(send(conn));
    }
    return tally.Result();
}

} // namespace

extern "C" {

m3_user_ntfy_t *m3uaUserNtfySlot(void) {
    m3_ntfy_ring_hdr_t &h = m3_user_ntfy_table.hdr;
    if (h.count >= M3_USER_NTFY_MAX) return nullptr;
    m3_user_ntfy_t *slot = &m3_user_ntfy_table.entries[h.write_idx % M3_USER_NTFY_MAX];
    std::memset(slot, 0, sizeof *slot);
    return slot;
}

void m3uaUserNtfyCommit(void) {
    m3_ntfy_ring_hdr_t &h = m3_user_ntfy_table.hdr;
    h.count++;
    h.write_idx = (h.write_idx + 1) % M3_USER_NTFY_MAX;
}

void m3uaUserNtfyPurge(uint16_t user) {
    m3_ntfy_ring_hdr_t &h = m3_user_ntfy_table.hdr;
    m3_user_ntfy_t *const e = m3_user_ntfy_table.entries;
    const uint32_t queued = m3uaCapped(h.count, M3_USER_NTFY_MAX);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < queued; i++) {
        const m3_user_ntfy_t &n = e[(h.read_idx + i) % M3_USER_NTFY_MAX];
        if (n.user_id == user) continue;
        // The slot written is never ahead of the one read: no entry kept is overwritten.
        if (kept != i) e[(h.read_idx + kept) % M3_USER_NTFY_MAX] = n;
        kept++;
    }
    h.count = kept;
    h.write_idx = (h.read_idx + kept) % M3_USER_NTFY_MAX;
}

int m3ua_user_ntfy(m3_user_ntfy_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_ntfy_ring_hdr_t &h = m3_user_ntfy_table.hdr;
    if (h.count == 0) {
        // The application polls until it sees this: no error line.
        M3_SET_ERR_SILENT(M3_E_USER_NTFY_EMPTY);
        return -1;
    }
    *out = m3_user_ntfy_table.entries[h.read_idx % M3_USER_NTFY_MAX];
    h.count--;
    h.read_idx = (h.read_idx + 1) % M3_USER_NTFY_MAX;
    return 0;
}

int m3ua_transfer(uint16_t user, const m3_transfer_req_t *req) {
    if (!m3uaAssertTransfer(user, req)) return -1;
    return m3ua_ETXR(&m3_usr_table[user], req);
}

int m3ua_pause(uint16_t user, const m3_pc_list_req_t *req) {
    if (!m3uaAssertPause(user, req)) return -1;
    return ToActiveASPs(user, [req](m3_conn_t *conn) { return m3ua_EPAUSE(conn, req); });
}

int m3ua_resume(uint16_t user, const m3_pc_list_req_t *req) {
    if (!m3uaAssertResume(user, req)) return -1;
    return ToActiveASPs(user, [req](m3_conn_t *conn) { return m3ua_ERESUME(conn, req); });
}

int m3ua_status(uint16_t user, const m3_status_req_t *req) {
    if (!m3uaAssertStatus(user, req)) return -1;
    return ToActiveASPs(user, [req](m3_conn_t *conn) { return m3ua_ESTATUS(conn, req); });
}

int m3ua_restart(uint16_t user, const m3_restart_req_t *req) {
    if (!m3uaAssertRestart(user, req)) return -1;
    m3uaSetRestartState((uint32_t)req->na, (uint32_t)req->restart_state);
    return 0;
}

int m3ua_audit(uint16_t user, const m3_pc_list_req_t *req) {
    if (!m3uaAssertAudit(user, req)) return -1;
    const uint32_t asp = m3uaSPIndex(m3_usr_table[user].local_sp);
    SendTally tally;
    for (uint32_t sg = 0; sg < M3_MAX_SG; sg++) {
        if (!m3uaAssertASPActiveInSG(asp, sg)) continue;
        const int sent = m3uaSendDAUD(asp, sg, req);
        tally.Add(sent);
        // Without a buffer no later SG is audited; refused sends let the others go on.
        if (sent == -1 && m3errno != M3_E_SEND_FAILED) break;
    }
    return tally.Result();
}

} // extern "C"
