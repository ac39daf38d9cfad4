// Network appearances: add and delete with their refusals, the default NA and the SLS range.
#include <gtest/gtest.h>

#include <string>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using m3test::AddNA;
using m3test::BeginCapture;
using m3test::EndCapture;

namespace {

// Drives the network appearance table through its public calls and checks return codes, m3errno,
// trace text and the table entries. The table is global, so each test begins with m3ua_init(),
// which frees the entries. It does not reset the default NA, which therefore passes from one test
// to the next in the same process. DefaultFollowsTheTable expects to start without a default, so
// it has to run before DefaultSurvivesInit, which leaves 5 behind.
class NwApp : public testing::Test {
  protected:
    void SetUp() override {
        m3ua_init();
        // Captured output is compared whole, so only the trace kinds that the expected texts
        // contain are switched on.
        m3ua_set_trace_map(M3_TRACE_ERROR | M3_TRACE_CONFIG);
    }
    static uint32_t Default() {
        // GET answers in the second field; the first carries the new value for MODIFY. An answer
        // that was never filled in would read as 0, which differs from M3_NWAPP_NONE.
        m3_default_nwapp_req_t r = {0, 0};
        EXPECT_EQ(m3ua_default_nwapp(M3_OP_GET, &r), 0);
        return r.cur_default;
    }
    // Hands back the return code unchecked, because some tests expect a refusal.
    static int SetDefault(uint32_t na) {
        m3_default_nwapp_req_t r = {na, 0};
        return m3ua_default_nwapp(M3_OP_MODIFY, &r);
    }
};

TEST_F(NwApp, AddRefusalsTraceTheirTextAndCode) {
    ASSERT_EQ(AddNA(7), 0);
    // Each case has one reason to be refused: the value that stands for no NA counts as already
    // taken, 7 was added above, and 8 is new but has an unknown standard.
    struct Case {
        uint32_t na, standard;
        int32_t code;
        std::string text;
    } cases[] = {
        {M3_NWAPP_NONE, 0, M3_E_NA_EXISTS, "Network Appearance:4294967295 already provisioned"},
        {7, 1, M3_E_NA_EXISTS, "Network Appearance:7 already provisioned"},
        {8, 2, M3_E_INVALID_STANDARD, "Invalid Standard:2"},
    };
    for (const Case &c : cases) {
        m3_nwapp_conf_t conf = {c.na, c.standard};
        // Capturing starts right before the call, which keeps the traces of the setup out of the
        // comparison.
        BeginCapture();
        EXPECT_EQ(m3ua_nwapp(M3_OP_ADD, &conf), -1) << c.text;
        EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_nwapp:N]Adding Network Appearance\n"
                                "[M3UA@../src/m3ua_nwapp:N]" +
                                    c.text +
                                    "\n"
                                    "[M3UA@../src/m3ua_nwapp:N]ErrorNo:" +
                                    std::to_string(c.code) + "\n");
        EXPECT_EQ(m3errno, c.code);
    }
    // A refused standard must not leave a half-filled entry behind.
    EXPECT_FALSE(m3uaAssertNwApp(8));
}

TEST_F(NwApp, DispatchChecksTheContainerBeforeTheOp) {
    // The container is valid here, so the refusal can only come from the operation: this call does
    // not support GET, although m3ua_default_nwapp does.
    m3_nwapp_conf_t conf = {1, 0};
    BeginCapture();
    EXPECT_EQ(m3ua_nwapp(M3_OP_GET, &conf), -1);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_nwapp:N]ErrorNo:10003\n");
    // GET alone would give 10003, yet with a null container both operations give 10001. That shows
    // which check comes first.
    for (uint8_t op : {M3_OP_ADD, M3_OP_GET}) {
        BeginCapture();
        EXPECT_EQ(m3ua_nwapp(op, nullptr), -1);
        EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_nwapp:N]NULL Information container\n"
                                "[M3UA@../src/m3ua_nwapp:N]ErrorNo:10001\n");
    }
    EXPECT_EQ(m3ua_default_nwapp(M3_OP_GET, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_NULL_INFO);
    m3_default_nwapp_req_t r = {0, 0};
    EXPECT_EQ(m3ua_default_nwapp(M3_OP_ADD, &r), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_OP);
}

TEST_F(NwApp, TableFillsLowestFirstAndReusesFreedEntries) {
    for (uint32_t na = 1; na <= M3_MAX_NWAPP; na++)
        ASSERT_EQ(AddNA(na * 10), 0);
    BeginCapture();
    // 90 must not be among the multiples of 10 added above, or the refusal would be for a
    // duplicate and not for a full table.
    EXPECT_EQ(AddNA(90), -1);
    EXPECT_EQ(EndCapture(),
              "[M3UA@../src/m3ua_nwapp:N]Adding Network Appearance\n"
              "[M3UA@../src/m3ua_nwapp:N]No free entry in NwApp information container\n"
              "[M3UA@../src/m3ua_nwapp:N]ErrorNo:10033\n");

    m3_nwapp_conf_t del = {10, 0};
    ASSERT_EQ(m3ua_nwapp(M3_OP_DELETE, &del), 0);
    EXPECT_FALSE(m3uaAssertNwApp(10));
    EXPECT_TRUE(m3uaAssertNwApp(20));
    EXPECT_TRUE(m3uaAssertNwApp(30));
    // The freed entry is the first one, so the new NA 1040 must land at index 0 with its own
    // standard and a restart state of 1.
    ASSERT_EQ(AddNA(40 + 1000, M3_STANDARD_ANSI), 0);
    EXPECT_EQ(m3_nwapp_table[0].na, 1040u);
    EXPECT_EQ(m3_nwapp_table[0].standard, (uint32_t)M3_STANDARD_ANSI);
    EXPECT_EQ(m3_nwapp_table[0].restart_state, 1u);

    BeginCapture();
    EXPECT_EQ(m3ua_nwapp(M3_OP_DELETE, &del), -1);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_nwapp:N]Deleting Network Appearance\n"
                            "[M3UA@../src/m3ua_nwapp:N]Non-provisioned Network Appearance:10\n"
                            "[M3UA@../src/m3ua_nwapp:N]ErrorNo:10031\n");
}

TEST_F(NwApp, DefaultFollowsTheTable) {
    EXPECT_EQ(Default(), M3_NWAPP_NONE);
    ASSERT_EQ(AddNA(5), 0);
    ASSERT_EQ(AddNA(6), 0);
    // The default has to be chosen explicitly, even when the table was empty before.
    EXPECT_EQ(Default(), M3_NWAPP_NONE) << "adding does not set the default";
    ASSERT_EQ(SetDefault(5), 0);
    EXPECT_EQ(Default(), 5u);

    BeginCapture();
    // A refused change keeps the previous default, and so does the failed delete of 9 below.
    EXPECT_EQ(SetDefault(9), -1);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_nwapp:N]Non-provisioned Network Appearance:9\n"
                            "[M3UA@../src/m3ua_nwapp:N]ErrorNo:10031\n");
    EXPECT_EQ(Default(), 5u);

    m3_nwapp_conf_t absent = {9, 0};
    EXPECT_EQ(m3ua_nwapp(M3_OP_DELETE, &absent), -1);
    EXPECT_EQ(Default(), 5u);

    m3_nwapp_conf_t other = {6, 0};
    ASSERT_EQ(m3ua_nwapp(M3_OP_DELETE, &other), 0);
    EXPECT_EQ(Default(), 5u);

    m3_nwapp_conf_t def = {5, 0};
    BeginCapture();
    // Deleting the default NA succeeds and clears the default. The trace reminds the operator to
    // choose another.
    EXPECT_EQ(m3ua_nwapp(M3_OP_DELETE, &def), 0);
    EXPECT_EQ(EndCapture(),
              "[M3UA@../src/m3ua_nwapp:N]Deleting Network Appearance\n"
              "[M3UA@../src/m3ua_nwapp:N]Default NWAPP deleted, set Default NWAPP again\n");
    EXPECT_EQ(Default(), M3_NWAPP_NONE);

    ASSERT_EQ(AddNA(6), 0);
    ASSERT_EQ(SetDefault(6), 0);
    // M3_NWAPP_NONE is accepted although no entry can hold it; it is how the default is cleared.
    EXPECT_EQ(SetDefault(M3_NWAPP_NONE), 0);
    EXPECT_EQ(Default(), M3_NWAPP_NONE);
}

TEST_F(NwApp, DefaultSurvivesInit) {
    ASSERT_EQ(AddNA(5), 0);
    ASSERT_EQ(SetDefault(5), 0);
    // After this the default names an NA that is no longer in the table, so a default is no proof
    // of a provisioned entry.
    m3ua_init();
    EXPECT_FALSE(m3uaAssertNwApp(5));
    EXPECT_EQ(Default(), 5u);
}

// Callers divide by the SLS range: it is never 0, whatever the NA or local SP.
TEST_F(NwApp, MaxSLSByStandardAndNeverZero) {
    ASSERT_EQ(AddNA(100, M3_STANDARD_ANSI), 0);
    ASSERT_EQ(AddNA(200, M3_STANDARD_ITU), 0);
    ASSERT_EQ(AddNA(300, M3_STANDARD_ANSI), 0);
    m3_nwapp_conf_t del = {300, 0};
    ASSERT_EQ(m3ua_nwapp(M3_OP_DELETE, &del), 0);
    // With M3_NWAPP_NONE as the NA, the lookup goes through the local SP: an ASP supplies
    // def_nwapp and an SGP supplies na.
    m3_asp_table[1].def_nwapp = 100;
    m3_asp_table[2].def_nwapp = M3_NWAPP_NONE;
    m3_sgp_table[0].na = 200;
    m3_sgp_table[3].na = 100;

    // ANSI gives 256 and ITU 16, and 16 is also the answer when nothing is found. For example,
    // M3_SPID_SGP | 3 selects SGP 3, whose NA 100 is ANSI, giving 256. Out-of-range indexes must
    // fall back to 16 without reading past the tables.
    struct Case {
        uint32_t local_sp, na, sls;
    } cases[] = {
        {0, 100, 256},
        {0, 200, 16},
        {0, 300, 256},           // a freed entry still describes its network
        {0, 555, 16},            // no entry holds the NA
        {1, M3_NWAPP_NONE, 256}, // the ASP's default NA
        {2, M3_NWAPP_NONE, 16},  // an ASP without a default NA
        {M3_SPID_SGP | 0, M3_NWAPP_NONE, 16},
        {M3_SPID_SGP | 3, M3_NWAPP_NONE, 256},
        {M3_MAX_ASP, M3_NWAPP_NONE, 16}, // local SP index out of range
        {M3_SPID_SGP | M3_MAX_SGP, M3_NWAPP_NONE, 16},
        {0xFFFF, M3_NWAPP_NONE, 16},
        {0x20000, M3_NWAPP_NONE, 16},
        {0x20000, 100, 256}, // a given NA needs no local SP
    };
    for (const Case &c : cases)
        EXPECT_EQ(m3uaGetMaxSLS(c.local_sp, c.na), c.sls) << c.local_sp << " " << c.na;
}

TEST_F(NwApp, RestartStateReachesEveryEntryOfTheNA) {
    ASSERT_EQ(AddNA(100), 0);
    ASSERT_EQ(AddNA(200), 0);
    // New entries start at 1, so the 0 in the first entry comes from this call and the 1 in the
    // second shows that it was left alone.
    EXPECT_EQ(m3uaSetRestartState(100, 0), 0);
    EXPECT_EQ(m3_nwapp_table[0].restart_state, 0u);
    EXPECT_EQ(m3_nwapp_table[1].restart_state, 1u);
}

TEST_F(NwApp, InitFreesEveryEntryAndTracesOnce) {
    for (uint32_t na = 1; na <= M3_MAX_NWAPP; na++)
        ASSERT_EQ(AddNA(na), 0);
    // Switched only now, so that the single initialisation line is what gets captured.
    m3ua_set_trace_map(M3_TRACE_INIT);
    BeginCapture();
    EXPECT_EQ(m3uaInitNwApp(), 0);
    EXPECT_EQ(EndCapture(),
              "[M3UA@../src/m3ua_init:N]Initialising Network Appearance information containers\n");
    for (const m3_nwapp_t &e : m3_nwapp_table)
        EXPECT_EQ(e.in_use, 0);
    // Freeing clears in_use and keeps the rest, which is how the SLS lookup can still answer for a
    // deleted NA.
    EXPECT_EQ(m3_nwapp_table[2].na, 3u) << "values stay until reuse";
}

} // namespace
