// The remote AS state machine at a local SGP serving four remote ASPs: its transitions with the
// NTFY each sends and to whom, the AS-pending timer with the held DATA flushed or dropped, and
// the dispatcher's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using namespace m3test;

namespace {

constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kRC = 0x11;
constexpr uint32_t kNoAspId = 0xFFFFFFFFu;
const std::string P = "[M3UA@../src/m3ua_as_proc:N]";

// What a recipient is sent: its association and the NTFY's status, ASP Identifier and RC.
struct Got {
    uint32_t assoc;
    Bytes bytes;
    bool operator==(const Got &) const = default;
};

Bytes Ntfy(uint16_t type, uint16_t info, uint32_t asp_id = kNoAspId, bool rc = true) {
    std::vector<Bytes> params = {Param(M3_TAG_STATUS, U32((uint32_t)type << 16 | info))};
    if (asp_id != kNoAspId) params.push_back(Param(M3_TAG_ASP_ID, U32(asp_id)));
    if (rc) params.push_back(Param(M3_TAG_ROUTING_CONTEXT, U32(kRC)));
    return Msg(M3_CLASS_MGMT, M3_MSG_NTFY, params);
}
const Bytes kAsInactive = Ntfy(1, M3_STATUS_AS_INACTIVE);
const Bytes kAsActive = Ntfy(1, M3_STATUS_AS_ACTIVE);
const Bytes kAsPending = Ntfy(1, M3_STATUS_AS_PENDING);
const Bytes kInsufficient = Ntfy(2, M3_STATUS_INSUFFICIENT_ASP);
const Bytes kAlternate = Ntfy(2, M3_STATUS_ALTERNATE_ASP_ACTIVE);

// Local SGP 0 and remote AS 0 (RC 0x11) with remote ASPs 0..3 as members, each connected over
// association 10 + its index with 4 streams, ASP Identifier 100 + its index, and down.
class ASMachine : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(AddSGP(kSGP), 0);
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) ASSERT_EQ(AddRASP(j), 0);
        TakeBaseline();
    }
    // The remote AS with its traffic mode and minimum; every remote ASP a member.
    void Provision(uint32_t mode, uint8_t min_asps = 0, uint32_t streams = 4) {
        ASSERT_EQ(AddRAS(0, RASConf(kRC, Key(0x400, M3_NWAPP_NONE, mode), min_asps)), 0);
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++) {
            const int id = Establish(kSGP, j, 10 + j, j == 3 ? streams : 4);
            ASSERT_GE(id, 0);
            conn_[j] = &m3_conn_table[id];
            m3_r_asp_table[j].asp_id = (int32_t)(100 + j);
            m3uaGetRASView(0, kSGP)->member[j] = 1;
        }
    }
    void TearDown() override {
        DrainMgmt();
        TakeSent();
        if (m3_r_as_table[0].in_use) m3ua_r_as(0, M3_OP_DELETE, nullptr);
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            if (conn_[j] != nullptr) m3ua_conn(kSGP, j, M3_OP_DELETE, nullptr);
        StackTest::TearDown();
    }
    // Remote ASP j's state in the AS changes, and the machine hears of it.
    int Event(uint32_t j, uint8_t asp_state) {
        conn_[j]->ras_state[0] = asp_state;
        const uint32_t ev = asp_state == M3_ASP_ACTIVE     ? M3_RAS_EASPACTIVE
                            : asp_state == M3_ASP_INACTIVE ? M3_RAS_EASPINACTIVE
                                                           : M3_RAS_EASPDOWN;
        return m3uaRAS(conn_[j], 0, ev, nullptr);
    }
    // Sets the ASPs' states without the machine, and the AS's own.
    void Preset(uint8_t as_state, std::initializer_list<uint8_t> asp_states) {
        uint32_t j = 0;
        for (uint8_t s : asp_states) conn_[j++]->ras_state[0] = s;
        m3uaGetRASView(0, kSGP)->state = as_state;
    }
    static std::vector<Got> Sent() {
        std::vector<Got> out;
        for (const SentMsg &m : TakeSent()) {
            EXPECT_EQ(m.stream_id, 0);
            out.push_back({m.assoc_id, m.bytes});
        }
        return out;
    }
    static uint8_t State() { return m3uaGetRASView(0, kSGP)->state; }
    // The RAS-STATE notifications, as states.
    static std::vector<uint8_t> RasStates() {
        std::vector<uint8_t> out;
        for (const m3_mgmt_ntfy_t &n : OfKind(DrainMgmt(), M3_MNTFY_RAS_STATE)) {
            EXPECT_EQ(n.u.ras_state.ras_id, 0u);
            EXPECT_EQ(n.u.ras_state.local_sp, kSGP);
            out.push_back(n.u.ras_state.state);
        }
        return out;
    }

    m3_conn_t *conn_[M3_MAX_R_ASP] = {};
};

constexpr uint8_t D = M3_ASP_DOWN, I = M3_ASP_INACTIVE, A = M3_ASP_ACTIVE;

TEST_F(ASMachine, FirstInactiveASPTakesTheASOutOfDownAndEveryCandidateIsTold) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE);
    Preset(M3_AS_DOWN, {I, D, D, D});
    ASSERT_EQ(Event(2, I), 0);
    EXPECT_EQ(State(), M3_AS_INACTIVE);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_INACTIVE});
    EXPECT_EQ(Sent(), (std::vector<Got>{{10, kAsInactive}, {12, kAsInactive}}));

    // Down in INACTIVE: ASP Failure to those left; the last one takes the AS DOWN.
    ASSERT_EQ(Event(2, D), 0);
    EXPECT_EQ(State(), M3_AS_INACTIVE);
    EXPECT_EQ(Sent(), (std::vector<Got>{{10, Ntfy(2, M3_STATUS_ASP_FAILURE, 102)}}));
    ASSERT_EQ(Event(0, D), 0);
    EXPECT_EQ(State(), M3_AS_DOWN);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_DOWN});
    EXPECT_TRUE(Sent().empty()) << "nobody is left for the ASP Failure";
}

TEST_F(ASMachine, AsActiveReachesTheActiveASPsFirst) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE);
    Preset(M3_AS_INACTIVE, {I, I, D, I});
    ASSERT_EQ(Event(3, A), 0);
    EXPECT_EQ(State(), M3_AS_ACTIVE);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_ACTIVE});
    EXPECT_EQ(Sent(), (std::vector<Got>{{13, kAsActive}, {10, kAsActive}, {11, kAsActive}}));
}

// Loadshare with minimum 2: P, Q, R active and S inactive (remote ASPs 0..3).
TEST_F(ASMachine, LoadshareLosingItsASPsOneByOne) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE, 2);
    Preset(M3_AS_ACTIVE, {A, A, A, I});

    ASSERT_EQ(Event(1, D), 0); // two stay active: enough
    const Bytes failure_q = Ntfy(2, M3_STATUS_ASP_FAILURE, 101);
    EXPECT_EQ(Sent(), (std::vector<Got>{{10, failure_q}, {12, failure_q}, {13, failure_q}}));
    ASSERT_EQ(Event(2, I), 0); // one stays: below the minimum, only the inactive hear it
    EXPECT_EQ(Sent(), (std::vector<Got>{{12, kInsufficient}, {13, kInsufficient}}));
    ASSERT_EQ(Event(2, D), 0);
    EXPECT_EQ(Sent(), (std::vector<Got>{{13, kInsufficient}}));
    EXPECT_EQ(State(), M3_AS_ACTIVE);
    EXPECT_TRUE(RasStates().empty());

    ASSERT_EQ(Event(0, D), 0); // none active: pending, its timer running
    EXPECT_EQ(State(), M3_AS_PENDING);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_PENDING});
    EXPECT_EQ(Sent(), (std::vector<Got>{{13, kAsPending}}));
    EXPECT_EQ(TimersActive(), timers_ + 1);

    // Inactive and down are refused in PENDING; at the expiry the inactive ASP keeps it INACTIVE.
    EXPECT_EQ(Event(3, I), -1);
    EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
    for (int tick = 1; tick <= 3; tick++) m3timer_ckexpiry();
    EXPECT_EQ(State(), M3_AS_PENDING);
    m3timer_ckexpiry();
    EXPECT_EQ(State(), M3_AS_INACTIVE);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_INACTIVE});
    EXPECT_EQ(Sent(), (std::vector<Got>{{13, kAsInactive}}));
    EXPECT_EQ(m3uaGetRASView(0, kSGP)->pd_timer_id, -1);
}

TEST_F(ASMachine, OverrideNewActiveASPReplacesTheOldOneWhichAloneIsTold) {
    Provision(M3_TRAFFIC_MODE_OVERRIDE);
    Preset(M3_AS_ACTIVE, {A, I, I, D});
    ASSERT_EQ(Event(2, A), 0);
    EXPECT_EQ(conn_[0]->ras_state[0], M3_ASP_INACTIVE);
    EXPECT_EQ(conn_[2]->ras_state[0], M3_ASP_ACTIVE);
    const auto rasp = OfKind(DrainMgmt(), M3_MNTFY_RASP_STATE);
    ASSERT_EQ(rasp.size(), 1u);
    EXPECT_EQ(rasp[0].u.rasp_state.remote_sp, 0u);
    EXPECT_EQ(rasp[0].u.rasp_state.ras_id, 0u);
    EXPECT_EQ(rasp[0].u.rasp_state.state, M3_ASP_INACTIVE);
    EXPECT_EQ(Sent(), (std::vector<Got>{{10, kAlternate}}));
    EXPECT_EQ(State(), M3_AS_ACTIVE);
    EXPECT_EQ(conn_[0]->raspm_state, M3_RASPM_DOWN) << "its ASP machine is not touched";

    // Three active at once is no hand-over: the count is traced and nothing else happens.
    Preset(M3_AS_ACTIVE, {A, A, A, D});
    const TracedCall t = TraceCall(M3_TRACE_ERROR, [&] { return Event(2, A); });
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.out, P + "For Override AS, Invalid no. of ASP Active:3\n");
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(DrainMgmt().empty());
}

// Each recipient gets the caller's record with only its own connection's options applied. A
// membership whose registration is in flight is no ASP of the AS yet, and a connection that is
// not established gets nothing.
TEST_F(ASMachine, RecipientsOptionsAndRCsApplyToThemAlone) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE, 3);
    Preset(M3_AS_ACTIVE, {A, A, I, I});
    uint32_t no_rc = M3_CONN_OPT_NO_RC, no_id = M3_CONN_OPT_NO_ASPID;
    ASSERT_EQ(m3ua_conn_opt(kSGP, 0, M3_OP_MODIFY, &no_rc), 0);
    ASSERT_EQ(m3ua_conn_opt(kSGP, 2, M3_OP_MODIFY, &no_id), 0);
    m3uaGetRASView(0, kSGP)->rasp_rk[3].rrk_state = M3_RRK_PENDING;

    m3_ntfy_inf_t n{};
    n.status_type = M3_STATUS_TYPE_OTHER;
    n.status_info = M3_STATUS_ASP_FAILURE;
    n.asp_id = 0x77;
    n.rc_count = 1;
    ASSERT_EQ(m3uaSendNtfy(&m3_r_as_table[0], nullptr, kSGP, &n), 0);
    EXPECT_EQ(Sent(), (std::vector<Got>{
                          {10, Ntfy(2, M3_STATUS_ASP_FAILURE, 0x77, false)},
                          {11, Ntfy(2, M3_STATUS_ASP_FAILURE, 0x77)},
                          {12, Ntfy(2, M3_STATUS_ASP_FAILURE)},
                      }));
    EXPECT_EQ(n.rc_count, 1) << "the caller's record is not changed";
    EXPECT_EQ(n.asp_id, 0x77u);
    conn_[1]->state = M3_CONN_STATE_NOT_ESTB; // lost: its association is not written to
    ASSERT_EQ(m3uaSendNtfy(&m3_r_as_table[0], nullptr, kSGP, &n), 0);
    EXPECT_EQ(Sent(), (std::vector<Got>{{10, Ntfy(2, M3_STATUS_ASP_FAILURE, 0x77, false)},
                                        {12, Ntfy(2, M3_STATUS_ASP_FAILURE)}}));
    conn_[1]->state = M3_CONN_STATE_ESTB;

    // Other statuses reach nobody; with no buffer nothing is sent.
    n.status_info = 9;
    ASSERT_EQ(m3uaSendNtfy(&m3_r_as_table[0], conn_[0], kSGP, &n), 0);
    EXPECT_TRUE(Sent().empty());
    n.status_info = M3_STATUS_ASP_FAILURE;
    {
        DryPools dry;
        EXPECT_EQ(m3uaSendNtfy(&m3_r_as_table[0], nullptr, kSGP, &n), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    EXPECT_TRUE(Sent().empty());
}

// An association lost is an ASPDN in every AS its ASP served, and one NTFY ASP Failure more
// without RC: each ASP left up hears of it twice per AS, the second time without RC. Remote
// AS 7, the last entry, has remote ASPs 0 and 1 as members as AS 0 has.
TEST_F(ASMachine, ALostAssociationIsTwoNtfyPerASForEachASPLeftUp) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE);
    constexpr uint32_t kLastRC = 0x17;
    ASSERT_EQ(AddRAS(7, RASConf(kLastRC, Key(0x700, M3_NWAPP_NONE, M3_TRAFFIC_MODE_LOADSHARE))), 0);
    for (uint32_t j : {0u, 1u})
        m3uaGetRASView(7, kSGP)->member[j] = 1;
    TakeSent();
    auto with_rc = [](uint16_t type, uint16_t info, uint32_t asp_id, uint32_t rc) {
        std::vector<Bytes> params = {Param(M3_TAG_STATUS, U32((uint32_t)type << 16 | info))};
        if (asp_id != kNoAspId) params.push_back(Param(M3_TAG_ASP_ID, U32(asp_id)));
        params.push_back(Param(M3_TAG_ROUTING_CONTEXT, U32(rc)));
        return Msg(M3_CLASS_MGMT, M3_MSG_NTFY, params);
    };
    const Bytes failure = Ntfy(2, M3_STATUS_ASP_FAILURE, 100, false);
    const struct {
        const char *name;
        uint8_t as, lost, other;
        uint16_t type, info; // of the AS machine's NTFY, 0 for none
        uint32_t asp_id;
        uint8_t after;
    } cases[] = {
        {"active, another still active", M3_AS_ACTIVE, A, A, 2, M3_STATUS_ASP_FAILURE, 100,
         M3_AS_ACTIVE},
        {"the last active, another inactive", M3_AS_ACTIVE, A, I, 1, M3_STATUS_AS_PENDING, kNoAspId,
         M3_AS_PENDING},
        {"the last up", M3_AS_ACTIVE, A, D, 0, 0, kNoAspId, M3_AS_PENDING},
        {"inactive", M3_AS_INACTIVE, I, I, 2, M3_STATUS_ASP_FAILURE, 100, M3_AS_INACTIVE},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        for (uint32_t r : {0u, 7u}) {
            m3uaGetRASView(r, kSGP)->state = k.as;
            conn_[0]->ras_state[r] = k.lost;
            conn_[1]->ras_state[r] = k.other;
        }
        conn_[0]->raspm_state = k.lost == A ? M3_RASPM_ACTIVE : M3_RASPM_INACTIVE;
        ASSERT_EQ(SetConnState(kSGP, 0, M3_CONN_STATE_NOT_ESTB), 0);
        std::vector<Got> want;
        if (k.type != 0)
            want = {{11, with_rc(k.type, k.info, k.asp_id, kRC)},
                    {11, with_rc(k.type, k.info, k.asp_id, kLastRC)},
                    {11, failure},
                    {11, failure}};
        EXPECT_EQ(Sent(), want);
        EXPECT_EQ(State(), k.after);
        EXPECT_EQ(m3uaGetRASView(7, kSGP)->state, k.after);
        DrainMgmt();
        // The pending time, where it began, ends with the case.
        for (uint32_t r : {0u, 7u})
            m3uaResetRASView(r, kSGP);
        ASSERT_EQ(SetConnState(kSGP, 0, M3_CONN_STATE_ESTB), 0);
    }
    ASSERT_EQ(m3ua_r_as(7, M3_OP_DELETE, nullptr), 0);
    ExpectAtBaseline();
}

// Three DATA messages held while PENDING, one whose SLS (200) lies beyond the ITU range.
class HeldData : public ASMachine {
  protected:
    void HoldThree() {
        for (uint8_t sls : {5, 200, 15}) {
            m3_data_inf_t d{};
            d.na = M3_NWAPP_NONE;
            d.rc = kRC;
            d.correlation_id = 0xFFFFFFFF;
            d.label = {1, 0x400, 3, 2, 0, sls};
            auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(64));
            uint32_t len = 0;
            ASSERT_EQ(m3uaEncodeDATA(&d, &len, buf), 0);
            ASSERT_EQ(m3uaAddPDBuf(&m3_r_as_table[0], kSGP, len, buf), 0);
            held_.push_back(Bytes(buf, buf + len));
        }
    }
    std::vector<Bytes> held_;
};

TEST_F(HeldData, AnASPActiveBeforeTheExpiryGetsTheHeldDataInOrder) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE);
    Preset(M3_AS_ACTIVE, {A, I, D, D});
    ASSERT_EQ(Event(0, D), 0);
    ASSERT_EQ(State(), M3_AS_PENDING);
    HoldThree();
    TakeSent();
    DrainMgmt();
    m3timer_ckexpiry();
    m3timer_ckexpiry();

    ASSERT_EQ(Event(1, A), 0);
    EXPECT_EQ(State(), M3_AS_ACTIVE);
    EXPECT_EQ(TimersActive(), timers_) << "the pending timer is stopped";
    EXPECT_EQ(m3uaGetRASView(0, kSGP)->pd_timer_id, -1);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_ACTIVE});
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].bytes, kAsActive);
    // Stream 1 + 3 x (SLS mod 16) / 16: SLS 5 -> 1, 200 (8) -> 2, 15 -> 3.
    const int32_t streams[] = {1, 2, 3};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sent[1 + i].assoc_id, 11u);
        EXPECT_EQ(sent[1 + i].stream_id, streams[i]) << i;
        EXPECT_EQ(sent[1 + i].bytes, held_[i]) << i;
    }
    for (int i = 0; i < 10; i++) m3timer_ckexpiry();
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(HeldData, WithOneOutboundStreamTheFlushUsesStreamZero) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE, 0, 1);
    Preset(M3_AS_PENDING, {D, D, D, D});
    HoldThree();
    ASSERT_EQ(Event(3, A), 0);
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 4u);
    for (int i = 1; i < 4; i++) EXPECT_EQ(sent[i].stream_id, 0) << i;
}

TEST_F(HeldData, TheExpiryDropsTheHeldDataAndWithNoASPLeftTakesTheASDown) {
    Provision(M3_TRAFFIC_MODE_OVERRIDE);
    Preset(M3_AS_ACTIVE, {A, D, D, D});
    const TracedCall t = TraceCall(M3_TRACE_STATE, [&] { return Event(0, D); });
    EXPECT_NE(t.out.find(P + "Starting AS Pending timer for AS:0\n"), std::string::npos);
    EXPECT_NE(t.out.find(P + "Pending Timer Id:"), std::string::npos);
    HoldThree();
    DrainMgmt();
    EXPECT_TRUE(Sent().empty()) << "the AS-PENDING has nobody to reach";
    for (int tick = 1; tick <= 4; tick++) m3timer_ckexpiry();
    EXPECT_EQ(State(), M3_AS_DOWN);
    EXPECT_EQ(RasStates(), std::vector<uint8_t>{M3_AS_DOWN});
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m3uaGetRASView(0, kSGP)->pd_head, nullptr);
    // TearDown: every held buffer and the timer's block are back.
}

// Every free buffer of the pools below 512 octets, held; the next small request takes one of 512.
std::vector<void *> HoldBelow512() {
    std::vector<void *> held;
    for (void *b; (b = m3uaMemAlloc(16)) != nullptr;) {
        if (m3MemPoolsList.pools[m3uaMemPoolOf(b)].buf_size >= 512) {
            m3uaMemFree(b);
            break;
        }
        held.push_back(b);
    }
    return held;
}

enum class Short {
    kNoTimer,      // no free timer when the AS goes pending
    kNoBlock,      // no buffer at all then
    kHeldDataLast, // at the expiry nothing from 512 octets up but the held DATA's buffer
    kBlockLast,    // at the expiry nothing from 512 octets up but the timer's block
};

// A pending AS whose timer cannot start (no free timer, or no block for it) is over its
// recovery time at once: INACTIVE when an inactive ASP remains (AS-PENDING, then AS-INACTIVE,
// as far as NTFY buffers allow), else DOWN; nothing is held and no block kept. At the timer's
// expiry the held DATA and the timer's block go back before the AS-INACTIVE NTFY asks for a
// buffer, so in a shortage the NTFY gets the one they gave back.
TEST_F(HeldData, ThePendingTimeEndsInAShortageHoldingNothing) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE);
    constexpr uint32_t kNtfyOctets = 356;
    const struct {
        const char *what;
        Short shortage;
        uint8_t asp1;
        uint8_t state;
        std::vector<Got> sent;
    } cases[] = {
        {"no free timer, ASP 1 inactive", Short::kNoTimer, I, M3_AS_INACTIVE,
         {{11, kAsPending}, {11, kAsInactive}}},
        {"no free timer, no ASP left", Short::kNoTimer, D, M3_AS_DOWN, {}},
        {"no block, ASP 1 inactive", Short::kNoBlock, I, M3_AS_INACTIVE, {}},
        {"expiry, the held DATA's buffer the last of 512", Short::kHeldDataLast, I,
         M3_AS_INACTIVE, {{11, kAsPending}, {11, kAsInactive}}},
        {"expiry, the timer's block the last of 512", Short::kBlockLast, I, M3_AS_INACTIVE,
         {{11, kAsPending}, {11, kAsInactive}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Preset(M3_AS_ACTIVE, {A, k.asp1, D, D});
        const auto pools = PoolFree();
        std::optional<DryPools> dry;
        std::vector<uint32_t> taken;
        std::vector<void *> small;
        if (k.shortage == Short::kNoBlock) dry.emplace();
        if (k.shortage == Short::kNoTimer)
            for (uint32_t id; m3uaStartTimer(100, nullptr, &id) == 0;) taken.push_back(id);
        if (k.shortage == Short::kBlockLast) small = HoldBelow512();
        const TracedCall t = TraceCall(M3_TRACE_ERROR, [&] { return Event(0, D); });
        dry.reset();
        for (uint32_t id : taken) m3uaStopTimer(id, nullptr);
        for (void *b : small) m3uaMemFree(b);
        m3_ras_view_t *v = m3uaGetRASView(0, kSGP);
        if (k.shortage == Short::kBlockLast) {
            void *block = nullptr;
            ASSERT_EQ(m3uaGetTimerBuf((uint32_t)v->pd_timer_id, &block), 0);
            ASSERT_EQ(m3MemPoolsList.pools[m3uaMemPoolOf(block)].buf_size, 512u);
        }
        if (k.shortage == Short::kHeldDataLast) {
            auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(300)); // of 512 octets
            ASSERT_NE(buf, nullptr);
            std::memset(buf, 0, 300);
            ASSERT_EQ(m3uaAddPDBuf(&m3_r_as_table[0], kSGP, 300, buf), 0);
        }
        if (k.shortage == Short::kHeldDataLast || k.shortage == Short::kBlockLast) {
            DryPools none(kNtfyOctets);
            for (int tick = 0; tick < 4; tick++) m3timer_ckexpiry();
        }
        EXPECT_EQ(t.rc, 0);
        if (k.shortage == Short::kNoTimer) {
            EXPECT_NE(t.out.find(P + "Failed to start AS Pending timer\n"), std::string::npos);
        }
        EXPECT_EQ(State(), k.state);
        EXPECT_EQ(RasStates(), (std::vector<uint8_t>{M3_AS_PENDING, k.state}));
        EXPECT_EQ(Sent(), k.sent);
        EXPECT_EQ(v->pd_timer_id, -1);
        EXPECT_EQ(v->pd_head, nullptr);
        EXPECT_EQ(PoolFree(), pools);
        EXPECT_EQ(TimersActive(), timers_);
        // A normal state: the next active ASP makes the AS ACTIVE as from any other.
        if (k.state == M3_AS_INACTIVE) {
            ASSERT_EQ(Event(1, A), 0);
            EXPECT_EQ(State(), M3_AS_ACTIVE);
            RasStates();
            Sent();
        }
    }
}

// Out-of-range state, event or AS id meets an empty cell; so does a missing connection or
// timer event. An expiry nobody takes leaves its block to the expiry dispatch.
TEST_F(ASMachine, DispatchBoundsEverythingBeforeIndexing) {
    Provision(M3_TRAFFIC_MODE_LOADSHARE);
    m3_ras_view_t *v = m3uaGetRASView(0, kSGP);
    const struct {
        const char *what;
        uint8_t state;
        uint32_t ras, event;
        bool with_conn;
        std::string text;
    } cases[] = {
        {"state 0", 0, 0, 1, true, "Invalid Event:1,State:0"},
        {"state 5", 5, 0, 2, true, "Invalid Event:2,State:5"},
        {"event 4", M3_AS_ACTIVE, 0, 4, true, "Invalid Event:4,State:3"},
        {"AS 8", M3_AS_DOWN, 8, 1, true, "Invalid Event:1,State:0"},
        {"empty cell", M3_AS_DOWN, 0, 2, true, "Invalid Event:2,State:1"},
        {"no connection", M3_AS_DOWN, 0, 1, false, "Invalid Event:1,State:0"},
        {"timer without event", M3_AS_PENDING, 0, 3, false, "Invalid Event:3,State:0"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        v->state = k.state;
        m3errno = 10000;
        const TracedCall t = TraceCall(M3_TRACE_ERROR, [&] {
            return m3uaRAS(k.with_conn ? conn_[0] : nullptr, k.ras, k.event, nullptr);
        });
        EXPECT_EQ(t.rc, -1);
        EXPECT_EQ(t.out, P + k.text + "\n" + P + "ErrorNo:10053\n");
        EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
        EXPECT_EQ(v->state, k.state);
    }
    v->state = M3_AS_DOWN;

    // A pending expiry for a view reset meanwhile: refused, and its block freed all the same.
    ASSERT_EQ(m3uaStartPDTimer(&m3_r_as_table[0], kSGP), 0);
    v->state = M3_AS_INACTIVE;
    v->pd_timer_id = -1;
    for (int tick = 0; tick < 4; tick++) m3timer_ckexpiry();
    EXPECT_EQ(v->state, M3_AS_INACTIVE);
    EXPECT_TRUE(Sent().empty());
}

} // namespace
