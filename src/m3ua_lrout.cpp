// Local routes: which user receives DATA for a point code and network appearance.
#define M3_MODULE "../src/m3ua_lrout"
#include "m3ua_block.h"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Maps a point code and network appearance to the users that receive its DATA, within one shared
// fixed table. The low octet of the point code picks the head entry. From there chain leads to
// entries with other keys, and alt links further entries for the same key. Requests pass through
// m3ua_local_route, which validates them before add or delete changes the table, and both of those
// use m3uaFindLocalRoute to reach the first entry of a key.
m3_local_route_block_t m3_local_route_table;

} // extern "C"

namespace {

constexpr uint32_t kAllPC = 0xFFFFFFFFu;

// Point codes 0x010203 and 0x020203 both give index 3, so they share a head and are told apart by
// the full key comparison.
m3_local_route_t *Head(uint32_t pc) {
    return &m3_local_route_table.entries[pc & 0xFFu];
}

bool SameKey(const m3_local_route_t &e, const m3_local_route_conf_t *key) {
    return e.pc == key->pc && e.nwapp == key->nwapp;
}

} // namespace

extern "C" {

int m3uaInitLocalRouteTbl(void) {
    for (m3_local_route_t &e : m3_local_route_table.entries)
        m3block::Free(&e);
    m3_local_route_table.next = nullptr;
    return 0;
}

m3_local_route_t *m3uaGetFreeLocalRoute(void) {
    m3_local_route_t *e = m3block::GetFree(m3_local_route_table.entries);
    if (e == nullptr) M3_TRACE(M3_TRACE_ERROR, "No Free local route available");
    return e;
}

void m3uaDeleteNodeFromLocalRtTbl(uint32_t idx) {
    if (idx >= M3_ROUTE_BLOCK_SIZE) return;
    m3block::DeleteNode(m3_local_route_table.entries, idx, m3_local_route_table.entries[idx].pc);
}

int m3uaFindLocalRoute(const m3_local_route_conf_t *key, m3_local_route_t **out) {
    *out = nullptr;
    m3_local_route_t *head = Head(key->pc);
    if (!head->in_use || (head->pc & 0xFFu) != (key->pc & 0xFFu)) return -1;
    for (m3_local_route_t *k = head; k != nullptr; k = k->chain) {
        if (SameKey(*k, key)) {
            *out = k;
            return 0;
        }
    }
    return -1;
}

int m3uaAddLocalRoute(const m3_local_route_conf_t *key) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding Local route");
    m3_local_route_t *head = Head(key->pc);
    m3_local_route_t *e = head;
    if (head->in_use) {
        // The entry is obtained before any link is changed, so a full table returns an error with
        // the existing lists as they were.
        e = m3uaGetFreeLocalRoute();
        if (e == nullptr) {
            M3_SET_ERR(M3_E_NO_FREE_ROUTE);
            return -1;
        }
        m3_local_route_t *first = nullptr;
        if (m3uaFindLocalRoute(key, &first) == 0)
            m3block::LastAlt(first)->alt = e;
        else
            m3block::LastKey(head)->chain = e;
    }
    e->in_use = 1;
    e->pc = key->pc;
    e->nwapp = key->nwapp;
    e->user_id = key->user_id;
    // The new entry is the last of whichever list it joined, so both links must end here.
    e->alt = nullptr;
    e->chain = nullptr;
    return 0;
}

int m3uaDeleteLocalRoute(const m3_local_route_conf_t *key) {
    // The wildcard matches on user_id alone; the nwapp in the key plays no part in the scan.
    if (key->pc == kAllPC) {
        // A removal can move another entry into a bucket head: scan again from the start.
        for (uint32_t i = 0; i < M3_ROUTE_BLOCK_SIZE; i++) {
            const m3_local_route_t &e = m3_local_route_table.entries[i];
            if (e.in_use && e.user_id == key->user_id) {
                m3uaDeleteNodeFromLocalRtTbl(i);
                i = (uint32_t)-1; // the loop's increment starts again at entry 0
            }
        }
        return 0;
    }
    m3_local_route_t *first = nullptr;
    // Deleting a route that does not exist counts as success.
    if (m3uaFindLocalRoute(key, &first) != 0) return 0;
    for (m3_local_route_t *e = first; e != nullptr; e = e->alt) {
        if (e->user_id == key->user_id) {
            // Entries live inside the table array, so the pointer difference is the index. The
            // walk stops here because the removal may rearrange the links it follows.
            m3uaDeleteNodeFromLocalRtTbl((uint32_t)(e - m3_local_route_table.entries));
            return 0;
        }
    }
    return 0;
}

int m3ua_local_route(uint8_t op, m3_local_route_conf_t *conf) {
    if (conf == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL Information container");
        return -1;
    }
    // The range check must precede the m3_usr_table lookup below. These checks cover deletes too,
    // so a user's routes can be removed here only while that user is still in use.
    if (conf->user_id >= M3_MAX_USR) {
        M3_FAIL(M3_E_INVALID_USER, "Invalid User:%u", (unsigned)conf->user_id);
        return -1;
    }
    if (!m3_usr_table[conf->user_id].in_use) {
        M3_FAIL(M3_E_INVALID_USER, "Non-provisioned User:%u", (unsigned)conf->user_id);
        return -1;
    }
    if (!m3uaAssertNwApp(conf->nwapp)) {
        M3_FAIL(M3_E_NA_NOT_PROVISIONED, "Non-provisioned NwApp:%u", conf->nwapp);
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        // A point code of all ones is the delete's wildcard: the one route could only go with
        // every local route of its user.
        if (conf->pc == kAllPC) {
            M3_SET_ERR(M3_E_NA_NOT_PROVISIONED);
            return -1;
        }
        return m3uaAddLocalRoute(conf);
    case M3_OP_DELETE:
        return m3uaDeleteLocalRoute(conf);
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

} // extern "C"
