// Routing key management: reception of the RKM class, the registering side of a local ASP
// (REG REQ and DEREG REQ kept under the RKM timer, their responses), the registrar answering
// remote ASPs, and the routing key comparisons the registrar matches keys with.
#define M3_MODULE "../src/m3ua_rkm"
#include <cstring>

#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

constexpr uint16_t kKeptREGREQ = M3_MSG_REG_REQ;
constexpr uint16_t kKeptDEREGREQ = M3_MSG_DEREG_REQ;
constexpr int32_t kNoRC = -1;
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr uint32_t kRegRspSize = 456;
constexpr uint32_t kMaxRegStatus = M3_REG_STATUS_INVALID_TRAFFIC_MODE;
constexpr uint32_t kMaxDeregStatus = M3_DEREG_STATUS_ASP_ACTIVE;
constexpr uint32_t kLrkGenerations = 1u << 28; // identifiers below 2^31, never all ones

// ---- Local-RK-Identifiers of the registering side ----

// Each REG REQ gives each key the next identifier of its local AS (n, n + 8, n + 16, ... for AS
// n) and the connection keeps the latest per AS, so that an answer to an ended or older request
// names no request still pending, even once the AS asks again.
uint32_t gLrkGeneration[M3_MAX_AS];
uint32_t gLrkSent[M3_MAX_CONN][M3_MAX_AS];

void NextLrkId(const m3_conn_t *conn, uint32_t as) {
    gLrkSent[conn->id][as] = gLrkGeneration[as] * M3_MAX_AS + as;
    gLrkGeneration[as] = (gLrkGeneration[as] + 1) % kLrkGenerations;
}

// A registration refused before it is sent uses up no identifier: each AS gets back the one
// its latest request had (`before`) and its next one again.
void TakeBackLrkIds(const m3_conn_t *conn, const m3_lrk_req_t *req, const uint32_t *before) {
    for (uint16_t i = 0; i < req->as_count; i++) {
        const uint32_t as = req->as_ids[i];
        gLrkSent[conn->id][as] = before[i];
        gLrkGeneration[as] = (gLrkGeneration[as] + kLrkGenerations - 1) % kLrkGenerations;
    }
}

// The local AS whose latest REG REQ on the connection gave a key this identifier; -1 for none.
int32_t LrkAS(const m3_conn_t *conn, uint32_t lrk_id) {
    const uint32_t as = lrk_id % M3_MAX_AS;
    return gLrkSent[conn->id][as] == lrk_id ? (int32_t)as : -1;
}

// ---- items of the registering side ----

// The local ASP's registration items towards the connection's peer; null when there are none.
m3_lrk_t *PeerItems(const m3_conn_t *conn) {
    m3_asp_t *asp = m3uaLocalASP(conn);
    m3_asp_peer_t *peer = asp != nullptr ? m3uaASPPeer(asp, conn->remote_sp) : nullptr;
    return peer != nullptr ? peer->lrk : nullptr;
}

// RKM messages are answered only once the peer has come up: towards a remote ASP by the remote
// machine, towards an SGP by this ASP's own. A remote ASP that our ASPUP or ASPDN still waits
// for is not up either: what it registered then no way down of it would end.
bool Gated(const m3_conn_t *conn) {
    if (m3uaIsASP(conn->remote_sp))
        return conn->raspm_state != M3_RASPM_INACTIVE && conn->raspm_state != M3_RASPM_ACTIVE;
    return conn->aspm_state == M3_ASPM_DOWN;
}

// Encodes a message into a pool buffer of its encoded size: the encoders write into a scratch
// area first, since only they know that size. Null after storing the failure.
uint8_t gScratch[M3_MAX_BUF_SIZE];

template <typename Rec>
uint8_t *EncodeToPool(int (*encode)(const Rec *, uint32_t *, uint8_t *), const Rec &rec,
                      uint32_t *len) {
    encode(&rec, len, gScratch);
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(*len));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(buf, gScratch, *len);
    return buf;
}

// The kept request for the listed ASs: their keys (REG REQ) or the RCs they registered
// (DEREG REQ), in list order.
uint8_t *BuildKept(m3_conn_t *conn, uint16_t type, uint16_t count, const uint32_t *as_ids,
                   uint32_t *len) {
    if (type == kKeptREGREQ) {
        static m3_reg_req_t req;
        req.count = count;
        for (uint16_t i = 0; i < count; i++)
            req.keys[i] = {gLrkSent[conn->id][as_ids[i]], m3_as_table[as_ids[i]].rk};
        return EncodeToPool(m3uaEncodeREGREQ, req, len);
    }
    m3_dereg_req_t req{};
    req.rc_count = count;
    const m3_lrk_t *items = PeerItems(conn);
    for (uint16_t i = 0; i < count; i++)
        req.rc_list[i] = (uint32_t)items[as_ids[i]].rc;
    return EncodeToPool(m3uaEncodeDREGREQ, req, len);
}

// What a register or deregister request may name: 1 to 8 distinct provisioned ASs that the
// connection's local ASP serves.
bool AssertLRKReq(const m3_conn_t *conn, const m3_lrk_req_t *req) {
    if (req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return false;
    }
    if (req->as_count == 0 || req->as_count > M3_MAX_AS) {
        M3_SET_ERR(M3_E_INVALID_AS);
        return false;
    }
    const m3_asp_t *asp = m3uaLocalASP(conn);
    bool seen[M3_MAX_AS] = {};
    for (uint16_t i = 0; i < req->as_count; i++) {
        const uint32_t as = req->as_ids[i];
        if (as >= M3_MAX_AS || !m3_as_table[as].in_use || seen[as]) {
            M3_SET_ERR(M3_E_INVALID_AS);
            return false;
        }
        seen[as] = true;
        if (asp->served[as] != 1) {
            M3_SET_ERR(M3_E_AS_NOT_SERVED);
            return false;
        }
    }
    return true;
}

// Register and deregister: the checks, then a session and its timer, and only then the send,
// so that a request is either sent and kept under its timer or not sent at all.
int SendKeptRequest(m3_conn_t *conn, const m3_lrk_req_t *req, uint16_t type) {
    if (!AssertLRKReq(conn, req)) return -1;
    const bool reg = type == kKeptREGREQ;
    const uint8_t need = reg ? M3_LRK_UNREGISTERED : M3_LRK_REGISTERED;
    if (!m3uaAssertLRKState(conn, need, req->as_count, req->as_ids)) {
        M3_SET_ERR(M3_E_RK_STATE);
        return -1;
    }
    // Nothing goes on a lost association before layer management has it established again,
    // whatever arrived on it meanwhile.
    if (conn->state == M3_CONN_STATE_NOT_ESTB) {
        M3_SET_ERR(M3_E_CONN_STATE);
        return -1;
    }
    // An ASP that is not up (down, or its ASPUP or ASPDN pending) is inactive in no AS.
    const bool up = conn->aspm_state == M3_ASPM_INACTIVE || conn->aspm_state == M3_ASPM_ACTIVE;
    for (uint16_t i = 0; i < req->as_count; i++) {
        if (!up || conn->as_state[req->as_ids[i]] != M3_ASP_INACTIVE) {
            M3_SET_ERR(M3_E_INVALID_ASP_STATE);
            return -1;
        }
    }
    uint8_t idx = M3_SESS_NONE;
    if (m3uaGetFreeRKMSess(conn, &idx) != 0 || idx >= M3_MAX_RKM_SESS) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    uint32_t before[M3_MAX_AS];
    if (reg) {
        for (uint16_t i = 0; i < req->as_count; i++) {
            before[i] = gLrkSent[conn->id][req->as_ids[i]];
            NextLrkId(conn, req->as_ids[i]);
        }
    }
    auto refused = [&] {
        if (reg) TakeBackLrkIds(conn, req, before);
        return -1;
    };
    uint32_t len = 0;
    uint8_t *buf = BuildKept(conn, type, req->as_count, req->as_ids, &len);
    if (buf == nullptr) return refused();
    auto *ui = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    if (ui == nullptr) {
        m3uaMemFree(buf);
        M3_SET_ERR(M3_E_NO_MEMORY);
        return refused();
    }
    *ui = {};
    ui->kind = M3_TIMER_RKM;
    ui->owner = conn->id;
    ui->sess_idx = idx;
    ui->as_count = req->as_count;
    for (uint16_t i = 0; i < req->as_count; i++)
        ui->as_list[i] = req->as_ids[i];
    if (m3uaStartRKMTimer(conn, idx, ui, m3_timer_table.rkm_interval) != 0) {
        m3uaMemFree(ui);
        m3uaMemFree(buf);
        return refused(); // the timer manager stored the code
    }
    m3_sess_t &s = conn->rkm_sess[idx];
    s.in_use = 1;
    s.msg_type = type;
    s.msg_len = len;
    s.msg_buf = buf; // the session owns it from here on
    s.retx_count = 0;
    m3uaSendMsg(conn, 0, len, buf);
    m3uaModifyLRKState(conn, reg ? M3_LRK_REG_PENDING : M3_LRK_DEREG_PENDING, req->as_count,
                       req->as_ids);
    return 0;
}

// Rebuilds a partly answered request for its remaining ASs, in place when the buffer holds the
// new message; a key may have grown since, and without a larger buffer the old request stays.
void RebuildKept(m3_conn_t *conn, m3_sess_t &s, const m3_timer_user_inf_t &ui) {
    uint32_t len = 0;
    uint8_t *fresh = BuildKept(conn, s.msg_type, ui.as_count, ui.as_list, &len);
    if (fresh == nullptr) return;
    const int32_t pool = m3uaMemPoolOf(s.msg_buf);
    if (pool >= 0 && len <= m3MemPoolsList.pools[pool].buf_size) {
        std::memcpy(s.msg_buf, fresh, len);
        m3uaMemFree(fresh);
    } else {
        m3uaMemFree(s.msg_buf);
        s.msg_buf = fresh;
    }
    s.msg_len = len;
}

// Takes the answered ASs out of the sessions keeping requests of that type: a session left
// with none is closed with its timer, a partly answered one has its request rebuilt.
void EndAnswered(m3_conn_t *conn, uint16_t type, uint16_t answered, uint32_t *as_ids) {
    for (uint8_t i = 0; i < M3_MAX_RKM_SESS && answered > 0; i++) {
        m3_sess_t &s = conn->rkm_sess[i];
        m3_timer_user_inf_t *ui = s.timer.user_inf;
        if (!s.in_use || s.msg_type != type || ui == nullptr) continue;
        uint16_t left = m3uaCapped(ui->as_count, M3_MAX_AS);
        uint16_t taken = 0;
        uint32_t here[M3_MAX_AS];
        m3uaCreateCommonLRKList(&answered, as_ids, &left, ui->as_list, &taken, here);
        ui->as_count = left;
        if (left == 0) {
            m3uaFreeTimer(&s.timer);
            m3uaDeleteRKMSess(conn, i);
        } else if (taken > 0) {
            RebuildKept(conn, s, *ui);
        }
    }
}

m3_mgmt_ntfy_t ResultNtfy(const m3_conn_t *conn, uint8_t kind) {
    m3_mgmt_ntfy_t n;
    std::memset(&n, 0, sizeof n); // the whole union, not only its first member
    n.kind = kind;
    m3_mntfy_rkm_result_t &r = kind == M3_MNTFY_REG_RESULT ? n.u.reg_result : n.u.dereg_result;
    r.local_sp = conn->local_sp;
    r.remote_sp = conn->remote_sp;
    return n;
}

// Whether an RC the peer gives local AS `as` already names something else on the connection:
// another local AS or, between two ASPs, a remote AS made by registration that the peer serves.
// Taken, it would pair the two, one ASPAC activating both. A provisioned remote AS with that
// RC is one AS both serve, by design, as at the registrar.
bool RCNamesAnother(m3_conn_t *conn, uint32_t as, uint32_t rc) {
    if (m3uaRCNamesLocalAS(conn, rc, as)) return true;
    const int32_t r = m3uaGetServedRASFromRC(conn, rc);
    return r >= 0 && m3_r_as_table[r].dynamic;
}

// ---- the registrar's records ----

// A key without a traffic mode makes a broadcast remote AS, so against a remote AS made that way
// (asked again before layer management answers) it compares as broadcast; against a provisioned
// remote AS an absent mode differs from any.
uint32_t RequestedMode(const m3_routing_key_t &rk) {
    return rk.traffic_mode == kAbsent ? (uint32_t)M3_TRAFFIC_MODE_BROADCAST : rk.traffic_mode;
}

m3_ras_view_t &View(const m3_conn_t *conn, uint32_t ras) {
    return *m3uaGetRASView(ras, conn->local_sp);
}

uint32_t RASP(const m3_conn_t *conn) {
    return m3uaSPIndex(conn->remote_sp);
}

m3_rasp_rk_t &Record(const m3_conn_t *conn, uint32_t ras) {
    return View(conn, ras).rasp_rk[RASP(conn)];
}

enum class Sent { kYes, kNoBuffer, kRefused };

// Sends a REG RSP with the results gathered; without a buffer 10035 is stored, and a refusal of
// the send hook leaves its own code.
Sent SendRegRsp(m3_conn_t *conn, const m3_reg_rsp_t &rsp) {
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(kRegRspSize));
    if (buf == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return Sent::kNoBuffer;
    }
    uint32_t len = 0;
    m3uaEncodeREGRSP(&rsp, &len, buf);
    const int sent = m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    return sent == 0 ? Sent::kYes : Sent::kRefused;
}

// The RC given to the peer for remote AS r must not name one of our local ASs on the
// connection: the two ASs would be paired as one. A remote AS provisioned with a local AS's RC
// is one AS both serve, by design; one made by registration got such an RC by registration from
// another peer meanwhile.
bool PairsWithLocalAS(m3_conn_t *conn, uint32_t r, uint32_t rc) {
    return m3_r_as_table[r].dynamic && m3uaRCNamesLocalAS(conn, rc, M3_MAX_AS);
}

// The remote ASP leaves a remote AS it registered with, as a removed member does: it no longer
// counts there when the AS machine hears of it, and a dynamic AS nobody is a member of goes.
// A membership still pending (refused) never counted there: the AS machine hears nothing.
void LeaveRAS(m3_conn_t *conn, uint32_t ras) {
    const bool served = m3uaRASPServes(conn, ras);
    m3uaDeregisterRASPFromRAS(conn, (uint16_t)ras);
    conn->ras_state[ras] = M3_ASP_DOWN;
    if (served) m3uaRASStep(conn, ras, M3_RAS_EASPDOWN);
    m3uaFreeUnheldDynamicRAS(ras);
}

// Result of one key that names no provisioned remote AS: a dynamic remote AS waiting for
// layer management's answer (no result, true), or a refusal.
bool AddNewKey(m3_conn_t *conn, const m3_reg_req_key_t &key, int32_t free_entry, int32_t free_slot,
               m3_reg_result_t *res) {
    const m3_routing_key_t &rk = key.rk;
    *res = {key.lrk_id, M3_REG_STATUS_SUCCESS, 0};
    // Remote AS add would refuse these keys: a peer's values are not stored unchecked.
    if (rk.traffic_mode != kAbsent &&
        (rk.traffic_mode < M3_TRAFFIC_MODE_OVERRIDE || rk.traffic_mode > M3_TRAFFIC_MODE_BROADCAST))
        res->status = M3_REG_STATUS_INVALID_TRAFFIC_MODE;
    else if (rk.na != M3_NWAPP_NONE && !m3uaAssertNwApp(rk.na))
        res->status = M3_REG_STATUS_INVALID_NA;
    else if (free_entry < 0 || free_slot < 0)
        res->status = M3_REG_STATUS_INSUFFICIENT_RESOURCES;
    if (res->status != M3_REG_STATUS_SUCCESS) return false;

    conn->rc_slot[free_slot] = 1;
    m3_r_as_conf_t conf{};
    conf.rc = conn->id << 16 | (uint32_t)free_slot;
    conf.rk = rk;
    conf.rk.traffic_mode = RequestedMode(rk);
    conf.min_active_asps = 1;
    m3_r_as_t &ras = m3_r_as_table[free_entry];
    m3uaAddDynamicRAS(&ras, &conf);
    m3uaRegisterRASPInRAS(conn, (uint16_t)free_entry);
    m3uaSaveLRKID(conn, &ras, (int32_t)key.lrk_id);
    return true;
}

enum class KeyIs { kAnswered, kPending, kRefusedLeaving };

// One key of a REG REQ against the provisioned remote ASs: pending for layer management, or
// answered now; a refusal may end the membership in the remote AS named in *ras_id.
KeyIs MatchKey(m3_conn_t *conn, const m3_reg_req_key_t &key, uint32_t *ras_id,
               m3_reg_result_t *res) {
    // A DPC of all ones reads as none, and no route can lead to it: such a key names no AS.
    for (uint8_t i = 0; i < m3uaCapped(key.rk.dpc_count, M3_MAX_RK_DPC); i++) {
        if (key.rk.alias[i].dpc == kAbsent) {
            *res = {key.lrk_id, M3_REG_STATUS_INVALID_DPC, 0};
            return KeyIs::kAnswered;
        }
    }
    // A key without its one DPC entry (only a direct caller can hand one) would match every
    // remote AS of its NA exactly.
    if (key.rk.dpc_count != M3_MAX_RK_DPC) {
        *res = {key.lrk_id, M3_REG_STATUS_INVALID_RK, 0};
        return KeyIs::kAnswered;
    }
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        m3_r_as_t &ras = m3_r_as_table[r];
        if (!ras.in_use) continue;
        const int match = m3uaRKMatch(&key.rk, &ras.rk);
        if (match == M3_RK_NO_MATCH) continue;
        *res = {key.lrk_id, 0, 0};
        if (match == M3_RK_OVERLAP) {
            res->status = M3_REG_STATUS_NO_UNIQUE_ROUTING;
            return KeyIs::kAnswered;
        }
        if ((ras.dynamic ? RequestedMode(key.rk) : key.rk.traffic_mode) != ras.rk.traffic_mode) {
            res->status = M3_REG_STATUS_INVALID_TRAFFIC_MODE;
            return KeyIs::kAnswered;
        }
        const int already = m3uaRASAlreadyRegistered(conn, (uint16_t)r);
        if (already == 5) {
            const uint32_t rc = m3uaGetRCFromRAS(conn, r);
            // A remote AS provisioned without a routing context has none to give out.
            if (rc == kAbsent) res->status = M3_REG_STATUS_INSUFFICIENT_RESOURCES;
            if (rc == kAbsent || !PairsWithLocalAS(conn, r, rc)) {
                res->rc = rc == kAbsent ? 0 : rc;
                return KeyIs::kAnswered;
            }
            // Refused as layer management's acceptance would be, and the membership holding the
            // RC ends: kept, it would pair the two ASs here.
            res->status = M3_REG_STATUS_INSUFFICIENT_RESOURCES;
            *ras_id = r;
            return KeyIs::kRefusedLeaving;
        }
        if (already == 2) m3uaRegisterRASPInRAS(conn, (uint16_t)r);
        m3uaSaveLRKID(conn, &ras, (int32_t)key.lrk_id);
        Record(conn, r).rrk_state = M3_RRK_PENDING;
        *ras_id = r;
        return KeyIs::kPending;
    }
    const int32_t free_entry = m3uaFreeRASLongest();
    if (!AddNewKey(conn, key, free_entry, m3uaFreeRCSlotLongest(conn), res)) return KeyIs::kAnswered;
    *ras_id = (uint32_t)free_entry;
    return KeyIs::kPending;
}

} // namespace

extern "C" {

// ---- comparisons ----

int m3uaRKAliasParamMatch(const m3_rk_alias_t *a, const m3_rk_alias_t *b) {
    if (a->dpc != b->dpc) return M3_RK_NO_MATCH;
    const uint16_t asi = m3uaCapped(a->si_count, M3_MAX_RK_SI);
    const uint16_t bsi = m3uaCapped(b->si_count, M3_MAX_RK_SI);
    const uint16_t aopc = m3uaCapped(a->opc_count, M3_MAX_RK_OPC);
    const uint16_t bopc = m3uaCapped(b->opc_count, M3_MAX_RK_OPC);
    const uint16_t ackt = m3uaCapped(a->ckt_count, M3_MAX_RK_CIC_RANGE);
    const uint16_t bckt = m3uaCapped(b->ckt_count, M3_MAX_RK_CIC_RANGE);
    // Both lists empty: the same; one empty: one key covers more than the other.
    auto lists = [](uint32_t na, uint32_t nb, auto compare) -> int {
        if (na == 0 && nb == 0) return M3_RK_EXACT;
        if (na == 0 || nb == 0) return M3_RK_OVERLAP;
        return compare();
    };
    const int results[] = {
        lists(asi, bsi, [&] { return m3uaU8ListMatch(asi, a->si_list, bsi, b->si_list); }),
        lists(aopc, bopc, [&] { return m3uaU32ListMatch(aopc, a->opc_list, bopc, b->opc_list); }),
        lists(ackt, bckt,
              [&] { return m3uaCktRangeListMatch(ackt, a->ckt_list, bckt, b->ckt_list); }),
    };
    int all = M3_RK_EXACT;
    for (int r : results) {
        if (r == M3_RK_NO_MATCH) return M3_RK_NO_MATCH;
        if (r != M3_RK_EXACT) all = M3_RK_OVERLAP;
    }
    return all;
}

int m3uaCktRangeListMatch(uint32_t na, const m3_ckt_range_t *a, uint32_t nb,
                          const m3_ckt_range_t *b) {
    bool found = false;
    bool missed = false;
    for (uint32_t i = 0; i < na; i++) {
        const m3_ckt_range_t &x = a[i];
        bool equal = false;
        for (uint32_t j = 0; j < nb && !equal; j++) {
            const m3_ckt_range_t &y = b[j];
            if (y.opc != x.opc) continue;
            if (y.cic_low == x.cic_low && y.cic_high == x.cic_high) {
                equal = true;
                continue;
            }
            if ((x.cic_low <= y.cic_low && x.cic_high >= y.cic_low) ||
                (x.cic_low <= y.cic_high && x.cic_high >= y.cic_high))
                return M3_RK_OVERLAP;
        }
        (equal ? found : missed) = true;
    }
    if (found && missed) return M3_RK_OVERLAP;
    if (missed || na == 0) return M3_RK_NO_MATCH;
    return na != nb ? M3_RK_OVERLAP : M3_RK_EXACT;
}

int m3uaRKMatch(const m3_routing_key_t *a, const m3_routing_key_t *b) {
    if (a->na != b->na) return M3_RK_NO_MATCH;
    const uint8_t adpc = (uint8_t)m3uaCapped(a->dpc_count, M3_MAX_RK_DPC);
    const uint8_t bdpc = (uint8_t)m3uaCapped(b->dpc_count, M3_MAX_RK_DPC);
    bool found = false;
    bool missed = false;
    for (uint8_t i = 0; i < adpc; i++) {
        bool same = false;
        for (uint8_t j = 0; j < bdpc && !same; j++) {
            const int m = m3uaRKAliasParamMatch(&a->alias[i], &b->alias[j]);
            if (m == M3_RK_OVERLAP) return M3_RK_OVERLAP;
            if (m == M3_RK_EXACT) {
                if (a->dpc_count != b->dpc_count) return M3_RK_OVERLAP;
                same = true;
            }
        }
        (same ? found : missed) = true;
        if (found && missed) return M3_RK_OVERLAP;
    }
    return missed ? M3_RK_NO_MATCH : M3_RK_EXACT;
}

// ---- registering side: items and lists ----

bool m3uaAssertLRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *as_ids) {
    const m3_lrk_t *items = PeerItems(conn);
    for (uint16_t i = 0; i < count; i++)
        if (items == nullptr || as_ids[i] >= M3_MAX_AS || items[as_ids[i]].state != state)
            return false;
    return true;
}

void m3uaModifyLRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *as_ids) {
    m3_lrk_t *items = PeerItems(conn);
    if (items == nullptr) return;
    for (uint16_t i = 0; i < count; i++)
        if (as_ids[i] < M3_MAX_AS) items[as_ids[i]].state = state;
}

void m3uaUpdateLRC(m3_conn_t *conn, uint32_t as_id, int32_t rc) {
    m3_lrk_t *items = PeerItems(conn);
    if (items != nullptr && as_id < M3_MAX_AS) items[as_id].rc = rc;
}

void m3uaCreateCommonLRKList(uint16_t *na, uint32_t *a, uint16_t *nb, uint32_t *b, uint16_t *nc,
                             uint32_t *c) {
    auto remove = [](uint16_t *n, uint32_t *list, uint16_t at) {
        for (uint16_t k = at; k + 1 < *n; k++)
            list[k] = list[k + 1];
        (*n)--;
    };
    uint16_t i = 0;
    while (i < *na) {
        uint16_t j = 0;
        while (j < *nb && b[j] != a[i])
            j++;
        if (j == *nb) {
            i++;
            continue;
        }
        c[(*nc)++] = a[i];
        remove(nb, b, j);
        remove(na, a, i); // the next element moved into place i
    }
}

void m3uaAbandonRKMRequest(m3_conn_t *conn, uint16_t msg_type, const m3_timer_user_inf_t *ui) {
    m3_lrk_t *items = PeerItems(conn);
    if (ui == nullptr || items == nullptr) return;
    if (msg_type != kKeptREGREQ && msg_type != kKeptDEREGREQ) return;
    const uint16_t as_count = m3uaCapped(ui->as_count, M3_MAX_AS);
    const bool reg = msg_type == kKeptREGREQ;
    m3_mgmt_ntfy_t n = ResultNtfy(conn, reg ? M3_MNTFY_REG_RESULT : M3_MNTFY_DEREG_RESULT);
    m3_mntfy_rkm_result_t &r = reg ? n.u.reg_result : n.u.dereg_result;
    for (uint16_t i = 0; i < as_count; i++) {
        const uint32_t as = ui->as_list[i];
        if (as >= M3_MAX_AS) continue;
        items[as] = {kNoRC, M3_LRK_UNREGISTERED};
        // Unregistered now, so the RC is the AS's static one.
        if (reg)
            r.results[r.count++] = {as, 0, M3_RKM_REG_TIMEOUT};
        else
            r.results[r.count++] = {as, m3uaGetRCFromAS(conn, (uint16_t)as), M3_RKM_DEREG_TIMEOUT};
    }
    m3uaAddNtfyToList(&n);
}

// The peer will answer none of them any more: each ends as if its retries had run out.
void m3uaEndRKMRequest(m3_conn_t *conn, uint8_t idx) {
    if (idx >= M3_MAX_RKM_SESS) return;
    m3_sess_t &s = conn->rkm_sess[idx];
    if (s.in_use) {
        m3uaAbandonRKMRequest(conn, s.msg_type, s.timer.user_inf);
        m3uaFreeTimer(&s.timer);
    }
    m3uaDeleteRKMSess(conn, idx);
}

void m3uaEndRKMRequests(m3_conn_t *conn) {
    for (uint8_t i = 0; i < M3_MAX_RKM_SESS; i++)
        m3uaEndRKMRequest(conn, i);
}

// ---- registering side: events ----

int m3uaProcRegister(m3_conn_t *conn, m3_lrk_req_t *req) {
    return SendKeptRequest(conn, req, kKeptREGREQ);
}

int m3uaProcDeregister(m3_conn_t *conn, m3_lrk_req_t *req) {
    return SendKeptRequest(conn, req, kKeptDEREGREQ);
}

void m3uaInitLRKIds(void) {
    for (uint32_t &g : gLrkGeneration)
        g = 0;
    for (auto &conn : gLrkSent)
        for (uint32_t &id : conn)
            id = kAbsent;
}

int m3uaAssertREGRSP(m3_conn_t *conn, const m3_reg_rsp_t *rsp, uint32_t *as_ids) {
    const m3_asp_t *asp = m3uaLocalASP(conn);
    const uint16_t n = m3uaCapped(rsp->count, M3_MAX_RKM_ENTRIES);
    bool named[M3_MAX_AS] = {};
    for (uint16_t i = 0; i < n; i++) {
        const m3_reg_result_t &res = rsp->results[i];
        const int32_t as = LrkAS(conn, res.lrk_id);
        // An identifier named twice would answer one request twice.
        if (as < 0 || !m3_as_table[as].in_use || asp->served[as] != 1 || named[as]) {
            M3_SET_ERR(M3_E_RK_NOT_PENDING);
            return -1;
        }
        named[as] = true;
        as_ids[i] = (uint32_t)as;
        const bool success = res.status == M3_REG_STATUS_SUCCESS;
        if ((success && res.rc == 0) || (!success && res.status <= kMaxRegStatus && res.rc != 0)) {
            M3_SET_ERR(M3_E_INVALID_RC);
            return -1;
        }
        if (res.status > kMaxRegStatus) {
            M3_SET_ERR(M3_E_INVALID_REG_STATUS);
            return -1;
        }
        // Only a handed-out RC must be unique: every refusal carries 0.
        if (!success) continue;
        for (uint16_t k = i + 1; k < n; k++) {
            if (rsp->results[k].status == M3_REG_STATUS_SUCCESS && rsp->results[k].rc == res.rc) {
                M3_SET_ERR(M3_E_DUP_RC);
                return -1;
            }
        }
    }
    if (!m3uaAssertLRKState(conn, M3_LRK_REG_PENDING, n, as_ids)) {
        M3_SET_ERR(M3_E_RK_NOT_PENDING);
        return -1;
    }
    return 0;
}

int m3uaProcRegRsp(m3_conn_t *conn, m3_reg_rsp_t *rsp) {
    // The check let through at most one result per local AS.
    uint32_t as_ids[M3_MAX_RKM_ENTRIES];
    if (m3uaAssertREGRSP(conn, rsp, as_ids) != 0) return -1;
    m3_mgmt_ntfy_t n = ResultNtfy(conn, M3_MNTFY_REG_RESULT);
    m3_mntfy_rkm_result_t &r = n.u.reg_result;
    const uint16_t count = m3uaCapped(rsp->count, M3_MAX_RKM_ENTRIES);
    for (uint16_t i = 0; i < count; i++) {
        const m3_reg_result_t &res = rsp->results[i];
        const bool success = res.status == M3_REG_STATUS_SUCCESS;
        // Refused here, and told apart from the peer's refusals and from a give-up.
        const bool in_use = success && RCNamesAnother(conn, as_ids[i], res.rc);
        if (success && !in_use) {
            m3uaModifyLRKState(conn, M3_LRK_REGISTERED, 1, &as_ids[i]);
            m3uaUpdateLRC(conn, as_ids[i], (int32_t)res.rc);
        } else {
            m3uaModifyLRKState(conn, M3_LRK_UNREGISTERED, 1, &as_ids[i]);
        }
        r.results[r.count++] = {as_ids[i], res.rc, in_use ? (uint32_t)M3_RKM_REG_RC_IN_USE : res.status};
    }
    EndAnswered(conn, kKeptREGREQ, count, as_ids);
    m3uaAddNtfyToList(&n);
    return 0;
}

// The local AS each result's RC names, in *as_ids, once the response has passed.
int m3uaAssertDEREGRSP(m3_conn_t *conn, const m3_dereg_rsp_t *rsp, uint32_t *as_ids) {
    const uint16_t n = m3uaCapped(rsp->count, M3_MAX_RKM_ENTRIES);
    bool named[M3_MAX_AS] = {};
    for (uint16_t i = 0; i < n; i++) {
        if (rsp->results[i].status > kMaxDeregStatus) {
            M3_SET_ERR(M3_E_INVALID_DEREG_STATUS);
            return -1;
        }
        const int32_t as = m3uaGetASFromRC(conn, rsp->results[i].rc);
        if (as < 0 || as >= M3_MAX_AS || named[as]) {
            M3_SET_ERR(M3_E_RK_NOT_PENDING);
            return -1;
        }
        named[as] = true;
        as_ids[i] = (uint32_t)as;
    }
    if (!m3uaAssertLRKState(conn, M3_LRK_DEREG_PENDING, n, as_ids)) {
        M3_SET_ERR(M3_E_RK_NOT_PENDING);
        return -1;
    }
    return 0;
}

int m3uaProcDeregRsp(m3_conn_t *conn, m3_dereg_rsp_t *rsp) {
    uint32_t as_ids[M3_MAX_RKM_ENTRIES];
    if (m3uaAssertDEREGRSP(conn, rsp, as_ids) != 0) return -1;
    m3_mgmt_ntfy_t n = ResultNtfy(conn, M3_MNTFY_DEREG_RESULT);
    m3_mntfy_rkm_result_t &r = n.u.dereg_result;
    const uint16_t count = m3uaCapped(rsp->count, M3_MAX_RKM_ENTRIES);
    for (uint16_t i = 0; i < count; i++) {
        const m3_dereg_result_t &res = rsp->results[i];
        // Invalid RC and Not Registered: the peer holds no registration for the RC, so it ends
        // here too and the AS can register again.
        const bool gone = res.status == M3_DEREG_STATUS_SUCCESS ||
                          res.status == M3_DEREG_STATUS_INVALID_RC ||
                          res.status == M3_DEREG_STATUS_NOT_REGISTERED;
        m3uaModifyLRKState(conn, gone ? M3_LRK_UNREGISTERED : M3_LRK_REGISTERED, 1, &as_ids[i]);
        // The peer may hand the RC to another AS now: kept, it would still name this one.
        if (gone) m3uaUpdateLRC(conn, as_ids[i], kNoRC);
        r.results[r.count++] = {as_ids[i], res.rc, res.status};
    }
    EndAnswered(conn, kKeptDEREGREQ, count, as_ids);
    m3uaAddNtfyToList(&n);
    return 0;
}

int m3uaProcRkmTimeout(m3_conn_t *conn, m3_timer_evt_t *evt) {
    m3_timer_user_inf_t *ui = evt != nullptr ? evt->user_inf : nullptr;
    if (conn == nullptr || ui == nullptr || ui->owner != conn->id ||
        ui->sess_idx >= M3_MAX_RKM_SESS) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_sess_t &s = conn->rkm_sess[ui->sess_idx];
    // A session whose timer still runs did not see this expiry: the block is not its own.
    if (s.in_use && s.timer.timer_id != M3_TIMER_ID_NONE) {
        M3_SET_ERR(M3_E_TIMER_ID);
        return -1;
    }
    if (!s.in_use) {
        m3uaMemFree(ui);
        return 0;
    }
    if (s.retx_count < m3_timer_table.rkm_max_retx &&
        m3uaStartRKMTimer(conn, ui->sess_idx, ui, m3_timer_table.rkm_interval) == 0) {
        m3uaSendMsg(conn, 0, s.msg_len, s.msg_buf);
        s.retx_count++;
        return 0;
    }
    const uint16_t type = s.msg_type;
    m3uaDeleteRKMSess(conn, ui->sess_idx);
    m3uaAbandonRKMRequest(conn, type, ui);
    m3uaMemFree(ui);
    return 0;
}

// ---- registrar: records ----

int m3uaRASAlreadyRegistered(m3_conn_t *conn, uint16_t ras) {
    if (View(conn, ras).member[RASP(conn)] != 1) return 2;
    switch (Record(conn, ras).rrk_state) {
    case M3_RRK_IDLE:
    case M3_RRK_REGISTERED:
        return 5;
    case M3_RRK_PENDING:
        return 3;
    default:
        return 4;
    }
}

// Its REG REQ got through, so the remote ASP is up: INACTIVE in the AS, not DOWN.
void m3uaRegisterRASPInRAS(m3_conn_t *conn, uint16_t ras) {
    View(conn, ras).member[RASP(conn)] = 1;
    m3_rasp_rk_t &rec = Record(conn, ras);
    rec.registered = 1;
    rec.rrk_state = M3_RRK_PENDING;
    if (conn->ras_state[ras] == M3_ASP_DOWN) conn->ras_state[ras] = M3_ASP_INACTIVE;
}

void m3uaDeregisterRASPFromRAS(m3_conn_t *conn, uint16_t ras) {
    m3_ras_view_t &v = View(conn, ras);
    if (v.member[RASP(conn)] != 1) return;
    v.member[RASP(conn)] = 0;
    m3_rasp_rk_t &rec = v.rasp_rk[RASP(conn)];
    m3uaRegistrationEnds(&rec);
    rec.registered = 0;
    rec.rrk_state = M3_RRK_IDLE;
}

void m3uaSaveLRKID(m3_conn_t *conn, m3_r_as_t *ras, int32_t lrk_id) {
    Record(conn, ras->id).lrk_id = lrk_id;
}

int32_t m3uaGetLRKID(m3_conn_t *conn, m3_r_as_t *ras) {
    return Record(conn, ras->id).lrk_id;
}

void m3uaModifyRRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *ras_list) {
    for (uint16_t i = 0; i < count; i++)
        if (ras_list[i] < M3_MAX_R_AS) Record(conn, ras_list[i]).rrk_state = state;
}

bool m3uaAssertRRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *ras_list) {
    for (uint16_t i = 0; i < count; i++)
        if (ras_list[i] >= M3_MAX_R_AS || Record(conn, ras_list[i]).rrk_state != state)
            return false;
    return true;
}

// A dynamic remote AS stays while any remote ASP is a member of it at any local SP.
bool m3uaCheckDeleteDynamicRAS(uint16_t ras) {
    if (ras >= M3_MAX_R_AS) return false;
    auto members = [ras](const m3_ras_view_t *views) {
        for (uint8_t m : views[ras].member)
            if (m == 1) return true;
        return false;
    };
    for (const m3_asp_t &asp : m3_asp_table)
        if (asp.in_use && members(asp.ras_view)) return false;
    for (const m3_sgp_t &sgp : m3_sgp_table)
        if (sgp.in_use && members(sgp.ras_view)) return false;
    return true;
}

// A pending membership never served the AS: its end is no event of the AS machine's.
void m3uaEndPendingRegistrations(m3_conn_t *conn) {
    if (conn == nullptr || !m3uaIsASP(conn->remote_sp) || RASP(conn) >= M3_MAX_R_ASP ||
        m3uaGetRASView(0, conn->local_sp) == nullptr)
        return;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        if (View(conn, r).member[RASP(conn)] != 1 || Record(conn, r).rrk_state != M3_RRK_PENDING)
            continue;
        m3uaDeregisterRASPFromRAS(conn, (uint16_t)r);
        conn->ras_state[r] = M3_ASP_DOWN;
        m3uaFreeUnheldDynamicRAS(r);
    }
}

void m3uaFreeUnheldDynamicRAS(uint32_t ras) {
    if (ras >= M3_MAX_R_AS) return;
    m3_r_as_t &r = m3_r_as_table[ras];
    if (r.in_use && r.dynamic && m3uaCheckDeleteDynamicRAS((uint16_t)ras)) m3uaDeleteRAS(&r, nullptr);
}

void m3uaFreeAllUnheldDynamicRAS() {
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) m3uaFreeUnheldDynamicRAS(r);
}

void m3uaRASPJoins(m3_conn_t *conn, uint32_t ras) {
    if (conn == nullptr || !m3uaRASPUp(conn)) return;
    conn->ras_state[ras] = M3_ASP_INACTIVE;
    m3uaRASStep(conn, ras, M3_RAS_EASPINACTIVE);
}

// A membership still pending never served the AS: its registration ends unheard of.
void m3uaRASPLeaves(m3_ras_view_t *v, uint32_t rasp, m3_conn_t *conn, uint32_t ras) {
    const bool pending = v->rasp_rk[rasp].rrk_state == M3_RRK_PENDING;
    m3uaRegistrationEnds(&v->rasp_rk[rasp]);
    v->member[rasp] = 0;
    v->rasp_rk[rasp].registered = 0;
    v->rasp_rk[rasp].rrk_state = M3_RRK_IDLE;
    const bool was_up = conn != nullptr && conn->ras_state[ras] != M3_ASP_DOWN;
    if (conn != nullptr) conn->ras_state[ras] = M3_ASP_DOWN;
    if (was_up && !pending) m3uaRASStep(conn, ras, M3_RAS_EASPDOWN);
    m3uaFreeUnheldDynamicRAS(ras);
}

// ---- registrar: events ----

int m3uaProcRegReq(m3_conn_t *conn, m3_reg_req_t *req) {
    if (req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_reg_rsp_t rsp{};
    m3_mgmt_ntfy_t n;
    std::memset(&n, 0, sizeof n);
    n.kind = M3_MNTFY_REG_REQ;
    m3_mntfy_rkm_req_t &pending = n.u.reg_req;
    pending.local_sp = conn->local_sp;
    pending.remote_sp = conn->remote_sp;
    uint32_t leaving[M3_MAX_RKM_ENTRIES];
    uint16_t n_leaving = 0;
    for (uint16_t k = 0; k < m3uaCapped(req->count, M3_MAX_RKM_ENTRIES); k++) {
        uint32_t ras = 0;
        switch (MatchKey(conn, req->keys[k], &ras, &rsp.results[rsp.count])) {
        case KeyIs::kPending:
            pending.ras_list[pending.count++] = ras;
            break;
        case KeyIs::kRefusedLeaving:
            leaving[n_leaving++] = ras;
            rsp.count++;
            break;
        case KeyIs::kAnswered:
            rsp.count++;
            break;
        }
    }
    // The keys answered now changed nothing until the peer has the answer: a REG RSP that did
    // not go is one the peer asks again for. The keys left pending are layer management's to
    // answer whatever became of it: unheard of, they would wait for a repeat of the request.
    const Sent sent = rsp.count > 0 ? SendRegRsp(conn, rsp) : Sent::kYes;
    if (sent == Sent::kYes)
        for (uint16_t i = 0; i < n_leaving; i++)
            LeaveRAS(conn, leaving[i]);
    if (pending.count > 0) m3uaAddNtfyToList(&n);
    return sent == Sent::kNoBuffer ? -1 : 0;
}

// Nothing changes before the REG RSP is sent: an answer the peer does not get (no buffer, or
// the send hook refused it) leaves the keys pending, the peer asking again and layer
// management able to answer again.
int m3uaProcRkStatus(m3_conn_t *conn, m3_rrk_status_req_t *req) {
    if (req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (req->count > M3_MAX_RKM_ENTRIES) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    // The registering side refuses a whole REG RSP with a status above 10, and all ones reads
    // as none on the wire: such an answer is refused whole before anything is sent or changed,
    // so that the corrected one can then be given.
    for (uint16_t i = 0; i < req->count; i++) {
        if (req->entries[i].status > kMaxRegStatus) {
            M3_SET_ERR(M3_E_INVALID_REG_STATUS);
            return -1;
        }
    }
    m3_reg_rsp_t rsp{};
    uint32_t accepted[M3_MAX_RKM_ENTRIES], refused[M3_MAX_RKM_ENTRIES];
    uint16_t n_accepted = 0, n_refused = 0;
    bool answered[M3_MAX_R_AS] = {};
    // Why the last entry that could not be answered was skipped; an empty answer names no AS.
    int32_t skipped = M3_E_INVALID_R_AS;
    for (uint16_t i = 0; i < req->count; i++) {
        const uint32_t status = req->entries[i].status;
        const uint32_t r = req->entries[i].ras_id;
        if (r >= M3_MAX_R_AS || !m3_r_as_table[r].in_use) {
            skipped = M3_E_INVALID_R_AS;
            continue;
        }
        // A key is answered once: a second entry for it finds it no longer pending.
        const m3_rasp_rk_t &rec = Record(conn, r);
        if (answered[r] || rec.rrk_state != M3_RRK_PENDING) {
            skipped = M3_E_RK_NOT_PENDING;
            continue;
        }
        if (conn->ras_state[r] != M3_ASP_INACTIVE) {
            skipped = M3_E_INVALID_ASP_STATE;
            continue;
        }
        answered[r] = true;
        m3_reg_result_t &res = rsp.results[rsp.count++];
        // An acceptance for a remote AS without a routing context to give out, or with one that
        // would pair it with a local AS here, is a refusal.
        const uint32_t rc = m3_r_as_table[r].rc;
        const bool no_rc = rc == kAbsent || PairsWithLocalAS(conn, r, rc);
        if (status == M3_REG_STATUS_SUCCESS && !no_rc) {
            res = {(uint32_t)rec.lrk_id, 0, m3_r_as_table[r].rc};
            accepted[n_accepted++] = r;
        } else {
            const uint32_t given = status == M3_REG_STATUS_SUCCESS
                                       ? (uint32_t)M3_REG_STATUS_INSUFFICIENT_RESOURCES
                                       : status;
            res = {(uint32_t)rec.lrk_id, given, 0};
            refused[n_refused++] = r;
        }
    }
    // Nothing goes on a lost association before layer management has it established again.
    if (rsp.count > 0 && conn->state == M3_CONN_STATE_NOT_ESTB) {
        M3_SET_ERR(M3_E_CONN_STATE);
        return -1;
    }
    if (rsp.count > 0 && SendRegRsp(conn, rsp) != Sent::kYes) return -1;
    for (uint16_t i = 0; i < n_accepted; i++) {
        m3_rasp_rk_t &rec = Record(conn, accepted[i]);
        rec.rc = (int32_t)m3_r_as_table[accepted[i]].rc;
        rec.rrk_state = M3_RRK_REGISTERED;
    }
    for (uint16_t i = 0; i < n_refused; i++)
        LeaveRAS(conn, refused[i]);
    for (uint16_t i = 0; i < n_accepted; i++)
        m3uaRASStep(conn, accepted[i], M3_RAS_EASPINACTIVE);
    // Nothing answered is no success: the caller learns why the last entry was not.
    if (rsp.count == 0) {
        M3_SET_ERR(skipped);
        return -1;
    }
    return 0;
}

// As the answer to pending registrations: the ASP leaves its remote ASs only once the DEREG
// RSP has gone, so that a peer that did not get it asks again and finds them still registered.
int m3uaProcDeregReq(m3_conn_t *conn, m3_dereg_req_t *req) {
    if (req == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_dereg_rsp_t rsp{};
    m3_mgmt_ntfy_t n;
    std::memset(&n, 0, sizeof n);
    n.kind = M3_MNTFY_DEREG_REQ;
    m3_mntfy_rkm_req_t &gone = n.u.dereg_req;
    gone.local_sp = conn->local_sp;
    gone.remote_sp = conn->remote_sp;
    bool leaving[M3_MAX_R_AS] = {};
    for (uint16_t i = 0; i < m3uaCapped(req->rc_count, M3_MAX_RC_LIST); i++) {
        const uint32_t rc = req->rc_list[i];
        // It names no remote AS, and a result cannot carry it back: that value never goes on
        // the wire.
        if (rc == kAbsent) continue;
        m3_dereg_result_t &res = rsp.results[rsp.count++];
        res = {rc, M3_DEREG_STATUS_SUCCESS};
        const int32_t r = m3uaGetRASFromRC(conn, rc);
        // A remote AS an earlier RC of this request deregisters no longer has the ASP as a
        // member, so it answers to no further RC.
        if (r < 0 || r >= M3_MAX_R_AS || leaving[r]) {
            res.status = M3_DEREG_STATUS_INVALID_RC;
            continue;
        }
        const uint8_t state = Record(conn, (uint32_t)r).rrk_state;
        if (conn->ras_state[r] == M3_ASP_ACTIVE) {
            res.status = M3_DEREG_STATUS_ASP_ACTIVE;
        } else if (state != M3_RRK_IDLE && state != M3_RRK_REGISTERED) {
            res.status = M3_DEREG_STATUS_NOT_REGISTERED;
        } else {
            leaving[r] = true;
            gone.ras_list[gone.count++] = (uint32_t)r;
        }
    }
    // A DEREG RSP needs a result: with none, the request is refused as naming no valid RC,
    // which reception answers with that ERR.
    if (rsp.count == 0) {
        M3_SET_ERR(M3_ERR_INVALID_RC);
        return -1;
    }
    uint32_t len = 0;
    uint8_t *buf = EncodeToPool(m3uaEncodeDREGRSP, rsp, &len);
    if (buf == nullptr) return -1;
    const int sent = m3uaSendMsg(conn, 0, len, buf);
    m3uaMemFree(buf);
    if (sent != 0) return -1;
    for (uint16_t i = 0; i < gone.count; i++)
        LeaveRAS(conn, gone.ras_list[i]);
    if (gone.count > 0) m3uaAddNtfyToList(&n);
    return 0;
}

} // extern "C"

namespace {

using RkmHandler = int (*)(m3_conn_t *, void *);

template <typename Rec, int (*Handler)(m3_conn_t *, Rec *)> int Cell(m3_conn_t *conn, void *data) {
    return Handler(conn, static_cast<Rec *>(data));
}

// Indexed by m3_lrkm_event_t.
const RkmHandler kLocalRkm[] = {
    /* EREGISTER   */ Cell<m3_lrk_req_t, m3uaProcRegister>,
    /* EREGRSP     */ Cell<m3_reg_rsp_t, m3uaProcRegRsp>,
    /* EDEREGISTER */ Cell<m3_lrk_req_t, m3uaProcDeregister>,
    /* EDEREGRSP   */ Cell<m3_dereg_rsp_t, m3uaProcDeregRsp>,
    /* ETIMEREXP   */ Cell<m3_timer_evt_t, m3uaProcRkmTimeout>,
};

// Indexed by m3_rrkm_event_t.
const RkmHandler kRemoteRkm[] = {
    /* EREGREQ   */ Cell<m3_reg_req_t, m3uaProcRegReq>,
    /* ERKSTATUS */ Cell<m3_rrk_status_req_t, m3uaProcRkStatus>,
    /* EDEREGREQ */ Cell<m3_dereg_req_t, m3uaProcDeregReq>,
};

// The table's own entry, in use: a procedure keeps its session and timer in the connection, so
// one started on a copy would never be sent again nor ended.
bool AssertTableConn(const m3_conn_t *conn) {
    if (conn->id < M3_MAX_CONN && conn == &m3_conn_table[conn->id] && conn->in_use) return true;
    M3_SET_ERR(M3_E_CONN_NOT_FOUND);
    return false;
}

} // namespace

extern "C" {

// ---- dispatchers and reception ----

int m3ua_L_RKM(m3_conn_t *conn, uint32_t event, void *data) {
    if (event >= sizeof kLocalRkm / sizeof kLocalRkm[0]) {
        M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
        return -1;
    }
    if (conn == nullptr || data == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (!AssertTableConn(conn)) return -1;
    // The registering side is a local ASP with a peer block for the connection's remote SP.
    if (PeerItems(conn) == nullptr) {
        M3_SET_ERR(M3_E_INVALID_ASP);
        return -1;
    }
    return kLocalRkm[event](conn, data);
}

int m3ua_R_RKM(m3_conn_t *conn, uint32_t event, void *data) {
    if (event >= sizeof kRemoteRkm / sizeof kRemoteRkm[0]) {
        M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
        return -1;
    }
    if (conn == nullptr || data == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (!AssertTableConn(conn)) return -1;
    // The registrar answers a remote ASP, in the views of the connection's local SP.
    if (!m3uaIsASP(conn->remote_sp) || RASP(conn) >= M3_MAX_R_ASP) {
        M3_SET_ERR(M3_E_INVALID_R_ASP);
        return -1;
    }
    if (m3uaGetRASView(0, conn->local_sp) == nullptr) {
        M3_SET_ERR(M3_E_INVALID_LSP);
        return -1;
    }
    return kRemoteRkm[event](conn, data);
}

void m3uaProcRKM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                 uint32_t bytes) {
    (void)stream_id;
    if (conn == nullptr || hdr == nullptr || data == nullptr || bytes < M3_MSG_HDR_LEN) return;
    // The receive entry checked the length already; a direct caller gets the same bound.
    const uint32_t len = m3wire::get32(data + 4);
    if (len < M3_MSG_HDR_LEN || len > bytes) return;
    if (Gated(conn)) return;
    const uint32_t body_len = len - M3_MSG_HDR_LEN;
    const uint8_t *body = data + M3_MSG_HDR_LEN;

    switch (hdr->msg_type) {
    case M3_MSG_REG_REQ: {
        M3_TRACE(M3_TRACE_RECV, "Received REG REQ message");
        if (!m3uaIsASP(conn->remote_sp)) return;
        static m3_reg_req_t req; // too large for the stack of every caller
        if (m3uaDecodeREGREQ(body_len, body, &req) != 0) return;
        m3ua_R_RKM(conn, M3_RRKM_EREGREQ, &req);
        return;
    }
    case M3_MSG_DEREG_REQ: {
        M3_TRACE(M3_TRACE_RECV, "Received DEREG REQ message");
        if (!m3uaIsASP(conn->remote_sp)) return;
        m3_dereg_req_t req;
        if (m3uaDecodeDEREGREQ(body_len, body, &req) != 0) return;
        if (m3ua_R_RKM(conn, M3_RRKM_EDEREGREQ, &req) != 0 && m3errno == M3_ERR_INVALID_RC)
            m3uaSendErrWithMsg(conn, M3_ERR_INVALID_RC, data, bytes);
        return;
    }
    case M3_MSG_REG_RSP: {
        M3_TRACE(M3_TRACE_RECV, "Received REG RSP message");
        if (!m3uaIsASP(conn->local_sp)) return;
        m3_reg_rsp_t rsp;
        if (m3uaDecodeREGRSP(body_len, body, &rsp) != 0) return;
        m3ua_L_RKM(conn, M3_LRKM_EREGRSP, &rsp);
        return;
    }
    case M3_MSG_DEREG_RSP: {
        M3_TRACE(M3_TRACE_RECV, "Received DEREG RSP message");
        if (!m3uaIsASP(conn->local_sp)) return;
        m3_dereg_rsp_t rsp;
        if (m3uaDecodeDEREGRSP(body_len, body, &rsp) != 0) return;
        m3ua_L_RKM(conn, M3_LRKM_EDEREGRSP, &rsp);
        return;
    }
    default:
        M3_TRACE(M3_TRACE_ERROR, "Received Unsupported RKM message type");
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_TYPE, data, bytes);
        return;
    }
}

} // extern "C"
