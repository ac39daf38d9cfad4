// Remote Application Servers, their views, pending-data queues and routing-context lookups.
#define M3_MODULE "../src/m3ua_ras"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

m3_r_as_t m3_r_as_table[M3_MAX_R_AS];

} // extern "C"

namespace {

constexpr int32_t kNone = -1;
constexpr uint8_t kAnyPriority = 255;

// The view of a remote AS at a local SP, or null after storing the code that names the bad id.
m3_ras_view_t *ViewOrFail(uint32_t ras_idx, uint32_t local_sp) {
    m3_ras_view_t *v = m3uaGetRASView(ras_idx, local_sp);
    if (v == nullptr) M3_SET_ERR(ras_idx >= M3_MAX_R_AS ? M3_E_INVALID_R_AS : M3_E_INVALID_LSP);
    return v;
}

// The remote AS index an entry names; M3_MAX_R_AS for none.
uint32_t RASIndex(const m3_r_as_t *ras) {
    return ras != nullptr && ras->id < M3_MAX_R_AS ? ras->id : (uint32_t)M3_MAX_R_AS;
}

// The connection the local SP holds towards remote ASP rasp, null for none.
m3_conn_t *PeerConn(uint32_t local_sp, uint32_t rasp) {
    const int32_t *slot = m3uaConnSlot(local_sp, M3_SPID_ASP | rasp);
    return slot != nullptr ? m3uaSlotConn(*slot) : nullptr;
}

// The connection's remote ASP index, M3_MAX_R_ASP unless the remote SP is a remote ASP in range.
uint32_t ConnRASP(const m3_conn_t *conn) {
    if (!m3uaIsASP(conn->remote_sp)) return M3_MAX_R_ASP;
    uint32_t idx = m3uaSPIndex(conn->remote_sp);
    return idx < M3_MAX_R_ASP ? idx : (uint32_t)M3_MAX_R_ASP;
}

// Half of the buffers of the first pool that can hold len octets, as the allocator picks it;
// a queue bounded by it leaves the other half to everybody else.
uint32_t HalfOfPoolFor(uint32_t len) {
    for (const m3_mem_pool_t &p : m3MemPoolsList.pools) {
        if (p.num_bufs == 0) continue;
        if (p.buf_size > len || (len == M3_MAX_BUF_SIZE && p.buf_size == len))
            return p.num_bufs / 2;
    }
    return 0;
}

uint32_t QueuedCount(const m3_ras_view_t *v) {
    uint32_t n = 0;
    for (const m3_pd_buf_t *p = v->pd_head; p != nullptr; p = p->next)
        n++;
    return n;
}

} // namespace

extern "C" {

int m3uaInitRAS(void) {
    M3_TRACE(M3_TRACE_INIT, "Initialising remote AS information containers");
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        m3_r_as_t &r = m3_r_as_table[i];
        r.in_use = 0;
        r.dynamic = 0;
        r.rc = (uint32_t)kNone;
        r.id = i;
        r.min_active_asps = 0;
    }
    return 0;
}

m3_ras_view_t *m3uaGetRASView(uint32_t ras_idx, uint32_t local_sp) {
    if (ras_idx >= M3_MAX_R_AS) return nullptr;
    uint32_t idx = m3uaSPIndex(local_sp);
    if (m3uaIsASP(local_sp))
        return idx < M3_MAX_ASP ? &m3_asp_table[idx].ras_view[ras_idx] : nullptr;
    if (m3uaIsSGP(local_sp))
        return idx < M3_MAX_SGP ? &m3_sgp_table[idx].ras_view[ras_idx] : nullptr;
    return nullptr;
}

int m3uaSetPDTimerId(uint32_t ras_idx, uint32_t local_sp, int32_t timer_id) {
    m3_ras_view_t *v = ViewOrFail(ras_idx, local_sp);
    if (v == nullptr) return -1;
    v->pd_timer_id = timer_id;
    return 0;
}

int m3uaGetPDTimerId(uint32_t ras_idx, uint32_t local_sp, int32_t *out) {
    m3_ras_view_t *v = ViewOrFail(ras_idx, local_sp);
    if (v == nullptr) return -1;
    *out = v->pd_timer_id;
    return 0;
}

int m3uaSetRASState(uint32_t ras_idx, uint32_t local_sp, uint8_t state) {
    m3_ras_view_t *v = ViewOrFail(ras_idx, local_sp);
    if (v == nullptr) return -1;
    v->state = state;
    return 0;
}

int m3uaGetRASState(uint32_t ras_idx, uint32_t local_sp, uint8_t *out) {
    m3_ras_view_t *v = ViewOrFail(ras_idx, local_sp);
    if (v == nullptr) return -1;
    *out = v->state;
    return 0;
}

// On success the queue owns buf; on failure it stays the caller's.
int m3uaAddPDBuf(m3_r_as_t *ras, uint32_t local_sp, uint32_t len, uint8_t *buf) {
    uint32_t r = RASIndex(ras);
    m3_ras_view_t *v = ViewOrFail(r, local_sp);
    if (v == nullptr) return -1;
    // A queued message holds a node as well as its own buffer: bound by the scarcer pool.
    // The message's pool is read from the buffer itself: callers allocate more than len.
    int32_t pool = m3uaMemPoolOf(buf);
    uint32_t bound = pool >= 0 ? m3MemPoolsList.pools[pool].num_bufs / 2 : HalfOfPoolFor(len);
    uint32_t node_bound = HalfOfPoolFor(sizeof(m3_pd_buf_t));
    if (node_bound < bound) bound = node_bound;
    if (QueuedCount(v) >= bound) {
        M3_FAIL(M3_E_NO_MEMORY, "Pending data queue of AS:%u full at local SP:%u", r, local_sp);
        return -1;
    }
    auto *node = static_cast<m3_pd_buf_t *>(m3uaMemAlloc(sizeof(m3_pd_buf_t)));
    if (node == nullptr) {
        M3_SET_ERR(M3_E_NO_MEMORY);
        return -1;
    }
    node->len = len;
    node->buf = buf;
    node->next = nullptr;
    if (v->pd_head == nullptr)
        v->pd_head = node;
    else
        v->pd_tail->next = node;
    v->pd_tail = node;
    return 0;
}

// The taken buffer passes to the caller.
int m3uaGetPDBuf(uint32_t ras_idx, uint32_t local_sp, uint32_t *len, uint8_t **out) {
    if (out != nullptr) *out = nullptr;
    m3_ras_view_t *v = ViewOrFail(ras_idx, local_sp);
    if (v == nullptr) return -1;
    if (len == nullptr || out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_pd_buf_t *node = v->pd_head;
    if (node == nullptr) return -1;
    v->pd_head = node->next;
    *len = node->len;
    *out = node->buf;
    m3uaMemFree(node);
    return 0;
}

// Its caller is the pending timer's expiry, so no timer is stopped here.
int m3uaDeletePDQ(uint32_t ras_idx, uint32_t local_sp) {
    m3_ras_view_t *v = ViewOrFail(ras_idx, local_sp);
    if (v == nullptr) return -1;
    while (v->pd_head != nullptr) {
        m3_pd_buf_t *node = v->pd_head;
        v->pd_head = node->next;
        m3uaMemFree(node->buf);
        m3uaMemFree(node);
    }
    v->pd_tail = nullptr;
    v->pd_timer_id = kNone;
    return 0;
}

int m3uaGetASPsWithState(m3_r_as_t *ras, uint32_t local_sp, uint8_t state, uint8_t *count,
                         uint32_t list[M3_MAX_R_ASP]) {
    *count = 0;
    uint32_t r = RASIndex(ras);
    m3_ras_view_t *v = ViewOrFail(r, local_sp);
    if (v == nullptr) return -1;
    for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
        if (!v->member[j]) continue;
        const m3_conn_t *c = PeerConn(local_sp, j);
        if (c != nullptr && c->ras_state[r] == state) list[(*count)++] = j;
    }
    return 0;
}

uint32_t m3uaGetRCFromRAS(m3_conn_t *conn, uint32_t ras_idx) {
    if (conn == nullptr) return (uint32_t)kNone;
    uint32_t rasp = ConnRASP(conn);
    const m3_ras_view_t *v = m3uaGetRASView(ras_idx, conn->local_sp);
    if (v == nullptr || rasp >= M3_MAX_R_ASP) return (uint32_t)kNone;
    const m3_rasp_rk_t &rec = v->rasp_rk[rasp];
    switch (rec.rrk_state) {
    case M3_RRK_IDLE:
        return m3_r_as_table[ras_idx].rc;
    case M3_RRK_REGISTERED:
        return (uint32_t)rec.rc;
    default:
        return (uint32_t)kNone;
    }
}

int32_t m3uaGetRASFromRC(m3_conn_t *conn, uint32_t rc) {
    if (conn == nullptr) return -1;
    uint32_t rasp = ConnRASP(conn);
    if (rasp >= M3_MAX_R_ASP) return -1;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_ras_view_t *v = m3uaGetRASView(r, conn->local_sp);
        if (v == nullptr) return -1;
        if (!m3_r_as_table[r].in_use || v->member[rasp] != 1) continue;
        const m3_rasp_rk_t &rec = v->rasp_rk[rasp];
        int32_t have = rec.rrk_state == M3_RRK_IDLE ? (int32_t)m3_r_as_table[r].rc : rec.rc;
        if (m3uaSameRC(have, rc)) return (int32_t)r;
    }
    return -1;
}

bool m3uaAssertRRC(uint32_t rc) {
    for (const m3_r_as_t &r : m3_r_as_table)
        if (r.in_use && r.rc == rc) return true;
    return false;
}

bool m3uaRRCUnique(m3_conn_t *conn, uint32_t rc) {
    if (conn == nullptr) return true;
    uint32_t rasp = ConnRASP(conn);
    if (rasp >= M3_MAX_R_ASP) return true;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_ras_view_t *v = m3uaGetRASView(r, conn->local_sp);
        if (v == nullptr) return true;
        if (m3_r_as_table[r].in_use && (uint32_t)v->rasp_rk[rasp].rc == rc) return false;
    }
    return true;
}

// The registrar has chosen the entry and checked the key; route failures leave the AS in place.
int m3uaAddDynamicRAS(m3_r_as_t *ras, const m3_r_as_conf_t *conf) {
    uint32_t r = RASIndex(ras);
    if (r >= M3_MAX_R_AS || conf == nullptr) {
        M3_SET_ERR(r >= M3_MAX_R_AS ? M3_E_INVALID_R_AS : M3_E_NULL_INFO);
        return -1;
    }
    ras->in_use = 1;
    ras->dynamic = 1;
    ras->rc = conf->rc;
    ras->rk = conf->rk;
    ras->min_active_asps = conf->min_active_asps;
    uint32_t dpcs = ras->rk.dpc_count < M3_MAX_RK_DPC ? ras->rk.dpc_count : (uint32_t)M3_MAX_RK_DPC;
    for (uint32_t d = 0; d < dpcs; d++) {
        m3_route_conf_t route = {ras->rk.alias[d].dpc, ras->rk.na, r, kAnyPriority};
        if (ras->rk.na != M3_NWAPP_NONE) {
            m3uaAddRoute(&route, kNone);
            continue;
        }
        for (const m3_nwapp_t &na : m3_nwapp_table) {
            if (!na.in_use) continue;
            route.na = na.na;
            m3uaAddRoute(&route, kNone);
        }
    }
    return 0;
}

} // extern "C"
