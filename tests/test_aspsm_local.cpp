// Local ASP state maintenance: ASPUP and ASPDN sent, kept and retransmitted, the peer's answers,
// the end of pending ASPM and RKM procedures when the ASP goes down, and every ASP state
// request refused unsent while no timer can start.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"

using m3test::Bytes;

namespace {

constexpr uint32_t kASP = 0;
constexpr uint32_t kRemoteSGP = M3_SPID_SGP | 0;
constexpr uint32_t kRemoteASP = 0;
constexpr uint32_t kAssoc = 1;
constexpr uint32_t kAspId = 0xabcd;
constexpr uint32_t kStaticRC[3] = {0x100, 0x200, 0x300};

const Bytes kAspupWithId = m3test::Hex("01 00 03 01 00 00 00 10 00 11 00 08 00 00 ab cd");
const Bytes kAspupNoId = m3test::Hex("01 00 03 01 00 00 00 08");
const Bytes kAspdnSent = m3test::Hex("01 00 03 02 00 00 00 08");
const Bytes kAspdnAckSent = m3test::Hex("01 00 03 05 00 00 00 08");

std::string Line(const std::string &text) { return "[M3UA@../src/m3ua_aspsm:N]" + text; }

enum class From { kDown, kUpSent, kInactive, kActive };

// Local ASP 0 (ASP Identifier 0xabcd) serving ASs 0..2, connected to one peer over association
// 1 in state established: a remote SGP, or remote ASP 0 for the ASP-ASP cases.
class LocalAsp : public m3test::StackTest {
  protected:
    void Provision(uint32_t remote_sp) {
        remote_sp_ = remote_sp;
        for (uint32_t a = 0; a < 3; a++) ASSERT_EQ(m3test::AddAS(a, kStaticRC[a], 0x100 + a), 0);
        ASSERT_EQ(m3test::AddASP(kASP, kAspId, {0, 1, 2}), 0);
        ASSERT_EQ(m3test::AddRemote(remote_sp), 0);
        conn_id_ = m3test::Establish(kASP, remote_sp, kAssoc);
        ASSERT_GE(conn_id_, 0);
        TakeBaseline();
    }

    m3_conn_t &Conn() { return m3_conn_table[conn_id_]; }
    int Ask(uint8_t target, std::initializer_list<uint32_t> as_ids = {0}) {
        return m3test::AskState(kASP, remote_sp_, target, as_ids);
    }
    // ASPUP sent and acknowledged: ASP-INACTIVE with nothing pending.
    void BringUp() {
        ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
        ASSERT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    // ASPUP pending, ASP-INACTIVE, or ASP-ACTIVE in AS 0; what went out on the way is dropped.
    void Reach(From from) {
        if (from != From::kDown) {
            ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
        }
        if (from == From::kInactive || from == From::kActive) {
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
        }
        if (from == From::kActive) {
            ASSERT_EQ(Ask(M3_ASP_ACTIVE), 0);
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE,
                                                              {kStaticRC[0]})),
                      0);
            ASSERT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
        }
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    uint32_t InUseASPM() {
        uint32_t n = 0;
        for (const m3_sess_t &s : Conn().aspm_sess) n += s.in_use ? 1 : 0;
        return n;
    }

    uint32_t remote_sp_ = 0;
    int conn_id_ = -1;
};

void ExpectOneAspState(const std::vector<m3_mgmt_ntfy_t> &all, uint8_t state) {
    auto asp = m3test::OfKind(all, M3_MNTFY_ASP_STATE);
    ASSERT_EQ(asp.size(), 1u);
    EXPECT_EQ(asp[0].u.asp_state.as_id, M3_AS_ID_ALL);
    EXPECT_EQ(asp[0].u.asp_state.state, state);
    EXPECT_EQ(asp[0].u.asp_state.local_sp, kASP);
}

// ---- ASPUP sent, kept and acknowledged ----

struct AspupCase {
    uint32_t options;
    Bytes wire;
};
void PrintTo(const AspupCase &c, std::ostream *os) { *os << "options " << c.options; }

class AspupSent : public LocalAsp, public testing::WithParamInterface<AspupCase> {};

TEST_P(AspupSent, CarriesTheIdentifierByOptionAndEndsOnItsAck) {
    Provision(kRemoteSGP);
    uint32_t opt = GetParam().options;
    ASSERT_EQ(m3ua_conn_opt(kASP, kRemoteSGP, M3_OP_MODIFY, &opt), 0);

    ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].assoc_id, kAssoc);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, GetParam().wire);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_UPSENT);
    for (uint8_t s : Conn().as_state) EXPECT_EQ(s, M3_ASP_DOWN);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    // Kept in session 0 with its retransmission timer.
    const m3_sess_t &s0 = Conn().aspm_sess[0];
    EXPECT_EQ(s0.in_use, 1);
    EXPECT_EQ(s0.msg_type, 1);
    EXPECT_EQ(Bytes(s0.msg_buf, s0.msg_buf + s0.msg_len), GetParam().wire);
    EXPECT_EQ(m3test::TimersActive(), timers_ + 1);

    ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    for (uint8_t st : Conn().as_state) EXPECT_EQ(st, M3_ASP_INACTIVE);
    ExpectOneAspState(m3test::DrainMgmt(), M3_ASP_INACTIVE);
    EXPECT_EQ(InUseASPM(), 0u);
    EXPECT_TRUE(m3test::TakeSent().empty());
    // Nothing is re-sent later.
    for (int t = 0; t < 10; t++) m3timer_ckexpiry();
    EXPECT_TRUE(m3test::TakeSent().empty());
}

INSTANTIATE_TEST_SUITE_P(Options, AspupSent,
                         testing::Values(AspupCase{0, kAspupWithId},
                                         AspupCase{M3_CONN_OPT_NO_ASPID, kAspupNoId},
                                         AspupCase{M3_CONN_OPT_ACK_ASPID, kAspupWithId}));

// ---- retransmission ----

struct RetxCase {
    const char *name;
    bool aspdn; // the ASPDN of an ASP-INACTIVE ASP, else the ASPUP of an ASP-DOWN one
    uint16_t max_retx, long_after, short_ticks, long_ticks;
    std::vector<int> sent_at; // ticks after the request
    int abort_at;
};
void PrintTo(const RetxCase &c, std::ostream *os) { *os << c.name; }

class Retransmission : public LocalAsp, public testing::WithParamInterface<RetxCase> {};

TEST_P(Retransmission, ResendsAtTheRuleTicksThenGivesUp) {
    const RetxCase &c = GetParam();
    Provision(kRemoteSGP);
    if (c.aspdn) BringUp();
    ASSERT_EQ(m3test::SetAspmTimers(c.max_retx, c.long_after, c.short_ticks, c.long_ticks), 0);
    const Bytes wire = c.aspdn ? kAspdnSent : kAspupWithId;

    m3ua_set_trace_map(M3_TRACE_STATE);
    m3test::BeginCapture();
    ASSERT_EQ(Ask(c.aspdn ? M3_ASP_DOWN : M3_ASP_INACTIVE), 0);
    std::vector<int> sent_at;
    int abort_at = -1;
    for (int tick = 0; tick <= c.abort_at + 5; tick++) {
        if (tick > 0) m3timer_ckexpiry();
        for (const m3test::SentMsg &m : m3test::TakeSent()) {
            EXPECT_EQ(m.bytes, wire) << "tick " << tick;
            sent_at.push_back(tick);
        }
        auto asp = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE);
        if (!asp.empty()) {
            EXPECT_EQ(abort_at, -1);
            ExpectOneAspState(asp, M3_ASP_DOWN);
            abort_at = tick;
        }
    }
    const std::string out = m3test::EndCapture();
    m3ua_set_trace_map(0);

    EXPECT_EQ(sent_at, c.sent_at);
    EXPECT_EQ(abort_at, c.abort_at);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    for (uint8_t s : Conn().as_state) EXPECT_EQ(s, M3_ASP_DOWN);
    EXPECT_EQ(InUseASPM(), 0u);
    EXPECT_EQ(m3test::CountLines(out, Line("ASPM procedure aborted, all retries done")), 1u);
    const std::string resent = c.aspdn ? "ASPDN message re-sent" : "Re-sent ASPUP message";
    EXPECT_EQ(m3test::CountLines(out, Line(resent)), c.sent_at.size() - 1);
    const std::string expired =
        c.aspdn ? "Timer expired in ASPDN-SENT state" : "Timer:0 expired in ASPUP-SENT state";
    EXPECT_EQ(m3test::CountLines(out, Line(expired)), c.sent_at.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rule, Retransmission,
    testing::Values(
        RetxCase{"Defaults", false, 16, 8, 2, 5,
                 {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 23, 28, 33, 38, 43, 48, 53}, 58},
        RetxCase{"NoRetries", false, 0, 8, 2, 5, {0}, 2},
        // The interval follows the count before it is incremented.
        RetxCase{"LongAfterOne", false, 3, 1, 1, 3, {0, 1, 2, 5}, 8},
        RetxCase{"AspdnOneRetry", true, 1, 8, 2, 5, {0, 2}, 4}),
    [](const testing::TestParamInfo<RetxCase> &i) { return std::string(i.param.name); });

// ---- ASPDN ----

TEST_F(LocalAsp, DownWhileAspupIsPendingReplacesItWithTheAspdn) {
    Provision(kRemoteSGP);
    ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
    m3test::TakeSent();

    m3ua_set_trace_map(M3_TRACE_STATE);
    m3test::BeginCapture();
    ASSERT_EQ(Ask(M3_ASP_DOWN), 0);
    const std::string out = m3test::EndCapture();
    m3ua_set_trace_map(0);

    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, kAspdnSent);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DNSENT);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(InUseASPM(), 1u);
    EXPECT_EQ(Conn().aspm_sess[0].msg_type, 2);
    EXPECT_EQ(m3test::TimersActive(), timers_ + 1); // the ASPUP's timer went
    for (unsigned i = 0; i < M3_MAX_ASPM_SESS; i++)
        EXPECT_EQ(m3test::CountLines(out, Line("stopped ASPM Timer:" + std::to_string(i))), 1u);
    for (unsigned i = 0; i < M3_MAX_RKM_SESS; i++)
        EXPECT_EQ(m3test::CountLines(out, Line("stopped RKM Timer:" + std::to_string(i))), 1u);
    EXPECT_EQ(m3test::CountLines(out, Line("Started ASPM Timer:0")), 1u);

    // A late ASPUP ACK changes nothing; the ASPDN ACK ends the exchange.
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DNSENT);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspdnAck()), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    ExpectOneAspState(m3test::DrainMgmt(), M3_ASP_DOWN);
    EXPECT_EQ(InUseASPM(), 0u);
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(LocalAsp, AspupAckAfterTheAbortChangesNothing) {
    Provision(kRemoteSGP);
    ASSERT_EQ(m3test::SetAspmTimers(0, 8, 2, 5), 0);
    ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
    m3timer_ckexpiry();
    m3timer_ckexpiry();
    ASSERT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    m3test::TakeSent();
    m3test::DrainMgmt();

    ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// With every ASPM session taken the ASPUP could never be retransmitted: it is not sent at all.
TEST_F(LocalAsp, NoFreeSessionRefusesTheAspupUnsent) {
    Provision(kRemoteSGP);
    for (m3_sess_t &s : Conn().aspm_sess) s.in_use = 1;

    m3errno = 10000;
    EXPECT_EQ(Ask(M3_ASP_INACTIVE), -1);
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    ExpectAtBaseline(); // buffer and timer block went back
    for (m3_sess_t &s : Conn().aspm_sess) EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);

    for (m3_sess_t &s : Conn().aspm_sess) s.in_use = 0;
}

// A request that a state's handler refused returns that handler's code; only a request that
// no handler takes in the present state returns 10053. Nothing is sent or changed either way.
TEST_F(LocalAsp, ARefusedRequestReturnsTheCodeOfTheHandlerThatRefusedIt) {
    std::vector<uint32_t> timers_taken;
    auto all_sessions = [this](uint8_t used) {
        for (m3_sess_t &s : Conn().aspm_sess) s.in_use = used;
    };
    auto all_timers = [&](bool take) {
        if (take) {
            for (uint32_t id; m3uaStartTimer(1000, nullptr, &id) == 0;) timers_taken.push_back(id);
            return;
        }
        for (uint32_t id : timers_taken) EXPECT_EQ(m3uaStopTimer(id, nullptr), 0);
        timers_taken.clear();
    };
    std::optional<m3test::DryPools> dry;
    const struct {
        const char *what;
        From from;
        uint8_t target;
        std::function<void(bool)> shortage; // true makes it, false ends it
        int32_t code;
    } cases[] = {
        {"ASPUP, every ASPM session in use", From::kDown, M3_ASP_INACTIVE,
         [&](bool on) { all_sessions(on ? 1 : 0); }, M3_E_NO_MEMORY},
        {"ASPAC, every ASPM session in use", From::kInactive, M3_ASP_ACTIVE,
         [&](bool on) { all_sessions(on ? 1 : 0); }, M3_E_NO_MEMORY},
        {"ASPIA, pools dry", From::kActive, M3_ASP_INACTIVE,
         [&](bool on) { on ? (void)dry.emplace() : dry.reset(); }, M3_E_NO_MEMORY},
        {"ASPDN, no timer", From::kInactive, M3_ASP_DOWN, all_timers, M3_E_NO_TIMER},
        {"ASPAC for an AS without RC", From::kInactive, M3_ASP_ACTIVE,
         [](bool on) { m3_as_table[0].rc = on ? -1 : (int32_t)kStaticRC[0]; }, M3_E_INVALID_RC},
        {"INACTIVE while up and active in no AS", From::kInactive, M3_ASP_INACTIVE, [](bool) {},
         M3_E_EVENT_NOT_HANDLED},
        {"DOWN while down", From::kDown, M3_ASP_DOWN, [](bool) {}, M3_E_EVENT_NOT_HANDLED},
    };
    Provision(kRemoteSGP);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NO_FATAL_FAILURE(Reach(k.from));
        const uint8_t state = Conn().aspm_state;
        const uint32_t kept = InUseASPM();
        const auto pools = m3test::PoolFree();
        const uint32_t timers = m3test::TimersActive();
        k.shortage(true);
        m3errno = 10000;
        EXPECT_EQ(Ask(k.target), -1);
        EXPECT_EQ(m3errno, k.code);
        k.shortage(false);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        EXPECT_EQ(Conn().aspm_state, state);
        EXPECT_EQ(InUseASPM(), kept);
        EXPECT_EQ(m3test::PoolFree(), pools);
        EXPECT_EQ(m3test::TimersActive(), timers);
        // Lost and back: the ASP is down, nothing pending, for the next case.
        ASSERT_EQ(m3test::SetConnState(kASP, kRemoteSGP, M3_CONN_STATE_NOT_ESTB), 0);
        ASSERT_EQ(m3test::SetConnState(kASP, kRemoteSGP, M3_CONN_STATE_ESTB), 0);
        m3test::DrainMgmt();
    }
    ExpectAtBaseline();
}

// ---- requests that need a timer ----

struct NoTimerCase {
    const char *name;
    From from;
    uint8_t target;
    std::vector<uint32_t> as_ids;
    bool two_modes;     // AS 1 override: an ASPAC for ASs 0 and 1 is two, each with its timer
    uint32_t spare;     // timers left free, fewer than the request needs
    size_t sends;       // once the timers are free: each sent message is kept with a timer
    uint8_t then_state; // and the ASP's state then
};
void PrintTo(const NoTimerCase &c, std::ostream *os) { *os << c.name; }

class NoTimer : public LocalAsp, public testing::WithParamInterface<NoTimerCase> {
  protected:
    int Request() {
        m3_asp_state_modify_t req{};
        for (uint32_t a : GetParam().as_ids) req.as_ids[req.as_count++] = a;
        req.target = GetParam().target;
        return m3ua_asp_state(kASP, remote_sp_, M3_OP_MODIFY, &req);
    }
    // What a refused request must leave as it was: the states and every session.
    std::vector<uint64_t> Snapshot() {
        std::vector<uint64_t> out = {Conn().aspm_state};
        for (uint8_t st : Conn().as_state) out.push_back(st);
        for (const m3_sess_t &s : Conn().aspm_sess)
            out.insert(out.end(), {s.in_use, s.msg_type, s.msg_len, (uint64_t)(uintptr_t)s.msg_buf,
                                   s.timer.timer_id, s.retx_count});
        return out;
    }
};

// With too few timers the request is refused with 10049 (not 10053) before anything is sent or
// changed: the ASPDN ends no session, the ASPAC that had a timer is not sent either. The same
// request goes once the timers are free again.
TEST_P(NoTimer, RefusesTheRequestUnsentUntilATimerIsFree) {
    const NoTimerCase &c = GetParam();
    Provision(kRemoteSGP);
    if (c.two_modes) m3_as_table[1].rk.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    ASSERT_NO_FATAL_FAILURE(Reach(c.from));
    std::vector<uint32_t> taken;
    for (uint32_t id; m3test::TimersActive() < M3_MAX_TIMERS - c.spare &&
                      m3uaStartTimer(1000, nullptr, &id) == 0;)
        taken.push_back(id);
    const std::vector<uint64_t> before = Snapshot();
    const auto pools = m3test::PoolFree();

    m3errno = 10000;
    const m3test::TracedCall t = m3test::TraceCall(M3_TRACE_ERROR, [&] { return Request(); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(m3errno, M3_E_NO_TIMER);
    EXPECT_EQ(t.out, "[M3UA@../src/m3uaTimerMgr:N]Failed to start timer\n"
                     "[M3UA@../src/m3uaTimerMgr:N]ErrorNo:10049\n");
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(m3test::PoolFree(), pools);
    EXPECT_EQ(m3test::TimersActive(), M3_MAX_TIMERS - c.spare) << "others' timers run on";

    for (uint32_t id : taken) ASSERT_EQ(m3uaStopTimer(id, nullptr), 0);
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(m3test::TakeSent().size(), c.sends);
    EXPECT_EQ(Conn().aspm_state, c.then_state);
    EXPECT_EQ(m3test::TimersActive(), timers_ + c.sends);
    EXPECT_EQ(InUseASPM(), c.sends);
    ASSERT_EQ(m3ua_conn(kASP, kRemoteSGP, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
}

// The request's buffer is given but its timer's block is not: the buffer goes back and the
// request is refused with 10035, unsent and changing nothing, until the pools have room again.
TEST_P(NoTimer, ABufferWhoseTimerBlockIsRefusedGoesBack) {
    const NoTimerCase &c = GetParam();
    Provision(kRemoteSGP);
    if (c.two_modes) m3_as_table[1].rk.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    ASSERT_NO_FATAL_FAILURE(Reach(c.from));
    const std::vector<uint64_t> before = Snapshot();
    const auto pools = m3test::PoolFree();
    const uint32_t timers = m3test::TimersActive();

    m3errno = 10000;
    m3test::FailAllocsAfter(1);
    const int rc = Request();
    m3test::FailAllocsAfter(-1);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(m3test::PoolFree(), pools);
    EXPECT_EQ(m3test::TimersActive(), timers);

    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(m3test::TakeSent().size(), c.sends);
    EXPECT_EQ(Conn().aspm_state, c.then_state);
    ASSERT_EQ(m3ua_conn(kASP, kRemoteSGP, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ExpectAtBaseline();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NoTimer,
    testing::Values(
        NoTimerCase{"Aspup", From::kDown, M3_ASP_INACTIVE, {0}, false, 0, 1, M3_ASPM_UPSENT},
        NoTimerCase{"AspdnFromInactive", From::kInactive, M3_ASP_DOWN, {0}, false, 0, 1,
                    M3_ASPM_DNSENT},
        // The pending ASPUP keeps its session and timer.
        NoTimerCase{"AspdnWhileAspupPends", From::kUpSent, M3_ASP_DOWN, {0}, false, 0, 1,
                    M3_ASPM_DNSENT},
        NoTimerCase{"Aspac", From::kInactive, M3_ASP_ACTIVE, {0}, false, 0, 1, M3_ASPM_INACTIVE},
        NoTimerCase{"AspacOfTwoModesOneTimerShort", From::kInactive, M3_ASP_ACTIVE, {0, 1}, true,
                    1, 2, M3_ASPM_INACTIVE},
        NoTimerCase{"AspacWhileActive", From::kActive, M3_ASP_ACTIVE, {1}, false, 0, 1,
                    M3_ASPM_ACTIVE},
        NoTimerCase{"Aspia", From::kActive, M3_ASP_INACTIVE, {0}, false, 0, 1, M3_ASPM_ACTIVE}),
    [](const testing::TestParamInfo<NoTimerCase> &i) { return std::string(i.param.name); });

// A locked peer ASP's ASPUP does not bring the ASP up; the remote machine answers it.
TEST_F(LocalAsp, LockedPeerAspupLeavesTheAspDown) {
    Provision(kRemoteASP);
    ASSERT_EQ(m3ua_r_asplock(kRemoteASP, M3_OP_LOCK, nullptr), 0);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup(0x77)), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    EXPECT_TRUE(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE).empty());
    m3test::TakeSent();
}

// On an ASP-ASP connection the peer's ASPUP in ASPDN-SENT brings the ASP up and ends the ASPDN
// exchange: nothing is re-sent any more.
TEST_F(LocalAsp, AspupInAspdnSentEndsTheAspdnSession) {
    Provision(kRemoteASP);
    BringUp();
    ASSERT_EQ(Ask(M3_ASP_DOWN), 0);
    ASSERT_EQ(Conn().aspm_state, M3_ASPM_DNSENT);
    m3test::TakeSent();
    m3test::DrainMgmt();

    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup(0x77)), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    for (uint8_t s : Conn().as_state) EXPECT_EQ(s, M3_ASP_INACTIVE);
    ExpectOneAspState(m3test::DrainMgmt(), M3_ASP_INACTIVE);
    EXPECT_EQ(InUseASPM(), 0u);
    EXPECT_EQ(m3test::TimersActive(), timers_);
    m3test::TakeSent();
    for (int t = 0; t < 10; t++) m3timer_ckexpiry();
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// ---- going down ends every pending procedure ----

enum class DownBy { kRecvAspdn, kSendAspdn, kConnLoss };

struct EndCase {
    const char *name;
    uint8_t from; // local ASPM state
    DownBy by;
    const char *aspm_line; // trace of the ended ASPAC session 1
    const char *rkm_line;  // trace for each RKM session, less its index
};
void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class EndSessions : public LocalAsp, public testing::WithParamInterface<EndCase> {
  protected:
    // An ASPAC kept in session 1 and two registration procedures: a REG REQ for ASs 0 and 1
    // in RKM session 0 and a DEREG REQ for AS 2 in RKM session 2, each with its timer.
    void OpenProcedures() {
        m3_conn_t &c = Conn();
        c.aspm_state = GetParam().from;
        for (uint8_t &s : c.as_state) s = GetParam().from == M3_ASPM_ACTIVE ? M3_ASP_ACTIVE : M3_ASP_INACTIVE;
        c.raspm_state = M3_RASPM_INACTIVE;

        Keep(&c.aspm_sess[1], 1, M3_TIMER_ASPM, 1, {});
        ASSERT_EQ(m3uaStartASPMTimer(&c, 1, c.aspm_sess[1].timer.user_inf, 2), 0);
        Keep(&c.rkm_sess[0], M3_MSG_REG_REQ, M3_TIMER_RKM, 0, {0, 1});
        ASSERT_EQ(m3uaStartRKMTimer(&c, 0, c.rkm_sess[0].timer.user_inf, 4), 0);
        Keep(&c.rkm_sess[2], M3_MSG_DEREG_REQ, M3_TIMER_RKM, 2, {2});
        ASSERT_EQ(m3uaStartRKMTimer(&c, 2, c.rkm_sess[2].timer.user_inf, 4), 0);

        m3_lrk_t *items = m3_asp_table[kASP].rasp_peer[kRemoteASP].lrk;
        items[0] = {-1, M3_LRK_REG_PENDING};
        items[1] = {-1, M3_LRK_REG_PENDING};
        items[2] = {0x7777, M3_LRK_DEREG_PENDING};
    }
    // A session in use with a kept message and a timer block (not started yet).
    void Keep(m3_sess_t *s, uint16_t type, uint32_t kind, uint8_t idx,
              std::initializer_list<uint32_t> ases) {
        s->in_use = 1;
        s->msg_type = type;
        s->msg_len = 8;
        s->msg_buf = static_cast<uint8_t *>(m3uaMemAlloc(64));
        std::memset(s->msg_buf, 0, 64);
        auto *ui = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
        *ui = {};
        ui->kind = kind;
        ui->owner = Conn().id;
        ui->sess_idx = idx;
        for (uint32_t a : ases) ui->as_list[ui->as_count++] = a;
        s->timer.user_inf = ui;
    }
};

TEST_P(EndSessions, ClosesAspmAndRkmSessionsWithTimeoutResults) {
    const EndCase &ec = GetParam();
    Provision(kRemoteASP);
    OpenProcedures();
    ASSERT_EQ(m3test::TimersActive(), timers_ + 3);

    m3ua_set_trace_map(M3_TRACE_STATE);
    m3test::BeginCapture();
    switch (ec.by) {
    case DownBy::kRecvAspdn:
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspdn()), 0);
        break;
    case DownBy::kSendAspdn: // no AS listed: the pending registrations would refuse it
        ASSERT_EQ(Ask(M3_ASP_DOWN, {}), 0);
        break;
    case DownBy::kConnLoss:
        ASSERT_EQ(m3test::SetConnState(kASP, kRemoteASP, M3_CONN_STATE_NOT_ESTB), 0);
        break;
    }
    const std::string out = m3test::EndCapture();
    m3ua_set_trace_map(0);

    const auto all = m3test::DrainMgmt();
    std::vector<m3_mgmt_ntfy_t> results;
    for (const m3_mgmt_ntfy_t &n : all)
        if (n.kind == M3_MNTFY_REG_RESULT || n.kind == M3_MNTFY_DEREG_RESULT) results.push_back(n);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].kind, M3_MNTFY_REG_RESULT);
    const m3_mntfy_rkm_result_t &reg = results[0].u.reg_result;
    EXPECT_EQ(reg.local_sp, kASP);
    EXPECT_EQ(reg.remote_sp, kRemoteASP);
    ASSERT_EQ(reg.count, 2u);
    EXPECT_EQ(reg.results[0].as_id, 0u);
    EXPECT_EQ(reg.results[0].rc, 0u);
    EXPECT_EQ(reg.results[0].status, (uint32_t)M3_RKM_REG_TIMEOUT);
    EXPECT_EQ(reg.results[1].as_id, 1u);
    EXPECT_EQ(reg.results[1].rc, 0u);
    EXPECT_EQ(reg.results[1].status, (uint32_t)M3_RKM_REG_TIMEOUT);
    EXPECT_EQ(results[1].kind, M3_MNTFY_DEREG_RESULT);
    const m3_mntfy_rkm_result_t &dereg = results[1].u.dereg_result;
    ASSERT_EQ(dereg.count, 1u);
    EXPECT_EQ(dereg.results[0].as_id, 2u);
    EXPECT_EQ(dereg.results[0].rc, kStaticRC[2]); // unregistered now: the static RC
    EXPECT_EQ(dereg.results[0].status, (uint32_t)M3_RKM_DEREG_TIMEOUT);

    const m3_lrk_t *items = m3_asp_table[kASP].rasp_peer[kRemoteASP].lrk;
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(items[a].state, M3_LRK_UNREGISTERED) << a;
        EXPECT_EQ(items[a].rc, -1) << a;
    }
    for (const m3_sess_t &s : Conn().rkm_sess) {
        EXPECT_EQ(s.in_use, 0);
        EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);
    }
    EXPECT_EQ(Conn().aspm_sess[1].in_use, 0);
    for (uint8_t s : Conn().as_state) EXPECT_EQ(s, M3_ASP_DOWN);

    EXPECT_EQ(m3test::CountLines(out, Line(ec.aspm_line)), 1u);
    // Sending ASPDN names every ASPM session, a received one only those it ended.
    EXPECT_EQ(m3test::CountLines(out, Line("stopped ASPM Timer:0")),
              ec.by == DownBy::kSendAspdn ? 1u : 0u);
    for (unsigned i = 0; i < M3_MAX_RKM_SESS; i++) {
        const std::string rkm = ec.rkm_line + std::to_string(i);
        EXPECT_EQ(m3test::CountLines(out, Line(rkm)), 1u) << rkm;
    }

    if (ec.by == DownBy::kSendAspdn) {
        EXPECT_EQ(Conn().aspm_state, M3_ASPM_DNSENT);
        EXPECT_EQ(m3test::TimersActive(), timers_ + 1); // the ASPDN's own
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspdnAck()), 0);
        m3test::DrainMgmt();
    } else {
        // The results come before the ASP-STATE DOWN.
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0].kind, M3_MNTFY_REG_RESULT);
        ExpectOneAspState(all, M3_ASP_DOWN);
    }
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    m3test::TakeSent();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndSessions,
    testing::Values(
        EndCase{"AspdnInActive", M3_ASPM_ACTIVE, DownBy::kRecvAspdn, "Stopped ASPM timer:1",
                "Stopped RKM timer:"},
        EndCase{"AspdnInInactive", M3_ASPM_INACTIVE, DownBy::kRecvAspdn, "stopped ASPM Timer:1",
                "stopped RKM Timer:"},
        EndCase{"LossInActive", M3_ASPM_ACTIVE, DownBy::kConnLoss, "Stopped ASPM timer:1",
                "Stopped RKM timer:"},
        EndCase{"SendAspdnFromActive", M3_ASPM_ACTIVE, DownBy::kSendAspdn, "stopped ASPM Timer:1",
                "stopped RKM Timer:"}),
    [](const testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

} // namespace
