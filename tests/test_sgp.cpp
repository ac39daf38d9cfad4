// Local SGPs: provisioning, membership changes and what they feed the remote AS machine,
// and a delete that leaves no pending timer or queued message behind.
#include <gtest/gtest.h>

#include <functional>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"

using m3test::AddRASP;
using m3test::ExpectRefusals;
using m3test::ProvisionRAS;

namespace {

constexpr uint32_t kSGP0 = M3_SPID_SGP;

class SgpTest : public m3test::StackTest {
  protected:
    static m3_sgp_conf_t Conf(uint32_t na = M3_NWAPP_NONE) {
        m3_sgp_conf_t c = m3test::SGPConf(na);
        c.conf = 0x5A;
        return c;
    }
    static int Add(uint32_t idx, const m3_sgp_conf_t &c) {
        return m3test::AddSGP(M3_SPID_SGP | idx, c);
    }
    static int Member(uint32_t name, uint32_t ras, uint32_t rasp, uint32_t sgp = kSGP0) {
        m3_sgp_modify_t m{};
        m.conf_name = name;
        m.ras_id = ras;
        m.rasp_id = rasp;
        return m3ua_sgp(sgp, M3_OP_MODIFY, &m);
    }
    static m3_conn_t *Connect(uint32_t local_sp, uint32_t rasp) {
        const int id = m3test::Establish(local_sp, rasp);
        return id < 0 ? nullptr : &m3_conn_table[id];
    }
};

TEST_F(SgpTest, CallsRefuseWithTheirCodes) {
    ASSERT_EQ(Add(0, Conf()), 0);
    m3_sgp_conf_t conf = Conf();
    m3_sgp_modify_t mod{};
    ExpectRefusals({
        {"index 4", [&] { return m3ua_sgp(M3_SPID_SGP | 4, M3_OP_ADD, &conf); }, M3_E_INVALID_SGP},
        {"op 0", [&] { return m3ua_sgp(kSGP0, 0, &conf); }, M3_E_INVALID_OP},
        {"op 5", [&] { return m3ua_sgp(kSGP0, 5, &conf); }, M3_E_INVALID_OP},
        {"add null", [] { return m3ua_sgp(M3_SPID_SGP | 1, M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"add twice", [&] { return m3ua_sgp(kSGP0, M3_OP_ADD, &conf); }, M3_E_SGP_EXISTS},
        {"add NA not provisioned", [&] { return Add(1, Conf(0x1abcdef)); },
         M3_E_NA_NOT_PROVISIONED},
        {"delete free", [] { return m3ua_sgp(M3_SPID_SGP | 2, M3_OP_DELETE, nullptr); },
         M3_E_INVALID_SGP},
        {"get null", [] { return m3ua_sgp(kSGP0, M3_OP_GET, nullptr); }, M3_E_NULL_INFO},
        {"get free", [&] { return m3ua_sgp(M3_SPID_SGP | 2, M3_OP_GET, &conf); }, M3_E_INVALID_SGP},
        {"modify null", [] { return m3ua_sgp(kSGP0, M3_OP_MODIFY, nullptr); }, M3_E_NULL_INFO},
        {"modify free", [&] { return m3ua_sgp(M3_SPID_SGP | 3, M3_OP_MODIFY, &mod); },
         M3_E_INVALID_SGP},
        {"modify name 3",
         [&] {
             mod.conf_name = 3;
             return m3ua_sgp(kSGP0, M3_OP_MODIFY, &mod);
         },
         M3_E_INVALID_CONF_NAME},
    });
    EXPECT_EQ(m3_sgp_table[1].in_use, 0);

    m3ua_set_trace_map(0x7FF);
    m3test::BeginCapture();
    EXPECT_EQ(m3ua_sgp(kSGP0, M3_OP_ADD, &conf), -1);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_sgp:N]ErrorNo:10042\n");
}

TEST_F(SgpTest, NetworkAppearanceMustBeProvisioned) {
    ASSERT_EQ(m3test::AddNA(0x1abcdef), 0);
    ASSERT_EQ(Add(0, Conf(0x1abcdef)), 0);
    m3_sgp_conf_t out{};
    ASSERT_EQ(m3ua_sgp(0x70000, M3_OP_GET, &out), 0); // the high half is not looked at
    EXPECT_EQ(out.conf, 0x5Au);
    EXPECT_EQ(out.na, 0x1abcdefu);

    m3_sgp_modify_t mod{};
    mod.conf_name = M3_SGP_CONF_NWAPP;
    mod.sgp.na = 0x99;
    EXPECT_EQ(m3ua_sgp(kSGP0, M3_OP_MODIFY, &mod), -1);
    EXPECT_EQ(m3errno, M3_E_NA_NOT_PROVISIONED);
    EXPECT_EQ(m3_sgp_table[0].na, 0x1abcdefu);
    mod.sgp.na = M3_NWAPP_NONE;
    EXPECT_EQ(m3ua_sgp(kSGP0, M3_OP_MODIFY, &mod), 0);
    EXPECT_EQ(m3_sgp_table[0].na, M3_NWAPP_NONE);
}

TEST_F(SgpTest, AddStoresMemberFlagsAsZeroOrOneForProvisionedASsOnly) {
    ProvisionRAS(0);
    ProvisionRAS(2);
    ASSERT_EQ(AddRASP(0), 0);
    // Left over in the free entry's views from an SGP deleted before.
    m3_ras_view_t *v0 = m3uaGetRASView(0, kSGP0);
    m3_ras_view_t *v5 = m3uaGetRASView(5, kSGP0);
    v5->member[3] = 1;
    v0->state = M3_AS_ACTIVE;
    v0->active_asps = 2;
    v0->inactive_asps = 1;

    // A flag of any non-zero value names a member, so it must be a provisioned remote ASP.
    for (uint8_t flag : {uint8_t{1}, uint8_t{7}}) {
        m3_sgp_conf_t bad = Conf();
        bad.member[2][1] = flag;
        m3errno = 10000;
        EXPECT_EQ(Add(0, bad), -1) << int(flag);
        EXPECT_EQ(m3errno, M3_E_CONF_R_ASP_NOT_PROVISIONED) << int(flag);
        EXPECT_EQ(m3_sgp_table[0].in_use, 0);
    }

    m3_sgp_conf_t c = Conf();
    c.member[0][0] = 7;
    c.member[5][3] = 1; // remote AS 5 is not provisioned: ignored
    c.member[6][1] = 1; // remote ASP 1 is not provisioned either, but AS 6 is not: ignored
    ASSERT_EQ(Add(0, c), 0);
    const m3_sgp_t &s = m3_sgp_table[0];
    EXPECT_EQ(s.in_use, 1);
    EXPECT_EQ(s.user_id, M3_USR_NONE);
    for (const m3_sgp_peer_t &p : s.rasp_peer)
        EXPECT_EQ(p.conn, -1);
    EXPECT_EQ(v0->member[0], 1);
    EXPECT_EQ(v5->member[3], 0);
    EXPECT_EQ(m3uaGetRASView(6, kSGP0)->member[1], 0);
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        const m3_ras_view_t *v = m3uaGetRASView(i, kSGP0);
        EXPECT_EQ(v->state, M3_AS_DOWN) << i;
        EXPECT_EQ(v->active_asps, 0) << i;
        EXPECT_EQ(v->inactive_asps, 0) << i;
    }
}

TEST_F(SgpTest, MembershipChangesRefuseWithTheirCodes) {
    ProvisionRAS(2);
    ASSERT_EQ(AddRASP(1), 0);
    ASSERT_EQ(Add(0, Conf()), 0);
    ExpectRefusals({
        {"add: AS 8", [] { return Member(M3_SGP_CONF_ADD_R_ASP, 8, 1); }, M3_E_INVALID_R_AS},
        {"add: AS free", [] { return Member(M3_SGP_CONF_ADD_R_ASP, 3, 1); }, M3_E_INVALID_R_AS},
        {"add: AS before ASP", [] { return Member(M3_SGP_CONF_ADD_R_ASP, 3, 9); },
         M3_E_INVALID_R_AS},
        {"add: ASP 4", [] { return Member(M3_SGP_CONF_ADD_R_ASP, 2, 4); }, M3_E_INVALID_R_ASP},
        {"add: ASP free", [] { return Member(M3_SGP_CONF_ADD_R_ASP, 2, 0); }, M3_E_INVALID_R_ASP},
        {"delete: AS 8", [] { return Member(M3_SGP_CONF_DEL_R_ASP, 8, 1); }, M3_E_INVALID_R_AS},
        {"delete: ASP free", [] { return Member(M3_SGP_CONF_DEL_R_ASP, 2, 3); },
         M3_E_INVALID_R_ASP},
        {"delete: not a member", [] { return Member(M3_SGP_CONF_DEL_R_ASP, 2, 1); },
         M3_E_R_ASP_NOT_MEMBER},
    });
    // Only the low halves index: 0x50002 is remote AS 2, 0x30001 remote ASP 1.
    ASSERT_EQ(Member(M3_SGP_CONF_ADD_R_ASP, 0x50002, 0x30001), 0);
    EXPECT_EQ(m3uaGetRASView(2, kSGP0)->member[1], 1);
    EXPECT_EQ(Member(M3_SGP_CONF_ADD_R_ASP, 2, 1), -1);
    EXPECT_EQ(m3errno, M3_E_R_ASP_ALREADY_MEMBER);
    ASSERT_EQ(Member(M3_SGP_CONF_DEL_R_ASP, 0x50002, 0x30001), 0);
    EXPECT_EQ(m3uaGetRASView(2, kSGP0)->member[1], 0);
}

// A joining ASP that is up counts as inactive in the AS, which leaves DOWN; one that is not up
// changes nothing but the flag.
TEST_F(SgpTest, JoiningFeedsTheASMachineOnlyForAnUpRemoteASP) {
    ProvisionRAS(4);
    ASSERT_EQ(AddRASP(2), 0);
    ASSERT_EQ(Add(0, Conf()), 0);
    m3_ras_view_t *v = m3uaGetRASView(4, kSGP0);

    ASSERT_EQ(Member(M3_SGP_CONF_ADD_R_ASP, 4, 2), 0);
    EXPECT_EQ(v->state, M3_AS_DOWN) << "no connection: flag only";
    EXPECT_TRUE(m3test::DrainMgmt().empty());

    m3_conn_t *conn = Connect(kSGP0, 2);
    ASSERT_NE(conn, nullptr);
    const struct {
        uint8_t raspm;
        bool fed;
    } cases[] = {{M3_RASPM_DOWN, false},
                 {M3_RASPM_INACTIVE, true},
                 {M3_RASPM_ACTIVE, true},
                 {M3_RASPM_DNRECV, false},
                 {M3_RASPM_UPRECV, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.raspm));
        v->member[2] = 0;
        v->state = M3_AS_DOWN;
        conn->raspm_state = c.raspm;
        conn->ras_state[4] = M3_ASP_DOWN;
        ASSERT_EQ(Member(M3_SGP_CONF_ADD_R_ASP, 4, 2), 0);
        EXPECT_EQ(v->member[2], 1);
        EXPECT_EQ(conn->ras_state[4], c.fed ? M3_ASP_INACTIVE : M3_ASP_DOWN);
        EXPECT_EQ(v->state, c.fed ? M3_AS_INACTIVE : M3_AS_DOWN);
        EXPECT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE).size(), c.fed ? 1u : 0u);
        EXPECT_EQ(m3test::TakeSent().size(), c.fed ? 1u : 0u) << "NTFY AS-INACTIVE";
    }
    // One more inactive ASP is no step of an AS already INACTIVE: nothing refused or told.
    v->member[2] = 0;
    v->state = M3_AS_INACTIVE;
    conn->raspm_state = M3_RASPM_INACTIVE;
    m3errno = 10000;
    ASSERT_EQ(Member(M3_SGP_CONF_ADD_R_ASP, 4, 2), 0);
    EXPECT_EQ(m3errno, 10000);
    EXPECT_EQ(conn->ras_state[4], M3_ASP_INACTIVE);
    EXPECT_EQ(v->state, M3_AS_INACTIVE);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_TRUE(m3test::TakeSent().empty());
    ASSERT_EQ(m3ua_conn(kSGP0, 2, M3_OP_DELETE, nullptr), 0);
}

TEST_F(SgpTest, LeavingMarksTheASPDownInThatASBeforeFeedingTheASMachine) {
    ProvisionRAS(3);
    ASSERT_EQ(AddRASP(0), 0);
    ASSERT_EQ(AddRASP(1), 0);
    m3_sgp_conf_t c = Conf();
    c.member[3][0] = 1;
    c.member[3][1] = 1;
    ASSERT_EQ(Add(0, c), 0);
    m3_ras_view_t *v = m3uaGetRASView(3, kSGP0);

    // Without a connection: the flag only, nothing fed.
    m3errno = 10000;
    ASSERT_EQ(Member(M3_SGP_CONF_DEL_R_ASP, 3, 0), 0);
    EXPECT_EQ(v->member[0], 0);
    EXPECT_EQ(m3errno, 10000);

    m3_conn_t *conn = Connect(kSGP0, 1);
    ASSERT_NE(conn, nullptr);
    conn->raspm_state = M3_RASPM_ACTIVE;
    conn->ras_state[3] = M3_ASP_ACTIVE;
    conn->ras_state[4] = M3_ASP_ACTIVE;
    v->state = M3_AS_ACTIVE;
    ASSERT_EQ(Member(M3_SGP_CONF_DEL_R_ASP, 3, 1), 0);
    EXPECT_EQ(v->member[1], 0);
    EXPECT_EQ(conn->ras_state[3], M3_ASP_DOWN);
    EXPECT_EQ(conn->ras_state[4], M3_ASP_ACTIVE) << "other ASs keep the ASP's state";
    EXPECT_EQ(v->state, M3_AS_PENDING) << "EASPDOWN fed, the leaving ASP counted as gone";
    for (int tick = 0; tick < 100 && v->state == M3_AS_PENDING; tick++) m3timer_ckexpiry();
    EXPECT_EQ(v->state, M3_AS_DOWN);
    m3test::DrainMgmt();
    ASSERT_EQ(m3ua_conn(kSGP0, 1, M3_OP_DELETE, nullptr), 0);
}

// With the AS machine in place: an INACTIVE AS whose only inactive ASP leaves goes DOWN,
// which needs the departing ASP counted as gone and the masked AS index.
TEST_F(SgpTest, LastInactiveASPLeavingTakesTheASDown) {
    ProvisionRAS(2);
    ASSERT_EQ(AddRASP(1), 0);
    m3_sgp_conf_t c = Conf();
    c.member[2][1] = 1;
    ASSERT_EQ(Add(0, c), 0);
    m3_conn_t *conn = Connect(kSGP0, 1);
    ASSERT_NE(conn, nullptr);
    conn->raspm_state = M3_RASPM_INACTIVE;
    conn->ras_state[2] = M3_ASP_INACTIVE;
    m3_ras_view_t *v = m3uaGetRASView(2, kSGP0);
    v->state = M3_AS_INACTIVE;

    ASSERT_EQ(Member(M3_SGP_CONF_DEL_R_ASP, 0x50002, 1), 0);
    EXPECT_EQ(v->member[1], 0);
    EXPECT_EQ(conn->ras_state[2], M3_ASP_DOWN);
    EXPECT_EQ(v->state, M3_AS_DOWN);
    const auto ras = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE);
    ASSERT_EQ(ras.size(), 1u);
    EXPECT_EQ(ras[0].u.ras_state.ras_id, 2u);
    EXPECT_EQ(ras[0].u.ras_state.state, M3_AS_DOWN);
    EXPECT_TRUE(m3test::TakeSent().empty()) << "the ASP Failure has nobody left to reach";
    ASSERT_EQ(m3ua_conn(kSGP0, 1, M3_OP_DELETE, nullptr), 0);
}

// Layer management removing a membership whose registration is still pending ends that
// registration: the membership never served the AS, so the AS machine hears nothing of it and
// the AS's served ASP is told nothing.
TEST_F(SgpTest, APendingMembershipLeavesUnheardOf) {
    ProvisionRAS(2);
    ASSERT_EQ(AddRASP(0), 0);
    ASSERT_EQ(AddRASP(1), 0);
    m3_sgp_conf_t c = Conf();
    c.member[2][1] = 1;
    ASSERT_EQ(Add(0, c), 0);
    m3_conn_t *served = Connect(kSGP0, 1);
    m3_conn_t *asking = Connect(kSGP0, 0);
    ASSERT_NE(served, nullptr);
    ASSERT_NE(asking, nullptr);
    served->raspm_state = asking->raspm_state = M3_RASPM_INACTIVE;
    served->ras_state[2] = asking->ras_state[2] = M3_ASP_INACTIVE;
    m3_ras_view_t *v = m3uaGetRASView(2, kSGP0);
    v->state = M3_AS_INACTIVE;
    v->member[0] = 1; // as a REG REQ for the AS's key left it
    v->rasp_rk[0].registered = 1;
    v->rasp_rk[0].rrk_state = M3_RRK_PENDING;

    m3errno = 10000;
    ASSERT_EQ(Member(M3_SGP_CONF_DEL_R_ASP, 2, 0), 0);
    EXPECT_EQ(v->member[0], 0);
    EXPECT_EQ(v->rasp_rk[0].rrk_state, M3_RRK_IDLE);
    EXPECT_EQ(v->rasp_rk[0].registered, 0);
    EXPECT_EQ(v->state, M3_AS_INACTIVE);
    EXPECT_EQ(m3errno, 10000) << "no event reached the AS machine";
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_TRUE(m3test::TakeSent().empty()) << "no ASP Failure for remote ASP 1";
    ASSERT_EQ(m3ua_conn(kSGP0, 0, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3ua_conn(kSGP0, 1, M3_OP_DELETE, nullptr), 0);
    m3test::DrainMgmt();
    m3test::TakeSent();
}

TEST_F(SgpTest, DeleteWaitsForConnectionsThenLeavesNoTimerOrQueuedMessage) {
    ProvisionRAS(1);
    ProvisionRAS(6);
    ASSERT_EQ(AddRASP(0), 0);
    m3_sgp_conf_t c = Conf();
    c.member[1][0] = 1;
    ASSERT_EQ(Add(0, c), 0);
    ASSERT_NE(Connect(kSGP0, 0), nullptr);
    EXPECT_EQ(m3ua_sgp(kSGP0, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_IN_USE_BY_CONN);
    ASSERT_EQ(m3ua_conn(kSGP0, 0, M3_OP_DELETE, nullptr), 0);

    // View 1 pending with its timer and two held messages; view 6 holds one message.
    m3_ras_view_t *v1 = m3uaGetRASView(1, kSGP0);
    m3_ras_view_t *v6 = m3uaGetRASView(6, kSGP0);
    auto *ui = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    ASSERT_NE(ui, nullptr);
    ui->kind = M3_TIMER_PD;
    ui->owner = 1;
    ui->local_sp = kSGP0;
    uint32_t tid = M3_TIMER_ID_NONE;
    ASSERT_EQ(m3uaStartTimer(4, ui, &tid), 0);
    v1->pd_timer_id = (int32_t)tid;
    v1->state = M3_AS_PENDING;
    for (uint32_t ras : {1u, 1u, 6u}) {
        auto *msg = static_cast<uint8_t *>(m3uaMemAlloc(64));
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(m3uaAddPDBuf(&m3_r_as_table[ras], kSGP0, 64, msg), 0);
    }
    v6->state = M3_AS_ACTIVE;
    v6->active_asps = 1;
    v6->rasp_rk[0] = {1, 0x30000, 5, M3_RRK_REGISTERED};
    ASSERT_NE(m3test::PoolFree(), pools_);
    ASSERT_EQ(m3test::TimersActive(), timers_ + 1);

    ASSERT_EQ(m3ua_sgp(kSGP0, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3_sgp_table[0].in_use, 0);
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        const m3_ras_view_t *v = m3uaGetRASView(i, kSGP0);
        EXPECT_EQ(v->pd_timer_id, -1) << i;
        EXPECT_EQ(v->pd_head, nullptr) << i;
        EXPECT_EQ(v->state, M3_AS_DOWN) << i;
        EXPECT_EQ(v->active_asps, 0) << i;
    }
    EXPECT_EQ(v6->rasp_rk[0].rc, -1);
    EXPECT_EQ(v6->rasp_rk[0].rrk_state, M3_RRK_IDLE);
    EXPECT_EQ(v1->member[0], 1) << "membership is the next add's to rewrite";
    // TearDown: every buffer and the timer are back.
}

TEST_F(SgpTest, InitialiserResetsPeersAndViews) {
    m3_sgp_t &s = m3_sgp_table[2];
    s.in_use = 1;
    s.id = 9;
    s.rasp_peer[3] = {12, {{5, 2}}};
    m3_ras_view_t &v = s.ras_view[7];
    v.pd_timer_id = 3;
    v.state = M3_AS_ACTIVE;
    v.member[2] = 1;
    v.rasp_rk[1] = {1, 0x40001, 6, M3_RRK_REGISTERED};
    m3ua_set_trace_map(M3_TRACE_INIT);
    m3test::BeginCapture();
    EXPECT_EQ(m3uaInitSGP(), 0);
    EXPECT_EQ(m3test::EndCapture(),
              "[M3UA@../src/m3ua_init:N]Initialising SGP information containers\n");
    EXPECT_EQ(s.in_use, 0);
    EXPECT_EQ(s.id, 2u);
    EXPECT_EQ(s.rasp_peer[3].conn, -1);
    EXPECT_EQ(s.rasp_peer[3].reserved[0].rc, -1);
    EXPECT_EQ(s.rasp_peer[3].reserved[0].state, 0);
    EXPECT_EQ(v.pd_timer_id, -1);
    EXPECT_EQ(v.state, M3_AS_DOWN);
    EXPECT_EQ(v.member[2], 0);
    EXPECT_EQ(v.rasp_rk[1].rc, -1);
    EXPECT_EQ(v.rasp_rk[1].rrk_state, M3_RRK_IDLE);
    // Not written by this initialiser.
    EXPECT_EQ(v.rasp_rk[1].registered, 1);
    EXPECT_EQ(v.rasp_rk[1].lrk_id, 6);
}

// Remote ASPs 0 and 1 connected over associations 3 and 4, not up; remote AS 3 (RC 0x300) has
// both as members, remote AS 4 (RC 0x400) remote ASP 0 only.
class SgpPair : public m3test::StackTest {
  protected:
    static constexpr uint32_t kA0 = 3, kA1 = 4, kRC3 = 0x300, kRC4 = 0x400;
    void SetUp() override {
        StackTest::SetUp();
        ProvisionRAS(3, kRC3);
        ProvisionRAS(4, kRC4);
        ASSERT_EQ(AddRASP(0), 0);
        ASSERT_EQ(AddRASP(1), 0);
        AddSGPAndConnect();
        TakeBaseline();
    }
    static void AddSGPAndConnect() {
        m3_sgp_conf_t c = m3test::SGPConf();
        c.member[3][0] = c.member[3][1] = c.member[4][0] = 1;
        ASSERT_EQ(m3test::AddSGP(kSGP0, c), 0);
        ASSERT_GE(m3test::Establish(kSGP0, 0, kA0), 0);
        ASSERT_GE(m3test::Establish(kSGP0, 1, kA1), 0);
    }
    void TearDown() override {
        m3ua_conn(kSGP0, 0, M3_OP_DELETE, nullptr);
        m3ua_conn(kSGP0, 1, M3_OP_DELETE, nullptr);
        for (int tick = 0; tick < 200; tick++) m3timer_ckexpiry();
        m3test::DrainMgmt();
        ExpectAtBaseline();
        StackTest::TearDown();
    }
    static uint8_t State(uint32_t ras) { return m3uaGetRASView(ras, kSGP0)->state; }
    static int Remove(uint32_t ras, uint32_t rasp) {
        m3_sgp_modify_t m{};
        m.conf_name = M3_SGP_CONF_DEL_R_ASP;
        m.ras_id = ras;
        m.rasp_id = rasp;
        return m3ua_sgp(kSGP0, M3_OP_MODIFY, &m);
    }
    // Remote ASP 0 up, active in AS 3 alone, then inactive there: AS 3 PENDING.
    static void Pending3() {
        ASSERT_EQ(m3test::Feed(kA0, m3test::Aspup()), 0);
        ASSERT_EQ(m3test::Feed(kA0, m3test::Aspac(m3test::kAbsentAspId, {kRC3})), 0);
        ASSERT_EQ(m3test::Feed(kA0, m3test::Aspia({kRC3})), 0);
        ASSERT_EQ(State(3), M3_AS_PENDING);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
};

// An inactive ASP going down is no step of a PENDING AS, whichever way it goes: the AS waits
// on, and nothing is refused or left in m3errno behind the success.
TEST_F(SgpPair, AnInactiveASPGoingDownLeavesAPendingASWaiting) {
    const struct {
        const char *way;
        std::function<int()> down;
    } ways[] = {
        {"ASPDN", [] { return m3test::Feed(kA0, m3test::Aspdn()); }},
        {"loss", [] { return m3test::SetConnState(kSGP0, 0, M3_CONN_STATE_NOT_ESTB); }},
        {"DEREG", [] { return m3test::Feed(kA0, m3test::DeregReqMsg({kRC3})); }},
        {"removed", [] { return Remove(3, 0); }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        ASSERT_EQ(m3test::SetConnState(kSGP0, 0, M3_CONN_STATE_ESTB), 0);
        m3_sgp_table[0].ras_view[3].member[0] = 1;
        Pending3();
        m3errno = 10000;
        ASSERT_EQ(w.down(), 0);
        EXPECT_EQ(m3errno, 10000);
        EXPECT_EQ(State(3), M3_AS_PENDING);
        for (int tick = 0; tick < 200 && State(3) == M3_AS_PENDING; tick++) m3timer_ckexpiry();
        EXPECT_EQ(State(3), M3_AS_DOWN);
        m3test::Feed(kA0, m3test::Aspdn());
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
}

// A second ASP coming up in an AS already INACTIVE is no step of its machine either: nothing
// refused, told or left behind in m3errno.
TEST_F(SgpPair, ASecondASPUpIsNoStepOfAnInactiveAS) {
    m3_conn_t *second = &m3_conn_table[m3_sgp_table[0].rasp_peer[1].conn];
    ASSERT_EQ(m3test::Feed(kA0, m3test::Aspup()), 0);
    ASSERT_EQ(State(3), M3_AS_INACTIVE);
    m3test::DrainMgmt();
    m3test::TakeSent();

    m3errno = 10000;
    ASSERT_EQ(m3test::Feed(kA1, m3test::Aspup()), 0);
    EXPECT_EQ(m3errno, 10000);
    EXPECT_EQ(second->ras_state[3], M3_ASP_INACTIVE);
    EXPECT_EQ(State(3), M3_AS_INACTIVE);
    EXPECT_TRUE(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE).empty());
    EXPECT_EQ(m3test::TakeSent().size(), 1u) << "the ASPUP ACK only";
}

// A repeated ASPIA (its ACK lost) for an AS the ASP is already inactive in is acknowledged and
// changes nothing: no second RASP-STATE, nothing refused.
TEST_F(SgpPair, ARepeatedASPIAIsOnlyAcknowledged) {
    ASSERT_EQ(m3test::Feed(kA0, m3test::Aspup()), 0);
    ASSERT_EQ(m3test::Feed(kA0, m3test::Aspac(m3test::kAbsentAspId, {kRC3, kRC4})), 0);
    ASSERT_EQ(m3test::Feed(kA0, m3test::Aspia({kRC4})), 0);
    ASSERT_EQ(State(4), M3_AS_PENDING);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3errno = 10000;
    ASSERT_EQ(m3test::Feed(kA0, m3test::Aspia({kRC4})), 0);
    EXPECT_EQ(m3test::TakeSent().size(), 1u) << "the ACK only";
    EXPECT_EQ(m3errno, 10000);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(State(4), M3_AS_PENDING);
}

// Layer management removing a member that is connected but not up: it never counted in the
// AS, so the AS's other ASPs hear of no ASP Failure and nothing is refused.
TEST_F(SgpPair, RemovingAMemberThatIsNotUpTellsNobody) {
    ASSERT_EQ(m3test::Feed(kA1, m3test::Aspup()), 0);
    ASSERT_EQ(State(3), M3_AS_INACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3errno = 10000;
    ASSERT_EQ(Remove(3, 0), 0);
    ASSERT_EQ(Remove(4, 0), 0); // AS 4 is DOWN
    EXPECT_EQ(m3errno, 10000);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(State(3), M3_AS_INACTIVE);
}

size_t NtfysTo(const std::vector<m3test::SentMsg> &sent, uint32_t assoc) {
    size_t n = 0;
    for (const auto &m : sent)
        n += m.assoc_id == assoc && m.bytes.size() >= 4 && m.bytes[2] == M3_CLASS_MGMT &&
             m.bytes[3] == M3_MSG_NTFY;
    return n;
}

// Remote ASP 0 not up, never or since its ASPDN, while remote ASP 1 keeps AS 3 INACTIVE: a loss
// or a heartbeat given up takes nothing down that was up, so ASP 1 hears of no ASP Failure.
// (The give-up still reports remote ASP 0 down, as it always does.)
TEST_F(SgpPair, ARemoteASPNotUpGoingDownAgainTellsNobody) {
    ASSERT_EQ(m3test::Feed(kA1, m3test::Aspup()), 0);
    const struct {
        const char *way;
        std::function<void()> down;
    } ways[] = {
        {"loss", [] { ASSERT_EQ(m3test::SetConnState(kSGP0, 0, M3_CONN_STATE_NOT_ESTB), 0); }},
        {"heartbeat given up",
         [] {
             ASSERT_EQ(m3ua_heartbeat(kSGP0, 0, M3_OP_START), 0);
             for (int tick = 0; tick < 200; tick++) m3timer_ckexpiry();
             ASSERT_EQ(m3_conn_table[m3_sgp_table[0].rasp_peer[0].conn].hbeat_sess.in_use, 0);
         }},
    };
    for (const auto &w : ways) {
        for (const bool was_up : {false, true}) {
            SCOPED_TRACE(testing::Message() << w.way << (was_up ? ", after ASPDN" : ", never up"));
            ASSERT_EQ(m3test::SetConnState(kSGP0, 0, M3_CONN_STATE_ESTB), 0);
            if (was_up) {
                ASSERT_EQ(m3test::Feed(kA0, m3test::Aspup()), 0);
                ASSERT_EQ(m3test::Feed(kA0, m3test::Aspdn()), 0);
            }
            m3test::TakeSent();
            m3test::DrainMgmt();
            w.down();
            EXPECT_EQ(NtfysTo(m3test::TakeSent(), kA1), 0u);
            EXPECT_EQ(State(3), M3_AS_INACTIVE);
            m3test::DrainMgmt();
        }
    }
}

// A repeated ASPAC (its ACK lost) from an ASP already active in the AS is acknowledged and
// changes nothing, with or without RC.
TEST_F(SgpPair, ARepeatedASPACIsOnlyAcknowledged) {
    ASSERT_EQ(m3test::Feed(kA1, m3test::Aspup()), 0);
    for (const bool rc : {true, false}) {
        SCOPED_TRACE(rc ? "with RC" : "without RC");
        const auto aspac = m3test::Aspac(m3test::kAbsentAspId,
                                         rc ? std::vector<uint32_t>{kRC3} : std::vector<uint32_t>{});
        ASSERT_EQ(m3test::Feed(kA1, aspac), 0);
        ASSERT_EQ(State(3), M3_AS_ACTIVE);
        m3test::TakeSent();
        m3test::DrainMgmt();
        m3errno = 10000;
        ASSERT_EQ(m3test::Feed(kA1, aspac), 0);
        EXPECT_EQ(m3test::TakeSent().size(), 1u) << "the ACK only";
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        EXPECT_EQ(m3errno, 10000);
        ASSERT_EQ(m3test::Feed(kA1, m3test::Aspia({kRC3})), 0);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
}

// A dynamic remote AS goes when its last member does, also by layer management deleting the
// remote ASP or the SGP itself: nothing holds it any more. With the other entries provisioned,
// the two new keys land in the last entry and the first.
TEST_F(SgpPair, ADynamicRemoteASGoesWithTheRemoteASPOrSGPThatHeldIt) {
    for (const uint32_t r : {1u, 2u, 5u, 6u}) ProvisionRAS(r, 0x100 * r);
    TakeBaseline();
    for (const bool sgp : {false, true}) {
        SCOPED_TRACE(sgp ? "SGP deleted" : "remote ASP deleted");
        if (sgp) {
            ASSERT_GE(m3test::Establish(kSGP0, 0, kA0), 0);
        }
        ASSERT_EQ(m3test::Feed(kA0, m3test::Aspup()), 0);
        ASSERT_EQ(m3test::Feed(kA0, m3test::RegReqMsg({{10, m3test::Key(0x20202)},
                                                        {11, m3test::Key(0x20203)}})),
                  0);
        m3_rrk_status_req_t accept{};
        for (const uint32_t r : {7u, 0u}) {
            ASSERT_TRUE(m3_r_as_table[r].in_use && m3_r_as_table[r].dynamic) << r;
            accept.entries[accept.count++] = {r, M3_REG_STATUS_SUCCESS};
        }
        ASSERT_EQ(m3ua_R_RKM(&m3_conn_table[m3_sgp_table[0].rasp_peer[0].conn], M3_RRKM_ERKSTATUS,
                             &accept),
                  0);
        ASSERT_EQ(m3ua_conn(kSGP0, 0, M3_OP_DELETE, nullptr), 0);
        if (sgp) {
            ASSERT_EQ(m3ua_conn(kSGP0, 1, M3_OP_DELETE, nullptr), 0);
            ASSERT_EQ(m3ua_sgp(kSGP0, M3_OP_DELETE, nullptr), 0);
        } else {
            ASSERT_EQ(m3ua_r_asp(0, M3_OP_DELETE, nullptr), 0);
        }
        EXPECT_EQ(m3_r_as_table[7].in_use, 0);
        EXPECT_EQ(m3_r_as_table[0].in_use, 0);
        m3test::TakeSent();
        m3test::DrainMgmt();
        if (!sgp) {
            ASSERT_EQ(AddRASP(0), 0);
        }
    }
    AddSGPAndConnect();
    // Their entries are free now: a later delete finds no dynamic AS there to free.
    ASSERT_EQ(AddRASP(2), 0);
    m3errno = 10000;
    ASSERT_EQ(m3ua_r_asp(2, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3errno, 10000);
}

// Layer management admitting an ASP again to an AS while the ASP is active elsewhere makes it
// inactive there: its RC-less ASPAC then activates it in that AS, it is no repeat.
TEST_F(SgpPair, AnRcLessASPACActivatesAnASPAdmittedAgainWhileActive) {
    ASSERT_EQ(m3test::Feed(kA1, m3test::Aspup()), 0);
    const auto aspac = m3test::Aspac(m3test::kAbsentAspId, {});
    ASSERT_EQ(m3test::Feed(kA1, aspac), 0);
    ASSERT_EQ(State(3), M3_AS_ACTIVE);
    ASSERT_EQ(Remove(3, 1), 0);
    m3_sgp_modify_t m{};
    m.conf_name = M3_SGP_CONF_ADD_R_ASP;
    m.ras_id = 3;
    m.rasp_id = 1;
    ASSERT_EQ(m3ua_sgp(kSGP0, M3_OP_MODIFY, &m), 0);
    const m3_conn_t &c = m3_conn_table[m3_sgp_table[0].rasp_peer[1].conn];
    ASSERT_EQ(c.raspm_state, M3_RASPM_ACTIVE);
    ASSERT_EQ(c.ras_state[3], M3_ASP_INACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(m3test::Feed(kA1, aspac), 0);
    EXPECT_EQ(c.ras_state[3], M3_ASP_ACTIVE);
    EXPECT_EQ(State(3), M3_AS_ACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
}

} // namespace
