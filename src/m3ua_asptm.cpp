// ASP traffic maintenance: ASPAC and ASPIA of the local ASP with their acknowledgements and
// retransmission, the answers to a peer ASP's ASPAC and ASPIA, and on a connection between two
// ASPs the mirroring of what one machine learns into the other.
#define M3_MODULE "../src/m3ua_asptm"
#include <initializer_list>

#include "m3ua_int.h"
#include "m3ua_priv.h"

namespace {

constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr uint32_t kNoRC = 0xFFFFFFFFu;
// The largest ASPAC (traffic mode, 16 RCs, a full INFO String) and ASPIA, ACKs alike.
constexpr uint32_t kAspacBufSize = 344;
constexpr uint32_t kAspiaBufSize = 336;
// Kept message types within the class.
constexpr uint16_t kKeptASPAC = 1;
constexpr uint16_t kKeptASPIA = 2;

struct RCList {
    uint16_t count = 0;
    uint32_t rc[M3_MAX_RC_LIST] = {};
    void Add(uint32_t v) {
        if (count < M3_MAX_RC_LIST) rc[count++] = v;
    }
};

// Removes position i of a record's list, the RCs behind it moving one place down.
void RemoveAt(uint16_t *count, uint32_t *list, uint16_t i) {
    for (uint16_t k = i; k + 1 < *count; k++) list[k] = list[k + 1];
    (*count)--;
}

bool ValidMode(uint32_t mode) {
    return mode >= M3_TRAFFIC_MODE_OVERRIDE && mode <= M3_TRAFFIC_MODE_BROADCAST;
}

m3_ras_view_t *View(const m3_conn_t *conn, uint32_t r) {
    return m3uaGetRASView(r, conn->local_sp);
}

// Whether the connection's remote ASP serves remote AS r in the local SP's view.
bool IsMember(const m3_conn_t *conn, uint32_t r) {
    const uint32_t j = m3uaConnRASP(conn);
    const m3_ras_view_t *v = View(conn, r);
    return j < M3_MAX_R_ASP && v != nullptr && v->member[j] == 1;
}

// A membership whose registration waits for layer management serves nothing yet: ASPAC and
// ASPIA neither name nor imply its remote AS (the lookup by RC they use skips it too).
uint32_t ServedCount(m3_conn_t *conn) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) n += m3uaRASPServes(conn, r);
    return n;
}

bool AnyMemberActive(const m3_conn_t *conn) {
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        if (IsMember(conn, r) && conn->ras_state[r] == M3_ASP_ACTIVE) return true;
    return false;
}

bool AnyServedActive(const m3_conn_t *conn) {
    const m3_asp_t *asp = m3uaLocalASP(conn);
    if (asp == nullptr) return false;
    for (uint32_t a = 0; a < M3_MAX_AS; a++)
        if (asp->served[a] == 1 && conn->as_state[a] == M3_ASP_ACTIVE) return true;
    return false;
}

// An RC-less request names the peer's one remote AS: refused when the peer serves more.
bool OneRemoteAS(uint32_t count) {
    if (count < 2) return true;
    M3_SET_ERR(M3_E_RC_REQUIRED);
    return false;
}

// ERR to the peer with the refused message as diagnostic and, when given, a list of RCs.
void SendErr(m3_conn_t *conn, uint32_t code, const RCList *rcs, const uint8_t *msg,
             uint32_t bytes) {
    m3_err_inf_t err{};
    err.err_code = code;
    err.na = M3_NWAPP_NONE;
    if (rcs != nullptr) {
        err.rc_count = rcs->count;
        for (uint16_t i = 0; i < rcs->count; i++) err.rc_list[i] = rcs->rc[i];
    }
    err.diag_len = m3uaDiagLen(bytes);
    err.diag = msg;
    m3ua_ESENDERROR(conn, &err);
}

void CloseSess(m3_conn_t *conn, uint8_t idx) {
    m3uaFreeTimer(&conn->aspm_sess[idx].timer);
    m3uaDeleteConnSess(conn, idx);
}

// The RCs of a kept request, read back from its message; false when it does not decode.
template <typename Inf>
bool Kept(const m3_sess_t &s, int (*decode)(uint32_t, const uint8_t *, Inf *), Inf *inf) {
    if (s.msg_buf == nullptr || s.msg_len < M3_MSG_HDR_LEN) return false;
    return decode(s.msg_len - M3_MSG_HDR_LEN, s.msg_buf + M3_MSG_HDR_LEN, inf) == 0;
}

// The local AS each RC names, skipping the RCs that no longer name one.
template <typename F> void ForASOfRCs(m3_conn_t *conn, uint16_t count, const uint32_t *rcs, F f) {
    for (uint16_t i = 0; i < m3uaCapped(count, M3_MAX_RC_LIST); i++) {
        const int32_t a = m3uaGetASFromRC(conn, rcs[i]);
        if (a >= 0 && a < M3_MAX_AS) f((uint32_t)a);
    }
}

void SetASInactive(m3_conn_t *conn, uint32_t a) {
    conn->as_state[a] = M3_ASP_INACTIVE;
    m3uaNtfyASPState(conn, a, M3_ASP_INACTIVE);
}

uint8_t PendingState(uint16_t type) {
    return type == kKeptASPAC ? M3_ASP_AC_PENDING : M3_ASP_IA_PENDING;
}

// Kept types 1 and 2 are an ASPAC and an ASPIA only while the ASP is up: in the other states
// they are its ASPUP and ASPDN.
bool KeepsTraffic(const m3_conn_t *conn) {
    return conn->aspm_state == M3_ASPM_INACTIVE || conn->aspm_state == M3_ASPM_ACTIVE;
}

// A kept request re-encoded with the RCs left in it; its timer and count go on.
template <typename Inf>
void Rewrite(m3_conn_t *conn, uint8_t idx, Inf *kept,
             int (*encode)(const Inf *, uint32_t *, uint8_t *)) {
    m3_sess_t &s = conn->aspm_sess[idx];
    kept->info_len = 0; // a kept request carries no INFO String
    uint32_t len = 0;
    encode(kept, &len, s.msg_buf);
    const m3_sess_msg_t msg = {s.msg_type, len, s.msg_buf};
    m3uaSetASPMMsgInf(conn, idx, &msg);
}

// Takes every copy of rc out of one kept request; true when it names no RC any more.
template <typename Inf>
bool Unname(m3_conn_t *conn, uint8_t idx, uint32_t rc,
            int (*decode)(uint32_t, const uint8_t *, Inf *),
            int (*encode)(const Inf *, uint32_t *, uint8_t *)) {
    Inf kept;
    if (!Kept(conn->aspm_sess[idx], decode, &kept)) return false;
    const uint16_t before = m3uaCapped(kept.rc_count, M3_MAX_RC_LIST);
    uint16_t left = 0;
    for (uint16_t i = 0; i < before; i++)
        if (kept.rc_list[i] != rc) kept.rc_list[left++] = kept.rc_list[i];
    if (left == before) return false;
    if (left == 0) return true;
    kept.rc_count = left;
    Rewrite(conn, idx, &kept, encode);
    return false;
}

// AS a no longer waits for the kept requests of a type: another way put it where they would
// (the peer's own ASPAC or ASPIA mirrored), or a newer request of the other type took it over.
// Its RC leaves each of them, as an ACK naming it would take it, so that none is sent again
// for a nor, given up, moves a back. Without RCs a kept request names no AS: it ends once no
// AS waits in its pending state. Called only while the ASP is up (KeepsTraffic).
void EndWaits(m3_conn_t *conn, uint16_t type, uint32_t a) {
    uint8_t n = 0;
    uint8_t list[M3_MAX_ASPM_SESS] = {};
    m3uaGetSessFromMsgType(conn, type, &n, list);
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) {
        for (uint32_t b = 0; b < M3_MAX_AS; b++)
            if (conn->as_state[b] == PendingState(type)) return;
        for (uint8_t i = 0; i < n; i++) CloseSess(conn, list[i]);
        return;
    }
    const uint32_t rc = m3uaGetRCFromAS(conn, (uint16_t)a);
    if (rc == kNoRC) return;
    for (uint8_t i = 0; i < n; i++) {
        const bool none_left =
            type == kKeptASPAC
                ? Unname(conn, list[i], rc, m3uaDecodeASPAC, m3uaEncodeASPAC)
                : Unname(conn, list[i], rc, m3uaDecodeASPIA, m3uaEncodeASPIA);
        if (none_left) CloseSess(conn, list[i]);
    }
}

// The listed ASs named by an RC of -1 would put it on the wire: the request is refused whole.
bool RCsKnown(m3_conn_t *conn, const m3_asp_state_modify_t *req) {
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) return true;
    for (uint16_t i = 0; i < m3uaCapped(req->as_count, M3_MAX_AS); i++) {
        if (m3uaGetRCFromAS(conn, (uint16_t)req->as_ids[i]) == kNoRC) {
            M3_FAIL(M3_E_INVALID_RC, "No Routing Context for AS:%u", req->as_ids[i]);
            return false;
        }
    }
    return true;
}

// A free session for a request, none of those already taken for the same request.
bool FreeSess(const m3_conn_t *conn, const m3_kept_req_t *taken, uint32_t n, uint8_t *idx) {
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS; i++) {
        bool unused = !conn->aspm_sess[i].in_use;
        for (uint32_t t = 0; t < n && unused; t++) unused = taken[t].idx != i;
        if (unused) {
            *idx = i;
            return true;
        }
    }
    return false;
}

enum class Shortage { kNone, kMemory, kTimer };

// What each request to keep needs before anything changes: a free session, its buffer and its
// timer's block, and its running timer. Reserves in order until one cannot have them; a request
// without a free session fails as a pool failure.
Shortage Reserve(m3_conn_t *conn, uint32_t size, m3_kept_req_t *k, uint32_t n,
                 uint32_t *reserved) {
    for (*reserved = 0; *reserved < n; (*reserved)++) {
        m3_kept_req_t &r = k[*reserved];
        if (!FreeSess(conn, k, *reserved, &r.idx) || !m3uaAllocKept(size, &r))
            return Shortage::kMemory;
        if (!m3uaArmKept(conn, &r)) return Shortage::kTimer;
    }
    return Shortage::kNone;
}

// Sends the request and keeps it in its reserved session for retransmission.
template <typename Inf>
void SendAndKeep(m3_conn_t *conn, const m3_kept_req_t &k, uint16_t type, const Inf &inf,
                 int (*encode)(const Inf *, uint32_t *, uint8_t *)) {
    uint32_t len = 0;
    encode(&inf, &len, k.buf);
    m3uaSendMsg(conn, 0, len, k.buf);
    m3uaKeepRequest(conn, k, type, len);
}

// ---- mirroring between the two machines of an ASP-ASP connection ----

// The remote AS that shares local AS a's RC on this connection, -1 for none. A membership
// whose registration is pending takes no part: our ACK would activate the peer where it is not
// served yet.
int32_t PairedRAS(m3_conn_t *conn, uint32_t a) {
    if (!m3uaIsASP(conn->remote_sp)) return -1;
    return m3uaGetServedRASFromRC(conn, m3uaGetRCFromAS(conn, (uint16_t)a));
}

// The local AS that shares remote AS r's RC on this connection, -1 for none.
int32_t PairedAS(m3_conn_t *conn, uint32_t r) {
    if (!m3uaIsASP(conn->local_sp)) return -1;
    return m3uaGetASFromRC(conn, m3uaGetRCFromRAS(conn, r));
}

void CountUp(uint8_t *n) {
    if (*n < 0xFF) (*n)++;
}
void CountDown(uint8_t *n) {
    if (*n > 0) (*n)--;
}

int m3ua_RASP_ERECVACACK(m3_conn_t *conn, uint32_t a) {
    const int32_t r = PairedRAS(conn, a);
    if (r < 0 || conn->ras_state[r] != M3_ASP_INACTIVE) return 0;
    conn->ras_state[r] = M3_ASP_ACTIVE;
    m3_ras_view_t *v = View(conn, (uint32_t)r);
    CountUp(&v->active_asps);
    CountDown(&v->inactive_asps);
    m3uaNtfyRASPState(conn, (uint32_t)r, M3_ASP_ACTIVE);
    if (conn->raspm_state == M3_RASPM_INACTIVE) conn->raspm_state = M3_RASPM_ACTIVE;
    m3uaRAS(conn, (uint32_t)r, M3_RAS_EASPACTIVE, nullptr);
    return 0;
}

// The peer is inactive as a whole once it is active in none of its remote ASs.
int m3ua_RASP_ERECVIAACK(m3_conn_t *conn, uint32_t a) {
    const int32_t r = PairedRAS(conn, a);
    if (r < 0 || conn->ras_state[r] != M3_ASP_ACTIVE) return 0;
    conn->ras_state[r] = M3_ASP_INACTIVE;
    m3_ras_view_t *v = View(conn, (uint32_t)r);
    CountDown(&v->active_asps);
    CountUp(&v->inactive_asps);
    m3uaNtfyRASPState(conn, (uint32_t)r, M3_ASP_INACTIVE);
    if (conn->raspm_state == M3_RASPM_ACTIVE && !AnyMemberActive(conn)) {
        conn->raspm_state = M3_RASPM_INACTIVE;
        m3uaNtfyRASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    }
    m3uaRAS(conn, (uint32_t)r, M3_RAS_EASPINACTIVE, nullptr);
    return 0;
}

// Only into an ASP that is up: one that is down (its ASPIA given up, say, while the peer
// stayed up) or sending ASPUP or ASPDN comes up by its ASPUP first. Our own ASPAC for the AS
// then waits for nothing: the peer's ACK of it would change nothing.
int m3ua_ASP_ERECVAC(m3_conn_t *conn, uint32_t r) {
    const int32_t a = PairedAS(conn, r);
    if (a < 0 || !KeepsTraffic(conn)) return 0;
    if (conn->as_state[a] != M3_ASP_ACTIVE) {
        conn->as_state[a] = M3_ASP_ACTIVE;
        m3uaNtfyASPState(conn, (uint32_t)a, M3_ASP_ACTIVE);
        conn->aspm_state = M3_ASPM_ACTIVE;
    }
    EndWaits(conn, kKeptASPAC, (uint32_t)a);
    return 0;
}

// Likewise only into an ASP that is up: one that is not is inactive in no AS.
int m3ua_ASP_ERECVIA(m3_conn_t *conn, uint32_t r) {
    const int32_t a = PairedAS(conn, r);
    if (a < 0 || !KeepsTraffic(conn)) return 0;
    if (conn->as_state[a] != M3_ASP_INACTIVE) SetASInactive(conn, (uint32_t)a);
    EndWaits(conn, kKeptASPIA, (uint32_t)a);
    if (conn->aspm_state == M3_ASPM_ACTIVE && !AnyServedActive(conn)) {
        conn->aspm_state = M3_ASPM_INACTIVE;
        m3uaNtfyASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    }
    return 0;
}

// ---- local ASP: acknowledgements ----

// The RCs of an ACK that name no local AS of this connection, or one of another traffic mode,
// are removed; no ERR answers an acknowledgement.
template <typename Ack> int AssertAck(m3_conn_t *conn, Ack *ack, uint32_t mode) {
    ack->rc_count = m3uaCapped(ack->rc_count, M3_MAX_RC_LIST);
    const uint16_t given = ack->rc_count;
    const m3_asp_t *asp = m3uaLocalASP(conn);
    for (uint16_t i = 0; i < ack->rc_count;) {
        const uint32_t rc = ack->rc_list[i];
        const int32_t a = m3uaGetASFromRC(conn, rc);
        if (a < 0 || a >= M3_MAX_AS) {
            M3_TRACE(M3_TRACE_ERROR, "Invalid Routing Context:%u", rc);
        } else if (mode != kAbsent && mode != m3_as_table[a].rk.traffic_mode) {
            M3_TRACE(M3_TRACE_ERROR, "Invalid Routing Context:%u, traffic mode:%u combination", rc,
                     mode);
        } else if (asp == nullptr || asp->served[a] != 1) {
            M3_TRACE(M3_TRACE_ERROR, "Invalid Routing Context:%u", rc);
        } else {
            i++;
            continue;
        }
        RemoveAt(&ack->rc_count, ack->rc_list, i);
    }
    if (given > 0 && ack->rc_count == 0) {
        M3_SET_ERR(M3_ERR_INVALID_RC);
        return -1;
    }
    // Only a peer ASP can serve several remote ASs towards this ASP.
    if (given == 0 && m3uaIsASP(conn->remote_sp) && !OneRemoteAS(ServedCount(conn))) return -1;
    return 0;
}

// Applies an ACK's RCs to one kept request: those it answers move to the common list, and the
// request keeps the rest. True when nothing of it is left.
template <typename Inf>
bool Answer(m3_conn_t *conn, uint8_t idx, Inf *ack, RCList *common,
            int (*decode)(uint32_t, const uint8_t *, Inf *),
            int (*encode)(const Inf *, uint32_t *, uint8_t *)) {
    m3_sess_t &s = conn->aspm_sess[idx];
    Inf kept;
    if (!Kept(s, decode, &kept)) return true;
    const uint16_t before = kept.rc_count;
    m3uaCreateCommonRCList(&ack->rc_count, ack->rc_list, &kept.rc_count, kept.rc_list,
                           &common->count, common->rc);
    if (kept.rc_count == 0) return true;
    if (kept.rc_count != before) Rewrite(conn, idx, &kept, encode);
    return false;
}

void Activate(m3_conn_t *conn, uint32_t a, bool *any) {
    conn->as_state[a] = M3_ASP_ACTIVE;
    m3uaNtfyASPState(conn, a, M3_ASP_ACTIVE);
    m3ua_RASP_ERECVACACK(conn, a);
    *any = true;
}

int ApplyAspacAck(m3_conn_t *conn, void *info, bool inactive) {
    auto *ack = static_cast<m3_aspac_inf_t *>(info);
    if (ack == nullptr) return -1;
    M3_TRACE(M3_TRACE_STATE, "Asserting ASPAC-ACK");
    if (ack->traffic_mode != kAbsent && !ValidMode(ack->traffic_mode)) {
        M3_TRACE(M3_TRACE_ERROR, "Invalid Traffic mode:%u", ack->traffic_mode);
        M3_SET_ERR(M3_ERR_UNSUPPORTED_TRAFFIC_MODE);
        return -1;
    }
    if (AssertAck(conn, ack, ack->traffic_mode) != 0) return -1;

    uint8_t n = 0;
    uint8_t list[M3_MAX_ASPM_SESS] = {};
    m3uaGetSessFromMsgType(conn, kKeptASPAC, &n, list);
    M3_TRACE(M3_TRACE_STATE, "No. of Sessions for ASPAC:%d", (int)n);
    bool any = false;
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) {
        for (uint32_t a = 0; a < M3_MAX_AS; a++) {
            if (conn->as_state[a] != M3_ASP_AC_PENDING) continue;
            M3_TRACE(M3_TRACE_STATE, "Making ASP:%d Active in AS:%d", (int)conn->local_sp, (int)a);
            Activate(conn, a, &any);
        }
        for (uint8_t i = 0; i < n; i++) CloseSess(conn, list[i]);
    } else if (ack->rc_count == 0) {
        // Without RCs the ACK answers every request of its traffic mode (or all, when absent).
        for (uint8_t i = 0; i < n; i++) {
            m3_aspac_inf_t kept;
            if (!Kept(conn->aspm_sess[list[i]], m3uaDecodeASPAC, &kept)) continue;
            if (ack->traffic_mode != kAbsent && kept.traffic_mode != ack->traffic_mode) continue;
            ForASOfRCs(conn, kept.rc_count, kept.rc_list,
                       [&](uint32_t a) { Activate(conn, a, &any); });
            CloseSess(conn, list[i]);
        }
    } else {
        RCList common;
        for (uint8_t i = 0; i < n; i++)
            if (Answer(conn, list[i], ack, &common, m3uaDecodeASPAC, m3uaEncodeASPAC))
                CloseSess(conn, list[i]);
        ForASOfRCs(conn, common.count, common.rc,
                   [&](uint32_t a) { Activate(conn, a, &any); });
    }
    if (inactive && any) conn->aspm_state = M3_ASPM_ACTIVE;
    return 0;
}

// In ASP-INACTIVE an ASPIA still pending (sent before an ASPUP or an Alternate ASP Active
// took the ASP there) is closed by its ACK; the ASP as a whole stays where it is.
int ApplyAspiaAck(m3_conn_t *conn, void *info, bool inactive) {
    auto *ack = static_cast<m3_aspia_inf_t *>(info);
    if (ack == nullptr) return -1;
    M3_TRACE(M3_TRACE_STATE, "Asserting ASPIA-ACK");
    if (AssertAck(conn, ack, kAbsent) != 0) return -1;

    uint8_t n = 0;
    uint8_t list[M3_MAX_ASPM_SESS] = {};
    m3uaGetSessFromMsgType(conn, kKeptASPIA, &n, list);
    M3_TRACE(M3_TRACE_STATE, "No. of Sessions for ASPIA:%d", (int)n);
    auto deactivate = [&](uint32_t a) {
        if (inactive && conn->as_state[a] == M3_ASP_INACTIVE) return;
        SetASInactive(conn, a);
        m3ua_RASP_ERECVIAACK(conn, a);
    };
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) {
        for (uint32_t a = 0; a < M3_MAX_AS; a++) {
            if (conn->as_state[a] != M3_ASP_IA_PENDING) continue;
            M3_TRACE(M3_TRACE_STATE, "Making ASP:%d InActive in AS:%d", (int)conn->local_sp,
                     (int)a);
            deactivate(a);
        }
        for (uint8_t i = 0; i < n; i++) CloseSess(conn, list[i]);
    } else if (ack->rc_count == 0) {
        for (uint8_t i = 0; i < n; i++) {
            m3_aspia_inf_t kept;
            if (Kept(conn->aspm_sess[list[i]], m3uaDecodeASPIA, &kept))
                ForASOfRCs(conn, kept.rc_count, kept.rc_list, deactivate);
            CloseSess(conn, list[i]);
        }
    } else {
        RCList common;
        for (uint8_t i = 0; i < n; i++)
            if (Answer(conn, list[i], ack, &common, m3uaDecodeASPIA, m3uaEncodeASPIA))
                CloseSess(conn, list[i]);
        ForASOfRCs(conn, common.count, common.rc, deactivate);
    }
    if (!inactive && !AnyServedActive(conn)) {
        conn->aspm_state = M3_ASPM_INACTIVE;
        m3uaNtfyASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    }
    return 0;
}

// ---- local ASP: retransmission ----

// A kept ASPAC or ASPIA given up: those of its ASs still waiting for it go back to INACTIVE.
// The others have moved on another way, an ACK or the peer's own request, and stay.
void GiveUp(m3_conn_t *conn, const m3_sess_t &s, bool inactive) {
    const bool no_rc = (conn->options & M3_CONN_OPT_NO_RC) != 0;
    if (s.msg_type == kKeptASPIA && inactive) {
        // The ASP is down, in all its ASs, as after an ASPDN: what else it asked for ends, its
        // ASPAC and ASPIA without a result and its registrations with their timeout results, or
        // an AS would stay pending with nothing left to answer it. No ASPDN goes to the peer.
        for (uint8_t i = 0; i < M3_MAX_ASPM_SESS; i++)
            if (&conn->aspm_sess[i] != &s && conn->aspm_sess[i].in_use) CloseSess(conn, i);
        m3uaLocalASPDown(conn);
        return;
    }
    const bool aspac = s.msg_type == kKeptASPAC;
    const uint8_t pending = PendingState(s.msg_type);
    if (no_rc) {
        for (uint32_t a = 0; a < M3_MAX_AS; a++) {
            if (conn->as_state[a] != pending) continue;
            if (aspac)
                M3_TRACE(M3_TRACE_STATE, "ASP:%d AS:%d - ASPAC timer expiry", (int)conn->local_sp,
                         (int)a);
            else
                M3_TRACE(M3_TRACE_STATE, "ASP:%d AS:%d - ASPIA timer expiry", (int)conn->local_sp,
                         (int)a);
            SetASInactive(conn, a);
        }
        return;
    }
    auto inactive_as = [&](uint32_t a) {
        if (conn->as_state[a] == pending) SetASInactive(conn, a);
    };
    if (aspac) {
        m3_aspac_inf_t kept;
        if (Kept(s, m3uaDecodeASPAC, &kept))
            ForASOfRCs(conn, kept.rc_count, kept.rc_list, inactive_as);
        return;
    }
    m3_aspia_inf_t kept;
    if (Kept(s, m3uaDecodeASPIA, &kept)) ForASOfRCs(conn, kept.rc_count, kept.rc_list, inactive_as);
    if (!AnyServedActive(conn)) {
        conn->aspm_state = M3_ASPM_INACTIVE;
        m3uaNtfyASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    }
}

// Re-sends with the next interval, or gives up once the retries are used up (in both states,
// so that a lowered maximum ends the request) or no timer can be had. Takes the block unless
// the event is not this connection's.
int Expiry(m3_conn_t *conn, void *info, bool inactive) {
    if (!m3uaValidASPMExpiry(conn, info)) return -1;
    m3_timer_user_inf_t *ui = static_cast<m3_timer_evt_t *>(info)->user_inf;
    const uint8_t idx = ui->sess_idx;
    m3_sess_t &s = conn->aspm_sess[idx];
    if (!s.in_use) {
        m3uaMemFree(ui);
        return 0;
    }
    if (m3uaResendKept(conn, ui)) return 0;
    GiveUp(conn, s, inactive);
    m3uaMemFree(ui);
    m3uaDeleteConnSess(conn, idx);
    return 0;
}

// ---- remote ASP side ----

int AssertASPAC(m3_conn_t *conn, m3_aspac_inf_t *ac) {
    M3_TRACE(M3_TRACE_STATE, "Asserting ASPAC");
    ac->rc_count = m3uaCapped(ac->rc_count, M3_MAX_RC_LIST);
    const uint32_t j = m3uaConnRASP(conn);
    if (j < M3_MAX_R_ASP && m3_r_asp_table[j].locked == 1) {
        M3_TRACE(M3_TRACE_ERROR, "Remote ASP is locked");
        RCList all;
        for (uint16_t i = 0; i < ac->rc_count; i++) all.Add(ac->rc_list[i]);
        SendErr(conn, M3_ERR_REFUSED_MGMT_BLOCKING, &all, ac->rx_msg, ac->rx_len);
        return -1;
    }
    if (ac->traffic_mode != kAbsent && !ValidMode(ac->traffic_mode)) {
        M3_TRACE(M3_TRACE_ERROR, "Invalid Traffic Mode in ASPAC");
        SendErr(conn, M3_ERR_UNSUPPORTED_TRAFFIC_MODE, nullptr, ac->rx_msg, ac->rx_len);
        M3_SET_ERR(M3_ERR_UNSUPPORTED_TRAFFIC_MODE);
        return -1;
    }
    const uint16_t given = ac->rc_count;
    RCList rejected;
    bool mismatch = false;
    for (uint16_t i = 0; i < ac->rc_count;) {
        const uint32_t rc = ac->rc_list[i];
        const int32_t r = m3uaGetServedRASFromRC(conn, rc);
        if (r < 0) {
            M3_TRACE(M3_TRACE_ERROR, "Invalid Routing Context:%u in ASPAC", rc);
        } else if (ac->traffic_mode != kAbsent &&
                   ac->traffic_mode != m3_r_as_table[r].rk.traffic_mode) {
            M3_TRACE(M3_TRACE_ERROR,
                     "Invalid Routing Context:%u,traffic mode:%u combination in ASPAC", rc,
                     ac->traffic_mode);
            mismatch = true;
        } else {
            i++;
            continue;
        }
        rejected.Add(rc);
        RemoveAt(&ac->rc_count, ac->rc_list, i);
    }
    if (rejected.count > 0) SendErr(conn, M3_ERR_INVALID_RC, &rejected, ac->rx_msg, ac->rx_len);
    if (mismatch) SendErr(conn, M3_ERR_UNSUPPORTED_TRAFFIC_MODE, nullptr, ac->rx_msg, ac->rx_len);
    if (given > 0 && ac->rc_count == 0) {
        M3_SET_ERR(M3_ERR_INVALID_RC);
        return -1;
    }
    if (given == 0 && !OneRemoteAS(ServedCount(conn))) return -1;
    return 0;
}

int AssertASPIA(m3_conn_t *conn, m3_aspia_inf_t *ia) {
    M3_TRACE(M3_TRACE_STATE, "Asserting ASPIA");
    ia->rc_count = m3uaCapped(ia->rc_count, M3_MAX_RC_LIST);
    const uint16_t given = ia->rc_count;
    RCList rejected;
    for (uint16_t i = 0; i < ia->rc_count;) {
        const uint32_t rc = ia->rc_list[i];
        const int32_t r = m3uaGetServedRASFromRC(conn, rc);
        if (r >= 0) {
            i++;
            continue;
        }
        M3_TRACE(M3_TRACE_ERROR, "Invalid Routing Context:%u in ASPIA", rc);
        rejected.Add(rc);
        RemoveAt(&ia->rc_count, ia->rc_list, i);
    }
    if (rejected.count > 0) SendErr(conn, M3_ERR_INVALID_RC, &rejected, ia->rx_msg, ia->rx_len);
    if (given > 0 && ia->rc_count == 0) {
        M3_SET_ERR(M3_ERR_INVALID_RC);
        return -1;
    }
    if (given == 0 && !OneRemoteAS(ServedCount(conn))) return -1;
    return 0;
}

// The remote ASs an accepted ASPAC activates: those its RCs name, or without RCs the peer's
// one remote AS of the ASPAC's traffic mode; in RASP-ACTIVE not those already active, so a
// repeated ASPAC (its ACK lost) is only acknowledged.
struct RASList {
    uint32_t count = 0;
    uint32_t fits = 0; // without RCs: the peer's remote ASs of the mode, active ones included
    uint32_t r[M3_MAX_R_AS] = {};
    void Add(uint32_t v) {
        for (uint32_t i = 0; i < count; i++)
            if (r[i] == v) return;
        if (count < M3_MAX_R_AS) r[count++] = v;
    }
};

RASList ToActivate(m3_conn_t *conn, const m3_aspac_inf_t &ac, bool active) {
    RASList out;
    if (ac.rc_count > 0) {
        for (uint16_t i = 0; i < ac.rc_count; i++) {
            const int32_t r = m3uaGetServedRASFromRC(conn, ac.rc_list[i]);
            if (r < 0 || (active && conn->ras_state[r] == M3_ASP_ACTIVE)) continue;
            out.Add((uint32_t)r);
        }
        return out;
    }
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        if (!m3uaRASPServes(conn, r)) continue;
        if (ac.traffic_mode != kAbsent && ac.traffic_mode != m3_r_as_table[r].rk.traffic_mode)
            continue;
        out.fits++;
        if (!(active && conn->ras_state[r] == M3_ASP_ACTIVE)) out.Add(r);
    }
    return out;
}

int SendAspacAck(m3_conn_t *conn, const m3_aspac_inf_t &ac) {
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(kAspacBufSize));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    m3_aspac_inf_t ack = ac;
    ack.info_len = 0;
    uint32_t len = 0;
    m3uaEncodeASPACACK(&ack, &len, buf);
    m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    return 0;
}

int SendAspiaAck(m3_conn_t *conn, const m3_aspia_inf_t &ia) {
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(kAspiaBufSize));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    m3_aspia_inf_t ack = ia;
    ack.info_len = 0;
    uint32_t len = 0;
    m3uaEncodeASPIAACK(&ack, &len, buf);
    m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    return 0;
}

int RecvAspac(m3_conn_t *conn, void *info, bool active) {
    auto *ac = static_cast<m3_aspac_inf_t *>(info);
    if (ac == nullptr || AssertASPAC(conn, ac) != 0) return -1;
    const RASList act = ToActivate(conn, *ac, active);
    // An RC-less ASPAC for no remote AS of the peer would be acknowledged and change nothing.
    if (ac->rc_count == 0 && act.fits == 0) {
        const uint32_t code =
            ServedCount(conn) > 0 ? M3_ERR_UNSUPPORTED_TRAFFIC_MODE : M3_ERR_NO_CONFIGURED_AS;
        SendErr(conn, code, nullptr, ac->rx_msg, ac->rx_len);
        M3_SET_ERR(code);
        return -1;
    }
    if (SendAspacAck(conn, *ac) != 0) return -1;
    for (uint32_t i = 0; i < act.count; i++) {
        const uint32_t r = act.r[i];
        conn->ras_state[r] = M3_ASP_ACTIVE;
        m3uaNtfyRASPState(conn, r, M3_ASP_ACTIVE);
        m3uaRAS(conn, r, M3_RAS_EASPACTIVE, nullptr);
        m3ua_ASP_ERECVAC(conn, r);
    }
    if (!active && act.count > 0) conn->raspm_state = M3_RASPM_ACTIVE;
    return 0;
}

void DeactivateRAS(m3_conn_t *conn, uint32_t r) {
    conn->ras_state[r] = M3_ASP_INACTIVE;
    m3uaNtfyRASPState(conn, r, M3_ASP_INACTIVE);
    m3uaRAS(conn, r, M3_RAS_EASPINACTIVE, nullptr);
    m3ua_ASP_ERECVIA(conn, r);
}

} // namespace

extern "C" {

int m3uaCreateCommonRCList(uint16_t *ack_count, uint32_t *ack_list, uint16_t *kept_count,
                           uint32_t *kept_list, uint16_t *common_count, uint32_t *common_list) {
    uint16_t i = 0;
    while (i < *ack_count) {
        uint16_t j = 0;
        while (j < *kept_count && kept_list[j] != ack_list[i]) j++;
        if (j == *kept_count) {
            i++;
            continue;
        }
        if (*common_count < M3_MAX_RC_LIST) common_list[(*common_count)++] = ack_list[i];
        ack_list[i] = ack_list[--(*ack_count)];
        kept_list[j] = kept_list[--(*kept_count)];
        i = 0;
    }
    return 0;
}

// ---- local ASP traffic maintenance ----

// One ASPAC to send and the ASs it asks for.
struct Aspac {
    m3_aspac_inf_t inf{};
    uint16_t as_count = 0;
    uint32_t as_ids[M3_MAX_AS] = {};
};

// ASPs of the three traffic modes are asked for in one ASPAC per mode, override first. Without
// a timer for every ASPAC none is sent, so that the request can be made again as it was; an
// ASPAC without a session or buffer fails the request, those before it sent.
int m3ua_ASPINACTIVE_ESENDAC(m3_conn_t *conn, void *info) {
    const auto *req = static_cast<const m3_asp_state_modify_t *>(info);
    if (req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (!RCsKnown(conn, req)) return -1;
    const uint16_t count = m3uaCapped(req->as_count, M3_MAX_AS);
    const bool no_mode = (conn->options & M3_CONN_OPT_NO_TRAFFIC_MODE) != 0;
    Aspac groups[3];
    for (uint16_t i = 0; i < count; i++) {
        const uint32_t a = req->as_ids[i];
        const uint32_t mode = a < M3_MAX_AS ? m3_as_table[a].rk.traffic_mode : 0;
        if (!ValidMode(mode)) continue;
        Aspac &g = groups[mode - 1];
        g.as_ids[g.as_count++] = a;
        g.inf.rc_list[g.inf.rc_count++] = m3uaGetRCFromAS(conn, (uint16_t)a);
    }
    Aspac aspacs[3];
    uint32_t n = 0;
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) {
        // One for the whole list, with the mode only when every AS has it.
        Aspac &all = aspacs[n++];
        all.inf.traffic_mode = kAbsent;
        const int used =
            (groups[0].as_count > 0) + (groups[1].as_count > 0) + (groups[2].as_count > 0);
        for (uint32_t g = 0; g < 3 && used == 1 && !no_mode; g++)
            if (groups[g].as_count > 0) all.inf.traffic_mode = g + 1;
        for (uint16_t i = 0; i < count; i++)
            if (req->as_ids[i] < M3_MAX_AS) all.as_ids[all.as_count++] = req->as_ids[i];
    } else {
        for (uint32_t g = 0; g < 3; g++) {
            if (groups[g].as_count == 0) continue;
            aspacs[n] = groups[g];
            aspacs[n++].inf.traffic_mode = no_mode ? kAbsent : g + 1;
        }
    }
    m3_kept_req_t k[3];
    uint32_t reserved = 0;
    const Shortage shortage = Reserve(conn, kAspacBufSize, k, n, &reserved);
    if (shortage == Shortage::kTimer) {
        for (uint32_t i = 0; i < reserved; i++) m3uaDropKept(&k[i]);
        return -1;
    }
    for (uint32_t i = 0; i < reserved; i++) {
        for (uint16_t j = 0; j < aspacs[i].as_count; j++)
            conn->as_state[aspacs[i].as_ids[j]] = M3_ASP_AC_PENDING;
        SendAndKeep(conn, k[i], kKeptASPAC, aspacs[i].inf, m3uaEncodeASPAC);
    }
    // An ASPIA still kept for these ASs would, sent again, undo this ASPAC at the peer.
    for (uint32_t i = 0; i < reserved; i++)
        for (uint16_t j = 0; j < aspacs[i].as_count; j++)
            EndWaits(conn, kKeptASPIA, aspacs[i].as_ids[j]);
    if (shortage == Shortage::kMemory) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    return 0;
}

int m3ua_ASPACTIVE_ESENDAC(m3_conn_t *conn, void *info) {
    return m3ua_ASPINACTIVE_ESENDAC(conn, info);
}

int m3ua_ASPACTIVE_ESENDIA(m3_conn_t *conn, void *info) {
    const auto *req = static_cast<const m3_asp_state_modify_t *>(info);
    if (req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (!RCsKnown(conn, req)) return -1;
    m3_kept_req_t k;
    uint32_t reserved = 0;
    switch (Reserve(conn, kAspiaBufSize, &k, 1, &reserved)) {
    case Shortage::kMemory:
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    case Shortage::kTimer:
        return -1;
    case Shortage::kNone:
        break;
    }
    m3_aspia_inf_t ia{};
    for (uint16_t i = 0; i < m3uaCapped(req->as_count, M3_MAX_AS); i++) {
        const uint32_t a = req->as_ids[i];
        if (a >= M3_MAX_AS) continue;
        conn->as_state[a] = M3_ASP_IA_PENDING;
        ia.rc_list[ia.rc_count++] = m3uaGetRCFromAS(conn, (uint16_t)a);
    }
    if ((conn->options & M3_CONN_OPT_NO_RC) != 0) ia.rc_count = 0;
    SendAndKeep(conn, k, kKeptASPIA, ia, m3uaEncodeASPIA);
    // Likewise an ASPAC still kept for them.
    for (uint16_t i = 0; i < m3uaCapped(req->as_count, M3_MAX_AS); i++)
        if (req->as_ids[i] < M3_MAX_AS) EndWaits(conn, kKeptASPAC, req->as_ids[i]);
    return 0;
}

int m3ua_ASPINACTIVE_ERECVACACK(m3_conn_t *conn, void *info) {
    return ApplyAspacAck(conn, info, true);
}

int m3ua_ASPACTIVE_ERECVACACK(m3_conn_t *conn, void *info) {
    return ApplyAspacAck(conn, info, false);
}

int m3ua_ASPINACTIVE_ERECVIAACK(m3_conn_t *conn, void *info) {
    return ApplyAspiaAck(conn, info, true);
}

int m3ua_ASPACTIVE_ERECVIAACK(m3_conn_t *conn, void *info) {
    return ApplyAspiaAck(conn, info, false);
}

int m3ua_ASPINACTIVE_ETIMEREXP(m3_conn_t *conn, void *info) {
    return Expiry(conn, info, true);
}

int m3ua_ASPACTIVE_ETIMEREXP(m3_conn_t *conn, void *info) {
    return Expiry(conn, info, false);
}

// ---- remote ASP traffic maintenance ----

int m3ua_RASPINACTIVE_ERECVAC(m3_conn_t *conn, void *info) {
    return RecvAspac(conn, info, false);
}

int m3ua_RASPACTIVE_ERECVAC(m3_conn_t *conn, void *info) {
    return RecvAspac(conn, info, true);
}

int m3ua_RASPINACTIVE_ERECVIA(m3_conn_t *conn, void *info) {
    auto *ia = static_cast<m3_aspia_inf_t *>(info);
    if (ia == nullptr || AssertASPIA(conn, ia) != 0) return -1;
    return SendAspiaAck(conn, *ia);
}

int m3ua_RASPACTIVE_ERECVIA(m3_conn_t *conn, void *info) {
    auto *ia = static_cast<m3_aspia_inf_t *>(info);
    if (ia == nullptr || AssertASPIA(conn, ia) != 0) return -1;
    if (SendAspiaAck(conn, *ia) != 0) return -1;
    if (ia->rc_count > 0) {
        for (uint16_t i = 0; i < ia->rc_count; i++) {
            const int32_t r = m3uaGetServedRASFromRC(conn, ia->rc_list[i]);
            // One already inactive there (its ACK lost, say) is acknowledged and nothing more.
            if (r >= 0 && conn->ras_state[r] == M3_ASP_ACTIVE) DeactivateRAS(conn, (uint32_t)r);
        }
    } else {
        for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
            if (IsMember(conn, r) && conn->ras_state[r] == M3_ASP_ACTIVE) DeactivateRAS(conn, r);
    }
    if (!AnyMemberActive(conn)) {
        conn->raspm_state = M3_RASPM_INACTIVE;
        m3uaNtfyRASPState(conn, M3_AS_ID_ALL, M3_ASP_INACTIVE);
    }
    return 0;
}

} // extern "C"
