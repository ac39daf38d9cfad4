// Drives one stack, provisioned as one of the shapes of m3ua_road.h (either test program's side,
// a local ASP whose peer is a remote ASP, or an SGP side of another shape), through its public
// API the way hostile or broken peers and a busy application would: received messages on any of
// its connections, ticks and requests in the step format of m3ua_road.h (connections lost,
// deleted and added again among them), the notification rings drained after every step; the
// pools can be run dry and the timers all taken between any two steps. Besides what the
// sanitizers catch, it traps on (the checks of the ways down saying which failed, at which step)
// - a sent message that is not version 1, whose header length is not the octets handed over,
//   that its class and type's decoder refuses, or that carries a Routing Context 0xFFFFFFFF;
// - a sent DATA with a Routing Context that its peer was never given: neither provisioned nor
//   in a successful registration result that went across (a REG RSP the stack sent on that
//   connection at the SGP side, one it received at the ASP side);
// - a timer that a session or a remote AS view names but that does not run for it, or a running
//   timer that none names, after any step;
// - a remote AS view that is PENDING without its pending timer, or that holds DATA while it is
//   not PENDING, after any step;
// - a buffer or timer still held once the input has ended, the connections have gone down and
//   the clock has run until every protocol timer is over;
// - a remote ASP ACTIVE in a remote AS whose view is neither ACTIVE nor PENDING, after any step;
// - a local ASP in ASPUP-SENT or ASPDN-SENT, or an AS of it with ASPAC or ASPIA pending, without
//   a kept request of that kind whose timer runs, or a heartbeat in use without its timer, after
//   any step;
// - a PAUSE, RESUME or STATUS at the SGP that returned 0 but sent nothing to a remote ASP active
//   in a remote AS it concerns (with routing per RC: one that a listed RC names on that
//   connection), while every send is taken and no pool is dry; one that failed with 10008 although
//   every RC it lists is that of a remote AS layer management provisioned, or one registered;
// - at the SGP side, a DATA for the DPC of dynamic remote ASs only, sent to a peer that no REG
//   RSP accepting one of their keys has reached (or whose DEREG RSP has taken it back since);
// - at the SGP side, a DATA received from a remote ASP whose RC names no remote AS in which that
//   ASP's membership is served (a member, its registration record idle or registered, not
//   pending) that reaches the SGP's user, or such a DAUD (its NA accepted, a buffer free for
//   the answer) that gets no ERR 25 on its connection;
// - a local ASP whose ASPM state is DOWN that sends on its connection towards an SGP anything
//   but ASPUP, BEAT, BEAT ACK or ERR (connections towards a peer ASP, where the remote machine
//   answers whatever the local one's state, are not looked at);
// - layer management's answer to pending registrations that fails but has sent something or
//   changed a remote AS, its view's registration records and members, or a connection's state
//   in it;
// - anything offered to the send hook on a connection that layer management has set not
//   established or deleted, until it sets it established again, but what the stack sends on it
//   while handling a message received on it; or such a connection with a heartbeat, after any
//   step. A received message that leaves a machine of the connection up ends this, since its
//   peer is evidently there and may be answered later;
// - where a remote ASP is a peer (an SGP side, a local ASP towards a remote ASP), after any
//   step: a registration record PENDING of a remote ASP that is down (RASP-DOWN, its
//   connection deleted, or not established as above), or a dynamic remote AS no member holds;
// - there too, a RAS-STATE or NTFY for a remote AS in a step in which of its members only ones
//   whose registration is pending moved (their ASPM state, their state in it, their connection
//   or their record), no served one, and its pending timer neither started nor stopped (an NTFY
//   without RC counts for each remote AS it may be for); or an NTFY for a remote AS sent to a
//   remote ASP whose registration with it is pending.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_select.h"
#include "m3ua/m3ua_codec.h"
#include "m3ua_calls.h"
#include "m3ua_int.h"
#include "m3ua_road.h"

namespace {

using namespace m3road;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The input's steps so far; the end of the input counts as one more.
uint32_t g_steps;

// A check that says which one failed, and where, for the ways down, whose failures look alike
// otherwise.
void Require(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "road check failed at step %u: %s\n", g_steps, what);
    __builtin_trap();
}

uint16_t Be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One connection of the stack; its association is its index.
struct Peer {
    uint32_t remote_sp;
    std::vector<uint32_t> given_rcs; // what registration gave this peer
    std::vector<uint32_t> accepted;  // SGP side: RCs of the keys a REG RSP accepted, not since
                                     // deregistered
    uint32_t invalid_rc_errs = 0;    // ERR 25 the stack sent on this connection
    // Layer management set the connection not established or deleted it, and no message
    // received on it since has brought a machine of it up: the stack sends nothing on it.
    bool quiet = false;
};

struct Stack {
    uint32_t local_sp;
    std::vector<Peer> peers;
    bool failing_sends; // every fourth send is refused, as a transport may
    uint32_t sends;
    uint32_t delivered; // sends the hook took
    // While a DATA is received at the SGP whose RC names no remote AS that its sender serves.
    bool unserved_data;
    std::vector<uint32_t> provisioned_rcs;              // the ASs' RCs, which every peer knows
    std::vector<std::unique_ptr<m3test::DryPools>> dry; // pool buffers taken by kDryPools
    std::vector<uint32_t> timers;                       // timers taken by kTakeTimers
    // While a PAUSE, RESUME or STATUS runs: the SSNM type it sends, and where one went.
    uint8_t ssnm_type;
    bool ssnm_sent[2];
    // A peer is a remote ASP: the local SP registers keys and runs remote AS machines.
    bool registrar;
    // The association whose received message the stack is handling, or -1.
    int64_t rx_assoc = -1;
    // Of the step: the remote ASs that RAS-STATE notifications named, and for each NTFY sent
    // the remote ASs it may be for (bit r: remote AS r).
    uint8_t ras_state_ntfy;
    std::vector<uint8_t> ntfy_for;
};
static_assert(M3_MAX_R_AS <= 8, "a remote AS set is one octet");
Stack g_stack;

bool Sgp() {
    return m3uaIsSGP(g_stack.local_sp);
}

bool Contains(const std::vector<uint32_t> &v, uint32_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// The stack's connection of a peer (modulo the shape's connections).
m3_conn_t *Conn(uint32_t peer = 0) {
    const Peer &p = g_stack.peers[peer % g_stack.peers.size()];
    const int32_t *slot = m3uaConnSlot(g_stack.local_sp, p.remote_sp);
    return slot != nullptr ? m3uaSlotConn(*slot) : nullptr;
}

// The first remote AS the connection's remote ASP serves by the RC rc, or -1: it is a member,
// configured (its record IDLE, the AS's own RC) or with its registration accepted (REGISTERED,
// the RC the REG RSP gave), not one whose registration is pending. RC 0xFFFFFFFF names none.
int32_t ServedRAS(const m3_conn_t &c, uint32_t rc) {
    const uint32_t rasp = m3uaSPIndex(c.remote_sp);
    if (rc == 0xFFFFFFFFu || !m3uaIsASP(c.remote_sp) || rasp >= M3_MAX_R_ASP) return -1;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_ras_view_t *v = m3uaGetRASView(r, c.local_sp);
        if (!m3_r_as_table[r].in_use || v == nullptr || v->member[rasp] != 1) continue;
        const m3_rasp_rk_t &rec = v->rasp_rk[rasp];
        if (rec.rrk_state == M3_RRK_IDLE && m3_r_as_table[r].rc == rc) return (int32_t)r;
        if (rec.rrk_state == M3_RRK_REGISTERED && (uint32_t)rec.rc == rc) return (int32_t)r;
    }
    return -1;
}

bool ServedRC(const m3_conn_t &c, uint32_t rc) {
    return ServedRAS(c, rc) >= 0;
}

// ------------------------------------------------------------------------------------------
// The send hook and its checks.

template <typename Rec>
int DecodeInto(int (*fn)(uint32_t, const uint8_t *, Rec *), const uint8_t *body, uint32_t len) {
    static Rec rec;
    return fn(len, body, &rec);
}

// The stack's own decoder for a message of this class and type: 0 when it takes the body.
int Decode(uint8_t cls, uint8_t type, const uint8_t *body, uint32_t len) {
    int rc = -1; // the stack sends no message that has no decoder
    WithDecoder(cls, type, [&](auto fn) { rc = DecodeInto(fn, body, len); });
    return rc;
}

// fn(tag, value, value length) for each parameter of the area, as far as their lengths hold.
template <typename Fn> void ForEachParam(const uint8_t *p, uint32_t len, Fn fn) {
    while (len >= M3_PARAM_HDR_LEN) {
        const uint32_t plen = Be16(p + 2);
        if (plen < M3_PARAM_HDR_LEN || plen > len) return;
        fn(Be16(p), p + M3_PARAM_HDR_LEN, plen - M3_PARAM_HDR_LEN);
        const uint32_t step = (plen + 3) & ~3u;
        if (step >= len) return;
        p += step;
        len -= step;
    }
}

// fn(rc) for each value of the Routing Context parameters of the area.
template <typename Fn> void ForEachRC(const uint8_t *p, uint32_t len, Fn fn) {
    ForEachParam(p, len, [&](uint16_t tag, const uint8_t *value, uint32_t vlen) {
        if (tag == M3_TAG_ROUTING_CONTEXT)
            for (uint32_t i = 0; i + 4 <= vlen; i += 4)
                fn(Be32(value + i));
    });
}

// No Routing Context parameter of the area holds 0xFFFFFFFF, nor one inside a routing key or
// a registration or deregistration result. The decoder has vouched for the layout already.
void CheckRoutingContexts(const uint8_t *p, uint32_t len) {
    const auto not_all_ones = [](uint32_t rc) { Check(rc != 0xFFFFFFFFu); };
    ForEachRC(p, len, not_all_ones);
    ForEachParam(p, len, [&](uint16_t tag, const uint8_t *value, uint32_t vlen) {
        if (tag == M3_TAG_ROUTING_KEY || tag == M3_TAG_REG_RESULT || tag == M3_TAG_DEREG_RESULT)
            ForEachRC(value, vlen, not_all_ones);
    });
}

bool Given(const Peer &peer, uint32_t rc) {
    return Contains(g_stack.provisioned_rcs, rc) || Contains(peer.given_rcs, rc);
}

// fn(rc) for the RC of each result of a REG RSP or DEREG RSP (message header included) whose
// status is success.
template <typename Fn> void ForEachSuccess(const uint8_t *msg, uint32_t len, uint8_t type, Fn fn) {
    if (len < M3_MSG_HDR_LEN || msg[2] != M3_CLASS_RKM || msg[3] != type) return;
    const uint32_t total = std::min(Be32(msg + 4), len);
    if (total < M3_MSG_HDR_LEN) return;
    const bool reg = type == M3_MSG_REG_RSP;
    const uint16_t result_tag = reg ? M3_TAG_REG_RESULT : M3_TAG_DEREG_RESULT;
    const uint16_t status_tag = reg ? M3_TAG_REG_STATUS : M3_TAG_DEREG_STATUS;
    const auto result = [&](uint16_t tag, const uint8_t *value, uint32_t vlen) {
        if (tag != result_tag) return;
        bool success = false;
        ForEachParam(value, vlen, [&](uint16_t t, const uint8_t *v, uint32_t n) {
            if (t == status_tag && n == 4) success = Be32(v) == 0;
        });
        if (success) ForEachRC(value, vlen, fn);
    };
    ForEachParam(msg + M3_MSG_HDR_LEN, total - M3_MSG_HDR_LEN, result);
}

// The Routing Contexts that a REG RSP's successful results give the peer; at the SGP side also
// the keys it accepts, and those a DEREG RSP takes back.
void TakeResults(Peer &peer, const uint8_t *msg, uint32_t len) {
    ForEachSuccess(msg, len, M3_MSG_REG_RSP, [&](uint32_t rc) {
        if (!Contains(peer.given_rcs, rc)) peer.given_rcs.push_back(rc);
        if (Sgp() && !Contains(peer.accepted, rc)) peer.accepted.push_back(rc);
    });
    if (!Sgp()) return;
    ForEachSuccess(msg, len, M3_MSG_DEREG_RSP, [&](uint32_t rc) {
        peer.accepted.erase(std::remove(peer.accepted.begin(), peer.accepted.end(), rc),
                            peer.accepted.end());
    });
}

// A DATA for the DPC of dynamic remote ASs only (no provisioned one has it) goes to a peer that
// one of them accepted.
void CheckDynamicData(const Peer &peer, const uint8_t *body, uint32_t len) {
    static m3_data_inf_t inf;
    if (m3uaDecodeDATA(len, body, &inf) != 0) return;
    bool dynamic = false, accepted = false;
    for (const m3_r_as_t &ras : m3_r_as_table) {
        if (!ras.in_use || ras.rk.dpc_count == 0 || ras.rk.alias[0].dpc != inf.label.dpc) continue;
        if (!ras.dynamic) return;
        dynamic = true;
        accepted = accepted || Contains(peer.accepted, ras.rc);
    }
    Check(!dynamic || accepted);
}

// A local ASP whose ASPM state is DOWN towards an SGP sends it only what brings it up, or what
// any state may send. Only connections towards an SGP are looked at: towards a peer ASP the
// remote machine, whatever the local one's state, answers the peer.
bool SentWhileDown(uint8_t cls, uint8_t type) {
    if (cls == M3_CLASS_MGMT) return type == M3_MSG_ERR;
    return cls == M3_CLASS_ASPSM &&
           (type == M3_MSG_ASPUP || type == M3_MSG_BEAT || type == M3_MSG_BEAT_ACK);
}

// Notes the remote ASs an NTFY sent to a peer ASP may be for: those it is a member of whose RC
// on its connection the NTFY carries, or, without RC, those it has none for (its registration
// pending, or the AS without one). None of them may be one whose registration is pending only.
void NoteNtfy(uint32_t assoc_id, const uint8_t *body, uint32_t len) {
    static m3_ntfy_inf_t ntfy;
    m3_conn_t *c = Conn(assoc_id);
    if (c == nullptr || m3uaConnRASP(c) >= M3_MAX_R_ASP || m3uaDecodeNTFY(len, body, &ntfy) != 0)
        return;
    const uint32_t j = m3uaConnRASP(c);
    const uint16_t rcs = std::min<uint16_t>(ntfy.rc_count, M3_MAX_RC_LIST);
    const bool failure = ntfy.status_type == M3_STATUS_TYPE_OTHER &&
                         ntfy.status_info == M3_STATUS_ASP_FAILURE;
    uint8_t mask = 0, pending = 0;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_ras_view_t *v = m3uaGetRASView(r, c->local_sp);
        if (!m3_r_as_table[r].in_use || v == nullptr || v->member[j] != 1) continue;
        const uint32_t rc = m3uaGetRCFromRAS(c, r);
        // An ASP Failure goes without RC for each AS the lost ASP served: it may be any of them.
        const bool named = rcs == 0 ? rc == 0xFFFFFFFFu || failure
                                    : std::find(ntfy.rc_list, ntfy.rc_list + rcs, rc) !=
                                          ntfy.rc_list + rcs;
        if (!named) continue;
        mask |= static_cast<uint8_t>(1u << r);
        if (v->rasp_rk[j].rrk_state == M3_RRK_PENDING) pending |= static_cast<uint8_t>(1u << r);
    }
    Require(mask == 0 || pending != mask, "NTFY to a remote ASP for an AS it is only pending in");
    if (mask != 0) g_stack.ntfy_for.push_back(mask);
}

} // namespace

extern "C" int m3ua_sendmsg(uint32_t assoc_id, int32_t, uint32_t bytes, const uint8_t *buf) {
    // Every connection's association is its index.
    Check(assoc_id < g_stack.peers.size());
    Peer &peer = g_stack.peers[assoc_id];
    Check(buf != nullptr && bytes >= M3_MSG_HDR_LEN);
    Check(buf[0] == M3_VERSION);
    Check(Be32(buf + 4) == bytes);
    // Decoding stores codes in m3errno, which the stack's callers may still read.
    const int32_t saved = m3errno;
    const uint8_t *body = buf + M3_MSG_HDR_LEN;
    const uint32_t len = bytes - M3_MSG_HDR_LEN;
    Check(Decode(buf[2], buf[3], body, len) == 0);
    CheckRoutingContexts(body, len);
    if (buf[2] == M3_CLASS_TXR && buf[3] == M3_MSG_DATA) {
        ForEachRC(body, len, [&](uint32_t rc) { Check(Given(peer, rc)); });
        if (Sgp()) CheckDynamicData(peer, body, len);
    }
    static m3_err_inf_t err;
    if (buf[2] == M3_CLASS_MGMT && buf[3] == M3_MSG_ERR && m3uaDecodeERROR(len, body, &err) == 0 &&
        err.err_code == M3_ERR_INVALID_RC)
        peer.invalid_rc_errs++;
    const bool quiet = peer.quiet && g_stack.rx_assoc != (int64_t)assoc_id;
    if (quiet) std::fprintf(stderr, "message %u/%u on connection %u\n", buf[2], buf[3], assoc_id);
    Require(!quiet, "sent on a connection layer management set not established or deleted");
    if (g_stack.registrar && buf[2] == M3_CLASS_MGMT && buf[3] == M3_MSG_NTFY)
        NoteNtfy(assoc_id, body, len);
    m3errno = saved;
    const m3_conn_t *conn = Conn(assoc_id);
    if (conn != nullptr && m3uaIsASP(conn->local_sp) && m3uaIsSGP(conn->remote_sp) &&
        conn->aspm_state == M3_ASPM_DOWN)
        Check(SentWhileDown(buf[2], buf[3]));
    if (buf[2] == M3_CLASS_SSNM && buf[3] == g_stack.ssnm_type && assoc_id < 2)
        g_stack.ssnm_sent[assoc_id] = true;
    if (g_stack.failing_sends && ++g_stack.sends % 4 == 0) return -1;
    g_stack.delivered++;
    if (Sgp()) TakeResults(peer, buf, bytes);
    return static_cast<int>(bytes);
}

namespace {

// ------------------------------------------------------------------------------------------
// Checks after every step.

volatile uint32_t g_sink;

// Reads what a notification points at, so a pointer beyond its data is caught here.
void Touch(const uint8_t *p, uint32_t len) {
    uint32_t sum = 0;
    if (p != nullptr)
        for (uint32_t i = 0; i < len; i++)
            sum += p[i];
    g_sink = sum;
}

uint32_t g_base_timers;

// A remote AS is PENDING exactly while its pending timer runs, and holds DATA only then.
void CheckView(const m3_ras_view_t &v) {
    Check((v.state == M3_AS_PENDING) == (v.pd_timer_id != -1));
    Check(v.pd_head == nullptr || v.state == M3_AS_PENDING);
}

// A timer id is none unless its timer runs: every id that a session or a remote AS view names
// is running (a session's with its block) and named once, and every running timer is named
// (or held by kTakeTimers).
void CheckTimerIds() {
    bool named[M3_MAX_TIMERS] = {};
    uint32_t count = 0;
    auto name = [&](uint32_t id, const void *user_inf) {
        if (id == M3_TIMER_ID_NONE) return;
        Check(id < M3_MAX_TIMERS && !named[id]);
        named[id] = true;
        count++;
        void *running = nullptr;
        Check(user_inf == nullptr || (m3uaGetTimerBuf(id, &running) == 0 && running == user_inf));
    };
    for (const m3_conn_t &c : m3_conn_table) {
        if (!c.in_use) continue;
        name(c.hbeat_sess.timer.timer_id, c.hbeat_sess.timer.user_inf);
        for (const m3_sess_t &s : c.aspm_sess)
            name(s.timer.timer_id, s.timer.user_inf);
        for (const m3_sess_t &s : c.rkm_sess)
            name(s.timer.timer_id, s.timer.user_inf);
    }
    for (const m3_asp_t &a : m3_asp_table)
        if (a.in_use)
            for (const m3_ras_view_t &v : a.ras_view) {
                name(static_cast<uint32_t>(v.pd_timer_id), nullptr);
                CheckView(v);
            }
    for (const m3_sgp_t &s : m3_sgp_table)
        if (s.in_use)
            for (const m3_ras_view_t &v : s.ras_view) {
                name(static_cast<uint32_t>(v.pd_timer_id), nullptr);
                CheckView(v);
            }
    for (uint32_t id : g_stack.timers)
        Check(!named[id]);
    Check(count + g_stack.timers.size() + g_base_timers == m3test::TimersActive());
}

// Whether the connection keeps a request of this type (1: ASPUP or ASPAC, 2: ASPDN or ASPIA)
// whose retransmission timer runs (CheckTimerIds vouches for the ids).
bool KeptWithTimer(const m3_conn_t &c, uint16_t type) {
    for (const m3_sess_t &s : c.aspm_sess)
        if (s.in_use && s.msg_type == type && s.timer.timer_id != M3_TIMER_ID_NONE) return true;
    return false;
}

// A remote ASP is active only in a remote AS that is ACTIVE or PENDING for it; a local ASP waits
// for an answer only while its request is being retransmitted; a heartbeat runs with its timer.
void CheckStates() {
    for (const m3_conn_t &c : m3_conn_table) {
        if (!c.in_use) continue;
        Check(!c.hbeat_sess.in_use || c.hbeat_sess.timer.timer_id != M3_TIMER_ID_NONE);
        if (m3uaIsASP(c.remote_sp)) {
            for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
                if (c.ras_state[r] != M3_ASP_ACTIVE) continue;
                const m3_ras_view_t *v = m3uaGetRASView(r, c.local_sp);
                Check(v != nullptr && (v->state == M3_AS_ACTIVE || v->state == M3_AS_PENDING));
            }
        }
        if (!m3uaIsASP(c.local_sp)) continue;
        if (c.aspm_state == M3_ASPM_UPSENT) Check(KeptWithTimer(c, M3_MSG_ASPUP));
        if (c.aspm_state == M3_ASPM_DNSENT) Check(KeptWithTimer(c, M3_MSG_ASPDN));
        for (uint8_t s : c.as_state) {
            if (s == M3_ASP_AC_PENDING) Check(KeptWithTimer(c, M3_MSG_ASPAC));
            if (s == M3_ASP_IA_PENDING) Check(KeptWithTimer(c, M3_MSG_ASPIA));
        }
    }
}

// A connection that layer management took down has ended its heartbeat, and no heartbeat
// starts on it: the heartbeat's give-up would otherwise take down the connection it comes back as.
void CheckQuiet() {
    for (uint32_t p = 0; p < g_stack.peers.size(); p++) {
        const m3_conn_t *c = Conn(p);
        Require(!g_stack.peers[p].quiet || c == nullptr || !c->hbeat_sess.in_use,
                "a connection layer management set not established or deleted keeps a heartbeat");
    }
}

// The shape's connection to remote ASP j is one that layer management took down.
bool QuietRASP(uint32_t j) {
    for (const Peer &p : g_stack.peers)
        if (m3uaIsASP(p.remote_sp) && m3uaSPIndex(p.remote_sp) == j) return p.quiet;
    return false;
}

// Remote ASP j is down at the local SP: RASP-DOWN, no connection, or one taken down.
bool DownRASP(uint32_t j) {
    const m3_conn_t *c = m3uaRASPConn(g_stack.local_sp, j);
    return c == nullptr || c->raspm_state == M3_RASPM_DOWN || QuietRASP(j);
}

// Every way a remote ASP goes down ends its pending registrations, and with them the dynamic
// remote ASs only they held; what it registered and had accepted stays.
void CheckRegistrar() {
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_r_as_t &ras = m3_r_as_table[r];
        const m3_ras_view_t *v = m3uaGetRASView(r, g_stack.local_sp);
        if (!ras.in_use || v == nullptr) continue;
        bool held = false;
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
            if (v->member[j] != 1) continue;
            Require(v->rasp_rk[j].rrk_state != M3_RRK_PENDING || !DownRASP(j),
                    "a registration of a remote ASP that is down is pending");
            held = true;
        }
        Require(held || !ras.dynamic, "a dynamic remote AS is held by no member");
    }
}

// The remote ASs at the local SP as the AS machines hear of them: whether the pending timer
// runs, and each remote ASP's membership, record, connection and states.
struct Membership {
    struct Member {
        uint8_t member, rrk_state, conn, raspm_state, ras_state;
        bool operator==(const Member &) const = default;
    };
    struct AS {
        bool pd;
        Member m[M3_MAX_R_ASP];
    };
    AS as[M3_MAX_R_AS];

    static Membership Now() {
        Membership n;
        std::memset(&n, 0, sizeof n);
        const m3_conn_t *conns[M3_MAX_R_ASP];
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            conns[j] = m3uaRASPConn(g_stack.local_sp, j);
        for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
            const m3_ras_view_t *v = m3uaGetRASView(r, g_stack.local_sp);
            if (!m3_r_as_table[r].in_use || v == nullptr) continue;
            AS &a = n.as[r];
            a.pd = v->pd_timer_id != -1;
            for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
                const m3_conn_t *c = conns[j];
                // 0 none, 1 not established, 2 established
                const uint8_t conn = c == nullptr ? 0 : c->state == M3_CONN_STATE_NOT_ESTB ? 1 : 2;
                a.m[j] = {v->member[j], v->rasp_rk[j].rrk_state, conn,
                          c != nullptr ? c->raspm_state : (uint8_t)0,
                          c != nullptr ? c->ras_state[r] : (uint8_t)0};
            }
        }
        return n;
    }
};

// The remote ASs as the last step left them: nothing changes them between two steps.
Membership g_membership;

bool Served(const Membership::Member &m) {
    return m.member == 1 && (m.rrk_state == M3_RRK_IDLE || m.rrk_state == M3_RRK_REGISTERED);
}

bool PendingOnly(const Membership::Member &m) {
    return m.member == 1 && m.rrk_state == M3_RRK_PENDING;
}

// A remote AS whose machine heard nothing in the step but members whose registration is
// pending (they went up or down, left, or their connection went) says nothing of it: no
// RAS-STATE, and no NTFY that can only be for it.
void CheckMembership(const Membership &before, const Membership &after) {
    uint8_t unheard = 0;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const Membership::AS &b = before.as[r], &a = after.as[r];
        bool served_moved = b.pd != a.pd, pending_moved = false;
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
            if (b.m[j] == a.m[j]) continue;
            served_moved = served_moved || Served(b.m[j]) || Served(a.m[j]);
            pending_moved = pending_moved || PendingOnly(b.m[j]) || PendingOnly(a.m[j]);
        }
        if (pending_moved && !served_moved) unheard |= static_cast<uint8_t>(1u << r);
    }
    Require((g_stack.ras_state_ntfy & unheard) == 0,
            "RAS-STATE for a remote AS in which only a pending member moved");
    for (uint8_t m : g_stack.ntfy_for)
        Require((m & unheard) != m, "NTFY for a remote AS in which only a pending member moved");
}

// ------------------------------------------------------------------------------------------
// Steps.

// Values of the shapes' tables, and ones that none provisions.
using m3test::kProgramNA;
using m3test::kProgramRC;
using m3test::kSecondRC;
constexpr uint32_t kPointCodes[4] = {0x10203, 0x10304, 0x10305, 0x10101};
constexpr uint32_t kOrigins[4] = {0x10101, 0x10203, 0x10304, 0x00999};
// The DPCs of the keys that the two-stack registration scenarios register.
constexpr uint32_t kRegisteredPCs[4] = {0x20202, 0x20302, 0x20303, 0x20307};
uint8_t g_payload[300];

int32_t PickNA(uint32_t bits) {
    constexpr int32_t kNAs[4] = {kProgramNA, -1, 0x12, kProgramNA};
    return kNAs[bits & 3];
}

// The Routing Contexts a request may list (read with routing per RC): the provisioned ones, the
// first that registration hands out on each connection (slot 7), one that no remote AS has, and
// all ones.
struct RCList {
    uint16_t count;
    uint32_t rc[2];
};
constexpr RCList kRCLists[8] = {
    {0, {}},    {1, {kProgramRC}},          {1, {kSecondRC}}, {2, {kProgramRC, kSecondRC}},
    {1, {0x7}}, {2, {0x10007, kProgramRC}}, {1, {999}},       {2, {0xFFFFFFFFu, kSecondRC}},
};

void ListRCs(uint32_t pick, uint16_t *count, uint32_t *list) {
    const RCList &l = kRCLists[pick & 7];
    *count = l.count;
    for (uint16_t i = 0; i < l.count; i++)
        list[i] = l.rc[i];
}

// PAUSE, RESUME and AUDIT: up to three point codes with a mask, an NA, an INFO String and RCs.
m3_pc_list_req_t PcList(uint8_t a, uint8_t b) {
    m3_pc_list_req_t r;
    std::memset(&r, 0, sizeof r);
    r.pc_count = a & 3;
    for (uint16_t i = 0; i < r.pc_count; i++)
        r.pc[i] = kPointCodes[(i + (a >> 2)) & 3] | (uint32_t)((a >> 4) & 3) << 24;
    r.na = PickNA(b);
    r.info_len = static_cast<uint8_t>(((b >> 2) & 7) * 9);
    r.info = g_payload;
    ListRCs(b >> 5, &r.rc_count, r.rc_list);
    return r;
}

m3_status_req_t Status(uint8_t a, uint8_t b) {
    m3_status_req_t r;
    std::memset(&r, 0, sizeof r);
    r.status_type = (a & 7) % 5;
    r.na = PickNA(a >> 3);
    const uint32_t pc = kPointCodes[b & 3];
    const uint32_t rcs = (a >> 5 & 3) | (b >> 5 & 4);
    switch (r.status_type) {
    case M3_USR_STATUS_CONGESTED:
        r.u.cong.pc_count = 1;
        r.u.cong.pc[0] = pc;
        r.u.cong.concerned_dpc = (b & 4) ? kPointCodes[(b >> 3) & 3] : 0xFFFFFFFFu;
        r.u.cong.cong_level = (b >> 5) & 3;
        ListRCs(rcs, &r.u.cong.rc_count, r.u.cong.rc_list);
        break;
    case M3_USR_STATUS_RESTRICTED:
        r.u.rst.pc_count = 1;
        r.u.rst.pc[0] = pc;
        ListRCs(rcs, &r.u.rst.rc_count, r.u.rst.rc_list);
        break;
    default:
        r.u.upu.pc = pc;
        r.u.upu.user_identity = b >> 2;
        ListRCs(rcs, &r.u.upu.rc_count, r.u.upu.rc_list);
        break;
    }
    return r;
}

// DATA with a label of the programs' point codes (or not) or, with a bit 5, a registered key's
// DPC, SLS and length from the arguments.
m3_transfer_req_t Transfer(uint8_t a, uint8_t b) {
    m3_transfer_req_t r;
    std::memset(&r, 0, sizeof r);
    r.na = PickNA(b);
    r.include_rc = (b >> 2) & 1;
    r.correlation_id = (a & 0x40) ? 0xfcdc1298u : 0xFFFFFFFFu;
    r.label.dpc = ((a & 0x20) ? kRegisteredPCs : kPointCodes)[a & 3];
    r.label.opc = kOrigins[(a >> 2) & 3];
    r.label.si = (a & 0x10) ? 5 : 3;
    r.label.sls = static_cast<uint8_t>(a << 2);
    r.data_len = (b >> 3) * 9u;
    r.data = g_payload;
    return r;
}

// A remote AS has the RC: as its own when layer management provisioned it, or as the one a
// remote ASP registered (a dynamic remote AS whose registration is still pending counts as
// neither).
bool Had(uint32_t rc) {
    if (rc == 0xFFFFFFFFu) return false;
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        if (!m3_r_as_table[r].in_use) continue;
        if (!m3_r_as_table[r].dynamic && m3_r_as_table[r].rc == rc) return true;
        const m3_ras_view_t *v = m3uaGetRASView(r, g_stack.local_sp);
        for (const m3_rasp_rk_t &rec : v->rasp_rk)
            if (rec.rrk_state == M3_RRK_REGISTERED && (uint32_t)rec.rc == rc) return true;
    }
    return false;
}

// The connection's remote ASP is active in remote AS r, which is of the request's NA and, with
// routing per RC, named on this connection by an RC of the request that it serves it by.
bool Due(const m3_conn_t &c, uint32_t r, int32_t na, uint16_t rc_count, const uint32_t *rc_list) {
    const m3_ras_view_t *v = m3uaGetRASView(r, c.local_sp);
    const uint32_t rasp = m3uaSPIndex(c.remote_sp);
    if (!m3_r_as_table[r].in_use || rasp >= M3_MAX_R_ASP || v->member[rasp] != 1) return false;
    if (c.ras_state[r] != M3_ASP_ACTIVE) return false;
    if (na != -1 && m3_r_as_table[r].rk.na != (uint32_t)na) return false;
    if (!m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC)) return true;
    for (uint16_t i = 0; i < rc_count; i++)
        if (ServedRAS(c, rc_list[i]) == (int32_t)r) return true;
    return false;
}

// A PAUSE, RESUME or STATUS at the SGP, sending SSNM messages of one type: a success reached
// every remote ASP that is active in a remote AS it concerns, and 10008 names an RC that no
// remote AS has.
template <typename Call>
int Ssnm(uint8_t type, int32_t na, uint16_t rc_count, const uint32_t *rc_list, Call call) {
    g_stack.ssnm_type = type;
    g_stack.ssnm_sent[0] = g_stack.ssnm_sent[1] = false;
    const int result = call();
    g_stack.ssnm_type = 0;
    if (!Sgp()) return result;
    const int32_t err = m3errno;
    if (result == -1 && err == M3_E_INVALID_RC) {
        bool unknown = false;
        for (uint16_t i = 0; i < rc_count; i++)
            unknown = unknown || !Had(rc_list[i]);
        Check(unknown);
    }
    if (result != 0 || g_stack.failing_sends || !g_stack.dry.empty()) return result;
    for (uint32_t p = 0; p < g_stack.peers.size(); p++) {
        const m3_conn_t *c = Conn(p);
        if (c == nullptr || c->raspm_state != M3_RASPM_ACTIVE ||
            c->state == M3_CONN_STATE_NOT_ESTB)
            continue;
        for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
            if (Due(*c, r, na, rc_count, rc_list)) Check(g_stack.ssnm_sent[p]);
    }
    return result;
}

int Pause(uint16_t user, const m3_pc_list_req_t &r) {
    return Ssnm(M3_MSG_DUNA, r.na, r.rc_count, r.rc_list, [&] { return m3ua_pause(user, &r); });
}

int Resume(uint16_t user, const m3_pc_list_req_t &r) {
    return Ssnm(M3_MSG_DAVA, r.na, r.rc_count, r.rc_list, [&] { return m3ua_resume(user, &r); });
}

int StatusOf(uint16_t user, const m3_status_req_t &r) {
    uint8_t type = M3_MSG_DUPU;
    uint16_t count = r.u.upu.rc_count;
    const uint32_t *list = r.u.upu.rc_list;
    if (r.status_type == M3_USR_STATUS_CONGESTED) {
        type = M3_MSG_SCON;
        count = r.u.cong.rc_count;
        list = r.u.cong.rc_list;
    } else if (r.status_type == M3_USR_STATUS_RESTRICTED) {
        type = M3_MSG_DRST;
        count = r.u.rst.rc_count;
        list = r.u.rst.rc_list;
    }
    return Ssnm(type, r.na, count, list, [&] { return m3ua_status(user, &r); });
}

// Both rings, as the programs drain them after every wake-up; the SGP program answers a DATA
// with DATA back to its origin from user 0, and an audit with a resume.
void Drain() {
    m3_mgmt_ntfy_t n;
    for (int i = 0; i <= M3_MGMT_NTFY_MAX && m3ua_mgmt_ntfy(&n) == 0; i++) {
        if (n.kind == M3_MNTFY_ERROR) Touch(n.u.error.diag, n.u.error.diag_len);
        if (n.kind == M3_MNTFY_RAS_STATE && n.u.ras_state.ras_id < M3_MAX_R_AS &&
            n.u.ras_state.local_sp == g_stack.local_sp)
            g_stack.ras_state_ntfy |= static_cast<uint8_t>(1u << n.u.ras_state.ras_id);
    }
    m3_user_ntfy_t u;
    for (int i = 0; i <= M3_USER_NTFY_MAX && m3ua_user_ntfy(&u) == 0; i++) {
        const bool sgp = Sgp();
        if (u.kind == M3_UNTFY_TRANSFER) {
            Check(!g_stack.unserved_data);
            Touch(u.u.transfer.data, u.u.transfer.data_len);
            if (!sgp) continue;
            m3_rtlbl_t back = u.u.transfer.label;
            std::swap(back.opc, back.dpc);
            const m3_transfer_req_t r = m3test::ProgramTransfer(back);
            m3ua_transfer(0, &r);
        } else if (u.kind == M3_UNTFY_AUDIT && sgp) {
            m3_pc_list_req_t r;
            std::memset(&r, 0, sizeof r);
            r.pc_count = 1;
            r.pc[0] = u.u.audit.pc;
            r.na = static_cast<int32_t>(u.u.audit.na);
            Resume(u.user_id, r);
        }
    }
}

// What layer management's answer may change: the remote ASs, their views at the local SP (state,
// members, registration records), and each connection's states in them.
struct Records {
    struct Rec {
        uint8_t registered, rrk_state;
        int32_t rc, lrk_id;
        bool operator==(const Rec &) const = default;
    };
    struct AS {
        uint8_t in_use, dynamic, state;
        uint32_t rc;
        uint8_t member[M3_MAX_R_ASP];
        Rec rec[M3_MAX_R_ASP];
        bool operator==(const AS &) const = default;
    };
    AS as[M3_MAX_R_AS];
    uint8_t ras_state[M3_MAX_CONN][M3_MAX_R_AS];
    bool operator==(const Records &) const = default;

    static Records Now() {
        Records n;
        std::memset(&n, 0, sizeof n);
        for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
            const m3_r_as_t &ras = m3_r_as_table[r];
            AS &a = n.as[r];
            a.in_use = ras.in_use;
            a.dynamic = ras.dynamic;
            a.rc = ras.rc;
            const m3_ras_view_t *v = m3uaGetRASView(r, g_stack.local_sp);
            if (v == nullptr) continue;
            a.state = v->state;
            for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
                const m3_rasp_rk_t &rk = v->rasp_rk[j];
                a.member[j] = v->member[j];
                a.rec[j] = {rk.registered, rk.rrk_state, rk.rc, rk.lrk_id};
            }
        }
        for (uint32_t c = 0; c < M3_MAX_CONN; c++)
            if (m3_conn_table[c].in_use)
                std::memcpy(n.ras_state[c], m3_conn_table[c].ras_state, sizeof n.ras_state[c]);
        return n;
    }
};

// The SGP's layer management answers the registrations of one remote ASP (a bit 3) that wait
// for it, all with one status (mostly an acceptance; statuses no registrar may send among the
// refusals) or, with a bit 4, the first with a status of its own; b's bit r & 7 set leaves
// remote AS r waiting. An answer that fails has sent nothing and changed nothing, so that the
// corrected one can be given.
int AnswerRegistrations(uint8_t a, uint8_t b) {
    constexpr uint32_t kStatuses[8] = {0, 0, 0, 1, 6, 10, 11, 0xFFFFFFFFu};
    const uint32_t peer = (a >> 3) & 1;
    const uint32_t rasp = m3uaSPIndex(g_stack.peers[peer % g_stack.peers.size()].remote_sp);
    m3_rrk_status_req_t req;
    std::memset(&req, 0, sizeof req);
    for (uint32_t r = 0; r < M3_MAX_R_AS && rasp < M3_MAX_R_ASP; r++) {
        const m3_ras_view_t *v = m3uaGetRASView(r, g_stack.local_sp);
        if (v != nullptr && v->rasp_rk[rasp].rrk_state == M3_RRK_PENDING && !((b >> (r & 7)) & 1))
            req.entries[req.count++] = {r, kStatuses[a & 7]};
    }
    if ((a & 0x10) && req.count > 0) req.entries[0].status = kStatuses[a >> 5];
    const Records before = Records::Now();
    const uint32_t delivered = g_stack.delivered;
    const int result = m3ua_R_RKM(Conn(peer), M3_RRKM_ERKSTATUS, &req);
    if (result == -1) Check(g_stack.delivered == delivered && Records::Now() == before);
    return result;
}

// Every free timer but a few, held without a block and for longer than any input runs.
void TakeTimers(uint32_t leave) {
    uint32_t id;
    for (uint32_t free = M3_MAX_TIMERS - m3test::TimersActive(); free > leave; free--) {
        if (m3uaStartTimer(0x7FFFFFFF, nullptr, &id) != 0) break;
        g_stack.timers.push_back(id);
    }
}

void FreeTimers() {
    for (uint32_t id : g_stack.timers)
        m3uaStopTimer(id, nullptr);
    g_stack.timers.clear();
}

// The connection a connection request names (a bit 0).
Peer &PeerOf(uint8_t a) {
    return g_stack.peers[(a & 1u) % g_stack.peers.size()];
}

// The connection is quiet from the call that takes it down on, that call included.
int SetConnState(Peer &peer, uint32_t state) {
    const bool was = peer.quiet;
    peer.quiet = was || state == M3_CONN_STATE_NOT_ESTB;
    const int result = m3test::SetConnState(g_stack.local_sp, peer.remote_sp, state);
    peer.quiet = result == 0 ? state == M3_CONN_STATE_NOT_ESTB : was;
    return result;
}

// The connection deleted and, unless a bit 1 says otherwise, added again as provisioned (its
// association is its index); one that is not there only added. Not established either way.
int DeleteConn(uint8_t a) {
    Peer &peer = PeerOf(a);
    const uint32_t assoc = static_cast<uint32_t>(&peer - g_stack.peers.data());
    if (Conn(assoc) != nullptr) {
        const bool was = peer.quiet;
        peer.quiet = true;
        const int result = m3ua_conn(g_stack.local_sp, peer.remote_sp, M3_OP_DELETE, nullptr);
        if (result != 0) peer.quiet = was;
        if (result != 0 || (a & 2)) return result;
    }
    return m3test::Connect(g_stack.local_sp, peer.remote_sp, assoc, 8) < 0 ? -1 : 0;
}

int Request(uint8_t req, uint8_t a, uint8_t b) {
    const uint32_t lsp = g_stack.local_sp;
    const uint32_t rsp = g_stack.peers[0].remote_sp;
    const uint32_t peer_sp = PeerOf(a).remote_sp;
    const uint16_t user = a >> 7;
    switch (req % kRequests) {
    case kAspState: {
        m3_asp_state_modify_t m;
        std::memset(&m, 0, sizeof m);
        m.as_count = (a & 8) ? 0 : 1;
        m.as_ids[0] = (a & 4) ? 1 : 0;
        m.target = static_cast<uint8_t>((a & 3) % 3);
        return m3ua_asp_state(lsp, rsp, M3_OP_MODIFY, &m);
    }
    case kHeartbeatStart:
        return m3ua_heartbeat(lsp, peer_sp, M3_OP_START);
    case kHeartbeatStop:
        return m3ua_heartbeat(lsp, peer_sp, M3_OP_STOP);
    case kLock:
        return m3ua_r_asplock(a & 1, M3_OP_LOCK, nullptr);
    case kUnlock:
        return m3ua_r_asplock(a & 1, M3_OP_UNLOCK, nullptr);
    case kConnDown:
        return SetConnState(PeerOf(a), M3_CONN_STATE_NOT_ESTB);
    case kConnUp:
        return SetConnState(PeerOf(a), M3_CONN_STATE_ESTB);
    case kConnDelete:
        return DeleteConn(a);
    case kReadStates: {
        uint8_t state = 0;
        m3_r_asp_state_get_t rasp = {a & 15u, 0};
        m3ua_r_as_state(a & 15u, lsp, M3_OP_GET, &state);
        return m3ua_r_asp_state(g_stack.peers[(b & 1u) % g_stack.peers.size()].remote_sp, lsp,
                                M3_OP_GET, &rasp);
    }
    case kTransfer: {
        const m3_transfer_req_t r = Transfer(a, b);
        return m3ua_transfer(user, &r);
    }
    case kPause:
        return Pause(user, PcList(a, b));
    case kResume:
        return Resume(user, PcList(a, b));
    case kAudit: {
        const m3_pc_list_req_t r = PcList(a, b);
        return m3ua_audit(user, &r);
    }
    case kStatus:
        return StatusOf(user, Status(a, b));
    case kRestart: {
        const m3_restart_req_t r = {PickNA(a), (a >> 2) & 3};
        return m3ua_restart(user, &r);
    }
    case kDryPools:
        g_stack.dry.push_back(std::make_unique<m3test::DryPools>(32u << (a % 9)));
        return 0;
    case kRefillPools:
        g_stack.dry.clear();
        return 0;
    case kRegAnswer:
        return AnswerRegistrations(a, b);
    case kRegister: {
        m3_lrk_req_t r;
        std::memset(&r, 0, sizeof r);
        r.as_count = 1;
        return m3ua_L_RKM(Conn(), (a & 1) ? M3_LRKM_EDEREGISTER : M3_LRKM_EREGISTER, &r);
    }
    case kTakeTimers:
        TakeTimers(a & 7);
        return 0;
    case kFreeTimers:
        FreeTimers();
        return 0;
    default:
        return -1;
    }
}

// At the SGP, what a message that a remote ASP sends on a connection of the shape must get: its
// DATA with an RC reaches the SGP's user only if the RC names a remote AS that the ASP serves,
// and its DAUD, unless its NA is refused, gets an ERR 25 if an RC names none.
struct RxExpect {
    bool unserved_data = false;
    bool invalid_rc_err = false;
};

// A pool buffer of at least size octets is free.
bool BufferFree(uint32_t size) {
    for (const m3_mem_pool_t &p : m3MemPoolsList.pools)
        if (p.num_bufs > 0 && p.buf_size >= size && p.free_bufs > 0) return true;
    return false;
}

// Room enough for an ERR's parameters besides the diagnostic, which is the whole message.
constexpr uint32_t kErrRoom = 512;

RxExpect Expect(uint32_t assoc_id, const uint8_t *msg, uint32_t len) {
    RxExpect e;
    const m3_conn_t *conn = assoc_id < g_stack.peers.size() ? Conn(assoc_id) : nullptr;
    if (!Sgp() || conn == nullptr || !m3uaIsASP(conn->remote_sp) || len < M3_MSG_HDR_LEN ||
        msg[0] != M3_VERSION)
        return e;
    const uint32_t total = Be32(msg + 4);
    if (total < M3_MSG_HDR_LEN || total > len) return e;
    const uint8_t *body = msg + M3_MSG_HDR_LEN;
    const uint32_t body_len = total - M3_MSG_HDR_LEN;
    const int32_t saved = m3errno;
    if (msg[2] == M3_CLASS_TXR && msg[3] == M3_MSG_DATA) {
        static m3_data_inf_t data;
        // An RC of all ones reads as none.
        e.unserved_data = m3uaDecodeDATA(body_len, body, &data) == 0 && data.rc != 0xFFFFFFFFu &&
                          !ServedRC(*conn, data.rc);
    } else if (msg[2] == M3_CLASS_SSNM && msg[3] == M3_MSG_DAUD) {
        static m3_ssnm_inf_t daud;
        // An RC of all ones is left out: no ERR can carry it back. Without a buffer for the ERR
        // none can be sent.
        if (m3uaDecodeDUNA(body_len, body, &daud) == 0 && m3uaAssertNwApp(daud.na) &&
            BufferFree(kErrRoom + ((len + 3) & ~3u)))
            for (uint16_t i = 0; i < std::min<uint16_t>(daud.rc_count, M3_MAX_RC_LIST); i++)
                e.invalid_rc_err = e.invalid_rc_err || (daud.rc_list[i] != 0xFFFFFFFFu &&
                                                        !ServedRC(*conn, daud.rc_list[i]));
    }
    m3errno = saved;
    return e;
}

// A message received on a connection that layer management took down, which has left a machine
// of it up: its peer is there, and what it asked for may be answered.
void Heard(Peer &peer) {
    const m3_conn_t *c = Conn(static_cast<uint32_t>(&peer - g_stack.peers.data()));
    if (!peer.quiet || c == nullptr) return;
    const bool local_down = !m3uaIsASP(c->local_sp) || c->aspm_state == M3_ASPM_DOWN;
    const bool remote_down = !m3uaIsASP(c->remote_sp) || c->raspm_state == M3_RASPM_DOWN;
    if (!local_down || !remote_down) peer.quiet = false;
}

// One message, in a heap buffer of exactly its length so that any read past it is caught.
void Receive(uint32_t assoc_id, int32_t stream, const uint8_t *octets, uint32_t len) {
    auto msg = std::make_unique<uint8_t[]>(len);
    if (len) std::memcpy(msg.get(), octets, len);
    const RxExpect expect = Expect(assoc_id, octets, len);
    const uint32_t errs =
        assoc_id < g_stack.peers.size() ? g_stack.peers[assoc_id].invalid_rc_errs : 0;
    g_stack.rx_assoc = assoc_id;
    m3ua_recvmsg(assoc_id, stream, len, msg.get());
    g_stack.rx_assoc = -1;
    if (expect.invalid_rc_err) Check(g_stack.peers[assoc_id].invalid_rc_errs > errs);
    if (assoc_id < g_stack.peers.size()) Heard(g_stack.peers[assoc_id]);
    // Notifications may point into the message until the next receive.
    g_stack.unserved_data = expect.unserved_data;
    Drain();
    g_stack.unserved_data = false;
}

class Reader {
  public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool Empty() const { return n_ == 0; }
    uint8_t Octet() {
        if (n_ == 0) return 0;
        n_--;
        return *p_++;
    }
    // Up to len octets; fewer at the end of the input.
    const uint8_t *Take(uint32_t *len) {
        if (*len > n_) *len = static_cast<uint32_t>(n_);
        const uint8_t *at = p_;
        p_ += *len;
        n_ -= *len;
        return at;
    }

  private:
    const uint8_t *p_;
    size_t n_;
};

void Step(Reader &in) {
    g_steps++;
    g_stack.ras_state_ntfy = 0;
    g_stack.ntfy_for.clear();
    const uint8_t first = in.Octet();
    const uint8_t op = first % kOps;
    switch (op) {
    case kMessage:
    case kForeign: {
        // A message step's connection is its opening octet's quotient.
        uint32_t assoc_id = (first / kOps) % g_stack.peers.size();
        if (op == kForeign) {
            const uint8_t a = in.Octet();
            assoc_id = a < 0x80 ? kFirstForeignAssoc + a : 513u + (a - 0x80u);
        }
        const int32_t stream = in.Octet();
        uint32_t len = static_cast<uint32_t>(in.Octet()) << 8;
        len |= in.Octet();
        const uint8_t *octets = in.Take(&len);
        if (op == kMessage && !Sgp()) TakeResults(g_stack.peers[assoc_id], octets, len);
        Receive(assoc_id, stream, octets, len);
        break;
    }
    case kTicks:
        for (uint32_t n = in.Octet() + 1u; n > 0; n--) {
            m3timer_ckexpiry();
            Drain();
        }
        break;
    case kRequest: {
        const uint8_t req = in.Octet();
        const uint8_t a = in.Octet();
        Request(req, a, in.Octet());
        Drain();
        break;
    }
    }
    CheckTimerIds();
    CheckStates();
    CheckQuiet();
    if (g_stack.registrar) {
        const Membership after = Membership::Now();
        CheckMembership(g_membership, after);
        g_membership = after;
        CheckRegistrar();
    }
}

// Provisions the shape the first octet names; the peers in the order of their associations.
void Provision(uint8_t side) {
    g_stack.peers.clear();
    if ((side & (kSgpSide | kPeerAsp)) == kPeerAsp) {
        g_stack.local_sp = 0;
        g_stack.peers.push_back({0, {}, {}, 0});
        Check(m3test::ProvisionAspPeer(0xabcd, nullptr) == 0);
        return;
    }
    if ((side & kSgpSide) == 0) {
        g_stack.local_sp = m3test::kProgramAspLocal;
        g_stack.peers.push_back({m3test::kProgramAspRemote, {}, {}, 0});
        Check(m3test::ProvisionProgramAsp(nullptr) == 0);
        return;
    }
    g_stack.local_sp = m3test::kProgramSgpLocal;
    g_stack.peers.push_back({m3test::kProgramSgpRemote, {}, {}, 0});
    switch ((side & kLayouts) >> kLayoutShift) {
    case kProgramLayout:
        Check(m3test::ProvisionProgramSgp(nullptr) == 0);
        break;
    case kNoRCLayout:
        Check(m3test::ProvisionProgramSgp(nullptr, m3test::ProgramRC::kNone) == 0);
        break;
    default: {
        const bool loadshare = ((side & kLayouts) >> kLayoutShift) == kTwoAspLoadshare;
        Check(m3test::ProvisionTwoAspSgp(
                  loadshare ? M3_TRAFFIC_MODE_LOADSHARE : M3_TRAFFIC_MODE_OVERRIDE, nullptr) == 0);
        g_stack.peers.push_back({1, {}, {}, 0});
        break;
    }
    }
    if (side & kRegisteringOnly) {
        m3_sgp_modify_t leave;
        std::memset(&leave, 0, sizeof leave);
        leave.conf_name = M3_SGP_CONF_DEL_R_ASP;
        leave.ras_id = 0;
        leave.rasp_id = 0;
        Check(m3ua_sgp(g_stack.local_sp, M3_OP_MODIFY, &leave) == 0);
    }
}

// The longest protocol timer chain (an ASPM request given up, a heartbeat losing every beat)
// is over well within this.
constexpr int kEndTicks = 4096;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (size_t i = 0; i < sizeof g_payload; i++)
        g_payload[i] = static_cast<uint8_t>(i);
    // The traces go nowhere, without a system call per line, unless asked for when reproducing
    // an input.
    if (std::getenv("M3UA_ROAD_TRACE") == nullptr) {
        cookie_io_functions_t discard = {};
        discard.write = [](void *, const char *, size_t n) { return static_cast<ssize_t>(n); };
        FILE *sink = fopencookie(nullptr, "w", discard);
        if (sink == nullptr) std::abort();
        stdout = sink;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in(data, size);
    const uint8_t side = in.Octet();
    g_stack.failing_sends = (side & kFailingSends) != 0;
    g_stack.sends = 0;

    m3ua_set_trace_map((side & kTraceAll) == kTraceAll ? 0x7FF : 0);
    m3ua_init();
    // The feature bitmap outlives m3ua_init.
    m3ua_feature((side & kRoutingPerRC) ? M3_OP_ENABLE : M3_OP_DISABLE, M3_FEATURE_RT_PER_RC);
    Provision(side);
    g_stack.registrar = false;
    for (const Peer &p : g_stack.peers)
        g_stack.registrar = g_stack.registrar || m3uaIsASP(p.remote_sp);
    Drain();
    const auto pools = m3test::PoolFree();
    const uint32_t timers = m3test::TimersActive();
    g_base_timers = timers;
    // What provisioning gave: the remote ASs' RCs at the SGP, the local ASs' at the ASP.
    g_stack.provisioned_rcs.clear();
    if (!Sgp()) {
        for (const m3_as_t &as : m3_as_table)
            if (as.in_use) g_stack.provisioned_rcs.push_back(static_cast<uint32_t>(as.rc));
    } else {
        for (const m3_r_as_t &ras : m3_r_as_table)
            if (ras.in_use) g_stack.provisioned_rcs.push_back(ras.rc);
    }

    g_steps = 0;
    if (g_stack.registrar) g_membership = Membership::Now();
    while (!in.Empty())
        Step(in);
    g_steps++;

    // The pools fill again, the timers come back and the connections are lost; everything the
    // input started must end and give back what it holds.
    g_stack.dry.clear();
    FreeTimers();
    for (Peer &p : g_stack.peers)
        SetConnState(p, M3_CONN_STATE_NOT_ESTB);
    Drain();
    if (g_stack.registrar) CheckRegistrar();
    for (int t = 0; t < kEndTicks && m3test::TimersActive() != timers; t += 16) {
        for (int i = 0; i < 16; i++) {
            m3timer_ckexpiry();
            Drain();
        }
    }
    Check(m3test::TimersActive() == timers);
    Check(m3test::PoolFree() == pools);
    return 0;
}
