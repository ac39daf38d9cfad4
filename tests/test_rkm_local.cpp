// Routing key management at a local ASP: RKM reception, REG REQ and DEREG REQ kept under the
// RKM timer with their retransmission and give-up, the checks and effects of REG RSP and
// DEREG RSP, partly answered requests included, and their end whenever the ASP goes down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_twostack.h"

using m3test::Bytes;
using m3test::DeregReqMsg;
using m3test::DeregRspMsg;
using m3test::RegReqMsg;
using m3test::RegRspMsg;

// Notification results compare and print by their fields.
inline bool operator==(const m3_rkm_ntfy_result_t &a, const m3_rkm_ntfy_result_t &b) {
    return a.as_id == b.as_id && a.rc == b.rc && a.status == b.status;
}
inline void PrintTo(const m3_rkm_ntfy_result_t &r, std::ostream *os) {
    *os << "{as " << r.as_id << ", rc " << r.rc << ", status " << r.status << "}";
}

namespace {

constexpr uint32_t kASP = 0;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kAssoc = 1;
constexpr uint32_t kStaticRC = 0x100; // AS a has RC 0x100 + a and DPC 0x200 + a

using Ids = std::vector<uint32_t>;
using Results = std::vector<m3_rkm_ntfy_result_t>;

// Each REG REQ gives each key the next Local-RK-Identifier of its AS: a, a + 8, a + 16, ...
constexpr uint32_t Lrk(uint32_t as, uint32_t request) {
    return request * M3_MAX_AS + as;
}

// The keys of the ASs, as the request-th REG REQ for each of them since m3ua_init asks them.
m3_reg_req_t RegReqFor(const Ids &as_ids, uint32_t request = 0) {
    m3_reg_req_t r{};
    for (uint32_t a : as_ids)
        r.keys[r.count++] = {Lrk(a, request), m3_as_table[a].rk};
    return r;
}
Bytes RegReqBytes(const Ids &as_ids, uint32_t request = 0) {
    return m3test::Encoded(m3uaEncodeREGREQ, RegReqFor(as_ids, request));
}

// The results of the one notification of that kind in all; fails when there is not exactly one.
Results OneResult(const std::vector<m3_mgmt_ntfy_t> &all, uint8_t kind) {
    auto of = m3test::OfKind(all, kind);
    EXPECT_EQ(of.size(), 1u) << "kind " << (int)kind;
    EXPECT_EQ(all.size(), of.size());
    if (of.size() != 1) return {};
    const m3_mntfy_rkm_result_t &r =
        kind == M3_MNTFY_REG_RESULT ? of[0].u.reg_result : of[0].u.dereg_result;
    EXPECT_EQ(r.local_sp, kASP);
    EXPECT_EQ(r.remote_sp, kSGP);
    return Results(r.results, r.results + r.count);
}

int SetRkmTimers(uint16_t retries, uint16_t interval) {
    m3_timer_req_t req{};
    req.timer_group = M3_TIMER_RKM;
    req.new_values[0] = retries;
    req.new_values[1] = interval;
    return m3ua_timer(M3_OP_MODIFY, &req);
}

// Local ASP 0 serving ASs 0..4 (AS 5 provisioned, not served), towards remote SGP 0x10000 over
// association 1; up unless a test says otherwise.
class LocalRkm : public m3test::StackTest {
  public:
    void SetUp() override {
        StackTest::SetUp();
        for (uint32_t a = 0; a < 6; a++)
            ASSERT_EQ(m3test::AddAS(a, kStaticRC + a, 0x200 + a), 0);
        ASSERT_EQ(m3test::AddASP(kASP, 0xabcd, {0, 1, 2, 3, 4}), 0);
        ASSERT_EQ(m3test::AddRSGP(kSGP), 0);
        const int id = m3test::Establish(kASP, kSGP, kAssoc);
        ASSERT_GE(id, 0);
        conn_ = &m3_conn_table[id];
        TakeBaseline();
    }
    void BringUp() {
        ASSERT_EQ(m3test::AskState(kASP, kSGP, M3_ASP_INACTIVE, {0}), 0);
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
        ASSERT_EQ(conn_->aspm_state, M3_ASPM_INACTIVE);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    static m3_lrk_req_t Req(const Ids &as_ids) {
        m3_lrk_req_t r{};
        for (uint32_t a : as_ids)
            r.as_ids[r.as_count++] = a;
        return r;
    }
    int Register(const Ids &as_ids) {
        m3_lrk_req_t r = Req(as_ids);
        return m3ua_L_RKM(conn_, M3_LRKM_EREGISTER, &r);
    }
    int Deregister(const Ids &as_ids) {
        m3_lrk_req_t r = Req(as_ids);
        return m3ua_L_RKM(conn_, M3_LRKM_EDEREGISTER, &r);
    }
    // Registered with RC 40 + a, nothing pending.
    void Registered(const Ids &as_ids) {
        ASSERT_EQ(Register(as_ids), 0);
        std::vector<m3_reg_result_t> ok;
        for (uint32_t a : as_ids)
            ok.push_back({a, 0, 40 + a});
        m3test::Feed(kAssoc, RegRspMsg(ok));
        for (uint32_t a : as_ids)
            ASSERT_EQ(Item(a).state, M3_LRK_REGISTERED);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    static m3_lrk_t &Item(uint32_t as) { return m3_asp_table[kASP].rsgp_peer[0].lrk[as]; }
    uint32_t OpenSessions() const {
        uint32_t n = 0;
        for (const m3_sess_t &s : conn_->rkm_sess)
            n += s.in_use;
        return n;
    }
    // Lets every kept request run out, then forgets what that sent and notified.
    void GiveUpAll() {
        for (int t = 0; t < 25; t++)
            m3timer_ckexpiry();
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    // Ticks until tick `to`, listing the ticks at which something was sent.
    std::vector<int> SendTicks(int from, int to) {
        std::vector<int> at;
        for (int t = from; t <= to; t++) {
            m3timer_ckexpiry();
            for (size_t i = 0; i < m3test::TakeSent().size(); i++)
                at.push_back(t);
        }
        return at;
    }

    m3_conn_t *conn_ = nullptr;
};

// ---- reception ----

TEST_F(LocalRkm, NothingIsAnsweredWhileThisAspIsDownTowardsTheSgp) {
    const Bytes unsupported = m3test::Msg(M3_CLASS_RKM, 7);
    for (const Bytes &m : {unsupported, RegRspMsg({{0, 0, 40}}), DeregRspMsg({{40, 0}})}) {
        m3errno = 10000;
        EXPECT_EQ(m3test::Feed(kAssoc, m), 0);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        EXPECT_EQ(m3errno, 10000);
    }
    BringUp();
    EXPECT_EQ(m3test::Feed(kAssoc, unsupported), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_UNSUPPORTED_MSG_TYPE, unsupported));
}

// Towards an SGP the remote machine stays RASP-DOWN: only this ASP's own state gates.
TEST_F(LocalRkm, AnSgpsRegRspIsTakenOnceThisAspIsUp) {
    BringUp();
    ASSERT_EQ(conn_->raspm_state, M3_RASPM_DOWN);
    ASSERT_EQ(Register({0}), 0);
    m3test::TakeSent();
    const auto lines = m3test::Traced(M3_TRACE_RECV, [] {
        m3test::Feed(kAssoc, RegRspMsg({{0, 0, 40}}));
    });
    EXPECT_EQ(m3test::OfModule(lines, "m3ua_rkm"),
              std::vector<std::string>{"[M3UA@../src/m3ua_rkm:N]Received REG RSP message"});
    EXPECT_EQ(Item(0).state, M3_LRK_REGISTERED);
    EXPECT_EQ(Item(0).rc, 40);
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{0, 40, 0}}));
    EXPECT_EQ(OpenSessions(), 0u);
}

// A local SGP never registers: responses are traced and dropped.
class SgpRkm : public m3test::SgpAspTest {};

TEST_F(SgpRkm, NothingWhileThePeerIsDownThenResponsesAreTracedAndDropped) {
    const Bytes unsupported = m3test::Msg(M3_CLASS_RKM, 7);
    for (const Bytes &m : {unsupported, RegReqMsg({{1, m3test::Key(0x300)}})}) {
        EXPECT_EQ(m3test::Feed(kAssoc, m), 0);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
    }
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    for (const Bytes &m : {RegRspMsg({{0, 0, 40}}), DeregRspMsg({{40, 0}})}) {
        m3errno = 10000;
        const auto lines =
            m3test::Traced(M3_TRACE_RECV | M3_TRACE_ERROR, [&] { m3test::Feed(kAssoc, m); });
        EXPECT_EQ(m3test::OfModule(lines, "m3ua_rkm").size(), 1u);
        EXPECT_EQ(m3errno, 10000);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
    }
    const auto lines = m3test::Traced(M3_TRACE_ERROR, [&] { m3test::Feed(kAssoc, unsupported); });
    EXPECT_EQ(
        m3test::OfModule(lines, "m3ua_rkm"),
        std::vector<std::string>{"[M3UA@../src/m3ua_rkm:N]Received Unsupported RKM message type"});
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_UNSUPPORTED_MSG_TYPE, unsupported));
}

// ---- register and deregister requests ----

// An ASP up registers the ASs it is inactive in, whether or not it is active in another.
TEST_F(LocalRkm, RegisterSendsOneRegReqAndKeepsItUnderTheRkmTimer) {
    BringUp();
    for (bool active_in_0 : {false, true}) {
        SCOPED_TRACE(active_in_0 ? "ASP-ACTIVE in AS 0" : "ASP-INACTIVE");
        if (active_in_0) {
            ASSERT_EQ(m3test::AskState(kASP, kSGP, M3_ASP_ACTIVE, {0}), 0);
            ASSERT_EQ(
                m3test::Feed(kAssoc, m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kStaticRC})), 0);
            ASSERT_EQ(conn_->aspm_state, M3_ASPM_ACTIVE);
            m3test::TakeSent();
            m3test::DrainMgmt();
        }
        ASSERT_EQ(Register({1, 3}), 0);
        auto sent = m3test::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].stream_id, 0);
        // Local-RK-Identifiers 1 and 3; asked again, 9 and 11.
        EXPECT_EQ(sent[0].bytes, RegReqBytes({1, 3}, active_in_0 ? 1 : 0));
        EXPECT_EQ(Item(1).state, M3_LRK_REG_PENDING);
        EXPECT_EQ(Item(3).state, M3_LRK_REG_PENDING);
        EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
        EXPECT_EQ(m3uaGetRCFromAS(conn_, 1), 0xFFFFFFFFu) << "no RC while pending";
        const m3_sess_t &s = conn_->rkm_sess[0];
        EXPECT_EQ(s.in_use, 1);
        EXPECT_EQ(s.msg_type, M3_MSG_REG_REQ);
        EXPECT_EQ(Bytes(s.msg_buf, s.msg_buf + s.msg_len), sent[0].bytes);
        ASSERT_NE(s.timer.user_inf, nullptr);
        EXPECT_EQ(s.timer.user_inf->as_count, 2);
        EXPECT_EQ(m3test::TimersActive(), timers_ + 1);
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        GiveUpAll();
    }
}

TEST_F(LocalRkm, RegisterAndDeregisterRefusalsSendAndChangeNothing) {
    BringUp();
    Registered({2});
    m3_lrk_req_t too_many = Req({0, 1, 2, 3, 4, 0, 1, 2});
    too_many.as_count = 9;
    auto reg = [this](Ids ids) { return [this, ids] { return Register(ids); }; };
    auto dereg = [this](Ids ids) { return [this, ids] { return Deregister(ids); }; };
    m3test::ExpectRefusals({
        {"null request", [this] { return m3ua_L_RKM(conn_, M3_LRKM_EREGISTER, nullptr); },
         M3_E_NULL_INFO},
        {"no AS", reg({}), M3_E_INVALID_AS},
        {"nine ASs", [&] { return m3ua_L_RKM(conn_, M3_LRKM_EREGISTER, &too_many); },
         M3_E_INVALID_AS},
        {"AS id 8", reg({0, 8}), M3_E_INVALID_AS},
        {"AS not provisioned", reg({6}), M3_E_INVALID_AS},
        {"AS listed twice", reg({1, 1}), M3_E_INVALID_AS},
        {"AS not served", reg({0, 5}), M3_E_AS_NOT_SERVED},
        {"already registered", reg({0, 2}), M3_E_RK_STATE},
        {"deregister unregistered", dereg({2, 0}), M3_E_RK_STATE},
        {"deregister no AS", dereg({}), M3_E_INVALID_AS},
        {"unknown event", [this] { return m3ua_L_RKM(conn_, 5, nullptr); }, M3_E_EVENT_NOT_HANDLED},
        {"connection not in the table",
         [this] {
             m3_conn_t stray = *conn_; // a copy is no connection of the table
             stray.id = M3_MAX_CONN;
             m3_lrk_req_t r = Req({0});
             return m3ua_L_RKM(&stray, M3_LRKM_EREGISTER, &r);
         },
         M3_E_CONN_NOT_FOUND},
        // Its id the entry's: a session and timer kept in a copy would never be ended.
        {"a copy of the connection",
         [this] {
             m3_conn_t copy = *conn_;
             m3_lrk_req_t r = Req({0});
             return m3ua_L_RKM(&copy, M3_LRKM_EREGISTER, &r);
         },
         M3_E_CONN_NOT_FOUND},
        {"deregister on a copy",
         [this] {
             m3_conn_t copy = *conn_;
             m3_lrk_req_t r = Req({2});
             return m3ua_L_RKM(&copy, M3_LRKM_EDEREGISTER, &r);
         },
         M3_E_CONN_NOT_FOUND},
        {"a free entry naming the same SPs",
         [this] {
             m3_conn_t &free_entry = m3_conn_table[(conn_->id + 1) % M3_MAX_CONN];
             EXPECT_EQ(free_entry.in_use, 0);
             free_entry.local_sp = conn_->local_sp;
             free_entry.remote_sp = conn_->remote_sp;
             free_entry.assoc_id = conn_->assoc_id;
             m3_lrk_req_t r = Req({0});
             return m3ua_L_RKM(&free_entry, M3_LRKM_EREGISTER, &r);
         },
         M3_E_CONN_NOT_FOUND},
    });
    conn_->as_state[1] = M3_ASP_ACTIVE;
    m3test::ExpectRefusals({{"AS active", reg({0, 1}), M3_E_INVALID_ASP_STATE}});
    conn_->as_state[2] = M3_ASP_DOWN;
    m3test::ExpectRefusals({{"deregister AS down", dereg({2}), M3_E_INVALID_ASP_STATE}});

    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(OpenSessions(), 0u);
    for (uint32_t a : {0u, 1u, 3u, 4u})
        EXPECT_EQ(Item(a).state, M3_LRK_UNREGISTERED) << a;
    EXPECT_EQ(Item(2).state, M3_LRK_REGISTERED);
    // Refused on a copy or a free entry, AS 0 registers on the connection itself.
    ASSERT_EQ(Register({0}), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, RegReqBytes({0}));
    EXPECT_EQ(Item(0).state, M3_LRK_REG_PENDING);
    GiveUpAll();
}

// Session and timer come before the send: a request that cannot be kept is not sent.
TEST_F(LocalRkm, ARequestThatCannotBeKeptIsNotSent) {
    BringUp();
    for (uint32_t a = 0; a < M3_MAX_RKM_SESS; a++)
        ASSERT_EQ(Register({a}), 0);
    m3test::TakeSent();
    m3test::ExpectRefusals({{"no free session", [this] { return Register({4}); }, M3_E_NO_MEMORY}});
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(Item(4).state, M3_LRK_UNREGISTERED);
    GiveUpAll();
    // A refused registration used up no Local-RK-Identifier.
    ASSERT_EQ(Register({4}), 0);
    EXPECT_EQ(m3test::TakeSent().at(0).bytes, RegReqBytes({4}, 0));
    GiveUpAll();
}

TEST_F(LocalRkm, NoTimerOrNoBufferSendsNothingAndReturnsBoth) {
    BringUp();
    std::vector<uint32_t> held;
    static int dummy;
    for (uint32_t id; m3uaStartTimer(100, &dummy, &id) == 0;)
        held.push_back(id);
    m3test::ExpectRefusals({{"no timer", [this] { return Register({0}); }, M3_E_NO_TIMER}});
    for (uint32_t id : held) {
        void *ui = nullptr;
        m3uaStopTimer(id, &ui);
    }
    {
        m3test::DryPools dry;
        m3test::ExpectRefusals({{"no buffer", [this] { return Register({0}); }, M3_E_NO_MEMORY}});
    }
    m3test::FailAllocsAfter(1);
    m3test::ExpectRefusals(
        {{"no block for the timer", [this] { return Register({0, 1}); }, M3_E_NO_MEMORY}});
    m3test::FailAllocsAfter(-1);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(OpenSessions(), 0u);
    // None of these used up a Local-RK-Identifier: the first request sent has the first ones.
    ASSERT_EQ(Register({0, 1}), 0);
    EXPECT_EQ(m3test::TakeSent().at(0).bytes, RegReqBytes({0, 1}, 0));
    GiveUpAll();
}

// An AS the ASP stops serving while its REG REQ waits is no longer pending for it: the peer's
// answer is refused whole, and nothing is registered or told.
TEST_F(LocalRkm, AnAnswerForAnASNoLongerServedIsRefusedAsNotPending) {
    BringUp();
    ASSERT_EQ(Register({3}), 0);
    m3test::TakeSent();
    m3_asp_modify_t m{};
    m.conf_name = M3_ASP_CONF_DEL_AS;
    m.as_id = 3;
    ASSERT_EQ(m3ua_asp(kASP, M3_OP_MODIFY, &m), 0);
    m3test::DrainMgmt();
    m3_reg_rsp_t rsp{};
    rsp.results[rsp.count++] = {Lrk(3, 0), 0, 43};
    m3errno = 10000;
    EXPECT_EQ(m3ua_L_RKM(conn_, M3_LRKM_EREGRSP, &rsp), -1);
    EXPECT_EQ(m3errno, M3_E_RK_NOT_PENDING);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_NE(Item(3).state, M3_LRK_REGISTERED);
    EXPECT_EQ(m3uaGetASFromRC(conn_, 43), -1);
    EXPECT_TRUE(m3test::TakeSent().empty());
    GiveUpAll();
}

// ---- retransmission and give-up ----

// Defaults: sent at ticks 0, 4, 8, 12, 16, given up at 20.
TEST_F(LocalRkm, UnansweredRequestsAreRepeatedThenGivenUp) {
    BringUp();
    Registered({1});
    struct Case {
        const char *what;
        int (LocalRkm::*ask)(const Ids &);
        uint32_t as;
        Bytes wire;
        uint8_t kind;
        m3_rkm_ntfy_result_t result;
    } cases[] = {
        {"register",
         &LocalRkm::Register,
         0,
         RegReqBytes({0}),
         M3_MNTFY_REG_RESULT,
         {0, 0, M3_RKM_REG_TIMEOUT}},
        // The item is unregistered again, so the static RC is reported.
        {"deregister",
         &LocalRkm::Deregister,
         1,
         DeregReqMsg({41}),
         M3_MNTFY_DEREG_RESULT,
         {1, kStaticRC + 1, M3_RKM_DEREG_TIMEOUT}},
    };
    for (const Case &k : cases) {
        ASSERT_EQ((this->*k.ask)({k.as}), 0) << k.what;
        auto first = m3test::TakeSent();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].bytes, k.wire) << k.what;
        std::vector<int> at;
        for (int t = 1; t <= 24; t++) {
            m3timer_ckexpiry();
            for (const m3test::SentMsg &m : m3test::TakeSent()) {
                EXPECT_EQ(m.bytes, k.wire);
                at.push_back(t);
            }
            if (t == 20) {
                EXPECT_EQ(OneResult(m3test::DrainMgmt(), k.kind), Results{k.result}) << k.what;
            } else {
                EXPECT_TRUE(m3test::DrainMgmt().empty()) << t;
            }
        }
        EXPECT_EQ(at, (std::vector<int>{4, 8, 12, 16})) << k.what;
        EXPECT_EQ(Item(k.as).state, M3_LRK_UNREGISTERED) << k.what;
        EXPECT_EQ(OpenSessions(), 0u);
        ExpectAtBaseline();
    }
}

TEST_F(LocalRkm, WithNoRetriesTheFirstExpiryGivesUpForEveryAs) {
    ASSERT_EQ(SetRkmTimers(0, 3), 0);
    BringUp();
    ASSERT_EQ(Register({2, 0}), 0);
    m3test::TakeSent();
    EXPECT_TRUE(SendTicks(1, 3).empty());
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{2, 0, M3_RKM_REG_TIMEOUT}, {0, 0, M3_RKM_REG_TIMEOUT}}));
    EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(Item(2).state, M3_LRK_UNREGISTERED);
}

// The expiry event is public: an event whose block is the caller's own ends with that block
// refused by the pools, nothing freed, and the kept request still runs under its own timer.
TEST_F(LocalRkm, AnExpiryWithTheCallersOwnBlockFreesNothing) {
    BringUp();
    ASSERT_EQ(Register({0}), 0);
    m3test::TakeSent();
    auto pools = m3test::PoolFree();
    m3_timer_user_inf_t own{};
    own.kind = M3_TIMER_RKM;
    own.owner = conn_->id;
    own.sess_idx = 1; // no request kept there
    m3_timer_evt_t evt = {7, M3_TIMER_RKM, &own};
    m3test::BeginCapture();
    EXPECT_EQ(m3ua_L_RKM(conn_, M3_LRKM_ETIMEREXP, &evt), 0);
    EXPECT_EQ(m3test::EndCapture(), "WARNING: Freeing buffer of no pool\n");
    EXPECT_EQ(m3test::PoolFree(), pools);
    EXPECT_EQ(OpenSessions(), 1u);
    EXPECT_EQ(SendTicks(1, 4), (std::vector<int>{4}));
    GiveUpAll();
    EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    ExpectAtBaseline();
}

// ---- REG RSP ----

// Registering 1 and 3, an answer for 3 alone: 1 stays pending and is asked for alone.
TEST_F(LocalRkm, APartlyAnsweredRegReqIsRebuiltAndResentWithTheRest) {
    BringUp();
    ASSERT_EQ(Register({1, 3}), 0);
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegRspMsg({{3, 0, 40}}));
    EXPECT_TRUE(m3test::TakeSent().empty()) << "rebuilt, not sent now";
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{3, 40, 0}}));
    EXPECT_EQ(Item(3).state, M3_LRK_REGISTERED);
    EXPECT_EQ(Item(3).rc, 40);
    EXPECT_EQ(m3uaGetRCFromAS(conn_, 3), 40u);
    EXPECT_EQ(Item(1).state, M3_LRK_REG_PENDING);
    ASSERT_EQ(OpenSessions(), 1u);

    EXPECT_EQ(SendTicks(1, 4), std::vector<int>{4});
    // What went out at tick 4 is the kept request: key 1 alone.
    const m3_sess_t &s = conn_->rkm_sess[0];
    EXPECT_EQ(Bytes(s.msg_buf, s.msg_buf + s.msg_len), RegReqBytes({1}));

    m3test::Feed(kAssoc, RegRspMsg({{1, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{1, 0, M3_REG_STATUS_PERMISSION_DENIED}}));
    EXPECT_EQ(Item(1).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(OpenSessions(), 0u);
}

// A key that has grown since the request was sent needs a larger buffer for the rebuilt one.
TEST_F(LocalRkm, ARebuiltRequestGetsTheBufferItNeeds) {
    BringUp();
    ASSERT_EQ(Register({0, 1}), 0);
    m3test::TakeSent();
    m3_routing_key_t &rk = m3_as_table[1].rk;
    rk.alias[0].opc_count = M3_MAX_RK_OPC;
    for (uint32_t i = 0; i < M3_MAX_RK_OPC; i++)
        rk.alias[0].opc_list[i] = 0x300 + i;
    m3test::Feed(kAssoc, RegRspMsg({{0, 0, 40}}));
    m3test::DrainMgmt();
    const m3_sess_t &s = conn_->rkm_sess[0];
    EXPECT_EQ(Bytes(s.msg_buf, s.msg_buf + s.msg_len), RegReqBytes({1}));
    EXPECT_GT(s.msg_len, 256u) << "more than the first request's buffer held";
    EXPECT_EQ(SendTicks(1, 4), std::vector<int>{4});
    GiveUpAll();
}

// Without a buffer for the rebuilt request the kept one stays as it was.
TEST_F(LocalRkm, WithoutABufferTheKeptRequestStays) {
    BringUp();
    ASSERT_EQ(Register({0, 1}), 0);
    m3test::TakeSent();
    {
        m3test::DryPools dry;
        m3test::Feed(kAssoc, RegRspMsg({{0, 0, 40}}));
    }
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{0, 40, 0}}));
    EXPECT_EQ(Item(0).state, M3_LRK_REGISTERED);
    const m3_sess_t &s = conn_->rkm_sess[0];
    EXPECT_EQ(Bytes(s.msg_buf, s.msg_buf + s.msg_len), RegReqBytes({0, 1}));
    EXPECT_EQ(s.timer.user_inf->as_count, 1) << "only AS 1 is still awaited";
    EXPECT_EQ(SendTicks(1, 4), std::vector<int>{4});
    m3test::Feed(kAssoc, RegRspMsg({{1, 0, 41}}));
    EXPECT_EQ(OpenSessions(), 0u);
    m3test::DrainMgmt();
}

// Two refusals, both with RC 0, as every registrar sends them.
TEST_F(LocalRkm, RefusalsCarryingRcZeroAreTakenTogether) {
    BringUp();
    ASSERT_EQ(Register({0, 1}), 0);
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegRspMsg({{0, M3_REG_STATUS_NO_UNIQUE_ROUTING, 0},
                                    {1, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{0, 0, M3_REG_STATUS_NO_UNIQUE_ROUTING},
                       {1, 0, M3_REG_STATUS_INSUFFICIENT_RESOURCES}}));
    EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(Item(1).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(OpenSessions(), 0u);
}

// Each refused response leaves the items, the kept request and the ring as they were.
TEST_F(LocalRkm, RegRspChecksRefuseTheWholeResponse) {
    BringUp();
    Registered({2}); // holds RC 42
    ASSERT_EQ(Register({0, 1}), 0);
    m3test::TakeSent();
    const Bytes kept(conn_->rkm_sess[0].msg_buf,
                     conn_->rkm_sess[0].msg_buf + conn_->rkm_sess[0].msg_len);
    struct Case {
        const char *what;
        std::vector<m3_reg_result_t> results;
        int32_t err;
    } cases[] = {
        {"identifier above 7", {{0, 0, 40}, {8, 0, 48}}, M3_E_RK_NOT_PENDING},
        {"AS not provisioned", {{6, 0, 46}}, M3_E_RK_NOT_PENDING},
        {"AS not served", {{5, 0, 45}}, M3_E_RK_NOT_PENDING},
        {"identifier twice", {{0, 0, 40}, {0, 2, 0}}, M3_E_RK_NOT_PENDING},
        {"success with RC 0", {{0, 0, 0}}, M3_E_INVALID_RC},
        {"refusal with an RC", {{1, 0, 41}, {0, 2, 5}}, M3_E_INVALID_RC},
        {"status 11", {{0, 11, 0}}, M3_E_INVALID_REG_STATUS},
        {"status 12", {{0, 12, 0}}, M3_E_INVALID_REG_STATUS},
        {"one RC for two ASs", {{0, 0, 40}, {1, 0, 40}}, M3_E_DUP_RC},
        {"AS not pending", {{0, 0, 40}, {3, 0, 43}}, M3_E_RK_NOT_PENDING},
        {"AS registered", {{2, 0, 49}}, M3_E_RK_NOT_PENDING},
        {"AS registered, after a pending one", {{0, 0, 40}, {2, 0, 49}}, M3_E_RK_NOT_PENDING},
    };
    for (const Case &k : cases) {
        m3_reg_rsp_t rsp{};
        for (const m3_reg_result_t &x : k.results)
            rsp.results[rsp.count++] = x;
        m3errno = 10000;
        EXPECT_EQ(m3ua_L_RKM(conn_, M3_LRKM_EREGRSP, &rsp), -1) << k.what;
        EXPECT_EQ(m3errno, k.err) << k.what;
        m3test::Feed(kAssoc, RegRspMsg(k.results)); // the same from the wire
        EXPECT_EQ(m3errno, k.err) << k.what;
        EXPECT_TRUE(m3test::TakeSent().empty()) << k.what;
        EXPECT_TRUE(m3test::DrainMgmt().empty()) << k.what;
        EXPECT_EQ(Item(0).state, M3_LRK_REG_PENDING) << k.what;
        EXPECT_EQ(Item(1).state, M3_LRK_REG_PENDING) << k.what;
        EXPECT_EQ(Item(2).state, M3_LRK_REGISTERED) << k.what;
        EXPECT_EQ(Item(2).rc, 42) << k.what;
        ASSERT_EQ(OpenSessions(), 1u) << k.what;
        EXPECT_EQ(Bytes(conn_->rkm_sess[0].msg_buf,
                        conn_->rkm_sess[0].msg_buf + conn_->rkm_sess[0].msg_len),
                  kept)
            << k.what;
    }
    // The request is still repeated by its timer.
    EXPECT_EQ(SendTicks(1, 4), std::vector<int>{4});
    GiveUpAll();
}

// A success whose RC already names another AS of this ASP on the connection (one the peer
// registered, or a static RC) would pair the two: that result is a refusal of this side's own,
// told with the RC, and the rest of the response is taken.
TEST_F(LocalRkm, ASuccessWhoseRCNamesAnotherASHereIsRefusedAsInUse) {
    BringUp();
    Registered({2}); // RC 42
    uint32_t request = 0;
    for (uint32_t taken : {42u, kStaticRC + 3}) {
        SCOPED_TRACE(taken);
        ASSERT_EQ(Register({0, 1}), 0);
        m3test::TakeSent();
        m3test::Feed(kAssoc, RegRspMsg({{Lrk(1, request), 0, 41}, {Lrk(0, request), 0, taken}}));
        request++;
        EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
                  (Results{{1, 41, 0}, {0, taken, M3_RKM_REG_RC_IN_USE}}));
        EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
        EXPECT_EQ(m3uaGetRCFromAS(conn_, 0), kStaticRC);
        EXPECT_EQ(Item(1).state, M3_LRK_REGISTERED);
        EXPECT_EQ(Item(2).rc, 42);
        EXPECT_EQ(OpenSessions(), 0u);
        EXPECT_TRUE(m3test::TakeSent().empty());
        ASSERT_EQ(Deregister({1}), 0);
        m3test::Feed(kAssoc, DeregRspMsg({{41, 0}}));
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    // A static RC counts whatever its AS's registration: the AS falls back on it once
    // unregistered, here AS 1 refused in the same response, after the result naming it.
    ASSERT_EQ(Register({0, 1}), 0);
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request), 0, kStaticRC + 1},
                                    {Lrk(1, request), M3_REG_STATUS_PERMISSION_DENIED, 0}}));
    request++;
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{0, kStaticRC + 1, M3_RKM_REG_RC_IN_USE},
                       {1, 0, M3_REG_STATUS_PERMISSION_DENIED}}));
    // And while its AS is registered with another RC.
    ASSERT_EQ(Register({0}), 0);
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request++), 0, kStaticRC + 2}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{0, kStaticRC + 2, M3_RKM_REG_RC_IN_USE}}));
    EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(OpenSessions(), 0u);
    // An RC still registered while its deregistration waits is in use too.
    ASSERT_EQ(Deregister({2}), 0);
    ASSERT_EQ(Register({0}), 0);
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request++), 0, 42}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{0, 42, M3_RKM_REG_RC_IN_USE}}));
    m3test::Feed(kAssoc, DeregRspMsg({{42, 0}}));
    m3test::TakeSent();
    m3test::DrainMgmt();
    // Neither the AS's own static RC nor that of an AS the ASP does not serve names another AS
    // on the connection.
    for (uint32_t rc : {kStaticRC, kStaticRC + 5}) {
        ASSERT_EQ(Register({0}), 0);
        m3test::TakeSent();
        m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request++), 0, rc}}));
        EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{0, rc, 0}}));
        ASSERT_EQ(Deregister({0}), 0);
        m3test::Feed(kAssoc, DeregRspMsg({{rc, 0}}));
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
}

// The peer gave AS 0 the RC 42 that AS 2 registered with: the peer no longer holds AS 2's
// registration. Deregistering AS 2 ends it here, whatever the peer answers, and AS 0 then takes
// RC 42.
TEST_F(LocalRkm, A52NamingAnotherASsRegisteredRCEndsByDeregisteringThatAS) {
    for (uint32_t status : {M3_DEREG_STATUS_SUCCESS, M3_DEREG_STATUS_INVALID_RC}) {
        SCOPED_TRACE(status);
        SetUp();
        BringUp();
        Registered({2}); // RC 42
        ASSERT_EQ(Register({0}), 0);
        m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, 0), 0, 42}}));
        ASSERT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
                  (Results{{0, 42, M3_RKM_REG_RC_IN_USE}}));
        ASSERT_EQ(Deregister({2}), 0);
        m3test::Feed(kAssoc, DeregRspMsg({{42, status}}));
        EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_DEREG_RESULT), (Results{{2, 42, status}}));
        ASSERT_EQ(Register({0}), 0);
        m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, 1), 0, 42}}));
        EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{0, 42, 0}}));
        EXPECT_EQ(m3uaGetASFromRC(conn_, 42), 0);
        m3test::TakeSent();
        ExpectAtBaseline();
    }
}

// AS 0's request ends unanswered, the key is kept or changed, and AS 0 asks again: the new REG
// REQ names the key by an identifier of its own, so that the peer's late answer to the old one
// (the old key's RC) is refused as not pending and the answer to the new one is taken.
TEST_F(LocalRkm, ALateAnswerToAnEndedRequestIsNotTakenForTheNewOne) {
    ASSERT_EQ(SetRkmTimers(0, 3), 0);
    BringUp();
    uint32_t request = 0;
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "key changed" : "same key");
        const uint32_t old_lrk = Lrk(0, request++);
        ASSERT_EQ(Register({0}), 0);
        m3test::TakeSent();
        SendTicks(1, 3);
        ASSERT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
                  (Results{{0, 0, M3_RKM_REG_TIMEOUT}}));
        if (changed) {
            m3_as_modify_t mod{};
            mod.conf_name = M3_AS_CONF_RK;
            mod.as.rk = m3_as_table[0].rk;
            mod.as.rk.alias[0].dpc = 0x300;
            ASSERT_EQ(m3ua_as(0, M3_OP_MODIFY, &mod), 0);
        }
        ASSERT_EQ(Register({0}), 0);
        const auto sent = m3test::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, RegReqBytes({0}, request++));

        m3test::Feed(kAssoc, RegRspMsg({{old_lrk, 0, 0x5555}}));
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(Item(0).state, M3_LRK_REG_PENDING);
        EXPECT_EQ(OpenSessions(), 1u);

        m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request - 1), 0, 0x6666}}));
        EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{0, 0x6666, 0}}));
        EXPECT_EQ(m3uaGetRCFromAS(conn_, 0), 0x6666u) << "the RC its ASPAC carries";
        EXPECT_EQ(OpenSessions(), 0u);
        ASSERT_EQ(Deregister({0}), 0);
        m3test::Feed(kAssoc, DeregRspMsg({{0x6666, 0}}));
        m3test::TakeSent();
        m3test::DrainMgmt();
        ASSERT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    }
    ExpectAtBaseline();
}

// A request re-sent, or rebuilt once partly answered, must carry each key as it was first sent
// under its identifier: while a registration of an AS is pending its key cannot change, and once
// answered it can. A DEREG REQ names the RC, not the key: the key may change meanwhile.
TEST_F(LocalRkm, TheKeyOfAnASWithARequestPendingStaysAsSent) {
    BringUp();
    Registered({2});
    ASSERT_EQ(Register({0, 1}), 0);
    ASSERT_EQ(Deregister({2}), 0);
    m3test::TakeSent();
    for (uint32_t as : {1u, 2u}) {
        for (uint32_t name : {(uint32_t)M3_AS_CONF_RK, (uint32_t)M3_AS_CONF_ALL}) {
            m3_as_modify_t mod{};
            mod.conf_name = name;
            mod.as.rc = m3_as_table[as].rc;
            mod.as.rk = m3_as_table[as].rk;
            mod.as.rk.alias[0].dpc = as == 1 ? 0x300 : 0x200 + as;
            m3errno = 10000;
            const bool reg_pending = as == 1;
            EXPECT_EQ(m3ua_as(as, M3_OP_MODIFY, &mod), reg_pending ? -1 : 0) << as << " " << name;
            EXPECT_EQ(m3errno, reg_pending ? M3_E_IN_USE_BY_CONN : 10000) << as << " " << name;
            EXPECT_EQ(m3_as_table[as].rk.alias[0].dpc, 0x200 + as);
        }
    }
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, 0), 0, 40}}));
    m3test::DrainMgmt();
    SendTicks(1, 4);
    EXPECT_EQ(conn_->rkm_sess[0].msg_len, RegReqBytes({1}).size());
    EXPECT_EQ(
        Bytes(conn_->rkm_sess[0].msg_buf, conn_->rkm_sess[0].msg_buf + conn_->rkm_sess[0].msg_len),
        RegReqBytes({1}))
        << "rebuilt with AS 1's key as sent";
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(1, 0), 0, 41}}));
    m3test::Feed(kAssoc, DeregRspMsg({{42, 0}}));
    m3test::DrainMgmt();
    m3_as_modify_t mod{};
    mod.conf_name = M3_AS_CONF_RK;
    mod.as.rk = m3_as_table[1].rk;
    mod.as.rk.alias[0].dpc = 0x300;
    EXPECT_EQ(m3ua_as(1, M3_OP_MODIFY, &mod), 0) << "answered, it may change";
    m3test::TakeSent();
    ExpectAtBaseline();
}

// AS 1's first request ended unanswered; AS 0 and AS 1 then ask in one REG REQ. A REG RSP is
// taken whole or refused whole: a result naming AS 1's ended request, or an identifier never
// given, refuses it; the results of one message find their ASs by their identifiers, in any order.
TEST_F(LocalRkm, EachResultFindsItsASByTheIdentifierOfAPendingRequest) {
    ASSERT_EQ(SetRkmTimers(0, 3), 0);
    BringUp();
    ASSERT_EQ(Register({1}), 0);
    m3test::TakeSent();
    SendTicks(1, 3);
    m3test::DrainMgmt();
    ASSERT_EQ(Register({0, 1}), 0);
    m3_reg_req_t both{};
    both.keys[both.count++] = {Lrk(0, 0), m3_as_table[0].rk};
    both.keys[both.count++] = {Lrk(1, 1), m3_as_table[1].rk};
    const auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::Encoded(m3uaEncodeREGREQ, both));

    const struct {
        const char *what;
        std::vector<m3_reg_result_t> results;
    } refused[] = {
        {"AS 1's ended request", {{Lrk(1, 0), 0, 0x51}}},
        {"AS 0's next identifier, never given", {{Lrk(0, 1), 0, 0x50}}},
        {"AS 0's with AS 1's ended one", {{Lrk(0, 0), 0, 0x50}, {Lrk(1, 0), 0, 0x51}}},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.what);
        m3errno = 10000;
        m3_reg_rsp_t rsp{};
        for (const m3_reg_result_t &r : k.results)
            rsp.results[rsp.count++] = r;
        EXPECT_EQ(m3ua_L_RKM(conn_, M3_LRKM_EREGRSP, &rsp), -1);
        EXPECT_EQ(m3errno, M3_E_RK_NOT_PENDING);
        m3test::Feed(kAssoc, RegRspMsg(k.results)); // the same from the wire
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(Item(0).state, M3_LRK_REG_PENDING);
        EXPECT_EQ(Item(1).state, M3_LRK_REG_PENDING);
    }
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(1, 1), 0, 0x51}, {Lrk(0, 0), 0, 0x50}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT),
              (Results{{1, 0x51, 0}, {0, 0x50, 0}}));
    EXPECT_EQ(m3uaGetRCFromAS(conn_, 0), 0x50u);
    EXPECT_EQ(m3uaGetRCFromAS(conn_, 1), 0x51u);
    EXPECT_EQ(OpenSessions(), 0u);
    ExpectAtBaseline();
}

// Local ASP 0 towards a second SGP too, over the last connection of the table. Each REG REQ takes
// its AS's next identifier on whichever connection it goes, and a REG RSP is taken only on the
// connection whose request it names: elsewhere it is not pending, whatever else in it is wrong.
TEST_F(LocalRkm, AnIdentifierIsAnsweredOnlyOnTheConnectionItWentOn) {
    constexpr uint32_t kSGP2 = M3_SPID_SGP | 1;
    constexpr uint32_t kAssoc2 = 2;
    ASSERT_EQ(m3test::AddRSGP(kSGP2), 0);
    for (uint32_t c = 1; c < M3_MAX_CONN - 1; c++)
        m3_conn_table[c].in_use = 1; // for a moment, so that the next one is the last
    const int last = m3test::Establish(kASP, kSGP2, kAssoc2);
    for (uint32_t c = 1; c < M3_MAX_CONN - 1; c++)
        m3_conn_table[c].in_use = 0;
    ASSERT_EQ(last, M3_MAX_CONN - 1);
    m3_conn_t *const other = &m3_conn_table[last];
    m3_lrk_t &other_item = m3_asp_table[kASP].rsgp_peer[1].lrk[0];
    BringUp();
    ASSERT_EQ(m3test::AskState(kASP, kSGP2, M3_ASP_INACTIVE, {0}), 0);
    ASSERT_EQ(m3test::Feed(kAssoc2, m3test::AspupAck()), 0);
    ASSERT_EQ(other->aspm_state, M3_ASPM_INACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
    auto refused = [](m3_conn_t *conn, const m3_reg_result_t &res) {
        m3_reg_rsp_t rsp{};
        rsp.results[rsp.count++] = res;
        m3errno = 10000;
        EXPECT_EQ(m3ua_L_RKM(conn, M3_LRKM_EREGRSP, &rsp), -1);
        EXPECT_EQ(m3errno, M3_E_RK_NOT_PENDING);
    };

    ASSERT_EQ(Register({0}), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, RegReqBytes({0}, 0));
    refused(other, {Lrk(0, 0), 0, 0x60});
    refused(other, {Lrk(0, 0), 0, 0}); // with RC 0 too, which no success carries

    m3_lrk_req_t req = Req({0});
    ASSERT_EQ(m3ua_L_RKM(other, M3_LRKM_EREGISTER, &req), 0);
    sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].assoc_id, kAssoc2);
    EXPECT_EQ(sent[0].bytes, RegReqBytes({0}, 1));
    refused(other, {Lrk(0, 0), 0, 0x60});
    refused(conn_, {Lrk(0, 1), 0, 0x61});
    EXPECT_EQ(Item(0).state, M3_LRK_REG_PENDING);
    EXPECT_EQ(other_item.state, M3_LRK_REG_PENDING);

    m3test::Feed(kAssoc2, RegRspMsg({{Lrk(0, 1), 0, 0x61}}));
    EXPECT_EQ(other_item.state, M3_LRK_REGISTERED);
    EXPECT_EQ(m3uaGetRCFromAS(other, 0), 0x61u);
    EXPECT_EQ(Item(0).state, M3_LRK_REG_PENDING);
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, 0), 0, 0x60}}));
    EXPECT_EQ(Item(0).state, M3_LRK_REGISTERED);
    EXPECT_EQ(m3uaGetRCFromAS(conn_, 0), 0x60u);
    EXPECT_EQ(m3uaGetRCFromAS(other, 0), 0x61u);
    EXPECT_TRUE(m3test::TakeSent().empty());
    m3test::DrainMgmt();
    ExpectAtBaseline();
}

// ---- DEREG RSP ----

TEST_F(LocalRkm, DeregRspChecksThenAPartAnswerAndARefusal) {
    BringUp();
    Registered({0, 1, 2}); // RCs 40, 41, 42
    ASSERT_EQ(Deregister({0, 1}), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, DeregReqMsg({40, 41}));
    EXPECT_EQ(Item(0).state, M3_LRK_DEREG_PENDING);

    struct Case {
        const char *what;
        std::vector<m3_dereg_result_t> results;
        int32_t err;
    } refused[] = {
        {"status 6", {{40, 6}}, M3_E_INVALID_DEREG_STATUS},
        {"RC of no AS", {{41, 0}, {99, 0}}, M3_E_RK_NOT_PENDING},
        {"two results for one AS", {{40, 0}, {40, 4}}, M3_E_RK_NOT_PENDING},
        {"AS not pending", {{40, 0}, {42, 0}}, M3_E_RK_NOT_PENDING},
    };
    for (const Case &k : refused) {
        m3errno = 10000;
        m3test::Feed(kAssoc, DeregRspMsg(k.results));
        EXPECT_EQ(m3errno, k.err) << k.what;
        EXPECT_TRUE(m3test::DrainMgmt().empty()) << k.what;
        EXPECT_EQ(Item(0).state, M3_LRK_DEREG_PENDING) << k.what;
        EXPECT_EQ(Item(1).state, M3_LRK_DEREG_PENDING) << k.what;
        EXPECT_EQ(Item(2).state, M3_LRK_REGISTERED) << k.what;
    }

    m3test::Feed(kAssoc, DeregRspMsg({{41, 0}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_DEREG_RESULT), (Results{{1, 41, 0}}));
    EXPECT_EQ(Item(1).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(m3uaGetRCFromAS(conn_, 1), kStaticRC + 1);
    // The rest is asked for again with the RC it registered.
    EXPECT_EQ(SendTicks(1, 4), std::vector<int>{4});
    const m3_sess_t &s = conn_->rkm_sess[0];
    EXPECT_EQ(Bytes(s.msg_buf, s.msg_buf + s.msg_len), DeregReqMsg({40}));

    m3test::Feed(kAssoc, DeregRspMsg({{40, M3_DEREG_STATUS_PERMISSION_DENIED}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_DEREG_RESULT),
              (Results{{0, 40, M3_DEREG_STATUS_PERMISSION_DENIED}}));
    EXPECT_EQ(Item(0).state, M3_LRK_REGISTERED) << "a refused deregistration stays registered";
    EXPECT_EQ(Item(0).rc, 40);
    EXPECT_EQ(OpenSessions(), 0u);
}

// A DEREG RSP saying the peer holds no registration for the RC (Invalid Routing Context, Not
// Registered) ends it here as well, so that the AS registers again; any other refusal leaves it
// registered. Either way the result names the status.
TEST_F(LocalRkm, ADeregRefusalNamingNoRegistrationThereEndsItHere) {
    BringUp();
    const struct {
        uint32_t status;
        bool ends;
    } cases[] = {
        {M3_DEREG_STATUS_UNKNOWN, false},       {M3_DEREG_STATUS_INVALID_RC, true},
        {M3_DEREG_STATUS_PERMISSION_DENIED, false}, {M3_DEREG_STATUS_NOT_REGISTERED, true},
        {M3_DEREG_STATUS_ASP_ACTIVE, false},
    };
    uint32_t request = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.status);
        if (Item(0).state != M3_LRK_REGISTERED) {
            ASSERT_EQ(Register({0}), 0);
            m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request++), 0, 40}}));
            ASSERT_EQ(Item(0).state, M3_LRK_REGISTERED);
            m3test::DrainMgmt();
        }
        ASSERT_EQ(Deregister({0}), 0);
        m3test::TakeSent();
        m3test::Feed(kAssoc, DeregRspMsg({{40, k.status}}));
        EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_DEREG_RESULT),
                  (Results{{0, 40, k.status}}));
        EXPECT_EQ(OpenSessions(), 0u);
        EXPECT_EQ(Item(0).state, k.ends ? M3_LRK_UNREGISTERED : M3_LRK_REGISTERED);
        EXPECT_EQ(m3uaGetRCFromAS(conn_, 0), k.ends ? kStaticRC : 40u);
        EXPECT_EQ(Register({0}), k.ends ? 0 : -1);
        if (k.ends) {
            m3test::Feed(kAssoc, RegRspMsg({{Lrk(0, request++), 0, 40}}));
            EXPECT_EQ(Item(0).state, M3_LRK_REGISTERED);
        } else {
            EXPECT_EQ(m3errno, M3_E_RK_STATE);
        }
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// AS 0 gives RC 40 back and asks again; the peer hands 40 to AS 1 while AS 0 waits. 40 names
// AS 1 alone from then on: its ASPAC ACK activates AS 1, not the lower id that once held it.
TEST_F(LocalRkm, ADeregisteredRcNamesOnlyTheAsItIsHandedToNext) {
    BringUp();
    Registered({0}); // RC 40
    ASSERT_EQ(Deregister({0}), 0);
    m3test::Feed(kAssoc, DeregRspMsg({{40, 0}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_DEREG_RESULT), (Results{{0, 40, 0}}));
    EXPECT_EQ(Item(0).state, M3_LRK_UNREGISTERED);
    EXPECT_EQ(Item(0).rc, -1);

    ASSERT_EQ(Register({0, 1}), 0);
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegRspMsg({{1, 0, 40}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{1, 40, 0}}));
    ASSERT_EQ(Item(0).state, M3_LRK_REG_PENDING);
    ASSERT_EQ(Item(1).state, M3_LRK_REGISTERED);

    ASSERT_EQ(m3test::AskState(kASP, kSGP, M3_ASP_ACTIVE, {1}), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {40}));
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {40})), 0);
    EXPECT_EQ(conn_->as_state[1], M3_ASP_ACTIVE);
    EXPECT_EQ(conn_->as_state[0], M3_ASP_INACTIVE);
    auto states = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].u.asp_state.as_id, 1u);
    EXPECT_EQ(states[0].u.asp_state.state, M3_ASP_ACTIVE);
    GiveUpAll(); // AS 0's registration
}

// ---- the ASP going down ----

enum class DownBy { kAspiaGivenUp, kHeartbeatGivenUp, kConnectionLost };

struct DownCase {
    const char *name;
    DownBy by;
    bool deregister;               // a DEREG REQ for each registered AS is kept, else a REG REQ
    int tick;                      // when the ASP goes down
    std::vector<std::string> rest; // what is notified there after the registrations' results
    Ids ases = {1};                // one request each, in this order
};
void PrintTo(const DownCase &c, std::ostream *os) {
    *os << c.name;
}

class GoingDown : public LocalRkm, public testing::WithParamInterface<DownCase> {
  protected:
    // One line per message sent ("SENT 9/1") and notification, for the tick just run.
    static std::vector<std::string> Happened() {
        std::vector<std::string> got;
        for (const m3test::SentMsg &m : m3test::TakeSent())
            got.push_back("SENT " + std::to_string(m.bytes[2]) + "/" + std::to_string(m.bytes[3]));
        for (const m3_mgmt_ntfy_t &n : m3test::DrainMgmt())
            got.push_back(m3test::FormatMgmtNtfy(n));
        return got;
    }
};

// However the ASP goes down, the peer answers none of its registration requests any more: each
// ends there and then with its timeout result, before the ASP-STATE DOWN, and is never sent
// again, so that a late answer finds nothing and the AS can be registered again once the ASP is
// up. The RKM waits outlast every way down; the ASPIA's give-up sends no ASPDN.
TEST_P(GoingDown, EndsTheRegistrationRequestsAtOnce) {
    const DownCase &c = GetParam();
    ASSERT_EQ(SetRkmTimers(15, 13), 0);
    BringUp();
    if (c.deregister) Registered(c.ases); // RC 40 + a
    switch (c.by) {
    case DownBy::kAspiaGivenUp:
        // Another ASP takes AS 0 over before its ASPIA is answered: the ASP is inactive with the
        // ASPIA still pending, which is given up 58 ticks after it was sent.
        ASSERT_EQ(m3test::AskState(kASP, kSGP, M3_ASP_ACTIVE, {0}), 0);
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kStaticRC})),
                  0);
        ASSERT_EQ(m3test::AskState(kASP, kSGP, M3_ASP_INACTIVE, {0}), 0);
        ASSERT_EQ(
            m3test::Feed(kAssoc,
                         m3test::Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                                     {m3test::Param(M3_TAG_STATUS, m3test::U32(0x00020002)),
                                      m3test::U32ListParam(M3_TAG_ROUTING_CONTEXT, {kStaticRC})})),
            0);
        ASSERT_EQ(conn_->aspm_state, M3_ASPM_INACTIVE);
        break;
    case DownBy::kHeartbeatGivenUp:
        ASSERT_EQ(m3ua_heartbeat(kASP, kSGP, M3_OP_START), 0);
        break;
    case DownBy::kConnectionLost:
        break;
    }
    for (uint32_t a : c.ases)
        ASSERT_EQ(c.deregister ? Deregister({a}) : Register({a}), 0) << a;
    m3test::TakeSent();
    m3test::DrainMgmt();

    for (int t = 1; t < c.tick; t++) {
        m3timer_ckexpiry();
        Happened();
    }
    m3timer_ckexpiry();
    if (c.by == DownBy::kConnectionLost) {
        ASSERT_EQ(m3test::SetConnState(kASP, kSGP, M3_CONN_STATE_NOT_ESTB), 0);
    }
    // A deregistration's result carries the static RC (0x100 + a) the AS is back to.
    std::vector<std::string> want;
    for (uint32_t a : c.ases) {
        const std::string as = "lsp=0 rsp=65536 as=" + std::to_string(a);
        const std::string static_rc = std::to_string(kStaticRC + a);
        want.push_back(c.deregister ? "DEREG-RESULT " + as + " rc=" + static_rc + " status=101"
                                    : "REG-RESULT " + as + " rc=0 status=51");
    }
    want.insert(want.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(Happened(), want) << "nothing is sent, the results come at once";
    EXPECT_EQ(conn_->aspm_state, M3_ASPM_DOWN);
    for (uint32_t a : c.ases)
        EXPECT_EQ(Item(a).state, M3_LRK_UNREGISTERED) << a;
    EXPECT_EQ(OpenSessions(), 0u);
    for (int t = c.tick + 1; t <= 260; t++) {
        m3timer_ckexpiry();
        EXPECT_TRUE(Happened().empty()) << t;
    }
    ExpectAtBaseline();

    // A late answer is dropped while the ASP is down.
    for (uint32_t a : c.ases) {
        m3test::Feed(kAssoc,
                     c.deregister ? DeregRspMsg({{40 + a, 0}}) : RegRspMsg({{a, 0, 40 + a}}));
        EXPECT_TRUE(Happened().empty()) << a;
        EXPECT_EQ(Item(a).state, M3_LRK_UNREGISTERED) << a;
    }

    if (conn_->state == M3_CONN_STATE_NOT_ESTB) {
        ASSERT_EQ(m3test::SetConnState(kASP, kSGP, M3_CONN_STATE_ESTB), 0);
        m3test::DrainMgmt();
    }
    BringUp();
    ASSERT_EQ(Register({1}), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, RegReqBytes({1}, 1));
    // The ended request's answer, late, is not the new one's.
    if (!c.deregister) {
        m3test::Feed(kAssoc, RegRspMsg({{Lrk(1, 0), 0, 40}}));
        EXPECT_TRUE(Happened().empty());
        EXPECT_EQ(Item(1).state, M3_LRK_REG_PENDING);
    }
    m3test::Feed(kAssoc, RegRspMsg({{Lrk(1, 1), 0, 41}}));
    EXPECT_EQ(OneResult(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT), (Results{{1, 41, 0}}));
    EXPECT_EQ(Item(1).state, M3_LRK_REGISTERED);
    ExpectAtBaseline();
}

const std::vector<std::string> kAspDown = {"ASP-STATE lsp=0 rsp=65536 as=-1 state=0"};
const std::vector<std::string> kConnDown = {"ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                                            "CONN-STATE lsp=0 rsp=65536 state=0"};

// Connection loss in ASP-ACTIVE or ASP-INACTIVE ends them as a received ASPDN does: the
// road the give-ups are held to.
INSTANTIATE_TEST_SUITE_P(
    Ways, GoingDown,
    testing::Values(
        DownCase{"AspiaGivenUpEndsARegReq", DownBy::kAspiaGivenUp, false, 58, kAspDown},
        DownCase{"AspiaGivenUpEndsADeregReq", DownBy::kAspiaGivenUp, true, 58, kAspDown},
        DownCase{"HeartbeatGivenUpEndsARegReq", DownBy::kHeartbeatGivenUp, false, 144, kConnDown},
        DownCase{"HeartbeatGivenUpEndsADeregReq", DownBy::kHeartbeatGivenUp, true, 144, kConnDown},
        // Every RKM session in use: none is left running.
        DownCase{"HeartbeatGivenUpEndsFourRegReqs",
                 DownBy::kHeartbeatGivenUp,
                 false,
                 144,
                 kConnDown,
                 {1, 2, 3, 4}},
        DownCase{"ConnectionLossEndsARegReq", DownBy::kConnectionLost, false, 30, kAspDown}),
    [](const testing::TestParamInfo<DownCase> &i) { return std::string(i.param.name); });

} // namespace
