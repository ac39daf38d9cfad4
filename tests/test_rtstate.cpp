// Route states: folding over a destination's routes and the PAUSE, RESUME, STATUS and
// route-state notifications it raises, the per-AS states, the masked update, the usable state
// a local ASP reads, and the routes marked when the ASP loses its SG.
#include <gtest/gtest.h>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

using m3test::AddRoute;
using m3test::DrainUserLines;
using m3test::RouteStates;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kNA = 7;
constexpr uint32_t kDPC = 0x10304;
constexpr uint32_t kSG0 = M3_SPID_SGP | 0;
constexpr uint32_t kSG2 = M3_SPID_SGP | 2; // keeps a state per local AS
constexpr uint8_t kAll = 255;
constexpr m3_sg_route_key_t kKey = {kDPC, kNA};

// Local ASP 0 serves AS 0 (RC 10) and AS 3 (RC 30) with users 0 and 1; user 2 sits on local
// SGP 0. SG 0 lists remote SGP 0, SG 2 remote SGP 2; the ASP is connected to remote SGP 0.
class RTStateTest : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(kNA), 0);
        ASSERT_EQ(m3test::AddNA(8), 0);
        ASSERT_EQ(m3test::AddRSGP(kSG0), 0);
        ASSERT_EQ(m3test::AddRSGP(kSG2), 0);
        ASSERT_EQ(m3test::AddSG(kSG0, m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kSG0})), 0);
        ASSERT_EQ(m3test::AddSG(kSG2, m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kSG2}, 1)), 0);
        ASSERT_EQ(m3test::AddAS(0, 10), 0);
        ASSERT_EQ(m3test::AddAS(3, 30), 0);
        m3_asp_conf_t asp = m3test::ASPConf(0xa, {0, 3});
        asp.def_nwapp = kNA;
        ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &asp), 0);
        ASSERT_EQ(m3test::AddSGP(M3_SPID_SGP | 0), 0);
        ASSERT_EQ(m3test::AddUser(0, 0, 0), 0);
        ASSERT_EQ(m3test::AddUser(1, 0, 3), 0);
        ASSERT_EQ(m3test::AddUser(2, M3_SPID_SGP | 0), 0);
        const int id = m3test::Connect(0, kSG0);
        ASSERT_GE(id, 0);
        conn_ = &m3_conn_table[id];
        TakeBaseline();
    }

    int Set(uint32_t dest, uint32_t state, std::initializer_list<uint32_t> ases = {},
            uint8_t priority = kAll) {
        const std::vector<uint32_t> list(ases);
        return m3uaSetRTState(&kKey, dest, priority, state, (uint16_t)list.size(), list.data(),
                              conn_);
    }

    m3_conn_t *conn_ = nullptr;
};

TEST_F(RTStateTest, TheBestStateOfADestinationDecidesWhatTheUsersAreTold) {
    struct Step {
        uint32_t dest;
        uint32_t state;
        std::string states; // of the two routes, in order
        Lines told;
    };
    const Lines resume = {"RESUME user=0 na=7 pc=10304", "RESUME user=1 na=7 pc=10304",
                          "RESUME user=2 na=7 pc=10304"};
    const Lines pause = {"PAUSE user=0 na=7 pc=10304", "PAUSE user=1 na=7 pc=10304",
                         "PAUSE user=2 na=7 pc=10304"};
    auto status = [](int level) {
        Lines told;
        for (int user = 0; user < 3; user++)
            told.push_back("STATUS user=" + std::to_string(user) +
                           " na=7 pc=10304 cause=3 info=" + std::to_string(level));
        return told;
    };
    const Step steps[] = {
        {kSG0, 0, "01", resume},   // DAVA through SG 0
        {kSG2, 1, "01", {}},       // DUNA through SG 2: best stays 0
        {kSG0, 1, "11", pause},    // DUNA through SG 0
        {kSG2, 2, "12", resume},   // restricted counts as resumed
        {kSG0, 0, "02", resume},   // best 2 to 0
        {kSG0, 1, "12", resume},   // best 0 to 2
        {kSG2, 4, "14",            // SCON level 2
         {"STATUS user=0 na=7 pc=10304 cause=3 info=2", "STATUS user=1 na=7 pc=10304 cause=3 info=2",
          "STATUS user=2 na=7 pc=10304 cause=3 info=2"}},
        {kSG2, 5, "15",
         {"STATUS user=0 na=7 pc=10304 cause=3 info=3", "STATUS user=1 na=7 pc=10304 cause=3 info=3",
          "STATUS user=2 na=7 pc=10304 cause=3 info=3"}},
        {kSG2, 9, "19", pause}, // a value outside 0..5 takes no part
        // Both routes congested, at different levels: the lower level is the better state.
        {kSG0, 5, "59", status(3)},
        {kSG2, 4, "54", status(2)},
        {kSG0, 3, "34", status(1)},
        {kSG2, 5, "35", {}},
        {kSG0, 4, "45", status(2)},
        {kSG2, 3, "43", status(1)},
        {kSG0, 2, "23", resume}, // restricted beats congested
    };
    ASSERT_EQ(AddRoute(kDPC, kNA, kSG0, 5), 0);
    ASSERT_EQ(AddRoute(kDPC, kNA, kSG2, 5), 0);
    for (const Step &s : steps) {
        EXPECT_EQ(Set(s.dest, s.state), 0);
        EXPECT_EQ(RouteStates(kDPC, kNA), s.states) << s.dest << " " << s.state;
        EXPECT_EQ(DrainUserLines(), s.told) << s.dest << " " << s.state;
    }
}

TEST_F(RTStateTest, APriorityFilterLimitsTheChangeAndAMissingKeyChangesNothing) {
    AddRoute(kDPC, kNA, kSG0, 5);
    AddRoute(kDPC, kNA, kSG0, 3);
    EXPECT_EQ(Set(kSG0, 0, {}, 3), 0);
    EXPECT_EQ(RouteStates(kDPC, kNA), "10");
    DrainUserLines();
    m3errno = 10000;
    const m3_sg_route_key_t other = {kDPC, 8};
    EXPECT_EQ(m3uaSetRTState(&other, kSG0, kAll, 0, 0, nullptr, conn_), -1);
    EXPECT_EQ(m3errno, 10000);
    EXPECT_TRUE(DrainUserLines().empty());
}

TEST_F(RTStateTest, AnRCListTellsTheUsersOfTheListedASsByTheirRCOnTheConnection) {
    AddRoute(kDPC, kNA, kSG0, 5);
    // AS 3 has registered RC 77 towards this SGP: users are picked by that RC, not by 30.
    m3_asp_table[0].rsgp_peer[0].lrk[3] = {77, M3_LRK_REGISTERED};
    EXPECT_EQ(Set(kSG0, 0, {3}), 0);
    EXPECT_EQ(DrainUserLines(),
              (Lines{"RESUME user=1 na=7 pc=10304 rc=4d", "RESUME user=2 na=7 pc=10304"}));
    m3_asp_table[0].rsgp_peer[0].lrk[3] = {-1, M3_LRK_UNREGISTERED};
    EXPECT_EQ(Set(kSG0, 1, {0, 3}), 0);
    EXPECT_EQ(DrainUserLines(), (Lines{"PAUSE user=0 na=7 pc=10304 rc=a",
                                       "PAUSE user=1 na=7 pc=10304 rc=1e",
                                       "PAUSE user=2 na=7 pc=10304"}));
}

TEST_F(RTStateTest, PerASStatesChangeOnlyForTheListedASAndTellItsUsers) {
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    AddRoute(kDPC, kNA, kSG2, 5);
    const auto lines = m3test::Traced(M3_TRACE_SSNM | M3_TRACE_RTSTATE, [&] { Set(kSG2, 0, {3}); });
    EXPECT_EQ(lines, (Lines{
                         "[M3UA@../src/m3ua_route:N]Updating RouteState[0] for AS[3] through "
                         "SG[65538] for OPC[4294967295]",
                         "[M3UA@../src/m3ua_ssnm:N]RTSTATE-NTFY NwApp:7, PC:10304, AS-ID:3, State:0",
                     }));
    const m3_route_t &r = m3_route_table.entries[4];
    EXPECT_EQ(r.as_state[3], 0);
    EXPECT_EQ(r.as_state[0], 1);
    EXPECT_EQ(DrainUserLines(), (Lines{"RESUME user=1 na=7 pc=10304 rc=1e",
                                       "RESUME user=2 na=7 pc=10304",
                                       "RTSTATE user=1 na=7 pc=10304 as=3 state=0"}));
    EXPECT_EQ(m3uaGetRTStateForLocalAS(3, &kKey), 0);
    EXPECT_EQ(m3uaGetRTStateForLocalAS(0, &kKey), 1);
    const m3_sg_route_key_t none = {0x999, kNA};
    EXPECT_EQ(m3uaGetRTStateForLocalAS(3, &none), 1);

    // An SG that keeps no per-AS state leaves them untracked.
    AddRoute(kDPC, kNA, kSG0, 9);
    EXPECT_EQ(Set(kSG0, 2, {3}), 0);
    EXPECT_EQ(m3_route_table.entries[4].as_state[3], -1);
    EXPECT_EQ(m3uaGetRTStateForLocalAS(3, &kKey), 0);

    // Ids and list lengths beyond the tables index nothing.
    std::vector<uint32_t> many(40, 9);
    EXPECT_EQ(m3uaSetRTState(&kKey, kSG2, kAll, 1, (uint16_t)many.size(), many.data(), conn_), 0);
    EXPECT_EQ(m3uaGetRTStateForLocalAS(9, &kKey), -1);
    ASSERT_EQ(m3ua_feature(M3_OP_DISABLE, M3_FEATURE_RT_PER_RC), 0);
    EXPECT_EQ(m3uaGetRTStateForLocalAS(3, &kKey), -1);
}

TEST_F(RTStateTest, AMaskedUpdateReachesEveryDestinationOfItsNAInBucketAndChainOrder) {
    AddRoute(0x10304, kNA, kSG0, 1);
    AddRoute(0x20104, kNA, kSG0, 1); // chained behind 0x10304
    AddRoute(0x00001, kNA, kSG0, 1);
    AddRoute(0x00002, 8, kSG0, 1);   // another NA
    AddRoute(0x00003, kNA, kSG2, 1); // another SG
    m3uaSetRTStatex({0, kNA}, kSG0, kAll, 0, 0, 0, nullptr, conn_);
    Lines pcs;
    for (const m3_user_ntfy_t &u : m3test::DrainUser())
        if (u.user_id == 0) pcs.push_back(m3test::FormatUserNtfy(u));
    EXPECT_EQ(pcs, (Lines{"RESUME user=0 na=7 pc=1", "RESUME user=0 na=7 pc=10304",
                          "RESUME user=0 na=7 pc=20104"}));
    EXPECT_EQ(RouteStates(0x00002, 8), "1");
    EXPECT_EQ(RouteStates(0x00003, kNA), "1");

    // A mask: only DPCs whose masked value equals the given one.
    m3uaSetRTStatex({0x10300, kNA}, kSG0, kAll, 0xFFFF00, 1, 0, nullptr, conn_);
    EXPECT_EQ(RouteStates(0x10304, kNA), "1");
    EXPECT_EQ(RouteStates(0x20104, kNA), "0");
}

TEST_F(RTStateTest, AFullRingLosesTheNotificationButNotTheChange) {
    AddRoute(kDPC, kNA, kSG0, 1);
    Set(kSG0, 0);
    DrainUserLines();
    for (int i = 0; i < M3_USER_NTFY_MAX; i++)
        m3uaNtfyRTState(kNA, i, 3, 0); // one each for user 1
    EXPECT_EQ(m3_user_ntfy_table.hdr.count, 32u);
    m3errno = 10000;
    EXPECT_EQ(Set(kSG0, 1), 0);
    EXPECT_EQ(m3errno, M3_E_USER_NTFY_FULL);
    EXPECT_EQ(RouteStates(kDPC, kNA), "1");
    // One read frees one entry: the fan-out queues the lowest user and fails at the next.
    m3_user_ntfy_t n;
    ASSERT_EQ(m3ua_user_ntfy(&n), 0);
    m3errno = 10000;
    EXPECT_EQ(Set(kSG0, 0), 0);
    EXPECT_EQ(m3errno, M3_E_USER_NTFY_FULL);
    const auto all = m3test::DrainUser();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(m3test::FormatUserNtfy(all.back()), "RESUME user=0 na=7 pc=10304");
}

// The usable state a local ASP reads: the routes of the first priority group with a route it
// can use (OPC, an active SGP of the route's SG, a state other than unavailable).
TEST_F(RTStateTest, TheUsableStateComesFromTheFirstGroupWithAUsableRoute) {
    conn_->aspm_state = M3_ASPM_ACTIVE; // towards SG 0's only SGP; SG 2 has none active
    AddRoute(kDPC, kNA, kSG0, 9);
    AddRoute(kDPC, kNA, kSG0, 9, 5);
    AddRoute(kDPC, kNA, kSG2, 9);
    AddRoute(kDPC, kNA, kSG0, 1);
    auto route = [](uint32_t i) { return &m3_route_table.entries[i]; };
    // Slots in order: 4 (SG0 p9), 256 (SG0 p9 o5), 257 (SG2 p9), 258 (SG0 p1).
    ASSERT_EQ(m3test::RouteLayout(),
              "04: 10304/7 [SG0 p9 @4, SG0 p9 o5 @256, SG2 p9 @257, SG0 p1 @258]");
    const struct {
        const char *name;
        uint32_t s4, s256, s257, s258;
        uint32_t opc;
        uint32_t want;
    } cases[] = {
        {"all unavailable", 1, 1, 1, 1, 6, 1},
        {"best of the first group", 3, 2, 0, 0, 5, 2},
        {"the OPC leaves out the restricted route", 3, 2, 0, 0, 6, 3},
        {"an SG without an active SGP gives nothing", 1, 1, 0, 4, 6, 4},
        {"a lower group only when the higher has nothing usable", 1, 1, 1, 5, 6, 5},
        {"congested 2 beats congested 3", 5, 4, 0, 0, 5, 4},
        {"congested 2 beats congested 3, the other way round", 4, 5, 0, 0, 5, 4},
        {"congested 1 beats congested 2", 4, 3, 0, 0, 5, 3},
    };
    for (const auto &c : cases) {
        route(4)->state = c.s4;
        route(256)->state = c.s256;
        route(257)->state = c.s257;
        route(258)->state = c.s258;
        uint32_t out = 99;
        EXPECT_EQ(m3ua_get_rtstate(0, kNA, kDPC, c.opc, &out), 0) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
    conn_->aspm_state = M3_ASPM_INACTIVE;
    uint32_t out = 99;
    EXPECT_EQ(m3ua_get_rtstate(0, kNA, kDPC, 6, &out), 0);
    EXPECT_EQ(out, 1u);
}

TEST_F(RTStateTest, ARemoteASRouteBehindAnSGRouteOfItsPriorityIsNoSGRoute) {
    m3test::ProvisionRAS(0);
    m3test::DeleteRoute(0xFFFFFFFF, M3_NWAPP_NONE, 0, 255); // its own routes would shift the slots
    conn_->aspm_state = M3_ASPM_ACTIVE;
    AddRoute(kDPC, kNA, kSG0, 9);
    AddRoute(kDPC, kNA, 0, 9); // remote AS 0, whose low half would name SG 0
    AddRoute(kDPC, kNA, kSG0, 1);
    m3_route_table.entries[4].state = 1;
    m3_route_table.entries[256].state = 0;
    m3_route_table.entries[257].state = 2;
    uint32_t out = 99;
    EXPECT_EQ(m3ua_get_rtstate(0, kNA, kDPC, 6, &out), 0);
    EXPECT_EQ(out, 2u);
}

TEST_F(RTStateTest, GetRTStateRefusesWithItsCodesAndWritesNothing) {
    m3test::ProvisionRAS(0);
    AddRoute(kDPC, kNA, 0, 9);
    AddRoute(kDPC, kNA, kSG0, 1);
    AddRoute(0x555, kNA, kSG0, 1);
    uint32_t out = 99;
    m3test::ExpectRefusals({
        {"null out", [] { return m3ua_get_rtstate(0, kNA, 0x555, 0, nullptr); }, M3_E_NULL_INFO},
        {"no route", [&] { return m3ua_get_rtstate(0, 8, 0x555, 0, &out); }, M3_E_NO_ROUTE},
        {"local SGP", [&] { return m3ua_get_rtstate(M3_SPID_SGP, kNA, 0x555, 0, &out); },
         M3_E_INVALID_ASP},
        {"local ASP 4", [&] { return m3ua_get_rtstate(4, kNA, 0x555, 0, &out); },
         M3_E_INVALID_ASP},
        {"local ASP 1 not provisioned", [&] { return m3ua_get_rtstate(1, kNA, 0x555, 0, &out); },
         M3_E_INVALID_ASP},
        {"first group through a remote AS", [&] { return m3ua_get_rtstate(0, kNA, kDPC, 0, &out); },
         M3_E_INVALID_ROUTE_DEST},
    });
    EXPECT_EQ(out, 99u);
    EXPECT_FALSE(m3uaAssertASPActiveInSG(4, kSG0));
    EXPECT_FALSE(m3uaAssertASPActiveInSG(0, M3_SPID_SGP | 8));
}

// When the ASP goes down towards the SG's last active SGP, every route through the SG in its
// default NA becomes unavailable, whether or not layer management hears of it.
TEST_F(RTStateTest, LosingTheLastSGPOfAnSGMarksItsRoutesEvenWithAFullManagementRing) {
    AddRoute(kDPC, kNA, kSG0, 1);
    AddRoute(0x20, kNA, kSG0, 1);
    AddRoute(0x21, kNA, kSG2, 1);
    Set(kSG0, 0);
    const m3_sg_route_key_t k20 = {0x20, kNA}, k21 = {0x21, kNA};
    m3uaSetRTState(&k20, kSG0, kAll, 0, 0, nullptr, conn_);
    m3uaSetRTState(&k21, kSG2, kAll, 0, 0, nullptr, conn_);
    DrainUserLines();
    for (int i = 0; i < M3_MGMT_NTFY_MAX; i++)
        m3uaNtfyConnState(conn_, 6);
    conn_->aspm_state = M3_ASPM_DOWN;
    m3errno = 10000;
    EXPECT_EQ(m3uaNtfyASPState(conn_, 0xFFFFFFFF, M3_ASP_DOWN), -1);
    EXPECT_EQ(m3errno, M3_E_MGMT_NTFY_FULL);
    EXPECT_EQ(RouteStates(0x20, kNA), "1");
    EXPECT_EQ(RouteStates(kDPC, kNA), "1");
    EXPECT_EQ(RouteStates(0x21, kNA), "0");
    const Lines told = DrainUserLines();
    EXPECT_EQ(told.size(), 6u);
    EXPECT_EQ(told.front(), "PAUSE user=0 na=7 pc=10304");
    EXPECT_EQ(told.back(), "PAUSE user=2 na=7 pc=20");
    m3test::DrainMgmt();
}

} // namespace
