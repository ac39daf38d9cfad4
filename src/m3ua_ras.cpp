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
constexpr uint32_t kAnyDPC = 0xFFFFFFFFu;
constexpr uint32_t kSlots = sizeof m3_conn_table[0].rc_slot;

// When each free remote AS entry and RC slot was freed, 0 for never since m3ua_init. The
// registrar hands out the one free the longest, so that an id or RC just freed, which a late
// answer of layer management or a peer may still name, comes back only when nothing else is free.
uint64_t gFreeClock = 0;
uint64_t gRASFreedAt[M3_MAX_R_AS];
uint64_t gSlotFreedAt[M3_MAX_CONN][kSlots];

// Of the entries free() accepts, the one freed first; among equals the highest.
template <typename Free> int32_t FreeLongest(const uint64_t *freed_at, uint32_t n, Free free) {
    int32_t best = -1;
    for (uint32_t i = 0; i < n; i++)
        if (free(i) && (best < 0 || freed_at[i] <= freed_at[best])) best = (int32_t)i;
    return best;
}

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

// A membership serves the AS once it is configured or registered, not while its registration
// waits for layer management's answer.
bool Served(const m3_rasp_rk_t &rec) {
    return rec.rrk_state == M3_RRK_IDLE || rec.rrk_state == M3_RRK_REGISTERED;
}

// The first remote AS of the connection's remote ASP whose RC is rc: the static RC while idle,
// else the record's, a pending record's too unless only served ones are asked for.
int32_t FindRAS(m3_conn_t *conn, uint32_t rc, bool pending_too) {
    if (conn == nullptr) return -1;
    uint32_t rasp = m3uaConnRASP(conn);
    if (rasp >= M3_MAX_R_ASP) return -1;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_ras_view_t *v = m3uaGetRASView(r, conn->local_sp);
        if (v == nullptr) return -1;
        if (!m3_r_as_table[r].in_use || v->member[rasp] != 1) continue;
        const m3_rasp_rk_t &rec = v->rasp_rk[rasp];
        if (!pending_too && !Served(rec)) continue;
        int32_t have = rec.rrk_state == M3_RRK_IDLE ? (int32_t)m3_r_as_table[r].rc : rec.rc;
        if (m3uaSameRC(have, rc)) return (int32_t)r;
    }
    return -1;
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

// The routes of a key: one per DPC entry, with the key's NA or, for any NA, one per NA in use.
void AddRoutes(const m3_r_as_t &ras) {
    const uint32_t dpcs = m3uaCapped(ras.rk.dpc_count, M3_MAX_RK_DPC);
    for (uint32_t d = 0; d < dpcs; d++) {
        m3_route_conf_t route = {ras.rk.alias[d].dpc, ras.rk.na, ras.id, kAnyPriority};
        if (ras.rk.na != M3_NWAPP_NONE) {
            m3uaAddRoute(&route, kNone);
            continue;
        }
        for (const m3_nwapp_t &na : m3_nwapp_table) {
            if (!na.in_use) continue;
            route.na = na.na;
            m3uaAddRoute(&route, kNone);
        }
    }
}

// The connection's RC slot flag that an RC of the shape registration hands out names.
uint8_t *RCSlot(uint32_t rc) {
    const uint32_t conn = rc >> 16;
    const uint32_t slot = rc & 0xFFFFu;
    if (conn >= M3_MAX_CONN || slot >= sizeof m3_conn_table[0].rc_slot) return nullptr;
    return &m3_conn_table[conn].rc_slot[slot];
}

void ReserveRCSlot(uint32_t rc) {
    if (uint8_t *flag = RCSlot(rc)) *flag = 1;
}

// A slot stays reserved while another provisioned remote AS still holds its RC.
void ReleaseRCSlot(const m3_r_as_t *self, uint32_t rc) {
    uint8_t *flag = RCSlot(rc);
    if (flag == nullptr) return;
    for (const m3_r_as_t &r : m3_r_as_table)
        if (&r != self && r.in_use && r.rc == rc) return;
    *flag = 0;
    gSlotFreedAt[rc >> 16][rc & 0xFFFFu] = ++gFreeClock;
}

// The RC's slot, if it has one, counts as freed now: a registered member that named its remote AS
// by it has stopped. Stamped whatever else still holds it, which then stamps it again when it goes.
void StampRCSlot(uint32_t rc) {
    if (RCSlot(rc) != nullptr) gSlotFreedAt[rc >> 16][rc & 0xFFFFu] = ++gFreeClock;
}

// Traffic mode, NA, DPC count, then each DPC entry's DPC and list counts, in that order.
bool AssertRK(const m3_routing_key_t &rk) {
    if (rk.traffic_mode < M3_TRAFFIC_MODE_OVERRIDE || rk.traffic_mode > M3_TRAFFIC_MODE_BROADCAST) {
        M3_SET_ERR(M3_E_INVALID_TRAFFIC_MODE);
        return false;
    }
    if (!m3uaAssertNwApp(rk.na)) {
        M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
        return false;
    }
    if (rk.dpc_count != M3_MAX_RK_DPC) {
        M3_SET_ERR(M3_E_RK_DPC_COUNT);
        return false;
    }
    for (uint32_t d = 0; d < rk.dpc_count; d++) {
        const m3_rk_alias_t &a = rk.alias[d];
        // A DPC of all ones names no DPC: its route would be every route of the AS to a delete.
        if (a.dpc == kAnyDPC) {
            M3_SET_ERR(M3_E_RK_DPC_COUNT);
            return false;
        }
        if (a.si_count > M3_MAX_RK_SI) {
            M3_SET_ERR(M3_E_RK_SI_COUNT);
            return false;
        }
        if (a.opc_count > M3_MAX_RK_OPC) {
            M3_SET_ERR(M3_E_RK_OPC_COUNT);
            return false;
        }
        if (a.ckt_count > M3_MAX_RK_CIC_RANGE) {
            M3_SET_ERR(M3_E_RK_CKT_COUNT);
            return false;
        }
    }
    return true;
}

bool AssertMinASP(uint32_t min) {
    if (min <= M3_MAX_R_ASP) return true;
    M3_SET_ERR(M3_E_INVALID_MIN_ASP);
    return false;
}

// Whether the RC is a remote AS's, or one that a remote AS's registered members at any local SP
// still name it by; the members of members_skipped do not count.
bool RCHeld(uint32_t rc, const m3_r_as_t *members_skipped) {
    auto registered = [rc](const m3_ras_view_t *views, uint32_t r) {
        for (const m3_rasp_rk_t &rec : views[r].rasp_rk)
            if (rec.rrk_state == M3_RRK_REGISTERED && (uint32_t)rec.rc == rc) return true;
        return false;
    };
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_r_as_t &ras = m3_r_as_table[r];
        if (!ras.in_use) continue;
        if (ras.rc == rc) return true;
        if (&ras == members_skipped) continue;
        for (const m3_asp_t &asp : m3_asp_table)
            if (asp.in_use && registered(asp.ras_view, r)) return true;
        for (const m3_sgp_t &sgp : m3_sgp_table)
            if (sgp.in_use && registered(sgp.ras_view, r)) return true;
    }
    return false;
}

// The RC its own registered members still name it by is free for the entry: moving back onto
// it makes the two agree again.
bool AssertFreeRC(const m3_r_as_t *self, uint32_t rc) {
    if (!RCHeld(rc, self)) return true;
    M3_SET_ERR(M3_E_RC_IN_USE);
    return false;
}

// Moves the entry to a new RC, its slot reservation with it.
void SetRC(m3_r_as_t *ras, uint32_t rc) {
    const uint32_t old = ras->rc;
    ras->rc = rc;
    ReleaseRCSlot(ras, old);
    ReserveRCSlot(rc);
}

int m3uaAddRAS(m3_r_as_t *ras, const m3_r_as_conf_t *conf) {
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (ras->in_use) {
        M3_SET_ERR(M3_E_R_AS_EXISTS);
        return -1;
    }
    if (!AssertMinASP(conf->min_active_asps) || !AssertRK(conf->rk)) return -1;
    ras->in_use = 1;
    ras->dynamic = 0;
    ras->rc = conf->rc;
    ras->rk = conf->rk;
    ras->min_active_asps = conf->min_active_asps;
    // A failed route add leaves the AS provisioned, with the route table's code stored.
    AddRoutes(*ras);
    ReserveRCSlot(ras->rc);
    return 0;
}

int m3uaGetRASConf(const m3_r_as_t *ras, m3_r_as_conf_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (!ras->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    out->rc = ras->rc;
    out->rk = ras->rk;
    out->min_active_asps = (uint8_t)ras->min_active_asps;
    return 0;
}

// The routes made at add and the views are not touched; a refused modify changes nothing.
int m3uaModifyRASConf(m3_r_as_t *ras, const m3_r_as_modify_t *mod) {
    if (mod == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (!ras->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    const m3_r_as_conf_t &c = mod->ras;
    switch (mod->conf_name) {
    case M3_RAS_CONF_RC:
        if (!AssertFreeRC(ras, c.rc)) return -1;
        SetRC(ras, c.rc);
        return 0;
    case M3_RAS_CONF_RK:
        if (!AssertRK(c.rk)) return -1;
        ras->rk = c.rk;
        return 0;
    case M3_RAS_CONF_MIN_ASP:
        if (!AssertMinASP(c.min_active_asps)) return -1;
        ras->min_active_asps = c.min_active_asps;
        return 0;
    case M3_RAS_CONF_ALL:
        if (!AssertFreeRC(ras, c.rc) || !AssertMinASP(c.min_active_asps) || !AssertRK(c.rk))
            return -1;
        SetRC(ras, c.rc);
        ras->rk = c.rk;
        ras->min_active_asps = c.min_active_asps;
        return 0;
    default:
        M3_SET_ERR(M3_E_INVALID_CONF_NAME);
        return -1;
    }
}

// The local SP's view of a remote AS it may hold: a provisioned local ASP or local SGP.
m3_ras_view_t *ProvisionedView(uint32_t ras_idx, uint32_t local_sp) {
    const uint32_t idx = m3uaSPIndex(local_sp);
    if (m3uaIsASP(local_sp)) {
        if (idx >= M3_MAX_ASP || !m3_asp_table[idx].in_use) {
            M3_SET_ERR(M3_E_INVALID_ASP);
            return nullptr;
        }
    } else if (m3uaIsSGP(local_sp)) {
        if (idx >= M3_MAX_SGP || !m3_sgp_table[idx].in_use) {
            M3_SET_ERR(M3_E_INVALID_SGP);
            return nullptr;
        }
    } else {
        M3_SET_ERR(M3_E_INVALID_LSP_TYPE);
        return nullptr;
    }
    return m3uaGetRASView(ras_idx, local_sp);
}

} // namespace

extern "C" {

int m3uaInitRAS(void) {
    m3uaTraceInitLine("Initialising remote AS information containers");
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        m3_r_as_t &r = m3_r_as_table[i];
        r.in_use = 0;
        r.dynamic = 0;
        r.rc = (uint32_t)kNone;
        r.id = i;
        r.min_active_asps = 0;
    }
    gFreeClock = 0;
    for (uint64_t &t : gRASFreedAt)
        t = 0;
    for (auto &conn : gSlotFreedAt)
        for (uint64_t &t : conn)
            t = 0;
    return 0;
}

int32_t m3uaFreeRASLongest(void) {
    return FreeLongest(gRASFreedAt, M3_MAX_R_AS,
                       [](uint32_t r) { return m3_r_as_table[r].in_use == 0; });
}

int32_t m3uaFreeRCSlotLongest(m3_conn_t *conn) {
    // Routing context 0 is never handed out, nor one that members registered with still use.
    // Towards a peer ASP an RC that already names one of our local ASs on the connection would
    // pair the two ASs as one.
    return FreeLongest(gSlotFreedAt[conn->id], kSlots, [conn](uint32_t n) {
        const uint32_t rc = conn->id << 16 | n;
        return conn->rc_slot[n] == 0 && !(conn->id == 0 && n == 0) && !m3uaAssertRRC(rc) &&
               !m3uaRCNamesLocalAS(conn, rc, M3_MAX_AS);
    });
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

// Back to DOWN with no timer, no queued data and no registration; members stay.
void m3uaResetRASView(uint32_t ras_idx, uint32_t local_sp) {
    m3_ras_view_t *v = m3uaGetRASView(ras_idx, local_sp);
    if (v == nullptr) return;
    // A pending timer left running would expire into a view that has moved on.
    if (v->pd_timer_id != kNone) {
        m3_sess_timer_t t = {(uint32_t)v->pd_timer_id, M3_TIMER_PD, nullptr};
        m3uaFreeTimer(&t);
    }
    m3uaDeletePDQ(ras_idx, local_sp);
    v->state = M3_AS_DOWN;
    v->inactive_asps = 0;
    v->active_asps = 0;
    for (m3_rasp_rk_t &rec : v->rasp_rk) {
        m3uaRegistrationEnds(&rec);
        rec.rc = kNone;
        rec.rrk_state = M3_RRK_IDLE;
    }
}

void m3uaRegistrationEnds(const m3_rasp_rk_t *rec) {
    if (rec->rrk_state == M3_RRK_REGISTERED) StampRCSlot((uint32_t)rec->rc);
}

// Also the registrar's delete, which passes no container.
int m3uaDeleteRAS(m3_r_as_t *ras, const void *) {
    const uint32_t r = RASIndex(ras);
    if (r >= M3_MAX_R_AS || !ras->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    auto reset = [r](uint32_t local_sp) {
        m3uaResetRASView(r, local_sp);
        m3_ras_view_t *v = m3uaGetRASView(r, local_sp);
        for (uint8_t &m : v->member)
            m = 0;
    };
    for (const m3_asp_t &asp : m3_asp_table)
        if (asp.in_use) reset(M3_SPID_ASP | asp.id);
    for (const m3_sgp_t &sgp : m3_sgp_table)
        if (sgp.in_use) reset(M3_SPID_SGP | sgp.id);
    // No peer stays active in an AS that is gone: a re-added AS would count it.
    for (m3_conn_t &c : m3_conn_table)
        if (c.in_use && c.ras_state[r] == M3_ASP_ACTIVE) c.ras_state[r] = M3_ASP_INACTIVE;
    // While the entry is still provisioned: the route table refuses a destination that is not.
    const m3_route_conf_t every = {kAnyDPC, M3_NWAPP_NONE, r, kAnyPriority};
    m3uaDeleteRoute(&every, kNone);
    ras->in_use = 0;
    gRASFreedAt[r] = ++gFreeClock;
    ReleaseRCSlot(ras, ras->rc);
    return 0;
}

int m3ua_r_as(uint32_t id, uint8_t op, void *container) {
    const uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_R_AS) {
        M3_FAIL(M3_E_INVALID_R_AS, "Invalid AS:%u", id);
        return -1;
    }
    m3_r_as_t *ras = &m3_r_as_table[idx];
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddRAS(ras, static_cast<const m3_r_as_conf_t *>(container));
    case M3_OP_DELETE:
        return m3uaDeleteRAS(ras, nullptr);
    case M3_OP_GET:
        return m3uaGetRASConf(ras, static_cast<m3_r_as_conf_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifyRASConf(ras, static_cast<const m3_r_as_modify_t *>(container));
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

int m3ua_r_as_state(uint32_t ras_id, uint32_t local_sp, uint8_t op, uint8_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    const uint32_t r = ras_id & M3_SPID_INDEX_MASK;
    if (r >= M3_MAX_R_AS || !m3_r_as_table[r].in_use) {
        M3_SET_ERR(M3_E_INVALID_R_AS);
        return -1;
    }
    const m3_ras_view_t *v = ProvisionedView(r, local_sp);
    if (v == nullptr) return -1;
    if (op != M3_OP_GET) {
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
    *out = v->state;
    return 0;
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
        // A membership still waiting for layer management's answer is no ASP of the AS yet.
        if (!v->member[j] || !Served(v->rasp_rk[j])) continue;
        const m3_conn_t *c = m3uaRASPConn(local_sp, j);
        if (c != nullptr && c->ras_state[r] == state) list[(*count)++] = j;
    }
    return 0;
}

uint32_t m3uaGetRCFromRAS(m3_conn_t *conn, uint32_t ras_idx) {
    if (conn == nullptr) return (uint32_t)kNone;
    uint32_t rasp = m3uaConnRASP(conn);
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
    return FindRAS(conn, rc, true);
}

int32_t m3uaGetServedRASFromRC(m3_conn_t *conn, uint32_t rc) {
    return FindRAS(conn, rc, false);
}

bool m3uaRASPServes(m3_conn_t *conn, uint32_t ras_idx) {
    const uint32_t rasp = conn != nullptr ? m3uaConnRASP(conn) : (uint32_t)M3_MAX_R_ASP;
    const m3_ras_view_t *v = conn != nullptr ? m3uaGetRASView(ras_idx, conn->local_sp) : nullptr;
    return v != nullptr && rasp < M3_MAX_R_ASP && m3_r_as_table[ras_idx].in_use &&
           v->member[rasp] == 1 && Served(v->rasp_rk[rasp]);
}

bool m3uaRASPUp(const m3_conn_t *conn) {
    return conn->raspm_state == M3_RASPM_INACTIVE || conn->raspm_state == M3_RASPM_ACTIVE;
}

// Also an RC a changed remote AS left with its registered members, who still name it so.
bool m3uaAssertRRC(uint32_t rc) {
    return RCHeld(rc, nullptr);
}

bool m3uaRRCUnique(m3_conn_t *conn, uint32_t rc) {
    if (conn == nullptr) return true;
    uint32_t rasp = m3uaConnRASP(conn);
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
    AddRoutes(*ras);
    return 0;
}

} // extern "C"
