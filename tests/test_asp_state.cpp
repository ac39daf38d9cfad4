// Local ASP state requests: the order of the checks, the state read, and the event each
// target raises.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"

using m3test::Traced;
using Lines = std::vector<std::string>;

namespace {

// A remote signalling process is named by one number: the high half tells an SGP from an ASP and
// the low half is the index. kRSGP2 is 0x10002 and so appears as 65538 in the traces, while kRASP2
// is plain 2.
constexpr uint32_t kRSGP0 = M3_SPID_SGP | 0;
constexpr uint32_t kRSGP2 = M3_SPID_SGP | 2; // provisioned, no connection
constexpr uint32_t kRASP0 = 0;               // connection not established
constexpr uint32_t kRASP2 = 2;               // established
constexpr uint32_t kRASP3 = 3;               // provisioned, no connection

// The two prefixes tell who refused a request: kAsp for the checks made before any event, kProc
// for the state machine that received the event.
const std::string kAsp = "[M3UA@../src/m3ua_asp:N]";
const std::string kProc = "[M3UA@../src/m3ua_asp_proc:N]";

// Local ASP 0 serves ASs 0 and 1; AS 2 is provisioned but not served; ASs 3 to 7 and ASP 1,
// remote ASP 1 and remote SGP 1 are not provisioned.
class AspState : public m3test::StackTest {
  protected:
    // Builds one peer of each kind that matters: established, connected but not established, and
    // provisioned without a connection. ASs and remote peers are added before the connections that
    // refer to them.
    void SetUp() override {
        StackTest::SetUp();
        for (uint32_t as = 0; as < 3; as++) ASSERT_EQ(m3test::AddAS(as, 100 + as), 0);
        ASSERT_EQ(m3test::AddASP(0, 10, {0, 1}), 0);
        for (uint32_t r : {kRASP0, kRASP2, kRASP3}) ASSERT_EQ(m3test::AddRASP(r), 0);
        for (uint32_t r : {kRSGP0, kRSGP2}) ASSERT_EQ(m3test::AddRSGP(r), 0);
        const int sgp = m3test::Establish(0, kRSGP0, 1);
        ASSERT_GE(sgp, 0);
        ASSERT_GE(m3test::Connect(0, kRASP0, 2), 0);
        const int asp = m3test::Establish(0, kRASP2, 3);
        ASSERT_GE(asp, 0);
        // These point into the connection table itself, so the tests can both force a state and
        // see what a call did to it.
        to_sgp_ = &m3_conn_table[sgp];
        to_asp_ = &m3_conn_table[asp];
        // Taken last, so that what the fixture itself uses is part of the baseline.
        TakeBaseline();
    }
    // Any message a test causes must have been collected by that test; one left over counts as a
    // failure.
    void TearDown() override {
        EXPECT_TRUE(m3test::TakeSent().empty());
        StackTest::TearDown();
    }

    // The registration item of local AS as_id towards a peer of ASP 0.
    static uint8_t &Lrk(uint32_t remote_sp, uint32_t as_id) {
        // Returns a reference so that tests can write the state as well as read it. The remote
        // identifier selects the table: kRSGP0 leads to rsgp_peer[0] and kRASP0 to rasp_peer[0],
        // which are separate items although both have index 0.
        m3_asp_t &asp = m3_asp_table[0];
        return (m3uaIsSGP(remote_sp) ? asp.rsgp_peer : asp.rasp_peer)[m3uaSPIndex(remote_sp)]
            .lrk[as_id]
            .state;
    }

    m3_conn_t *to_sgp_ = nullptr;
    m3_conn_t *to_asp_ = nullptr;
};

// as_count follows from the list, so an empty list gives a request that names no AS. The list must
// fit into as_ids, as nothing is checked here.
m3_asp_state_modify_t Req(uint8_t target, std::initializer_list<uint32_t> ids) {
    m3_asp_state_modify_t r{};
    r.target = target;
    for (uint32_t id : ids) r.as_ids[r.as_count++] = id;
    return r;
}

// Many rows are wrong in more than one way, so the code returned shows which check comes first.
// The order is container, ASP, remote peer, connection, operation code, and then the ASs; for a
// change, the target and the registration state follow them.
TEST_F(AspState, RefusalsInCheckOrder) {
    struct Case {
        std::string name;
        std::function<int()> call;
        std::string text;
        int32_t code;
    };
    // Shared by all reading rows through a reference, so it has to outlive the table of closures.
    m3_asp_state_get_t get{0, 0};
    // The AS is written when the row runs, not when the table is built; otherwise every row would
    // read with the AS of the last one.
    auto read = [&](uint32_t asp, uint32_t rsp, uint32_t as_id) {
        return [&get, asp, rsp, as_id] {
            get.as_id = as_id;
            return m3ua_asp_state(asp, rsp, M3_OP_GET, &get);
        };
    };
    // The closure owns its copy of the request and is mutable because the call takes a pointer to
    // non-const data. The preparation runs just before the call, so its effect begins with its own
    // row.
    auto change = [](uint32_t rsp, m3_asp_state_modify_t r, std::function<void()> prep = {}) {
        return [rsp, r, prep]() mutable {
            if (prep) prep();
            return m3ua_asp_state(0, rsp, M3_OP_MODIFY, &r);
        };
    };
    // Touches AS 1 only. In rows naming ASs 0 and 1 the obstacle is thus the second entry, which
    // shows that the check does not stop at the first. DOWN is refused in all three non-static
    // states, ACTIVE only while a registration or deregistration is pending.
    auto registered = [](uint32_t rsp, uint8_t state) {
        return [rsp, state] { Lrk(rsp, 1) = state; };
    };
    // All eight identifiers are good and served, so the count of 9 is the sole reason for the
    // refusal.
    m3_asp_state_modify_t nine = Req(M3_ASP_INACTIVE, {0, 1, 0, 1, 0, 1, 0, 1});
    nine.as_count = 9;

    const Case cases[] = {
        {"null container before anything else",
         [] { return m3ua_asp_state(9, 0x20000, 7, nullptr); }, "NULL information container passed",
         M3_E_NULL_INFO},
        {"ASP index 4", read(4, 0x20000, 0), "Invalid ASP:4", M3_E_INVALID_ASP},
        {"ASP not provisioned", read(1, 0x20000, 0), "Non-provisioned ASP:1", M3_E_INVALID_ASP},
        {"remote ASP 4", read(0, 4, 0), "Invalid remote ASP:4", M3_E_INVALID_R_ASP},
        {"remote ASP not provisioned", read(0, 1, 0), "Non-provisioned remote ASP:1",
         M3_E_INVALID_R_ASP},
        {"remote SGP 8", read(0, 0x10008, 0), "Invalid remote SGP:65544", M3_E_INVALID_R_SGP},
        {"remote SGP not provisioned", read(0, 0x10001, 0), "Non-provisioned remote SGP:65537",
         M3_E_INVALID_R_SGP},
        {"remote SP high half 2", read(0, 0x20000, 0), "Invalid remote SP:131072",
         M3_E_INVALID_RSP},
        {"no connection to the remote SGP", read(0, kRSGP2, 0),
         "No connection between ASP:0 and remote SP:65538", M3_E_CONN_NOT_FOUND},
        {"no connection to the remote ASP", read(0, kRASP3, 0),
         "No connection between ASP:0 and remote SP:3", M3_E_CONN_NOT_FOUND},
        {"connection not established, tested before the op",
         [&get] { return m3ua_asp_state(0, kRASP0, 5, &get); },
         "No connection between ASP:0 and remote SP:0", M3_E_CONN_NOT_FOUND},
        {"op 5", [&get] { return m3ua_asp_state(0, kRSGP0, 5, &get); },
         "Invalid operation code:5 specified", M3_E_INVALID_OP},
        // read
        {"read AS 8", read(0, kRSGP0, 8), "Invalid AS:8", M3_E_INVALID_AS},
        {"read AS not provisioned", read(0, kRSGP0, 3), "Non-provisioned AS:3", M3_E_INVALID_AS},
        {"read AS not served", read(0, kRSGP0, 2), "AS:2 not served by ASP:0", M3_E_AS_NOT_SERVED},
        // change
        {"nine ASs", change(kRSGP0, nine), "Changing ASP:0 state in too many AS",
         M3_E_TOO_MANY_AS},
        {"AS 8 after a good one", change(kRSGP0, Req(M3_ASP_INACTIVE, {0, 8})), "Invalid AS:8",
         M3_E_INVALID_AS},
        {"AS not provisioned", change(kRSGP0, Req(M3_ASP_INACTIVE, {3})), "Non-provisioned AS:3",
         M3_E_INVALID_AS},
        {"AS not served", change(kRSGP0, Req(M3_ASP_INACTIVE, {0, 2})),
         "AS:2 not served by ASP:0", M3_E_AS_NOT_SERVED},
        {"target 3", change(kRSGP0, Req(3, {0})), "Invalid state:3 for ASP",
         M3_E_INVALID_ASP_STATE},
        {"target 3 with a bad AS: the AS is reported", change(kRSGP0, Req(3, {8})),
         "Invalid AS:8", M3_E_INVALID_AS},
        {"DOWN, AS registered", change(kRSGP0, Req(M3_ASP_DOWN, {0, 1}),
                                       registered(kRSGP0, M3_LRK_REGISTERED)),
         "RK Registration state is not static", M3_E_RK_STATE},
        {"DOWN, registration pending", change(kRSGP0, Req(M3_ASP_DOWN, {1}),
                                              registered(kRSGP0, M3_LRK_REG_PENDING)),
         "RK Registration state is not static", M3_E_RK_STATE},
        {"DOWN, deregistration pending", change(kRSGP0, Req(M3_ASP_DOWN, {1}),
                                                registered(kRSGP0, M3_LRK_DEREG_PENDING)),
         "RK Registration state is not static", M3_E_RK_STATE},
        {"DOWN towards a remote ASP, its own item registered",
         change(kRASP2, Req(M3_ASP_DOWN, {1}), registered(kRASP2, M3_LRK_REGISTERED)),
         "RK Registration state is not static", M3_E_RK_STATE},
        {"ACTIVE, registration pending", change(kRSGP0, Req(M3_ASP_ACTIVE, {0, 1}),
                                                registered(kRSGP0, M3_LRK_REG_PENDING)),
         "RK Registration is in progress", M3_E_RK_STATE},
        {"ACTIVE, deregistration pending", change(kRSGP0, Req(M3_ASP_ACTIVE, {1}),
                                                  registered(kRSGP0, M3_LRK_DEREG_PENDING)),
         "RK Registration is in progress", M3_E_RK_STATE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        m3errno = 0;
        int rc = 0;
        // Only error traces are on, so a refusal must give exactly two lines: the reason and its
        // code.
        Lines lines = Traced(M3_TRACE_ERROR, [&] { rc = k.call(); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(m3errno, k.code);
        EXPECT_EQ(lines, (Lines{kAsp + k.text, kAsp + "ErrorNo:" + std::to_string(k.code)}));
        // A refused request must not move the state machine of either connection.
        EXPECT_EQ(to_sgp_->aspm_state, M3_ASPM_DOWN);
        EXPECT_EQ(to_asp_->aspm_state, M3_ASPM_DOWN);
        // Undoes the row's preparation; a registration left in place would make a later DOWN row
        // fail for the wrong reason.
        Lrk(kRSGP0, 1) = Lrk(kRASP2, 1) = M3_LRK_UNREGISTERED;
    }
}

// The two connections hold different values for the same AS: when one has n, the other has n + 1.
// A read that picked the wrong peer would show.
TEST_F(AspState, ReadGivesTheStoredByte) {
    for (uint8_t stored : {M3_ASP_DOWN, M3_ASP_INACTIVE, M3_ASP_ACTIVE, M3_ASP_AC_PENDING,
                           M3_ASP_IA_PENDING}) {
        to_sgp_->as_state[1] = stored;
        to_asp_->as_state[1] = (uint8_t)(stored + 1);
        // 0xEE is none of the stored values, so a get that succeeds without writing the state is
        // noticed.
        m3_asp_state_get_t get{1, 0xEE};
        EXPECT_EQ(m3ua_asp_state(0, kRSGP0, M3_OP_GET, &get), 0);
        EXPECT_EQ(get.asp_state, stored);
        EXPECT_EQ(m3ua_asp_state(0x10000 | 0, kRASP2, M3_OP_GET, &get), 0); // high half ignored
        EXPECT_EQ(get.asp_state, stored + 1);
    }
}

// Each request is made in a state whose cell for its event is empty, so the trace shows the
// event it raised and nothing is sent. No handler ran: a code left by an earlier call (10049,
// as after a request refused for want of a timer) gives way to 10053.
TEST_F(AspState, EachTargetRaisesItsEvent) {
    // The lines column holds only the middle of the expected trace; the opening line and the
    // closing code are the same for all rows and are added in the loop. The first row names no AS
    // and passes although AS 1 is registered, since only the ASs named are checked. The INACTIVE
    // rows pass with registrations pending.
    struct Case {
        std::string name;
        uint32_t remote_sp;
        m3_asp_state_modify_t req;
        uint8_t lrk; // item of AS 1 towards the peer
        uint8_t state;
        Lines lines;
    } cases[] = {
        {"DOWN, no AS", kRSGP0, Req(M3_ASP_DOWN, {}), M3_LRK_REGISTERED, M3_ASPM_DOWN,
         {kAsp + "Moving ASP to DOWN state",
          kProc + "Local ASPM state machine: Event:0 not handled in state:0"}},
        {"DOWN, unregistered ASs", kRSGP0, Req(M3_ASP_DOWN, {0, 1}), M3_LRK_UNREGISTERED,
         M3_ASPM_DOWN,
         {kAsp + "Moving ASP to DOWN state",
          kProc + "Local ASPM state machine: Event:0 not handled in state:0"}},
        {"INACTIVE, registration pending", kRSGP0, Req(M3_ASP_INACTIVE, {1}), M3_LRK_REG_PENDING,
         M3_ASPM_INACTIVE,
         {kAsp + "Moving ASP to INACTIVE state",
          kProc + "Local ASPM state machine: Event:1 not handled in state:1"}},
        {"INACTIVE, deregistration pending", kRSGP0, Req(M3_ASP_INACTIVE, {0, 1}),
         M3_LRK_DEREG_PENDING, M3_ASPM_INACTIVE,
         {kAsp + "Moving ASP to INACTIVE state",
          kProc + "Local ASPM state machine: Event:1 not handled in state:1"}},
        {"ACTIVE, registered, from ASP-DOWN", kRSGP0, Req(M3_ASP_ACTIVE, {0, 1}),
         M3_LRK_REGISTERED, M3_ASPM_DOWN,
         {kAsp + "Moving ASP to ACTIVE state",
          kProc + "Local ASPM state machine: Event:2 not handled in state:0"}},
        // Towards a peer ASP the remote machine is not consulted once the local one refused.
        {"ACTIVE towards a remote ASP", kRASP2, Req(M3_ASP_ACTIVE, {1}), M3_LRK_REGISTERED,
         M3_ASPM_DOWN,
         {kAsp + "Moving ASP to ACTIVE state",
          kProc + "Local ASPM state machine: Event:2 not handled in state:0"}},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        m3_conn_t *conn = k.remote_sp == kRASP2 ? to_asp_ : to_sgp_;
        // The state is forced directly so that the event meets an empty cell; reaching it by
        // messages would send traffic.
        conn->aspm_state = k.state;
        Lrk(k.remote_sp, 1) = k.lrk;
        // Only the items towards this peer count.
        const uint32_t other = k.remote_sp == kRASP2 ? kRSGP0 : kRASP2;
        // Both items towards the other peer are made pending. If the check looked at the wrong
        // table, the DOWN and ACTIVE rows that name an AS would end in a registration error
        // instead of an event.
        Lrk(other, 0) = Lrk(other, 1) = M3_LRK_REG_PENDING;
        m3errno = M3_E_NO_TIMER;
        int rc = 0;
        Lines lines = Traced(M3_TRACE_STATE | M3_TRACE_ERROR,
                             [&] { rc = m3ua_asp_state(0, k.remote_sp, M3_OP_MODIFY, &k.req); });
        Lines wanted = {kAsp + "Changing ASP:0 state"};
        wanted.insert(wanted.end(), k.lines.begin(), k.lines.end());
        // The code carries the state machine's prefix, so the refusal came after all checks had
        // passed.
        wanted.push_back(kProc + "ErrorNo:10053");
        EXPECT_EQ(lines, wanted);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
        // An event without a handler changes neither the local nor the remote side of the
        // connection.
        EXPECT_EQ(conn->aspm_state, k.state);
        EXPECT_EQ(conn->raspm_state, M3_RASPM_DOWN);
        Lrk(kRSGP0, 0) = Lrk(kRSGP0, 1) = Lrk(kRASP2, 0) = Lrk(kRASP2, 1) = M3_LRK_UNREGISTERED;
    }
}

// An ASPAC, or an ASPIA from ASP-ACTIVE, naming no AS would speak for every AS the peer knows
// of this ASP while this side changed none: such a request is refused unsent, wherever the
// ASP stands. Going up or down names none, and INACTIVE from ASP-INACTIVE is no step at all.
TEST_F(AspState, ActiveOrInactiveFromActiveMustNameAnAS) {
    // Rows that leave out err expect the refusal for a missing AS. The last row alone names
    // another code, as its request passes that check and is refused by the state machine.
    struct Case {
        std::string name;
        m3_conn_t *conn;
        uint8_t target, state;
        int rc;
        int32_t err = M3_E_INVALID_AS;
    } cases[] = {
        {"ACTIVE from ASP-INACTIVE", to_sgp_, M3_ASP_ACTIVE, M3_ASPM_INACTIVE, -1},
        {"ACTIVE from ASP-ACTIVE", to_sgp_, M3_ASP_ACTIVE, M3_ASPM_ACTIVE, -1},
        {"ACTIVE from ASP-DOWN", to_sgp_, M3_ASP_ACTIVE, M3_ASPM_DOWN, -1},
        {"INACTIVE from ASP-ACTIVE", to_sgp_, M3_ASP_INACTIVE, M3_ASPM_ACTIVE, -1},
        {"INACTIVE from ASP-ACTIVE, towards a remote ASP", to_asp_, M3_ASP_INACTIVE,
         M3_ASPM_ACTIVE, -1},
        {"INACTIVE from ASP-DOWN comes up", to_sgp_, M3_ASP_INACTIVE, M3_ASPM_DOWN, 0},
        {"DOWN from ASP-ACTIVE goes down", to_sgp_, M3_ASP_DOWN, M3_ASPM_ACTIVE, 0},
        {"INACTIVE from ASP-INACTIVE has no step", to_sgp_, M3_ASP_INACTIVE, M3_ASPM_INACTIVE, -1,
         M3_E_EVENT_NOT_HANDLED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        k.conn->aspm_state = k.state;
        // The per-AS states are made to agree with the forced overall state, so that a refused
        // request which changed one of them is visible afterwards.
        for (uint8_t &a : k.conn->as_state) a = k.state == M3_ASPM_ACTIVE ? M3_ASP_ACTIVE : M3_ASP_DOWN;
        m3_asp_state_modify_t req = Req(k.target, {});
        m3errno = 10000;
        int rc = 0;
        const Lines lines =
            Traced(M3_TRACE_ERROR, [&] { rc = m3ua_asp_state(0, k.conn->remote_sp, M3_OP_MODIFY, &req); });
        EXPECT_EQ(rc, k.rc);
        const std::vector<m3test::SentMsg> sent = m3test::TakeSent();
        if (k.rc == 0) {
            // Going up or down is a step of its own, so one message leaves even though no AS is
            // named.
            EXPECT_EQ(sent.size(), 1u);
            // A request that was sent is kept by the connection while its answer is awaited.
            // Without this delete it would still be held when the baseline is compared at the end.
            m3ua_conn(0, k.conn->remote_sp, M3_OP_DELETE, nullptr); // its kept request with it
            m3test::TakeSent();
            // The next rows go on using the same pointer, so this relies on the new connection
            // taking the slot just freed, and on the delete having left remote_sp readable in it.
            ASSERT_GE(m3test::Establish(0, k.conn->remote_sp, 1), 0);
            m3test::DrainMgmt();
            continue;
        }
        EXPECT_EQ(m3errno, k.err);
        // Only this refusal has a fixed pair of lines; the event without a step is traced by the
        // state machine in its own words.
        if (k.err == M3_E_INVALID_AS) {
            EXPECT_EQ(lines, (Lines{kAsp + "No AS given for ASP:0", kAsp + "ErrorNo:10002"}));
        }
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(k.conn->aspm_state, k.state);
        EXPECT_EQ(k.conn->raspm_state, M3_RASPM_DOWN);
        // Every AS is checked, since a request naming none must not be taken as one for all of
        // them.
        for (uint32_t a = 0; a < M3_MAX_AS; a++) {
            uint32_t want = k.state == M3_ASPM_ACTIVE ? M3_ASP_ACTIVE : M3_ASP_DOWN;
            EXPECT_EQ(k.conn->as_state[a], want) << a;
        }
        EXPECT_TRUE(m3test::DrainMgmt().empty());
    }
    // Covers the two accepted rows as well: with their connection deleted and set up again, usage
    // has to be back where SetUp left it.
    ExpectAtBaseline();
}

} // namespace
