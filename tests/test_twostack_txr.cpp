// Data transfer between two stacks provisioned as the two programs: the ASP's user 0 sends the
// test message to 0x10304, the SGP's user answers it to the swapped label; route states tell
// both ASP users; the SGP holds its user's DATA while the ASP is inactive and flushes them, as
// they would have gone out then, when it is active again, or drops them when the pending timer
// runs out.
// "ASP: SENT 1/1 1 168" is a DATA (class 1, type 1) on stream 1, 168 octets long.
#include <gtest/gtest.h>

#include <algorithm>

#include "m3ua_int.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kNA = 0x1abcdef;
constexpr uint32_t kSG = M3_SPID_SGP | 0;
constexpr uint32_t kDests[] = {0x10203, 0x10304, 0x10305};

// The side's association can be lost and established again, as the programs tell their stacks.
StackSide Losable(StackSide side, uint32_t local_sp, uint32_t remote_sp) {
    side.actions["lost"] = [=] {
        return m3test::SetConnState(local_sp, remote_sp, M3_CONN_STATE_NOT_ESTB);
    };
    side.actions["back"] = [=] {
        return m3test::SetConnState(local_sp, remote_sp, M3_CONN_STATE_ESTB);
    };
    side.road["lost"] = {m3road::kConnDown, 0};
    side.road["back"] = {m3road::kConnUp, 0};
    return side;
}

std::function<int()> Ask(uint8_t target) {
    return [target] {
        m3_asp_state_modify_t req{};
        req.as_count = 1;
        req.as_ids[0] = 0;
        req.target = target;
        return m3ua_asp_state(0, kSG, M3_OP_MODIFY, &req);
    };
}

// The state of one route through the SG, as DAVA, DUNA or SCON will set it.
std::function<int()> RouteState(uint32_t dpc, uint32_t state) {
    return [dpc, state] {
        const m3_sg_route_key_t key = {dpc, kNA};
        m3_conn_t *conn = m3uaSlotConn(m3_asp_table[0].rsgp_peer[0].conn);
        return m3uaSetRTState(&key, kSG, 255, state, 0, nullptr, conn);
    };
}

StackSide Asp() {
    StackSide side = m3test::ProgramAspSide();
    side.actions["up"] = Ask(M3_ASP_INACTIVE);
    side.actions["active"] = Ask(M3_ASP_ACTIVE);
    side.actions["inactive"] = Ask(M3_ASP_INACTIVE);
    side.actions["down"] = Ask(M3_ASP_DOWN);
    side.road["up"] = side.road["inactive"] = {m3road::kAspState, M3_ASP_INACTIVE};
    side.road["active"] = {m3road::kAspState, M3_ASP_ACTIVE};
    side.road["down"] = {m3road::kAspState, M3_ASP_DOWN};
    // The program's audit, which the SGP's user answers with a resume for each destination.
    side.actions["audit"] = [] {
        m3_pc_list_req_t r{};
        for (uint32_t dpc : kDests)
            r.pc[r.pc_count++] = dpc;
        r.na = (int32_t)kNA;
        return m3ua_audit(0, &r);
    };
    side.actions["scon-10304"] = RouteState(0x10304, M3_RTSTATE_CONGESTED_2);
    side.actions["duna-10304"] = RouteState(0x10304, M3_RTSTATE_UNAVAILABLE);
    side.actions["send"] = [] {
        const m3_transfer_req_t r = m3test::ProgramTransfer({0x10101, 0x10304, 3, 2, 0, 6});
        return m3ua_transfer(0, &r);
    };
    return Losable(side, 0, kSG);
}

// The SGP's user sends the test message to the ASP's point code, SLS 0, 100 and 200.
StackSide Sgp() {
    StackSide side = m3test::AnsweringAudits(m3test::AnsweringTransfers(m3test::ProgramSgpSide()));
    side.actions["send3"] = [] {
        for (uint8_t sls : {0, 100, 200}) {
            const m3_transfer_req_t r = m3test::ProgramTransfer({0x10304, 0x10101, 3, 2, 0, sls});
            if (m3ua_transfer(0, &r) != 0) return -1;
        }
        return 0;
    };
    return Losable(side, M3_SPID_SGP | 0, 0);
}

// The SGP program's side with a second remote AS (RC 0x55667788, DPC 0x10102) that the same
// remote ASP serves, so that the association carries two ASs; its DATA show their octets.
StackSide SgpOfTwoASs() {
    StackSide side = Sgp();
    side.data_octets = true;
    side.provision = [] {
        const m3test::ProvFailure failed = [](const char *call) {
            m3test::Note(std::string(call) + " failed");
        };
        if (m3test::ProvisionProgramSgp(failed) != 0) return -1;
        const m3_routing_key_t rk = m3test::Key(0x10102, kNA, M3_TRAFFIC_MODE_OVERRIDE);
        if (m3test::AddRAS(1, m3test::RASConf(0x55667788, rk)) != 0) return -1;
        m3_sgp_modify_t add{};
        add.conf_name = M3_SGP_CONF_ADD_R_ASP;
        add.ras_id = 1;
        add.rasp_id = 0;
        return m3ua_sgp(m3test::kProgramSgpLocal, M3_OP_MODIFY, &add);
    };
    side.actions["send"] = [] {
        const m3_transfer_req_t r = m3test::ProgramTransfer({0x10304, 0x10101, 3, 2, 0, 100});
        return m3ua_transfer(0, &r);
    };
    return side;
}

// The DAVAs answering the audit carry AS 0's RC: both users are of AS 0.
const Lines kResumed = {
    "ASP: RESUME user=0 na=1abcdef pc=10203 rc=11223344",
    "ASP: RESUME user=1 na=1abcdef pc=10203 rc=11223344",
    "ASP: RESUME user=0 na=1abcdef pc=10304 rc=11223344",
    "ASP: RESUME user=1 na=1abcdef pc=10304 rc=11223344",
    "ASP: RESUME user=0 na=1abcdef pc=10305 rc=11223344",
    "ASP: RESUME user=1 na=1abcdef pc=10305 rc=11223344",
};

// Up and active in AS 0, every route made available by the audit as the programs do.
void BringUp(TwoStack &ts) {
    for (const char *step : {"up", "active"}) {
        ASSERT_EQ(ts.Run(kAsp, step).rc, 0) << step;
        ts.Settle();
    }
    ts.Take();
    ASSERT_EQ(ts.Run(kAsp, "audit").rc, 0);
    ts.Settle();
    Lines told;
    for (const std::string &line : ts.Take())
        if (line.rfind("ASP: RESUME", 0) == 0) told.push_back(line);
    ASSERT_EQ(told, kResumed);
}

void Expect(TwoStack &ts, const Lines &want) {
    ts.Settle();
    EXPECT_EQ(ts.Take(), want);
}

TEST(TwoStackTransfer, TheASPsDataReachesTheSGPsUserAndItsAnswerComesBack) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    EXPECT_EQ(ts.Run(kAsp, "send").rc, 0);
    Expect(ts, {
                   "ASP: SENT 1/1 1 168",
                   "SGP: TRANSFER user=0 na=1abcdef rc=11223344 corr=fcdc1298 opc=10101 "
                   "dpc=10304 si=3 ni=2 mp=0 sls=6 len=120",
                   "SGP: SENT 1/1 1 168",
                   "ASP: TRANSFER user=0 na=1abcdef rc=11223344 corr=fcdc1298 opc=10304 "
                   "dpc=10101 si=3 ni=2 mp=0 sls=6 len=120",
               });
    ts.TickBoth(10);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackTransfer, RouteStatesTellBothASPUsersAndTheASPsLossPausesEveryDestination) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    EXPECT_EQ(ts.Run(kAsp, "scon-10304").rc, 0);
    EXPECT_EQ(ts.Take(), (Lines{"ASP: STATUS user=0 na=1abcdef pc=10304 cause=3 info=2",
                                "ASP: STATUS user=1 na=1abcdef pc=10304 cause=3 info=2"}));
    EXPECT_EQ(ts.Run(kAsp, "duna-10304").rc, 0);
    EXPECT_EQ(ts.Take(), (Lines{"ASP: PAUSE user=0 na=1abcdef pc=10304",
                                "ASP: PAUSE user=1 na=1abcdef pc=10304"}));
    // A DATA to a paused destination is refused; the others still go.
    EXPECT_EQ(ts.Run(kAsp, "send").err, M3_E_NO_USABLE_ROUTE);
    EXPECT_TRUE(ts.Take().empty());

    // Down towards the SG's only SGP: every destination through it still available pauses.
    EXPECT_EQ(ts.Run(kAsp, "down").rc, 0);
    Expect(ts, {
                   "ASP: SENT 3/2 0 8",
                   "SGP: SENT 3/5 0 8",
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=0",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=4",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                   "ASP: PAUSE user=0 na=1abcdef pc=10203",
                   "ASP: PAUSE user=1 na=1abcdef pc=10203",
                   "ASP: PAUSE user=0 na=1abcdef pc=10305",
                   "ASP: PAUSE user=1 na=1abcdef pc=10305",
               });
    ts.TickBoth(10);
    ts.Take();
    ts.ExpectAtBaseline();
}

TEST(TwoStackTransfer, HeldDataIsFlushedInOrderOnItsStreamsOrDroppedByThePendingTimer) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    const std::string held = "ASP: TRANSFER user=0 na=1abcdef rc=11223344 corr=fcdc1298 opc=10304 "
                             "dpc=10101 si=3 ni=2 mp=0 sls=";
    const Lines active = {
        "ASP: SENT 4/1 0 24",
        "SGP: SENT 4/3 0 24",
        "SGP: SENT 0/1 0 24", // AS-ACTIVE
    };
    const Lines active_told = {
        "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=2",
        "SGP: RAS-STATE ras=0 lsp=65536 state=3",
        "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2",
        "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=3",
    };
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(ts.Run(kAsp, "inactive").rc, 0);
        ts.Settle();
        ts.Take();
        // Remote AS 0 is pending at the SGP: its user's DATA wait, nothing is sent.
        EXPECT_EQ(ts.Run(kSgp, "send3").rc, 0);
        Expect(ts, {});
        if (run == 1) {
            // The pending timer runs out: the AS is inactive, the DATA are dropped.
            ts.Tick(kSgp, 4);
            Expect(ts, {
                           "SGP: SENT 0/1 0 24",
                           "SGP: RAS-STATE ras=0 lsp=65536 state=2",
                           "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=2",
                       });
        }
        ASSERT_EQ(ts.Run(kAsp, "active").rc, 0);
        Lines want = active;
        if (run == 0) {
            // In order, each on its SLS's stream (SLS 0, 100, 200 of 256 over 7 streams), with
            // the RC the AS has on the connection.
            for (const char *line : {"SGP: SENT 1/1 1 168", "SGP: SENT 1/1 3 168",
                                     "SGP: SENT 1/1 6 168"})
                want.push_back(line);
        }
        want.insert(want.end(), active_told.begin(), active_told.end());
        if (run == 0) {
            for (const char *sls : {"0", "100", "200"})
                want.push_back(held + sls + " len=120");
        }
        Expect(ts, want);
    }
    ts.TickBoth(10);
    ts.Take();
    ts.ExpectAtBaseline();
}

// The association is lost while the ASP is active: both sides go down, the SGP's AS waits
// pending and holds its user's DATA until the pending timer drops them. Established again, the
// ASP comes up and active and the traffic flows as before.
TEST(TwoStackTransfer, AnAssociationLostWhileActiveIsRecoveredFrom) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    for (int side : {kSgp, kAsp})
        ASSERT_EQ(ts.Run(side, "lost").rc, 0);
    Expect(ts, {
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=0",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=4",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                   "ASP: PAUSE user=0 na=1abcdef pc=10203",
                   "ASP: PAUSE user=1 na=1abcdef pc=10203",
                   "ASP: PAUSE user=0 na=1abcdef pc=10304",
                   "ASP: PAUSE user=1 na=1abcdef pc=10304",
                   "ASP: PAUSE user=0 na=1abcdef pc=10305",
                   "ASP: PAUSE user=1 na=1abcdef pc=10305",
               });
    EXPECT_EQ(ts.Run(kSgp, "send3").rc, 0);
    Expect(ts, {}); // held
    // No ASP is left to tell: the AS is down and the DATA are dropped.
    ts.Tick(kSgp, 4);
    Expect(ts, {"SGP: RAS-STATE ras=0 lsp=65536 state=1"});

    for (int side : {kSgp, kAsp})
        ASSERT_EQ(ts.Run(side, "back").rc, 0);
    Expect(ts, {});
    BringUp(ts);
    EXPECT_EQ(ts.Run(kSgp, "send3").rc, 0);
    Lines want = {"SGP: SENT 1/1 1 168", "SGP: SENT 1/1 3 168", "SGP: SENT 1/1 6 168"};
    for (const char *sls : {"0", "100", "200"})
        want.push_back("ASP: TRANSFER user=0 na=1abcdef rc=11223344 corr=fcdc1298 opc=10304 "
                       "dpc=10101 si=3 ni=2 mp=0 sls=" + std::string(sls) + " len=120");
    Expect(ts, want);
    ts.TickBoth(10);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// Two ASs on one association: a DATA held while remote AS 0 is pending reaches the ASP octet for
// octet as the same request sent while the AS was active, its RC included, by which the ASP
// tells which AS the traffic belongs to.
TEST(TwoStackTransfer, HeldDataGoesOutAsTheSameDataSentWhileTheASWasActive) {
    TwoStack ts(Asp(), SgpOfTwoASs());
    ASSERT_TRUE(ts.Ok());
    for (const char *step : {"up", "active"}) {
        ASSERT_EQ(ts.Run(kAsp, step).rc, 0) << step;
        ts.Settle();
    }
    ts.Take();
    // The SGP's DATA and what the ASP's user is handed.
    auto data = [&ts] {
        ts.Settle();
        Lines out;
        for (const std::string &line : ts.Take())
            if (line.rfind("SGP: SENT 1/1 ", 0) == 0 || line.rfind("ASP: TRANSFER ", 0) == 0)
                out.push_back(line);
        return out;
    };
    EXPECT_EQ(ts.Run(kSgp, "send").rc, 0);
    const Lines live = data();
    ASSERT_EQ(live.size(), 2u);
    // Header, NA, then remote AS 0's Routing Context.
    EXPECT_EQ(live[0].rfind("SGP: SENT 1/1 3 168 01000101000000a8"
                            "0200000801abcdef"
                            "0006000811223344",
                            0),
              0u)
        << live[0];
    EXPECT_EQ(live[1], "ASP: TRANSFER user=0 na=1abcdef rc=11223344 corr=fcdc1298 opc=10304 "
                       "dpc=10101 si=3 ni=2 mp=0 sls=100 len=120");

    ASSERT_EQ(ts.Run(kAsp, "inactive").rc, 0);
    ts.Settle();
    const Lines inactive = ts.Take();
    EXPECT_NE(std::find(inactive.begin(), inactive.end(), "SGP: RAS-STATE ras=0 lsp=65536 state=4"),
              inactive.end());
    EXPECT_EQ(ts.Run(kSgp, "send").rc, 0);
    ts.Settle();
    EXPECT_TRUE(ts.Take().empty()) << "held";
    ASSERT_EQ(ts.Run(kAsp, "active").rc, 0);
    EXPECT_EQ(data(), live);
    ts.TickBoth(10);
    ts.Take();
    ts.ExpectAtBaseline();
}

} // namespace
