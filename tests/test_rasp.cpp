// Remote ASPs: provisioning, lock, state read, and what a delete leaves in the views.
#include <gtest/gtest.h>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using m3test::AddRASP;
using m3test::Connect;
using m3test::ExpectRefusals;
using m3test::ProvisionRAS;

namespace {

using RaspTest = m3test::StackTest;

// Entry 1 is provisioned first so that the rows with a bad operation, a null pointer or a second
// add meet an existing entry and fail for their own reason. Entry 2 stays free for the rows that
// need an absent one. An id of 0x10004 has low half 4, so it is refused just as plain 4 is.
TEST_F(RaspTest, ProvisioningCallsRefuseWithTheirCodes) {
    ASSERT_EQ(AddRASP(1, 0xAB), 0);
    // Holds 5 where entry 1 holds 0xAB, so the read at the end can tell whether the refused second
    // add wrote its word.
    m3_r_asp_conf_t c{5};
    ExpectRefusals({
        {"id 4", [&] { return m3ua_r_asp(4, M3_OP_ADD, &c); }, M3_E_INVALID_R_ASP},
        {"id with low half 4", [&] { return m3ua_r_asp(0x10004, M3_OP_GET, &c); },
         M3_E_INVALID_R_ASP},
        {"op 0", [&] { return m3ua_r_asp(1, 0, &c); }, M3_E_INVALID_OP},
        {"op 4", [&] { return m3ua_r_asp(1, M3_OP_MODIFY, &c); }, M3_E_INVALID_OP},
        {"add null", [] { return m3ua_r_asp(0, M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"add twice", [&] { return m3ua_r_asp(1, M3_OP_ADD, &c); }, M3_E_R_ASP_EXISTS},
        {"get null", [] { return m3ua_r_asp(1, M3_OP_GET, nullptr); }, M3_E_NULL_INFO},
        {"get free", [&] { return m3ua_r_asp(2, M3_OP_GET, &c); }, M3_E_INVALID_R_ASP},
        {"delete free", [&] { return m3ua_r_asp(2, M3_OP_DELETE, &c); }, M3_E_INVALID_R_ASP},
    });
    // The refused second add kept the first word; the high half of the id is ignored.
    m3_r_asp_conf_t out{0};
    EXPECT_EQ(m3ua_r_asp(0x50001, M3_OP_GET, &out), 0);
    EXPECT_EQ(out.conf, 0xABu);
}

// Entry 3 is free, so the delete fails with the code that the table above names
// M3_E_INVALID_R_ASP, seen here as 10017 in the trace text.
TEST_F(RaspTest, FailuresTraceOnlyTheErrorLine) {
    // Turns on bits 0 to 10 together, so another trace line written on this path would be captured
    // too and break the exact comparison.
    m3ua_set_trace_map(0x7FF);
    m3test::BeginCapture();
    EXPECT_EQ(m3ua_r_asp(3, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_rasp:N]ErrorNo:10017\n");
}

TEST_F(RaspTest, LockRefusalsAndALockThatOutlivesTheEntry) {
    ASSERT_EQ(AddRASP(2), 0);
    // The lock call separates two cases that m3ua_r_asp reports alike: an id out of range gives
    // M3_E_INVALID_ASP, a free entry gives M3_E_INVALID_R_ASP. The last row uses the provisioned
    // entry 2, so just the operation is at fault.
    ExpectRefusals({
        {"id 4", [] { return m3ua_r_asplock(4, M3_OP_LOCK, nullptr); }, M3_E_INVALID_ASP},
        {"free entry", [] { return m3ua_r_asplock(1, M3_OP_LOCK, nullptr); }, M3_E_INVALID_R_ASP},
        {"op 3", [] { return m3ua_r_asplock(2, 3, nullptr); }, M3_E_INVALID_OP},
    });
    // The refused operation 3 reached a valid entry and must not have changed its lock.
    EXPECT_EQ(m3_r_asp_table[2].locked, 0);

    // The low half of 0x70002 is 2, so this locks entry 2.
    EXPECT_EQ(m3ua_r_asplock(0x70002, M3_OP_LOCK, nullptr), 0);
    EXPECT_EQ(m3_r_asp_table[2].locked, 1);
    m3_r_asp_table[2].asp_id = 77; // as the remote ASP machine records it
    // A locked entry can still be deleted; the lock is no condition for the delete.
    ASSERT_EQ(m3ua_r_asp(2, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(AddRASP(2), 0);
    // Neither delete nor add writes the lock or the recorded ASP id, so the new entry starts with
    // the old one's values. Whoever provisions an id again has to unlock it explicitly.
    EXPECT_EQ(m3_r_asp_table[2].locked, 1);
    EXPECT_EQ(m3_r_asp_table[2].asp_id, 77);
    EXPECT_EQ(m3ua_r_asplock(2, M3_OP_UNLOCK, nullptr), 0);
    EXPECT_EQ(m3_r_asp_table[2].locked, 0);
}

// The lock kept across delete and add is the one the peer meets: its ASPUP is refused with
// ERR 13 until the remote ASP is unlocked.
TEST_F(RaspTest, ALockKeptAcrossDeleteAndAddRefusesTheAspupUntilUnlocked) {
    ASSERT_EQ(m3test::AddSGP(M3_SPID_SGP | 0), 0);
    ASSERT_EQ(AddRASP(2), 0);
    // Lock, delete and add have to come before the connection is established, because a remote ASP
    // that a connection uses cannot be deleted.
    ASSERT_EQ(m3ua_r_asplock(2, M3_OP_LOCK, nullptr), 0);
    ASSERT_EQ(m3ua_r_asp(2, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(AddRASP(2), 0);
    const int id = m3test::Establish(M3_SPID_SGP | 0, 2, 7);
    ASSERT_GE(id, 0);
    // A reference into the table, not a copy, so the later checks see the state as each received
    // message leaves it.
    const m3_conn_t &conn = m3_conn_table[id];
    // Empties both queues of whatever the establishment left there, so that the single message
    // expected below can come from the ASPUP alone.
    m3test::TakeSent();
    m3test::DrainMgmt();

    // The same bytes are fed twice. The first answer is an ERR built from them and the second an
    // acknowledgement, so the lock is what makes the difference.
    const m3test::Bytes aspup = m3test::Aspup(0x42);
    ASSERT_EQ(m3test::Feed(7, aspup), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_REFUSED_MGMT_BLOCKING, aspup));
    // The refusal leaves the peer down, which lets the repeated ASPUP below start from the same
    // state.
    EXPECT_EQ(conn.raspm_state, M3_RASPM_DOWN);

    ASSERT_EQ(m3ua_r_asplock(2, M3_OP_UNLOCK, nullptr), 0);
    ASSERT_EQ(m3test::Feed(7, aspup), 0);
    sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::AspupAck());
    EXPECT_EQ(conn.raspm_state, M3_RASPM_INACTIVE);
    m3test::DrainMgmt();
    ASSERT_EQ(m3ua_conn(M3_SPID_SGP | 0, 2, M3_OP_DELETE, nullptr), 0);
}

TEST_F(RaspTest, DeleteWaitsForTheConnectionThenForgetsMembershipAndRegistration) {
    ASSERT_EQ(AddRASP(1), 0);
    ProvisionRAS(3);
    m3_sgp_conf_t sgp = m3test::SGPConf();
    // The first index is the remote AS, the second the remote ASP: the SGP serves AS 3 through
    // remote ASP 1.
    sgp.member[3][1] = 1;
    ASSERT_EQ(m3test::AddSGP(M3_SPID_SGP | 0, sgp), 0);
    // Registration records and a membership in a local ASP's view (an entry not provisioned:
    // the delete clears every entry), as registration would leave them.
    m3_ras_view_t *asp_view = m3uaGetRASView(3, 2);
    asp_view->member[1] = 1;
    // Each field differs from the value expected after the delete (0, -1, -1, idle), so the checks
    // below prove that the delete wrote them.
    asp_view->rasp_rk[1] = {1, 0x20001, 9, M3_RRK_REGISTERED};
    m3_ras_view_t *sgp_view = m3uaGetRASView(3, M3_SPID_SGP);
    // One record is registered and the other pending, so the clearing is shown not to depend on
    // the registration state.
    sgp_view->rasp_rk[1] = {1, 0x20002, 4, M3_RRK_PENDING};
    sgp_view->member[2] = 1; // another remote ASP: untouched

    ASSERT_GE(Connect(M3_SPID_SGP, 1), 0);
    // A known value beforehand shows that the code checked below was set by this delete.
    m3errno = 10000;
    EXPECT_EQ(m3ua_r_asp(1, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_IN_USE_BY_CONN);
    // The connection check comes before the clearing: a refused delete leaves the memberships in
    // both views as they were.
    EXPECT_EQ(sgp_view->member[1], 1);
    EXPECT_EQ(asp_view->member[1], 1);

    // The connection has to go first; with it gone, the same delete call succeeds.
    ASSERT_EQ(m3ua_conn(M3_SPID_SGP, 1, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3ua_r_asp(1, M3_OP_DELETE, nullptr), 0);
    for (m3_ras_view_t *v : {asp_view, sgp_view}) {
        EXPECT_EQ(v->member[1], 0);
        EXPECT_EQ(v->rasp_rk[1].registered, 0);
        EXPECT_EQ(v->rasp_rk[1].rc, -1);
        EXPECT_EQ(v->rasp_rk[1].lrk_id, -1);
        EXPECT_EQ(v->rasp_rk[1].rrk_state, M3_RRK_IDLE);
    }
    EXPECT_EQ(sgp_view->member[2], 1);
    EXPECT_EQ(m3_r_asp_table[1].in_use, 0);
    EXPECT_EQ(m3ua_r_asp(1, M3_OP_GET, nullptr), -1); // null checked before the entry
    EXPECT_EQ(m3errno, M3_E_NULL_INFO);
}

TEST_F(RaspTest, StateReadChecksInOrder) {
    ASSERT_EQ(AddRASP(0), 0);
    ASSERT_EQ(AddRASP(1), 0);
    // AS 2 is served by the SGP below, while AS 4 is provisioned without a member, which gives the
    // "not served" row its case.
    ProvisionRAS(2);
    ProvisionRAS(4);
    m3_sgp_conf_t sgp = m3test::SGPConf();
    sgp.member[2][0] = 1;
    sgp.member[2][1] = 1;
    ASSERT_EQ(m3test::AddSGP(M3_SPID_SGP | 1, sgp), 0);
    const uint32_t sgp1 = M3_SPID_SGP | 1;
    // 0xEE differs from the states used below, so a refused read that wrote a state would show.
    m3_r_asp_state_get_t st{2, 0xEE};
    // AS 8 is out of range. Paired with operation 4 it must yield the operation's code, which
    // proves that the operation is checked before the AS.
    m3_r_asp_state_get_t bad_ras{8, 0xEE};
    ExpectRefusals({
        {"null", [] { return m3ua_r_asp_state(0, M3_SPID_SGP | 1, 3, nullptr); }, M3_E_NULL_INFO},
        {"remote ASP 4", [&] { return m3ua_r_asp_state(4, sgp1, 3, &st); }, M3_E_INVALID_ASP},
        {"remote ASP free", [&] { return m3ua_r_asp_state(2, sgp1, 3, &st); }, M3_E_INVALID_R_ASP},
        {"local ASP 4", [&] { return m3ua_r_asp_state(0, 4, 3, &st); }, M3_E_INVALID_ASP},
        {"local ASP free", [&] { return m3ua_r_asp_state(0, 1, 3, &st); }, M3_E_INVALID_ASP},
        {"local SGP 4", [&] { return m3ua_r_asp_state(0, M3_SPID_SGP | 4, 3, &st); },
         M3_E_INVALID_SGP},
        {"local SGP free", [&] { return m3ua_r_asp_state(0, M3_SPID_SGP, 3, &st); },
         M3_E_INVALID_SGP},
        {"local SP kind 2", [&] { return m3ua_r_asp_state(0, 0x20000, 3, &st); }, M3_E_INVALID_LSP},
        {"op before AS", [&] { return m3ua_r_asp_state(0, sgp1, 4, &bad_ras); }, M3_E_INVALID_OP},
        {"remote AS 8", [&] { return m3ua_r_asp_state(0, sgp1, 3, &bad_ras); }, M3_E_INVALID_R_AS},
        {"remote AS free",
         [&] {
             // AS 5 is in range but not provisioned, so its code differs from that of AS 8.
             m3_r_asp_state_get_t s{5, 0};
             return m3ua_r_asp_state(0, sgp1, 3, &s);
         },
         M3_E_INVALID_AS},
        {"not served",
         [&] {
             m3_r_asp_state_get_t s{4, 0};
             return m3ua_r_asp_state(0, sgp1, 3, &s);
         },
         M3_E_AS_NOT_SERVED},
        {"no connection", [&] { return m3ua_r_asp_state(0, sgp1, 3, &st); }, M3_E_CONN_NOT_FOUND},
    });
    // The refusals above that were handed this structure left its state field alone.
    EXPECT_EQ(st.asp_state, 0xEE);

    int conn = Connect(sgp1, 1);
    ASSERT_GE(conn, 0);
    for (uint8_t s : {M3_ASP_DOWN, M3_ASP_INACTIVE, M3_ASP_ACTIVE}) {
        // The state is kept per connection and indexed by AS id. Writing it here directly shows
        // that the read returns this very record.
        m3_conn_table[conn].ras_state[2] = s;
        m3_r_asp_state_get_t out{0x30002, 0xEE}; // the AS id's high half is ignored
        EXPECT_EQ(m3ua_r_asp_state(0x10001, sgp1, M3_OP_GET, &out), 0);
        EXPECT_EQ(out.asp_state, s);
    }
    ASSERT_EQ(m3ua_conn(sgp1, 1, M3_OP_DELETE, nullptr), 0);
}

TEST_F(RaspTest, StateReadThroughALocalASPUsesItsPeerRecord) {
    ASSERT_EQ(AddRASP(3), 0);
    ProvisionRAS(0);
    m3_asp_table[2].in_use = 1; // local ASP entries belong to another module
    // Makes remote ASP 3 a member of AS 0 in the view of local ASP 2, so the first read gets as
    // far as the missing connection.
    m3uaGetRASView(0, 2)->member[3] = 1;
    m3_r_asp_state_get_t st{0, 0xEE};
    EXPECT_EQ(m3ua_r_asp_state(3, 2, M3_OP_GET, &st), -1);
    EXPECT_EQ(m3errno, M3_E_CONN_NOT_FOUND);
    // An id without the SGP kind names a local ASP, so this connects local ASP 2 to remote ASP 3.
    int conn = Connect(2, 3);
    ASSERT_GE(conn, 0);
    m3_conn_table[conn].ras_state[0] = M3_ASP_ACTIVE;
    EXPECT_EQ(m3ua_r_asp_state(3, 2, M3_OP_GET, &st), 0);
    EXPECT_EQ(st.asp_state, M3_ASP_ACTIVE);
    ASSERT_EQ(m3ua_conn(2, 3, M3_OP_DELETE, nullptr), 0);
}

TEST_F(RaspTest, InitialiserResetsEntriesButNotTheConfigurationWord) {
    ASSERT_EQ(AddRASP(0, 9), 0);
    m3_r_asp_table[0].asp_id = 5;
    m3_r_asp_table[0].locked = 1;
    // A wrong id in an entry that was not provisioned: the initialiser must set each id back to
    // its index, whether or not the entry was in use.
    m3_r_asp_table[3].id = 42;
    m3ua_set_trace_map(M3_TRACE_INIT);
    m3test::BeginCapture();
    EXPECT_EQ(m3uaInitRASP(), 0);
    EXPECT_EQ(m3test::EndCapture(),
              "[M3UA@../src/m3ua_init:N]Initialising remote ASP information containers\n");
    for (uint32_t i = 0; i < M3_MAX_R_ASP; i++) {
        EXPECT_EQ(m3_r_asp_table[i].in_use, 0);
        EXPECT_EQ(m3_r_asp_table[i].id, i);
        EXPECT_EQ(m3_r_asp_table[i].asp_id, -1);
        EXPECT_EQ(m3_r_asp_table[i].locked, 0);
    }
    // The word 9 given at provisioning survives, although the entry itself is free again.
    EXPECT_EQ(m3_r_asp_table[0].conf, 9u);
}

} // namespace
