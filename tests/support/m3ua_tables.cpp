/*
 * Turns the stack's route and local-route blocks into text that tests compare, and checks their
 * links. Layout and Fault are written once as templates, and a traits type supplies the entries,
 * key, text and ordering rule of each block. Both walk from the bucket heads along chain, which
 * leads to the next key, and from each key along alt, which leads to its further entries. The rest
 * provisions through the stack's public calls and formats user notifications as single lines.
 */
#include "m3ua_tables.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include "m3ua_int.h"

namespace m3test {

namespace {

// The text is cut at 255 characters, so callers format short pieces and append them to a string.
__attribute__((format(printf, 1, 2))) std::string Fmt(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// What the two blocks differ in, for the one walker below.
struct RouteTraits {
    using E = m3_route_t;
    static E *Entries() { return m3_route_table.entries; }
    static uint32_t PC(const E &e) { return e.dpc; }
    static uint32_t NA(const E &e) { return e.na; }
    static std::string Item(const E &e) {
        // The destination shows its low 16 bits as the id, with SG or AS in front to tell the two
        // kinds apart.
        std::string s = Fmt("%s%u p%u", m3uaIsSGP(e.dest) ? "SG" : "AS", e.dest & 0xFFFFu,
                            e.priority);
        // An OPC of -1 stands for any and is left out, so a plain route reads "AS0 p5" and one
        // bound to OPC 7 reads "SG1 p3 o7".
        if (e.opc != -1) s += Fmt(" o%x", (unsigned)e.opc);
        return s;
    }
    // Equal priorities pass: 5, 5, 3 is in order, while 3, 5 is reported at the second entry.
    static bool Descends(const E &prev, const E &e) { return prev.priority >= e.priority; }
};

struct LocalTraits {
    using E = m3_local_route_t;
    static E *Entries() { return m3_local_route_table.entries; }
    static uint32_t PC(const E &e) { return e.pc; }
    static uint32_t NA(const E &e) { return e.nwapp; }
    static std::string Item(const E &e) { return Fmt("u%u", e.user_id); }
    // Local routes carry no priority, so whatever order the list has is accepted.
    static bool Descends(const E &, const E &) { return true; }
};

template <class T> uint32_t Slot(const typename T::E *e) {
    // The slot is the index in the block. Heads have slots below M3_ROUTE_BUCKETS, so a first
    // entry in bucket 02 prints "@2".
    return (uint32_t)(e - T::Entries());
}

// Follows the links without checking them, so a damaged block can lead it astray; Fault is the one
// that tests links before using them.
template <class T> std::string Layout() {
    using E = typename T::E;
    std::string out;
    for (uint32_t b = 0; b < M3_ROUTE_BUCKETS; b++) {
        const E *head = &T::Entries()[b];
        // A free head means an empty bucket: the first key of a bucket always sits in the head
        // slot itself, and Fault reports entries left behind a free head as unreachable.
        if (!head->in_use) continue;
        out += (out.empty() ? "" : "; ") + Fmt("%02x:", b);
        for (const E *k = head; k != nullptr; k = k->chain) {
            out += Fmt(" %x/%x [", T::PC(*k), T::NA(*k));
            for (const E *a = k; a != nullptr; a = a->alt)
                out += (a == k ? "" : ", ") + T::Item(*a) + Fmt(" @%u", Slot<T>(a));
            out += "]";
        }
    }
    return out;
}

// Runs in two passes: the first follows the links from the heads and notes each entry it reaches,
// the second goes through the whole block and compares. The first fault ends the check, since
// links behind a broken one mean nothing.
template <class T> std::string Fault() {
    using E = typename T::E;
    E *entries = T::Entries();
    // Shared by all buckets, so an entry hanging on two lists is found even when the lists belong
    // to different buckets. It also ends a walk along an alternatives list that loops.
    std::set<const E *> seen;
    // Tested before a linked entry is read, because a stray pointer must be reported and not
    // followed.
    auto in_block = [&](const E *e) { return e >= entries && e < entries + M3_ROUTE_BLOCK_SIZE; };
    for (uint32_t b = 0; b < M3_ROUTE_BUCKETS; b++) {
        const E *head = &entries[b];
        if (!head->in_use) continue;
        // One set per bucket is enough, as a key in the wrong bucket is refused before it gets
        // here. A chain that loops meets its own key again and stops at this set.
        std::set<std::pair<uint32_t, uint32_t>> keys;
        for (const E *k = head; k != nullptr; k = k->chain) {
            if (!in_block(k)) return Fmt("bucket %02x: a chain link leaves the block", b);
            if (!k->in_use) return Fmt("bucket %02x: chain reaches free slot %u", b, Slot<T>(k));
            // The bucket is the low octet of the point code: 10304 belongs in bucket 04, whatever
            // its network appearance.
            if ((T::PC(*k) & 0xFFu) != b)
                return Fmt("slot %u: key %x chained in bucket %02x", Slot<T>(k), T::PC(*k), b);
            if (!keys.insert({T::PC(*k), T::NA(*k)}).second)
                return Fmt("bucket %02x: key %x/%x chained twice", b, T::PC(*k), T::NA(*k));
            for (const E *a = k; a != nullptr; a = a->alt) {
                if (!in_block(a)) return Fmt("key %x: an alternative link leaves the block", T::PC(*k));
                if (!a->in_use) return Fmt("key %x: alternative in free slot %u", T::PC(*k), Slot<T>(a));
                if (!seen.insert(a).second) return Fmt("slot %u reached twice", Slot<T>(a));
                if (T::PC(*a) != T::PC(*k) || T::NA(*a) != T::NA(*k))
                    return Fmt("slot %u: other key on the list of %x", Slot<T>(a), T::PC(*k));
                // The first entry alone links to the next key; a chain link further down the list
                // would be a second way into the bucket.
                if (a != k && a->chain != nullptr)
                    return Fmt("slot %u: alternative with a chain link", Slot<T>(a));
                if (a->alt != nullptr && !T::Descends(*a, *a->alt))
                    return Fmt("slot %u: priority rises along the list", Slot<T>(a->alt));
            }
        }
    }
    for (uint32_t i = 0; i < M3_ROUTE_BLOCK_SIZE; i++) {
        const E &e = entries[i];
        // Catches entries that an unlinking step dropped without freeing them.
        if (e.in_use && !seen.count(&e)) return Fmt("slot %u in use but unreachable", i);
        if (!e.in_use && (e.alt != nullptr || e.chain != nullptr))
            return Fmt("free slot %u keeps a link", i);
    }
    return "";
}

std::string RC(uint16_t present, uint32_t rc) {
    return present ? Fmt(" rc=%x", rc) : "";
}

} // namespace

std::string RouteLayout() { return Layout<RouteTraits>(); }
std::string LocalRouteLayout() { return Layout<LocalTraits>(); }
std::string RouteBlockFault() { return Fault<RouteTraits>(); }
std::string LocalRouteBlockFault() { return Fault<LocalTraits>(); }

int AddRoute(uint32_t dpc, uint32_t na, uint32_t dest, uint8_t priority, int32_t opc) {
    m3_route_conf_t c = {dpc, na, dest, priority};
    // The default of -1 becomes 0xFFFFFFFF in this cast, and that is how the any-OPC case reaches
    // the stack.
    return m3ua_route_from_opc(M3_OP_ADD, (uint32_t)opc, &c);
}

int DeleteRoute(uint32_t dpc, uint32_t na, uint32_t dest, uint8_t priority, int32_t opc) {
    m3_route_conf_t c = {dpc, na, dest, priority};
    return m3ua_route_from_opc(M3_OP_DELETE, (uint32_t)opc, &c);
}

std::string RouteStates(uint32_t dpc, uint32_t na) {
    // The lookup gets destination and priority as 0, as the states of all the key's alternatives
    // are wanted.
    const m3_route_conf_t key = {dpc, na, 0, 0};
    m3_route_t *first = nullptr;
    if (m3uaFindRoute(&key, &first) != 0) return "";
    std::string s;
    // One number per alternative with nothing between them: states 1 and 0 give "10".
    for (const m3_route_t *r = first; r != nullptr; r = r->alt)
        s += std::to_string(r->state);
    return s;
}

int AddUser(uint16_t id, uint32_t local_sp, uint32_t as_id, uint8_t all_traffic) {
    // The structure takes all_traffic before as_id, the other way round from this function's
    // parameters.
    m3_usr_conf_t c = {local_sp, all_traffic, as_id};
    return m3ua_user(id, M3_OP_ADD, &c);
}

int AddLocalRoute(uint32_t pc, uint32_t na, uint16_t user) {
    m3_local_route_conf_t c = {pc, na, user};
    return m3ua_local_route(M3_OP_ADD, &c);
}

int DeleteLocalRoute(uint32_t pc, uint32_t na, uint16_t user) {
    m3_local_route_conf_t c = {pc, na, user};
    return m3ua_local_route(M3_OP_DELETE, &c);
}

std::vector<m3_user_ntfy_t> DrainUser() {
    std::vector<m3_user_ntfy_t> out;
    // The loop ends on a failing read, so m3errno is restored and a test can still check the code
    // of the call before it.
    const int32_t saved = m3errno;
    m3_user_ntfy_t n;
    while (m3ua_user_ntfy(&n) == 0) out.push_back(n);
    m3errno = saved;
    return out;
}

std::string FormatUserNtfy(const m3_user_ntfy_t &n) {
    const auto &u = n.u;
    switch (n.kind) {
    case M3_UNTFY_PAUSE:
    case M3_UNTFY_RESUME: {
        // Pause and resume share a layout but are separate members of the union, so the kind picks
        // which one is read.
        const m3_untfy_pc_t &p = n.kind == M3_UNTFY_PAUSE ? u.pause : u.resume;
        return Fmt("%s user=%u na=%x pc=%x", n.kind == M3_UNTFY_PAUSE ? "PAUSE" : "RESUME",
                   n.user_id, p.na, p.pc) +
               RC(p.rc_present, p.rc);
    }
    case M3_UNTFY_STATUS: {
        const m3_untfy_status_t &s = u.status;
        std::string line = Fmt("STATUS user=%u na=%x pc=%x cause=%u info=%u", n.user_id, s.na,
                               s.pc, s.cause, s.status_info);
        // All ones means that no concerned point code was given, and the field is then left out of
        // the line.
        if (s.concerned_dpc != 0xFFFFFFFFu) line += Fmt(" concerned=%x", s.concerned_dpc);
        return line + RC(s.rc_present, s.rc);
    }
    case M3_UNTFY_TRANSFER: {
        const m3_untfy_transfer_t &t = u.transfer;
        return Fmt("TRANSFER user=%u na=%x rc=%x corr=%x opc=%x dpc=%x si=%u ni=%u mp=%u sls=%u "
                   "len=%u",
                   n.user_id, t.na, t.rc, t.correlation_id, t.label.opc, t.label.dpc, t.label.si,
                   t.label.ni, t.label.mp, t.label.sls, t.data_len);
    }
    case M3_UNTFY_AUDIT: {
        const m3_untfy_audit_t &a = u.audit;
        std::string line =
            Fmt("AUDIT user=%u na=%x mask=%u pc=%x rc=[", n.user_id, a.na, a.mask, a.pc);
        // Bounded by the array as well as by the count, so a wrong count shows as a shortened list
        // and not as a read past its end.
        for (uint16_t i = 0; i < a.rc_count && i < M3_MAX_RC_LIST; i++)
            line += Fmt("%s%x", i ? "," : "", a.rc_list[i]);
        return line + "]";
    }
    case M3_UNTFY_RTSTATE:
        return Fmt("RTSTATE user=%u na=%x pc=%x as=%u state=%u", n.user_id, u.rtstate.na,
                   u.rtstate.pc, u.rtstate.as_id, u.rtstate.rt_state);
    // An unlisted kind still gives a line, so it makes a comparison fail visibly and does not
    // vanish.
    default:
        return Fmt("UNTFY kind=%u", n.kind);
    }
}

std::vector<std::string> DrainUserLines() {
    std::vector<std::string> out;
    for (const m3_user_ntfy_t &n : DrainUser())
        out.push_back(FormatUserNtfy(n));
    return out;
}

} // namespace m3test
