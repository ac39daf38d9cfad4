// Connection state, options, heartbeat control and protocol timer values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

namespace {

// Exercises the connection calls against one shared connection and compares the return code, the
// m3errno value and the call's own trace text. The fixture provisions ASP 0 towards remote ASP 0,
// which occupies slot 0 of the global connection table, while remote SP 0x10000 (65536 in the
// traces) has no connection and drives the not-found cases. The case tables run in order on that
// live state, so a row can depend on what earlier rows left behind. Timer tests work on the global
// timer table instead, comparing it whole to catch stray writes.
constexpr uint32_t kASP0 = 0, kRASP0 = 0, kRSGP0 = 0x10000;
const std::string kPrefix = "[M3UA@../src/m3ua_conn:N]";

// This module's trace lines of f, without their prefix, and its result. Lines of the
// procedures it calls (their own modules) are left out.
struct Traced {
    int rc;
    std::vector<std::string> lines;
};
Traced TraceOf(const std::function<int()> &f, uint32_t map = M3_TRACE_ERROR | M3_TRACE_CONFIG) {
    const m3test::TracedCall call = m3test::TraceCall(map, f);
    Traced t{call.rc, {}};
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. A line that merely contains the prefix further on is dropped.
    for (const std::string &line : m3test::CapturedLines(call.out))
        if (line.rfind(kPrefix, 0) == 0) t.lines.push_back(line.substr(kPrefix.size()));
    return t;
}
using Lines = std::vector<std::string>;

class ConnState : public testing::Test {
  protected:
    void SetUp() override {
        m3test::ConnSetUp();
        ASSERT_EQ(m3test::Connect(kASP0, kRASP0, 5, 2), 0);
        // Points into the global table and owns nothing. Tests use it to look at or set fields
        // directly, without going through the calls under test.
        conn_ = &m3_conn_table[0];
    }
    static uint32_t State() {
        // The marker keeps a read that returns 0 but stores nothing from passing as state 0. The
        // check below is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        uint32_t s = 0xDEAD;
        EXPECT_EQ(m3ua_conn_state(kASP0, kRASP0, M3_OP_GET, &s), 0);
        return s;
    }
    m3_conn_t *conn_ = nullptr;
};

// Each row starts from the state the previous one left. From 0 only 2 is accepted here, so 3 is
// refused at first, although 5 is accepted once 2 has been reached. The refused 1 leaves 5 in
// place, and setting 2 twice succeeds both times.
TEST_F(ConnState, StateChangesStepByStep) {
    const std::string changing = "Changing state of connection btw local SP:0 and remote SP:0";
    struct Step {
        uint32_t to;
        int rc;
        const char *text; // failure text
        uint32_t after;
    } steps[] = {
        {0, -1, "Changing state from non-estb to other than estb", 0},
        {3, -1, "Changing state from non-estb to other than estb", 0},
        {2, 0, nullptr, 2},
        {2, 0, nullptr, 2},
        {0, 0, nullptr, 0},
        {2, 0, nullptr, 2},
        {5, 0, nullptr, 5},
        {1, -1, "Invalid new connection state:1", 5},
        {2, 0, nullptr, 2},
    };
    for (const Step &s : steps) {
        uint32_t to = s.to;
        Traced t = TraceOf([&] { return m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &to); });
        EXPECT_EQ(t.rc, s.rc) << "to " << s.to;
        // The announcing line is expected for refused changes too, because it is traced before the
        // new state is checked.
        Lines want{changing};
        // m3errno is compared only for refusals: a successful change can also set it, as the move
        // from 2 to 0 does.
        if (s.text) {
            want.push_back(s.text);
            want.push_back("ErrorNo:10029");
            EXPECT_EQ(m3errno, M3_E_CONN_STATE);
        }
        EXPECT_EQ(t.lines, want) << "to " << s.to;
        EXPECT_EQ(State(), s.after) << "to " << s.to;
    }
}

// A state no procedure defines is refused from every established state, so that the
// connection can always be set not established again and its loss be reported.
TEST_F(ConnState, UndefinedStatesAreRefused) {
    // State 2 has to come first, since a connection in state 0 refuses 3, 4 and 5.
    uint32_t s = 2;
    ASSERT_EQ(m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &s), 0);
    for (uint32_t from : {2u, 3u, 4u, 5u}) {
        s = from;
        ASSERT_EQ(m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &s), 0);
        for (uint32_t bad : {1u, 6u, 7u, 0xFFFFFFFFu}) {
            uint32_t to = bad;
            // Cleared so that the code left by the previous refusal cannot satisfy the check.
            m3errno = 0;
            // With only error tracing on, the announcing line is absent and two lines remain. The
            // state is printed unsigned, so 0xFFFFFFFF appears as 4294967295.
            Traced t = TraceOf([&] { return m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &to); },
                               M3_TRACE_ERROR);
            EXPECT_EQ(t.rc, -1) << from << " to " << bad;
            EXPECT_EQ(m3errno, M3_E_CONN_STATE) << from << " to " << bad;
            EXPECT_EQ(t.lines, (Lines{"Invalid new connection state:" + std::to_string(bad),
                                      "ErrorNo:10029"}));
            EXPECT_EQ(State(), from) << "nothing stored";
        }
        // The order matters: ending on 2 leaves the connection established for the next starting
        // state. Ending on 0 would make the following change to 3 fail.
        for (uint32_t ok : {0u, 2u}) {
            s = ok;
            EXPECT_EQ(m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &s), 0) << from << " to " << ok;
            EXPECT_EQ(State(), ok);
        }
    }
}

// The change returns 0 and is stored even though m3errno reports an unhandled event. Success must
// therefore be read from the return code, not from m3errno.
TEST_F(ConnState, LossOnDownMachinesIsStoredWithTheUnhandledEvent) {
    uint32_t s = 2;
    ASSERT_EQ(m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &s), 0);
    s = 0;
    m3errno = 0;
    EXPECT_EQ(m3ua_conn_state(kASP0, kRASP0, M3_OP_MODIFY, &s), 0);
    EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
    EXPECT_EQ(State(), 0u);
}

// Operation 7 towards the missing connection gives 10003 rather than 10028, which shows that the
// state call checks the operation before it looks up the connection.
TEST_F(ConnState, StateAndOptionFailures) {
    uint32_t word = 0;
    struct Case {
        std::function<int()> call;
        Lines lines;
        int32_t code;
    } cases[] = {
        {[&] { return m3ua_conn_state(kASP0, kRSGP0, M3_OP_GET, &word); },
         {"Reading state of connection btw local SP:0 and remote SP:65536", "No Connection exists",
          "ErrorNo:10028"},
         10028},
        {[&] { return m3ua_conn_state(kASP0, kRSGP0, M3_OP_MODIFY, &word); },
         {"Changing state of connection btw local SP:0 and remote SP:65536",
          "No connection exists", "ErrorNo:10028"},
         10028},
        {[&] { return m3ua_conn_state(kASP0, kRSGP0, 7, &word); },
         {"Invalid operation:7", "ErrorNo:10003"},
         10003},
        {[&] { return m3ua_conn_opt(kASP0, kRSGP0, M3_OP_GET, &word); },
         {"Reading connection options btw local SP:0 and remote SP:65536",
          "No Connection exists", "ErrorNo:10028"},
         10028},
        {[&] { return m3ua_conn_opt(kASP0, kRSGP0, M3_OP_MODIFY, &word); },
         {"Changing connection options:0 btw local SP:0 and remote SP:65536",
          "No connection exists", "ErrorNo:10028"},
         10028},
        {[&] { return m3ua_conn_opt(kASP0, kRASP0, 1, &word); }, {"ErrorNo:10003"}, 10003},
    };
    for (const Case &c : cases) {
        Traced t = TraceOf(c.call);
        EXPECT_EQ(t.rc, -1) << c.lines[0];
        EXPECT_EQ(t.lines, c.lines);
        EXPECT_EQ(m3errno, c.code) << c.lines[0];
    }
    // The refused changes named another remote SP, so the existing connection must still hold its
    // initial values.
    EXPECT_EQ(conn_->state, 0u);
    EXPECT_EQ(conn_->options, 0u);
}

TEST_F(ConnState, OptionsWordIsReplacedWhole) {
    uint32_t opt = 0xDEAD;
    ASSERT_EQ(m3ua_conn_opt(kASP0, kRASP0, M3_OP_GET, &opt), 0);
    EXPECT_EQ(opt, 0u) << "0 at add";
    // The values tell replacing from merging: 0xFFFFFFF0 after 0x19 must read back as it is,
    // whereas OR-ing them would give 0xFFFFFFF9. The final 0 must clear every bit. Traces show the
    // word in unsigned decimal, 25 for 0x19.
    for (uint32_t set : {0x19u, 0xFFFFFFF0u, 0u}) {
        uint32_t w = set;
        Traced t = TraceOf([&] { return m3ua_conn_opt(kASP0, kRASP0, M3_OP_MODIFY, &w); });
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.lines, Lines{"Changing connection options:" + std::to_string(set) +
                                 " btw local SP:0 and remote SP:0"});
        t = TraceOf([&] { return m3ua_conn_opt(kASP0, kRASP0, M3_OP_GET, &opt); });
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.lines, Lines{"Reading connection options btw local SP:0 and remote SP:0"});
        EXPECT_EQ(opt, set);
    }
}

// ---- heartbeat control ----

TEST_F(ConnState, HeartbeatChecks) {
    const std::string pair = " between local SP:0 and remote SP:0";
    // The connection is looked up before the operation is considered: 3 fails here, yet does
    // nothing and returns 0 on the existing connection below.
    for (uint8_t op : {1, 2, 3}) {
        Traced t = TraceOf([&] { return m3ua_heartbeat(kASP0, kRSGP0, op); });
        EXPECT_EQ(t.rc, -1) << int(op);
        EXPECT_EQ(m3errno, M3_E_CONN_NOT_FOUND);
        EXPECT_EQ(t.lines, (Lines{"No connection between local SP:0 and remote SP:65536",
                                  "ErrorNo:10028"}))
            << int(op);
    }

    m3errno = 1234;
    Traced t = TraceOf([] { return m3ua_heartbeat(kASP0, kRASP0, 3); });
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.lines, Lines{});
    EXPECT_EQ(m3errno, 1234) << "another op does nothing";

    // The connection is still in state 0, so a stop is judged by the missing probe and not by the
    // connection state.
    t = TraceOf([] { return m3ua_heartbeat(kASP0, kRASP0, M3_OP_STOP); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(m3errno, M3_E_HBEAT_NOT_ACTIVE);
    EXPECT_EQ(t.lines, (Lines{"No Heartbeat procedure active" + pair, "ErrorNo:10063"}));

    t = TraceOf([] { return m3ua_heartbeat(kASP0, kRASP0, M3_OP_START); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(m3errno, M3_E_CONN_STATE);
    EXPECT_EQ(t.lines,
              (Lines{"Connection between local SP:0 and remote SP:0 not established", "ErrorNo:10029"}));
    EXPECT_EQ(conn_->hbeat_sess.in_use, 0u) << "nothing started";

    // Established first, so that the refusal below can come only from the running probe and not
    // from the connection state.
    ASSERT_EQ(m3test::SetConnState(kASP0, kRASP0, M3_CONN_STATE_ESTB), 0);
    // Marking the session busy by hand gives a running probe with no BEAT sent and no timer
    // started. The final stop must succeed on that alone.
    conn_->hbeat_sess.in_use = 1;
    t = TraceOf([] { return m3ua_heartbeat(kASP0, kRASP0, M3_OP_START); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(m3errno, M3_E_HBEAT_ACTIVE);
    EXPECT_EQ(t.lines, (Lines{"Heartbeat procedure already active" + pair, "ErrorNo:10064"}));

    EXPECT_EQ(m3ua_heartbeat(kASP0, kRASP0, M3_OP_STOP), 0);
}

// ---- protocol timer values ----

TEST_F(ConnState, InitTimerStoresTheDefaults) {
    // The table may already hold the defaults from the set-up. Filling it first makes a value that
    // is not stored read as 65535.
    std::memset(&m3_timer_table, 0xFF, sizeof m3_timer_table);
    Traced t = TraceOf(m3uaInitTimer, M3_TRACE_INIT);
    EXPECT_EQ(t.rc, 0);
    const m3_timer_conf_t &v = m3_timer_table;
    const uint16_t got[] = {v.aspm_max_retx,  v.aspm_long_after, v.aspm_short,
                            v.aspm_long,      v.pd_ticks,        v.hbeat_max_retx,
                            v.hbeat_interval, v.rkm_max_retx,    v.rkm_interval};
    EXPECT_EQ(std::vector<uint16_t>(got, got + 9),
              (std::vector<uint16_t>{16, 8, 2, 5, 4, 8, 8, 4, 4}));
}

TEST_F(ConnState, TimerValuesPerGroup) {
    struct Case {
        uint32_t group;
        std::vector<uint16_t> defaults;
        // Pointers to the table fields in the order of the request's value slots. Shorter groups
        // leave the rest null, so loops over them must stop at the number of defaults.
        uint16_t m3_timer_conf_t::*fields[4];
    } cases[] = {
        {0,
         {16, 8, 2, 5},
         {&m3_timer_conf_t::aspm_max_retx, &m3_timer_conf_t::aspm_long_after,
          &m3_timer_conf_t::aspm_short, &m3_timer_conf_t::aspm_long}},
        {1, {4}, {&m3_timer_conf_t::pd_ticks}},
        {2, {8, 8}, {&m3_timer_conf_t::hbeat_max_retx, &m3_timer_conf_t::hbeat_interval}},
        {3, {4, 4}, {&m3_timer_conf_t::rkm_max_retx, &m3_timer_conf_t::rkm_interval}},
    };
    for (const Case &c : cases) {
        const size_t n = c.defaults.size();
        // The 0xEEEE markers reveal which slots a read writes: group 1 must fill slot 0 and leave
        // the other three alone.
        m3_timer_req_t req{c.group, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}, {3, 10, 30, 40}};
        ASSERT_EQ(m3ua_timer(M3_OP_GET, &req), 0);
        EXPECT_EQ(std::vector<uint16_t>(req.cur_values, req.cur_values + n), c.defaults);
        for (size_t i = n; i < 4; i++) EXPECT_EQ(req.cur_values[i], 0xEEEE) << "group " << c.group;

        // The expected table is the live one with only this group's fields changed, so a write
        // into another group shows up too. For group 2, the retransmissions go from 8 to 3 and the
        // interval from 8 to 10, while changes from groups 0 and 1 stay in both copies.
        m3_timer_conf_t want = m3_timer_table;
        for (size_t i = 0; i < n; i++) want.*c.fields[i] = req.new_values[i];
        ASSERT_EQ(m3ua_timer(M3_OP_MODIFY, &req), 0);
        EXPECT_EQ(std::memcmp(&want, &m3_timer_table, sizeof want), 0)
            << "group " << c.group << " sets exactly its values";
        ASSERT_EQ(m3ua_timer(M3_OP_GET, &req), 0);
        EXPECT_EQ(std::vector<uint16_t>(req.cur_values, req.cur_values + n),
                  std::vector<uint16_t>(req.new_values, req.new_values + n));
    }
}

// The rows fix the order of the checks. A null request with operation 9 gives 10001, so null comes
// before the operation; M3_OP_ADD with group 4 gives 10003, so the operation comes before the
// group. Group 4 is the first one past the valid 0 to 3.
TEST_F(ConnState, TimerFailures) {
    m3_timer_req_t req{4, {}, {1, 1, 1, 1}};
    struct Case {
        uint8_t op;
        m3_timer_req_t *req;
        Lines lines;
        int32_t code;
    } cases[] = {
        {M3_OP_GET, nullptr, {"NULL information container", "ErrorNo:10001"}, 10001},
        {9, nullptr, {"NULL information container", "ErrorNo:10001"}, 10001},
        {M3_OP_GET, &req, {"Invalid timer type:4 specified", "ErrorNo:10062"}, 10062},
        {M3_OP_MODIFY, &req, {"ErrorNo:10062"}, 10062},
        {M3_OP_ADD, &req, {"Invalid operation:1 specified", "ErrorNo:10003"}, 10003},
    };
    const m3_timer_conf_t before = m3_timer_table;
    for (const Case &c : cases) {
        Traced t = TraceOf([&] { return m3ua_timer(c.op, c.req); });
        EXPECT_EQ(t.rc, -1) << c.lines[0];
        EXPECT_EQ(t.lines, c.lines);
        EXPECT_EQ(m3errno, c.code) << c.lines[0];
    }
    // The largest group number would pass an upper-bound check as -1 if it were compared as
    // signed.
    req.timer_group = 0xFFFFFFFF;
    EXPECT_EQ(m3ua_timer(M3_OP_MODIFY, &req), -1);
    // Covers the refused calls of the loop as well. The new values are 1, which differs from each
    // default, so a stray store would be seen.
    EXPECT_EQ(std::memcmp(&before, &m3_timer_table, sizeof before), 0);
}

} // namespace
