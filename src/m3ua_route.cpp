// The route table and the route states it carries.
#define M3_MODULE "../src/m3ua_route"
#include "m3ua_block.h"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Keeps routes in one fixed array: the low eight bits of a DPC pick a bucket head among entries 0
// to 255, chain links the distinct DPC and na keys of a bucket, and alt links one key's
// alternatives, highest priority value first. Only a key's first alternative stands on the chain.
// Adds and deletes also maintain the SG's own list of pairs. State events rewrite the routes
// through one destination and notify users when a key's best state changes, and queries walk the
// same links.
m3_route_block_t m3_route_table;

} // extern "C"

namespace {

constexpr uint32_t kAllDPC = 0xFFFFFFFFu;
constexpr uint8_t kAnyPriority = 255;
// Lies outside 0..5, so Rank puts it last and the first real state passed to Fold replaces it.
constexpr int32_t kBestNone = -1;

m3_route_t *Entry(uint32_t idx) {
    return &m3_route_table.entries[idx];
}

uint32_t IndexOf(const m3_route_t *r) {
    return (uint32_t)(r - m3_route_table.entries);
}

m3_route_t *Head(uint32_t dpc) {
    // DPCs that agree in the low byte share a bucket: 0x1A05 and 0x2B05 both start at entry 5.
    return Entry(dpc & 0xFFu);
}

// Whether routes through dest keep a state per local AS.
bool TracksPerAS(uint32_t dest) {
    const m3_sg_t *sg = m3uaSGOf(dest);
    return sg != nullptr && m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC) && sg->rt_per_rc == 1;
}

// The destination of a route add or delete, provisioned; its SG for an SG destination.
bool AssertDest(uint32_t dest, m3_sg_t **sg) {
    *sg = nullptr;
    // The index comes from the caller's dest, so each case checks its range before it reads
    // in_use.
    const uint32_t idx = m3uaSPIndex(dest);
    switch (dest & M3_SPID_TYPE_MASK) {
    case M3_SPID_ASP:
        if (idx >= M3_MAX_R_AS || !m3_r_as_table[idx].in_use) {
            M3_SET_ERR(M3_E_INVALID_R_AS);
            return false;
        }
        return true;
    case M3_SPID_SGP:
        if (idx >= M3_MAX_SG || !m3_sg_table[idx].in_use) {
            M3_SET_ERR(M3_E_INVALID_SG);
            return false;
        }
        *sg = &m3_sg_table[idx];
        return true;
    default:
        M3_SET_ERR(M3_E_INVALID_ROUTE_DEST);
        return false;
    }
}

// The new route n, last of its key's alternatives, goes in front of the first of lower
// priority. In front of the first entry it takes that entry's slot, which stays on the chain.
void SortRouteTBL(m3_route_t *first, m3_route_t *n) {
    if (first->alt == nullptr) return;
    m3_route_t *prev = nullptr;
    m3_route_t *cur = first;
    // Equal priorities are passed over, so routes of one priority keep the order they were added
    // in. With 5, 3, 3 on the list, a new 4 stops at the first 3 and gives 5, 4, 3, 3, while a new
    // 3 reaches itself and stays last.
    while (cur != n && n->priority <= cur->priority) {
        prev = cur;
        cur = cur->alt;
    }
    if (cur == n) return;
    m3_route_t *before_n = first;
    while (before_n->alt != n)
        before_n = before_n->alt;
    // Detach n before the first entry is copied below. With only two routes, first->alt is n
    // itself, and a copy taken earlier would leave n's slot pointing at itself.
    before_n->alt = nullptr;
    if (prev == nullptr) {
        // The contents are swapped instead of the links because the first slot may be a bucket
        // head, which has to stay at its index. From here on, a pointer to either slot refers to
        // the other route.
        const m3_route_t old_first = *first;
        *first = *n;
        // The copy of n brought a null chain with it; without this the later keys of the bucket
        // would be lost.
        first->chain = old_first.chain;
        first->alt = n;
        *n = old_first;
        n->chain = nullptr;
        return;
    }
    n->alt = cur;
    prev->alt = n;
}

void DeleteNodeFromRtTbl(uint32_t idx) {
    m3block::DeleteNode(m3_route_table.entries, idx, m3_route_table.entries[idx].dpc);
}

// Rank in the preference order 0, 2, 3, 4, 5, 1; values outside 0..5 rank nowhere.
int Rank(int32_t state) {
    // Indexed by state: 2 has rank 1 and 1 has rank 5, so state 1 wins only over values that have
    // no rank.
    static constexpr int kRank[6] = {0, 5, 1, 2, 3, 4};
    return state >= 0 && state <= 5 ? kRank[state] : 6;
}

void Fold(int32_t *best, int32_t state) {
    // The strict comparison keeps the current best on a tie and never lets an unranked value in.
    if (Rank(state) < Rank(*best)) *best = state;
}

// The routing contexts of the listed local ASs on the event's connection: the users to tell.
struct RCList {
    uint16_t count = 0;
    uint32_t rc[M3_MAX_RC_LIST] = {};
};

RCList RCsOf(m3_conn_t *conn, uint16_t as_count, const uint32_t *as_list) {
    RCList l;
    // Entry i of rc belongs to entry i of as_list. An id out of range keeps its place and gets
    // 0xFFFFFFFF, so the two lists stay aligned.
    l.count = m3uaCapped(as_count, M3_MAX_RC_LIST);
    for (uint16_t i = 0; i < l.count; i++)
        l.rc[i] = as_list[i] < M3_MAX_AS ? m3uaGetRCFromAS(conn, (uint16_t)as_list[i]) : 0xFFFFFFFFu;
    return l;
}

// One new state for the routes of one destination through dest, with its notifications.
struct Change {
    uint32_t dest;
    uint8_t priority;
    uint32_t new_state;
    uint16_t as_count;
    // Borrowed from the caller and read only during the call; as_count must be 0 when it is null,
    // which both setters ensure.
    const uint32_t *as_list;
    m3_conn_t *conn;
    bool with_opc; // the single-destination trace names the route's OPC
};

// Applies one change to all alternatives of a key and reports the effect on the key as a whole,
// not on the single route. first must be the key's first alternative, or the best states would
// miss routes.
void ApplyToKey(m3_route_t *first, const Change &ch, const RCList &rcs) {
    const m3_sg_route_key_t key = {first->dpc, first->na};
    const bool per_as = m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC);
    const uint16_t as_count = m3uaCapped(ch.as_count, M3_MAX_RC_LIST);
    int32_t before[M3_MAX_RC_LIST] = {};
    // The per-AS states have to be read before the loop overwrites them, since the comparison at
    // the end needs the old values.
    if (per_as) {
        for (uint16_t i = 0; i < as_count; i++)
            before[i] = m3uaGetRTStateForLocalAS(ch.as_list[i], &key);
    }

    // Both bests start from the least preferred state, so they always end as a ranked one.
    int32_t old_best = M3_RTSTATE_UNAVAILABLE;
    int32_t new_best = M3_RTSTATE_UNAVAILABLE;
    for (m3_route_t *r = first; r != nullptr; r = r->alt) {
        // The old state is folded in before the write and the new one after it, so one pass gives
        // both bests. With routes in states 0 and 2, setting the first to 1 moves the best from 0
        // to 2 and is reported; setting the second to 1 leaves it at 0 and is not.
        Fold(&old_best, (int32_t)r->state);
        if (r->dest == ch.dest && (ch.priority == kAnyPriority || r->priority == ch.priority)) {
            r->state = ch.new_state;
            // The route's common state has changed by now in either case; only the listed ASs get
            // the new per-AS state, the others keep theirs.
            if (as_count != 0 && TracksPerAS(ch.dest)) {
                for (uint16_t i = 0; i < as_count; i++) {
                    const uint32_t as = ch.as_list[i];
                    if (ch.with_opc)
                        M3_TRACE(M3_TRACE_SSNM,
                                 "Updating RouteState[%d] for AS[%u] through SG[%u] for OPC[%u]",
                                 (int)ch.new_state, as, ch.dest, (unsigned)r->opc);
                    else
                        M3_TRACE(M3_TRACE_SSNM, "Updating RouteState[%d] for AS[%u] through SG[%u]",
                                 (int)ch.new_state, as, ch.dest);
                    if (as < M3_MAX_AS) r->as_state[as] = (int32_t)ch.new_state;
                }
            }
        }
        Fold(&new_best, (int32_t)r->state);
    }

    if (new_best != old_best) {
        switch (new_best) {
        case M3_RTSTATE_AVAILABLE:
        case M3_RTSTATE_RESTRICTED:
            m3uaNtfyResume(ch.conn, key.na, key.dpc, rcs.count, rcs.rc);
            break;
        case M3_RTSTATE_UNAVAILABLE:
            m3uaNtfyPause(ch.conn, key.na, key.dpc, rcs.count, rcs.rc);
            break;
        default: // congested 1..3
            // The level is the distance from RESTRICTED, so the state just above it is reported as
            // 1.
            m3uaNtfyStatus(ch.conn, key.na, key.dpc, 0xFFFFFFFFu, M3_USR_STATUS_CONGESTED,
                           (uint8_t)(new_best - M3_RTSTATE_RESTRICTED), rcs.count, rcs.rc);
            break;
        }
    }
    // Separate from the notifications above: an AS can see a change while the key's common best
    // stays the same, and the reverse.
    if (per_as) {
        for (uint16_t i = 0; i < as_count; i++) {
            const int32_t after = m3uaGetRTStateForLocalAS(ch.as_list[i], &key);
            if (after != before[i])
                m3uaNtfyRTState(key.na, key.dpc, ch.as_list[i], (uint32_t)after);
        }
    }
}

bool SGHasPair(const m3_sg_t *sg, const m3_route_conf_t *conf) {
    for (uint32_t j = 0; j < m3uaCapped(sg->route_count, M3_MAX_SG_ROUTE); j++)
        if (sg->routes[j].dpc == conf->dpc && sg->routes[j].na == conf->na) return true;
    return false;
}

} // namespace

extern "C" {

int m3uaInitRouteTbl(void) {
    for (m3_route_t &r : m3_route_table.entries) {
        r.in_use = 0;
        r.alt = nullptr;
        r.chain = nullptr;
        for (int32_t &s : r.as_state)
            s = M3_RTSTATE_NOT_TRACKED;
    }
    m3_route_table.next = nullptr;
    return 0;
}

// Matches on DPC and na alone, so callers that only look up a key pass 0 for destination and
// priority. The result is the key's first alternative, from which alt reaches the rest. It sets no
// error code; the callers choose their own.
int m3uaFindRoute(const m3_route_conf_t *key, m3_route_t **out) {
    *out = nullptr;
    // An unused head means that the whole bucket is empty.
    for (m3_route_t *k = Head(key->dpc); k != nullptr && k->in_use; k = k->chain) {
        if (k->dpc == key->dpc && k->na == key->na) {
            *out = k;
            return 0;
        }
    }
    return -1;
}

int m3uaAddRoute(const m3_route_conf_t *conf, int32_t opc) {
    // A DPC of all ones is the delete's wildcard: the one route could only go with every route
    // of its destination.
    if (!m3uaAssertNwApp(conf->na) || conf->dpc == kAllDPC) {
        M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
        return -1;
    }
    m3_sg_t *sg = nullptr;
    if (!AssertDest(conf->dest, &sg)) return -1;
    // The SG takes the pair first, so a refusal there leaves the table untouched; a full table
    // further down takes the pair out again.
    if (sg != nullptr && m3uaSGAddRoute(sg, conf) != 0) return -1;

    m3_route_t *head = Head(conf->dpc);
    m3_route_t *e = head->in_use ? m3block::GetFree(m3_route_table.entries) : head;
    if (e == nullptr) {
        // The SG lists only the pairs that have a route.
        if (sg != nullptr) m3uaSGDeleteRoute(sg, conf);
        M3_SET_ERR(M3_E_NO_FREE_ROUTE);
        return -1;
    }
    m3_route_t *first = nullptr;
    const bool key_exists = e != head && m3uaFindRoute(conf, &first) == 0;
    e->in_use = 1;
    e->dpc = conf->dpc;
    e->na = conf->na;
    e->dest = conf->dest;
    e->opc = opc;
    e->priority = conf->priority;
    // A new route carries no traffic state yet: it stays unavailable until a state event names its
    // destination.
    e->state = M3_RTSTATE_UNAVAILABLE;
    const int32_t per_as = TracksPerAS(conf->dest) ? M3_RTSTATE_UNAVAILABLE : M3_RTSTATE_NOT_TRACKED;
    for (int32_t &s : e->as_state)
        s = per_as;
    e->alt = nullptr;
    e->chain = nullptr;
    if (e == head) return 0;
    if (key_exists) {
        // SortRouteTBL expects the new route to be last on the alt list already. It may swap slot
        // contents, so e need not hold the new route afterwards.
        m3block::LastAlt(first)->alt = e;
        SortRouteTBL(first, e);
    } else {
        m3block::LastKey(head)->chain = e;
    }
    return 0;
}

// Removes the one route that matches in DPC, na, destination, priority and OPC. A DPC of all ones
// removes every route of the destination instead, whatever its na, priority or OPC.
int m3uaDeleteRoute(const m3_route_conf_t *conf, int32_t opc) {
    if (!m3uaAssertNwApp(conf->na)) {
        M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
        return -1;
    }
    m3_sg_t *sg = nullptr;
    if (!AssertDest(conf->dest, &sg)) return -1;

    if (conf->dpc == kAllDPC) {
        // A removal can move another route into a bucket head: scan again from the start.
        for (uint32_t i = 0; i < M3_ROUTE_BLOCK_SIZE; i++) {
            m3_route_t *r = Entry(i);
            if (r->in_use && r->dest == conf->dest) {
                DeleteNodeFromRtTbl(i);
                i = (uint32_t)-1; // the loop's increment starts again at entry 0
            }
        }
        if (sg != nullptr) sg->route_count = 0;
        return 0;
    }

    m3_route_t *victim = nullptr;
    m3_route_t *first = nullptr;
    if (m3uaFindRoute(conf, &first) == 0) {
        for (m3_route_t *r = first; r != nullptr; r = r->alt) {
            if (r->dest == conf->dest && r->priority == conf->priority && r->opc == opc) {
                victim = r;
                break;
            }
        }
    }
    // A missing route is an error only for an SG that does not list the pair either. A listed pair
    // without a matching route stays listed and the call returns 0, as it does for a missing route
    // to a remote AS.
    if (sg != nullptr) {
        // The pair goes only with its route, so that no route is left that a delete misses.
        const bool listed = SGHasPair(sg, conf);
        if (victim == nullptr && !listed) {
            M3_SET_ERR(M3_E_SG_ROUTE_NOT_FOUND);
            return -1;
        }
        if (victim != nullptr && listed) m3uaSGDeleteRoute(sg, conf);
    }
    if (victim != nullptr) DeleteNodeFromRtTbl(IndexOf(victim));
    return 0;
}

int m3ua_route(uint8_t op, m3_route_conf_t *conf) {
    // M3_OPC_ANY is stored and compared like any other OPC: a delete through here removes only a
    // route added with it, not the routes of specific OPCs.
    return m3ua_route_from_opc(op, (uint32_t)M3_OPC_ANY, conf);
}

int m3ua_route_from_opc(uint8_t op, uint32_t opc, m3_route_conf_t *conf) {
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddRoute(conf, (int32_t)opc);
    case M3_OP_DELETE:
        return m3uaDeleteRoute(conf, (int32_t)opc);
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

// ---- route states ----

int m3uaSetRTState(const m3_sg_route_key_t *key, uint32_t dest, uint8_t priority,
                   uint32_t new_state, uint16_t as_count, const uint32_t *as_list,
                   m3_conn_t *conn) {
    if (as_list == nullptr) as_count = 0;
    const RCList rcs = RCsOf(conn, as_count, as_list);
    const m3_route_conf_t find = {key->dpc, key->na, 0, 0};
    m3_route_t *first = nullptr;
    if (m3uaFindRoute(&find, &first) != 0) return -1;
    ApplyToKey(first, {dest, priority, new_state, as_count, as_list, conn, true}, rcs);
    return 0;
}

// Applies the change to every key whose masked DPC equals key.dpc, so key.dpc must have no bits
// outside the mask. With mask 0xFFFF00, 0x010200 covers 0x010203, but a key of 0x010203 matches
// nothing.
void m3uaSetRTStatex(m3_sg_route_key_t key, uint32_t dest, uint8_t priority, uint32_t mask,
                     uint32_t new_state, uint16_t as_count, const uint32_t *as_list,
                     m3_conn_t *conn) {
    if (as_list == nullptr) as_count = 0;
    const RCList rcs = RCsOf(conn, as_count, as_list);
    const Change ch = {dest, priority, new_state, as_count, as_list, conn, false};
    // The mask may drop the low bits that select a bucket, so all buckets are searched. The chain
    // holds each key once, so ApplyToKey runs once per key.
    for (uint32_t b = 0; b < M3_ROUTE_BUCKETS; b++) {
        for (m3_route_t *k = Entry(b); k != nullptr && k->in_use; k = k->chain) {
            if (k->na == key.na && (k->dpc & mask) == key.dpc) ApplyToKey(k, ch, rcs);
        }
    }
}

// Gives the best per-AS state over a key's alternatives, or kBestNone if none of them holds a
// state in 0..5. An unknown key counts as unavailable, even for an AS id out of range.
int32_t m3uaGetRTStateForLocalAS(uint32_t as_id, const m3_sg_route_key_t *key) {
    if (!m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC)) return M3_RTSTATE_NOT_TRACKED;
    const m3_route_conf_t find = {key->dpc, key->na, 0, 0};
    m3_route_t *first = nullptr;
    if (m3uaFindRoute(&find, &first) != 0) return M3_RTSTATE_UNAVAILABLE;
    if (as_id >= M3_MAX_AS) return M3_RTSTATE_NOT_TRACKED;
    int32_t best = kBestNone;
    for (const m3_route_t *r = first; r != nullptr; r = r->alt)
        Fold(&best, r->as_state[as_id]);
    return best;
}

int32_t m3uaRouteStateForAS(const m3_route_t *r, uint32_t as_id) {
    if (!TracksPerAS(r->dest)) return (int32_t)r->state;
    return as_id < M3_MAX_AS ? r->as_state[as_id] : M3_RTSTATE_NOT_TRACKED;
}

// Answers from the highest priority that has a usable route and goes to a lower one only when
// there is none. If priority 5 has only unavailable routes and priority 3 has one in state 2, the
// result is 2. On an error out is not written.
int m3ua_get_rtstate(uint32_t local_sp, uint32_t na, uint32_t dpc, uint32_t opc, uint32_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    const m3_route_conf_t find = {dpc, na, 0, 0};
    m3_route_t *first = nullptr;
    if (m3uaFindRoute(&find, &first) != 0) {
        M3_SET_ERR(M3_E_NO_ROUTE);
        return -1;
    }
    const uint32_t asp = m3uaSPIndex(local_sp);
    if (!m3uaIsASP(local_sp) || asp >= M3_MAX_ASP || !m3_asp_table[asp].in_use) {
        M3_SET_ERR(M3_E_INVALID_ASP);
        return -1;
    }
    // Relies on the order kept by SortRouteTBL: routes of one priority are neighbours, so a group
    // ends where the priority changes.
    for (const m3_route_t *group = first; group != nullptr;) {
        if (!m3uaIsSGP(group->dest)) {
            M3_SET_ERR(M3_E_INVALID_ROUTE_DEST);
            return -1;
        }
        int32_t best = kBestNone;
        const m3_route_t *r = group;
        for (; r != nullptr && r->priority == group->priority; r = r->alt) {
            // A remote-AS route behind an SG route of its priority is no SG route.
            if (!m3uaIsSGP(r->dest)) continue;
            if (r->opc != M3_OPC_ANY && (uint32_t)r->opc != opc) continue;
            // A route counts only if the asking ASP is active in that SG, so two ASPs can get
            // different answers for one DPC.
            if (!m3uaAssertASPActiveInSG(asp, r->dest)) continue;
            // Leaving unavailable routes out keeps best at kBestNone, which is what sends the
            // search on to the next priority.
            if (r->state != M3_RTSTATE_UNAVAILABLE) Fold(&best, (int32_t)r->state);
        }
        if (best != kBestNone) {
            *out = (uint32_t)best;
            return 0;
        }
        // r is now the first route of the next lower priority, or null at the end of the list.
        group = r;
    }
    *out = M3_RTSTATE_UNAVAILABLE;
    return 0;
}

} // extern "C"
