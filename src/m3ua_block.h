// The hashed block shared by the route and local-route tables: entries 0..255 are bucket heads,
// the rest an overflow pool. A bucket's keys chain from its head through the keys' first
// entries; a key's further entries hang from its first entry on the alternatives list.
#pragma once

#include <cstdint>

#include "m3ua/m3ua.h"

namespace m3block {

template <class E> void Free(E *e) {
    e->in_use = 0;
    e->alt = nullptr;
    e->chain = nullptr;
}

// The lowest free pool entry, or null.
template <class E> E *GetFree(E (&entries)[M3_ROUTE_BLOCK_SIZE]) {
    for (uint32_t i = M3_ROUTE_BUCKETS; i < M3_ROUTE_BLOCK_SIZE; i++)
        if (!entries[i].in_use) return &entries[i];
    return nullptr;
}

template <class E> E *LastAlt(E *e) {
    while (e->alt != nullptr)
        e = e->alt;
    return e;
}

template <class E> E *LastKey(E *e) {
    while (e->chain != nullptr)
        e = e->chain;
    return e;
}

// Removes the entry at idx; bucket is the bucket of its point code. A bucket head is refilled
// from its key's next alternative or else from the bucket's next key, so a head stays in use
// while its bucket has keys; pool entries never move.
template <class E> void DeleteNode(E (&entries)[M3_ROUTE_BLOCK_SIZE], uint32_t idx, uint32_t bucket) {
    E *e = &entries[idx];
    if (idx < M3_ROUTE_BUCKETS) {
        if (E *a = e->alt) {
            E *chain = e->chain;
            *e = *a;
            e->chain = chain;
            Free(a);
        } else if (E *c = e->chain) {
            *e = *c;
            Free(c);
        } else {
            Free(e);
        }
        return;
    }
    E *prev_key = nullptr;
    for (E *key = &entries[bucket & 0xFFu]; key != nullptr; prev_key = key, key = key->chain) {
        if (key == e) {
            // A pool entry is never its bucket's head, so a previous key exists.
            if (e->alt != nullptr) {
                e->alt->chain = e->chain;
                prev_key->chain = e->alt;
            } else {
                prev_key->chain = e->chain;
            }
            Free(e);
            return;
        }
        for (E *p = key; p->alt != nullptr; p = p->alt) {
            if (p->alt == e) {
                p->alt = e->alt;
                Free(e);
                return;
            }
        }
    }
}

} // namespace m3block
