// Data transfer: outgoing route and peer selection, incoming delivery to the users.
#define M3_MODULE "../src/m3ua_txr"
#include <cstdint>

#include "m3ua_int.h"
#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Room for the DATA around the user data, as every copy's buffer is sized.
constexpr uint32_t kDataRoom = 308;
constexpr uint8_t kSiISUP = 5;
// Stands in the RC parameter of a held DATA until the flush writes the connection's RC.
constexpr uint32_t kHeldRC = 0;

// ---- shared by both directions ----

// The NA of a local SP: a local ASP's default NA, a local SGP's own.
uint32_t LocalNA(uint32_t local_sp) {
    const uint32_t idx = m3uaSPIndex(local_sp);
    if (m3uaIsASP(local_sp)) return idx < M3_MAX_ASP ? m3_asp_table[idx].def_nwapp : kNone;
    if (m3uaIsSGP(local_sp)) return idx < M3_MAX_SGP ? m3_sgp_table[idx].na : kNone;
    return kNone;
}

bool Listed(const uint8_t *list, uint16_t count, uint32_t cap, uint8_t v) {
    for (uint32_t i = 0; i < m3uaCapped(count, cap); i++)
        if (list[i] == v) return true;
    return false;
}

bool Listed(const uint32_t *list, uint16_t count, uint32_t cap, uint32_t v) {
    for (uint32_t i = 0; i < m3uaCapped(count, cap); i++)
        if (list[i] == v) return true;
    return false;
}

bool InCircuitRange(const m3_rk_alias_t &a, uint32_t opc, uint16_t cic) {
    for (uint32_t i = 0; i < m3uaCapped(a.ckt_count, M3_MAX_RK_CIC_RANGE); i++) {
        const m3_ckt_range_t &r = a.ckt_list[i];
        if (r.opc == opc && r.cic_low <= cic && cic <= r.cic_high) return true;
    }
    return false;
}

// ---- outgoing ----

// A divisor that stays for a whole transfer. SLS ranges are powers of two, and so are most
// shares: a shift and a mask then.
class Divisor {
  public:
    explicit Divisor(uint32_t d) : d_(d), shift_((d & (d - 1)) == 0 ? __builtin_ctz(d) : kNoShift) {}
    uint32_t Div(uint32_t a) const { return shift_ != kNoShift ? a >> shift_ : a / d_; }
    uint32_t Mod(uint32_t a) const { return shift_ != kNoShift ? a & (d_ - 1) : a % d_; }
    uint32_t Value() const { return d_; }

  private:
    static constexpr uint32_t kNoShift = 32;
    uint32_t d_;
    uint32_t shift_;
};

// What every step of one transfer reads, worked out once.
struct Txr {
    const m3_usr_t *usr;
    const m3_asp_t *asp; // the user's local ASP; null at a local SGP or out of range
    uint32_t na;
    const m3_rtlbl_t *label;
    uint16_t cic;
    uint32_t sls; // below the range
    Divisor range;
};

Txr Context(const m3_usr_t *usr, int32_t na, const m3_rtlbl_t *label, uint16_t cic, uint32_t sls,
            Divisor range) {
    const uint32_t idx = m3uaSPIndex(usr->local_sp);
    const bool at_asp = m3uaIsASP(usr->local_sp) && idx < M3_MAX_ASP;
    return {usr, at_asp ? &m3_asp_table[idx] : nullptr, (uint32_t)na, label, cic, sls, range};
}

// The first count entries are set; rec only for SGPs: the local ASP's block for each, which
// holds the routing contexts towards it.
struct Peers {
    uint16_t count = 0;
    uint32_t id[M3_MAX_R_SGP];
    m3_conn_t *conn[M3_MAX_R_SGP];
    const m3_asp_peer_t *rec[M3_MAX_R_SGP];

    void Add(uint32_t peer_id, m3_conn_t *c, const m3_asp_peer_t *r = nullptr) {
        id[count] = peer_id;
        conn[count] = c;
        rec[count] = r;
        count++;
    }
};

// The SGPs of the SG that carry the user's AS towards the local ASP, in the SG's order; true
// when the local ASP is ASP-ACTIVE towards one of them. as_id is below M3_MAX_AS.
bool SGPeers(const m3_asp_t &asp, const m3_sg_t &sg, uint32_t as_id, Peers *p) {
    bool active = false;
    p->count = 0;
    for (uint32_t i = 0, n = m3uaCapped(sg.sgp_count, M3_MAX_SG_SGP); i < n; i++) {
        const uint32_t rsgp = m3uaSPIndex(sg.sgp_ids[i]);
        if (rsgp >= M3_MAX_R_SGP) continue;
        const m3_asp_peer_t &rec = asp.rsgp_peer[rsgp];
        m3_conn_t *c = m3uaSlotConn(rec.conn);
        // A lost association carries nothing until layer management has it established again.
        if (c == nullptr || c->state == M3_CONN_STATE_NOT_ESTB) continue;
        active |= c->aspm_state == M3_ASPM_ACTIVE;
        if (c->as_state[as_id] == M3_ASP_ACTIVE) p->Add(sg.sgp_ids[i], c, &rec);
    }
    return active;
}

// Candidates by state class: available, restricted, congested 1 to 3. A worse class files only
// while every better one is empty, and a better one starts afresh, so only the best class is
// ever held.
struct Candidates {
    static constexpr uint32_t kNone = 5;
    uint32_t dest[M3_MAX_RLE]; // written before it is read: left uninitialised
    uint16_t count = 0;
    uint32_t best = kNone;

    void File(int32_t state, uint32_t dest_id) {
        // By state: unavailable (1) files nowhere, past every class.
        static constexpr uint8_t kClass[6] = {0, kNone + 1, 1, 2, 3, 4};
        if ((uint32_t)state > 5) return;
        const uint32_t cls = kClass[state];
        if (cls > best) return;
        if (cls < best) {
            best = cls;
            count = 0;
        }
        // Candidates past the array's size are ignored.
        if (count < M3_MAX_RLE) dest[count++] = dest_id;
    }
};

// The walk of both lookups; per_as files SG routes by the user's AS's own route state. An SG
// route is usable when the local ASP is ASP-ACTIVE towards an SGP of the SG and an SGP of it
// carries the user's AS (the peer list's test), so that the route chosen has a peer. The walk
// leaves in *peers the peer list of the SG it judged last, and that SG's id in *peers_of.
int LookupRoute(const Txr &t, bool per_as, uint32_t *dest, uint16_t *n, Peers *peers,
                uint32_t *peers_of) {
    const m3_route_conf_t key = {t.label->dpc, t.na, 0, 0};
    m3_route_t *first = nullptr;
    if (m3uaFindRoute(&key, &first) != 0) {
        M3_SET_ERR(M3_E_NO_ROUTE);
        return -1;
    }
    const uint32_t as_id = t.usr->as_id;
    Candidates cand;
    const m3_route_t *r = first;
    while (r != nullptr && cand.best == Candidates::kNone) {
        if (!m3uaIsSGP(r->dest)) {
            // A remote AS is taken when its key covers the label; whether it has an active
            // ASP is for the peer list to say.
            const uint32_t ras = m3uaSPIndex(r->dest);
            if (ras < M3_MAX_R_AS && m3_r_as_table[ras].in_use &&
                m3uaMatchRKEY(&m3_r_as_table[ras].rk, (int32_t)t.na, t.label, t.cic) == 0) {
                *dest = r->dest;
                *n = 1;
                return 0;
            }
            r = r->alt;
            continue;
        }
        if (t.asp == nullptr) {
            // An SGP never sends towards an SG: the lookup ends here, the transfer refuses.
            *dest = r->dest;
            *n = 1;
            return 0;
        }
        const uint8_t priority = r->priority;
        for (; r != nullptr && r->priority == priority; r = r->alt) {
            // A remote-AS route inside a group an SG route begins is no SG route.
            if (!m3uaIsSGP(r->dest)) continue;
            if (r->opc != M3_OPC_ANY && (uint32_t)r->opc != t.label->opc) continue;
            const m3_sg_t *sg = m3uaSGOf(r->dest);
            if (sg == nullptr || as_id >= M3_MAX_AS) continue;
            *peers_of = r->dest;
            if (!SGPeers(*t.asp, *sg, as_id, peers) || peers->count == 0) continue;
            cand.File(per_as ? m3uaRouteStateForAS(r, as_id) : (int32_t)r->state, r->dest);
        }
    }
    if (cand.best == Candidates::kNone) {
        M3_SET_ERR(M3_E_NO_USABLE_ROUTE);
        return -1;
    }
    *n = cand.count;
    *dest = cand.dest[t.range.Div(t.sls * cand.count)];
    return 0;
}

// The peers that can carry the user's traffic to dest now, with their connections: remote ASPs
// 0..3 (a remote AS) or the SG's SGPs in its order.
Peers CollectPeers(const m3_usr_t *usr, uint32_t dest) {
    Peers p;
    const uint32_t idx = m3uaSPIndex(usr->local_sp);
    const uint32_t as = usr->as_id;
    if (m3uaIsSGP(dest)) {
        const m3_sg_t *sg = m3uaSGOf(dest);
        if (m3uaIsASP(usr->local_sp) && idx < M3_MAX_ASP && sg != nullptr && as < M3_MAX_AS)
            SGPeers(m3_asp_table[idx], *sg, as, &p);
        return p;
    }
    const uint32_t d = m3uaSPIndex(dest);
    const m3_ras_view_t *v = m3uaGetRASView(d, usr->local_sp);
    if (v == nullptr) return p;
    const bool at_sgp = m3uaIsSGP(usr->local_sp);
    if (!at_sgp && as >= M3_MAX_AS) return p;
    for (uint32_t i = 0; i < M3_MAX_R_ASP; i++) {
        if (v->member[i] != 1) continue;
        const int32_t slot = at_sgp ? m3_sgp_table[idx].rasp_peer[i].conn
                                    : m3_asp_table[idx].rasp_peer[i].conn;
        m3_conn_t *c = m3uaSlotConn(slot);
        if (c == nullptr || c->state == M3_CONN_STATE_NOT_ESTB || c->ras_state[d] != M3_ASP_ACTIVE)
            continue;
        if (!at_sgp && c->as_state[as] != M3_ASP_ACTIVE) continue;
        p.Add(i, c);
    }
    return p;
}

// A buffer for one DATA of this request, or null with 10035.
uint8_t *DataBuffer(const m3_transfer_req_t *req) {
    uint8_t *buf = nullptr;
    if (req->data_len <= M3_MAX_BUF_SIZE - kDataRoom)
        buf = static_cast<uint8_t *>(m3uaMemAlloc(req->data_len + kDataRoom));
    if (buf == nullptr) M3_SET_ERR(M3_E_NO_MEMORY);
    return buf;
}

m3_data_inf_t DataOf(const m3_transfer_req_t *req, uint32_t rc) {
    return {(uint32_t)req->na,   rc, req->correlation_id, req->label, (uint16_t)req->data_len,
            req->data};
}

bool TrafficToAll(uint32_t dest) {
    if (m3uaIsSGP(dest)) {
        const m3_sg_t *sg = m3uaSGOf(dest);
        return sg != nullptr && sg->traffic_mode == M3_TRAFFIC_MODE_LOADSHARE;
    }
    const uint32_t idx = m3uaSPIndex(dest);
    return idx < M3_MAX_R_AS && m3_r_as_table[idx].rk.traffic_mode == M3_TRAFFIC_MODE_BROADCAST;
}

// Stream 0 stays for management; a connection without a second stream gets DATA on stream 0.
uint32_t StreamFor(const m3_conn_t *conn, uint32_t r, const Divisor &share) {
    if (conn->out_streams < 2) return 0;
    return 1 + share.Div((conn->out_streams - 1) * r);
}

// ---- incoming ----

int m3uaAssertDATA(m3_conn_t *conn, m3_data_inf_t *inf, uint32_t bytes, const uint8_t *msg) {
    if (inf->na != kNone && !m3uaAssertNwApp(inf->na)) {
        m3_err_inf_t err{};
        err.err_code = M3_ERR_INVALID_NA;
        err.na = inf->na;
        err.diag_len = m3uaDiagLen(bytes);
        err.diag = msg;
        m3ua_ESENDERROR(conn, &err);
        return -1;
    }
    if (inf->rc == kNone) return 0;
    bool bad = true;
    if (m3uaIsASP(conn->local_sp)) {
        const m3_asp_t *asp = m3uaLocalASP(conn);
        const int32_t as = m3uaGetASFromRC(conn, inf->rc);
        if (asp != nullptr && as >= 0 && as < M3_MAX_AS && asp->served[as] == 1) {
            bad = false;
            if (inf->na == kNone) inf->na = m3_as_table[as].rk.na;
        }
    } else {
        // A membership whose registration is pending carries no traffic yet, whatever RC an
        // earlier registration left in its record.
        const int32_t ras = m3uaGetServedRASFromRC(conn, inf->rc);
        if (ras >= 0 && ras < M3_MAX_R_AS) {
            bad = false;
            if (inf->na == kNone) inf->na = m3_r_as_table[ras].rk.na;
        }
    }
    if (!bad) return 0;
    m3_err_inf_t err{};
    err.err_code = M3_ERR_INVALID_RC;
    err.rc_count = 1;
    err.rc_list[0] = inf->rc;
    err.na = kNone;
    err.diag_len = m3uaDiagLen(bytes);
    err.diag = msg;
    m3ua_ESENDERROR(conn, &err);
    return -1;
}

int m3uaTxrInd(m3_conn_t *conn, m3_data_inf_t *inf) {
    uint16_t cic = M3_CIC_NONE;
    if (inf->label.si == kSiISUP && inf->data_len > 1)
        m3uaDecodeCIC(conn->local_sp, (int32_t)inf->na, inf->data, &cic);
    if (inf->na == kNone) inf->na = LocalNA(conn->local_sp);
    uint16_t user = M3_USR_NONE;
    if (m3uaGetUserForRTLBL(conn, (int32_t)inf->na, inf->rc, &inf->label, cic, &user) == 0)
        m3uaNtfyTxr(user, inf);
    return 0;
}

} // namespace

extern "C" {

// ---- outgoing ----

int m3uaMatchRKEY(const m3_routing_key_t *rk, int32_t na, const m3_rtlbl_t *label, uint16_t cic) {
    for (uint32_t d = 0; d < m3uaCapped(rk->dpc_count, M3_MAX_RK_DPC); d++) {
        const m3_rk_alias_t &a = rk->alias[d];
        if (rk->na != kNone && na != -1 && rk->na != (uint32_t)na) continue;
        if (a.dpc != label->dpc) continue;
        if (a.si_count != 0 && !Listed(a.si_list, a.si_count, M3_MAX_RK_SI, label->si)) return -1;
        if (a.opc_count != 0 && !Listed(a.opc_list, a.opc_count, M3_MAX_RK_OPC, label->opc))
            return -1;
        if (a.ckt_count != 0 && cic != M3_CIC_NONE && !InCircuitRange(a, label->opc, cic))
            return -1;
        return 0;
    }
    return -1;
}

void m3uaDecodeCIC(uint32_t local_sp, int32_t na, const uint8_t *data, uint16_t *cic) {
    const uint32_t value = na == -1 ? LocalNA(local_sp) : (uint32_t)na;
    for (const m3_nwapp_t &e : m3_nwapp_table) {
        if (!e.in_use || e.na != value) continue;
        if (e.standard == M3_STANDARD_ANSI)
            *cic = (uint16_t)(data[0] | (data[1] & 0x3F) << 8);
        else if (e.standard == M3_STANDARD_ITU)
            *cic = (uint16_t)(data[0] | (data[1] & 0x0F) << 8);
        return;
    }
}

int m3uaGetRLEForRTLBL(const m3_usr_t *usr, int32_t na, const m3_rtlbl_t *label, uint16_t cic,
                       uint32_t sls, uint32_t range, uint32_t *dest, uint16_t *n) {
    Peers peers;
    uint32_t peers_of = kNone;
    return LookupRoute(Context(usr, na, label, cic, sls, Divisor(range)), false, dest, n, &peers,
                       &peers_of);
}

int m3uaGetRLEForLocalAS(const m3_usr_t *usr, int32_t na, const m3_rtlbl_t *label, uint16_t cic,
                         uint32_t sls, uint32_t range, uint32_t *dest, uint16_t *n) {
    Peers peers;
    uint32_t peers_of = kNone;
    return LookupRoute(Context(usr, na, label, cic, sls, Divisor(range)), true, dest, n, &peers,
                       &peers_of);
}

int m3uaGetAvailableRSPList(const m3_usr_t *usr, uint32_t dest, uint16_t *count,
                            uint32_t list[M3_MAX_R_SGP]) {
    const Peers p = CollectPeers(usr, dest);
    *count = p.count;
    for (uint16_t i = 0; i < p.count; i++)
        list[i] = p.id[i];
    return 0;
}

int m3uaSendDATA(m3_conn_t *conn, uint32_t stream, const m3_transfer_req_t *req, uint32_t rc) {
    uint8_t *buf = DataBuffer(req);
    if (buf == nullptr) return -1;
    const m3_data_inf_t inf = DataOf(req, rc);
    uint32_t len = 0;
    m3uaEncodeDATA(&inf, &len, buf);
    // The Protocol Data parameter: its header, the label and the data (bounded by DataBuffer).
    const int sent = m3uaSendDATAMsg(conn, (int32_t)stream, len, buf, 16 + inf.data_len);
    m3uaMemFree(buf);
    return sent;
}

// The queue owns the buffer once the append succeeds. The routing context is the one of the
// connection the flush sends on, not known yet: a request that asks for one gets a Routing
// Context parameter the flush fills in, or takes out where that connection knows none.
int m3ua_ETXR_PENDING(const m3_usr_t *usr, uint32_t ras, const m3_transfer_req_t *req) {
    uint8_t *buf = DataBuffer(req);
    if (buf == nullptr) return -1;
    const m3_data_inf_t inf = DataOf(req, req->include_rc ? kHeldRC : kNone);
    uint32_t len = 0;
    m3uaEncodeDATA(&inf, &len, buf);
    if (m3uaAddPDBuf(&m3_r_as_table[ras], usr->local_sp, len, buf) != 0) {
        m3uaMemFree(buf);
        return -1;
    }
    return 0;
}

// 0 when at least one copy was sent or queued; else -1 with the reason of the last failure.
// Every message a user sends passes here: its helpers are inlined into it.
__attribute__((flatten)) int m3ua_ETXR(m3_usr_t *usr, const m3_transfer_req_t *req) {
    const Divisor range(m3uaGetMaxSLS(usr->local_sp, (uint32_t)req->na));
    const int32_t na = req->na == -1 ? (int32_t)LocalNA(usr->local_sp) : req->na;
    uint16_t cic = M3_CIC_NONE;
    if (req->label.si == kSiISUP && req->data_len > 1)
        m3uaDecodeCIC(usr->local_sp, na, req->data, &cic);
    // An SLS beyond the network's range is taken modulo the range.
    const uint32_t sls = range.Mod(req->label.sls);

    uint32_t dest = 0;
    uint16_t n = 0;
    const bool per_as = m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC);
    Peers peers;
    uint32_t peers_of = kNone;
    if (LookupRoute(Context(usr, na, &req->label, cic, sls, range), per_as, &dest, &n, &peers,
                    &peers_of) != 0)
        return -1;
    if (m3uaIsSGP(usr->local_sp) && m3uaIsSGP(dest)) {
        M3_SET_ERR(M3_E_SGP_TO_SG);
        return -1;
    }
    // The walk has listed the peers of the SG it judged last.
    if (peers_of != dest) peers = CollectPeers(usr, dest);
    if (peers.count == 0) {
        if (m3uaIsSGP(dest)) {
            M3_SET_ERR(M3_E_SG_UNAVAILABLE);
            return -1;
        }
        uint8_t state = 0;
        if (m3uaGetRASState(m3uaSPIndex(dest), usr->local_sp, &state) == 0 &&
            state == M3_AS_PENDING)
            return m3ua_ETXR_PENDING(usr, m3uaSPIndex(dest), req);
        M3_SET_ERR(M3_E_R_AS_UNAVAILABLE);
        return -1;
    }

    // A remote AS or a single route has the whole range.
    const Divisor share = n == 1 ? range : Divisor((uint16_t)range.Value() / n);
    const uint32_t r = share.Mod(sls);
    uint16_t first = (uint16_t)share.Div(r * peers.count);
    uint16_t last = first;
    if (TrafficToAll(dest)) {
        first = 0;
        last = (uint16_t)(peers.count - 1);
    }
    int copies = 0;
    for (uint16_t i = first; i <= last; i++) {
        m3_conn_t *conn = peers.conn[i];
        if (conn == nullptr) continue;
        // The routing context the peer knows the traffic by: the local AS's towards an SGP.
        uint32_t rc = kNone;
        if (req->include_rc)
            rc = peers.rec[i] != nullptr ? m3uaPeerRC(*peers.rec[i], usr->as_id)
                                         : m3uaGetRCFromRAS(conn, m3uaSPIndex(dest));
        if (m3uaSendDATA(conn, StreamFor(conn, r, share), req, rc) == 0) copies++;
    }
    return copies != 0 ? 0 : -1;
}

bool m3uaAssertASPActiveInSG(uint32_t asp_idx, uint32_t sg_id) {
    const uint32_t sg = m3uaSPIndex(sg_id);
    if (asp_idx >= M3_MAX_ASP || sg >= M3_MAX_SG) return false;
    const m3_sg_t &g = m3_sg_table[sg];
    const m3_asp_t &asp = m3_asp_table[asp_idx];
    for (uint32_t i = 0; i < m3uaCapped(g.sgp_count, M3_MAX_SG_SGP); i++) {
        const uint32_t rsgp = m3uaSPIndex(g.sgp_ids[i]);
        if (rsgp >= M3_MAX_R_SGP) continue;
        const m3_conn_t *c = m3uaSlotConn(asp.rsgp_peer[rsgp].conn);
        if (c != nullptr && c->aspm_state == M3_ASPM_ACTIVE) return true;
    }
    return false;
}

// ---- incoming ----

int m3uaGetUserForRTLBL(m3_conn_t *conn, int32_t na, uint32_t rc, const m3_rtlbl_t *label,
                        uint16_t cic, uint16_t *user) {
    if (m3uaIsSGP(conn->local_sp)) {
        const uint32_t idx = m3uaSPIndex(conn->local_sp);
        const uint16_t bound = idx < M3_MAX_SGP ? m3_sgp_table[idx].user_id : (uint16_t)M3_USR_NONE;
        if (bound >= M3_MAX_USR) {
            M3_SET_ERR(M3_E_SGP_NO_USER);
            return -1;
        }
        if (m3_usr_table[bound].all_traffic == 1) {
            *user = bound;
            return 0;
        }
    }
    const m3_local_route_conf_t key = {label->dpc, (uint32_t)na, 0};
    m3_local_route_t *lr = nullptr;
    if (m3uaFindLocalRoute(&key, &lr) != 0) return -1;
    for (; lr != nullptr; lr = lr->alt) {
        if (lr->user_id >= M3_MAX_USR) continue;
        const m3_usr_t &u = m3_usr_table[lr->user_id];
        if (!u.in_use || u.local_sp != conn->local_sp) continue;
        bool qualifies = true;
        if (m3uaIsASP(conn->local_sp) && u.as_id < M3_MAX_AS) {
            if (rc != kNone)
                qualifies = m3uaGetRCFromAS(conn, (uint16_t)u.as_id) == rc;
            else
                qualifies = m3uaMatchRKEY(&m3_as_table[u.as_id].rk, na, label, cic) == 0;
        }
        if (qualifies) {
            *user = (uint16_t)lr->user_id;
            return 0;
        }
    }
    return -1;
}

int m3uaNtfyTxr(uint16_t user, const m3_data_inf_t *inf) {
    m3_user_ntfy_t *n = m3uaUserNtfySlot();
    if (n == nullptr) {
        M3_SET_ERR(M3_E_USER_NTFY_FULL);
        return -1;
    }
    n->kind = M3_UNTFY_TRANSFER;
    n->user_id = user;
    n->u.transfer = {inf->na, inf->rc, inf->correlation_id, inf->label, inf->data_len, inf->data};
    m3uaUserNtfyCommit();
    return 0;
}

void m3uaProcTXR(m3_conn_t *conn, int32_t, const m3_msg_hdr_t *hdr, const uint8_t *data,
                 uint32_t bytes) {
    M3_TRACE(M3_TRACE_RECV, "Received TXR message");
    if (hdr->msg_type != M3_MSG_DATA) {
        m3uaSendErrWithMsg(conn, M3_ERR_UNSUPPORTED_MSG_TYPE, data, bytes);
        return;
    }
    // The receive entry has bounded the header's length by the octets received.
    const uint32_t len = m3wire::get32(data + 4);
    m3_data_inf_t inf;
    if (m3uaDecodeDATA(len - M3_MSG_HDR_LEN, data + M3_MSG_HDR_LEN, &inf) != 0) return;
    if (m3uaAssertDATA(conn, &inf, bytes, data) != 0) return;
    m3uaTxrInd(conn, &inf);
    m3_incr_thrpt_kpi_prt_data_rx(inf.data_len);
}

} // extern "C"
