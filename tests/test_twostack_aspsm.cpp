// ASP state maintenance between two stacks: ASPUP, ASPDN and their acknowledgements, a locked
// peer, a silent peer, and a connection between two ASPs. Each test reads as a ladder diagram:
// "ASP: SENT 3/1 0 16" is an ASPUP (class 3, type 1) on stream 0, 16 octets long.
#include <gtest/gtest.h>

#include "m3ua_aspsm_support.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;

// Local ASP 0 asks for INACTIVE ("up") and DOWN ("down") in AS 0 towards remote_sp.
StackSide WithStateRequests(StackSide side, uint32_t remote_sp) {
    side.actions["up"] = [remote_sp] {
        return m3test::AskState(0, remote_sp, M3_ASP_INACTIVE, {0});
    };
    side.actions["down"] = [remote_sp] { return m3test::AskState(0, remote_sp, M3_ASP_DOWN, {0}); };
    side.road["up"] = {m3road::kAspState, M3_ASP_INACTIVE};
    side.road["down"] = {m3road::kAspState, M3_ASP_DOWN};
    return side;
}

StackSide Asp() {
    return WithStateRequests(m3test::ProgramAspSide(), kSGP);
}

StackSide Sgp() {
    StackSide side = m3test::ProgramSgpSide();
    side.actions["lock"] = [] { return m3ua_r_asplock(0, M3_OP_LOCK, nullptr); };
    side.actions["unlock"] = [] { return m3ua_r_asplock(0, M3_OP_UNLOCK, nullptr); };
    side.road["lock"] = {m3road::kLock, 0};
    side.road["unlock"] = {m3road::kUnlock, 0};
    // The ASP Identifier the peer announced, as the remote ASP entry keeps it.
    side.actions["peer-asp-id"] = [] { return m3_r_asp_table[0].asp_id; };
    return side;
}

// The remote AS leaves DOWN at the SGP and tells the ASP with NTFY AS-INACTIVE.
const Lines &kAspUp = m3test::kProgramAspUp;

TEST(TwoStackASPSM, AspUpIsAcknowledgedAndBothSidesAreTold) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kAsp, "up").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), kAspUp);
    EXPECT_EQ(ts.Run(kSgp, "peer-asp-id").rc, 0xabcd);

    ts.TickBoth(60); // nothing is retransmitted once acknowledged
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPSM, AspDnIsAcknowledgedAndBothSidesGoDown) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ts.Run(kAsp, "up");
    ts.Settle();
    ASSERT_EQ(ts.Take(), kAspUp);

    EXPECT_EQ(ts.Run(kAsp, "down").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP: SENT 3/2 0 8",
                             "SGP: SENT 3/5 0 8",
                             "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=0",
                             // its last ASP gone, the AS is DOWN; the ASP Failure reaches nobody
                             "SGP: RAS-STATE ras=0 lsp=65536 state=1",
                             "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                         }));
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPSM, LockedPeerIsRefusedUntilUnlocked) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kSgp, "lock").rc, 0);
    EXPECT_EQ(ts.Run(kAsp, "up").rc, 0);
    ts.Settle();
    // ERR 13 carries the refused ASPUP; the SGP side reports nothing.
    const Lines refused = {
        "ASP: SENT 3/1 0 16",
        "SGP: SENT 0/0 0 36",
        "ASP: ERROR lsp=0 rsp=65536 code=13 diag=3/1 16",
    };
    EXPECT_EQ(ts.Take(), refused);

    // The ASPUP stays pending: its retransmission is refused the same way.
    ts.TickBoth(2);
    EXPECT_EQ(ts.Take(), refused);

    EXPECT_EQ(ts.Run(kSgp, "unlock").rc, 0);
    ts.TickBoth(2);
    EXPECT_EQ(ts.Take(), kAspUp);
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPSM, SilentPeerGetsEveryRetransmissionThenTheAspGivesUp) {
    TwoStack ts(Asp(), m3test::SilentSide("SGP"));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kAsp, "up").rc, 0);
    Lines got;
    for (const std::string &line : ts.Take())
        got.push_back("0 " + line);
    for (int tick = 1; tick <= 70; tick++) {
        ts.Tick(kAsp);
        for (const std::string &line : ts.Take())
            got.push_back(std::to_string(tick) + " " + line);
    }

    Lines want;
    for (int tick : {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 23, 28, 33, 38, 43, 48, 53})
        want.push_back(std::to_string(tick) + " ASP: SENT 3/1 0 16");
    want.push_back("58 ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=0");
    EXPECT_EQ(got, want);
    ts.ExpectAtBaseline();
}

// Two ASPs: each side is a local ASP with the other as its remote ASP, so both machines run.
StackSide AspPeer(const std::string &name, uint32_t asp_id) {
    return WithStateRequests(m3test::AspPeerSide(name, asp_id), 0);
}

TEST(TwoStackASPSM, BetweenTwoAspsBothMachinesRunOnBothSides) {
    TwoStack ts(AspPeer("ASP1", 0xabcd), AspPeer("ASP2", 0xabce));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(0, "up").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP1: SENT 3/1 0 16",
                             "ASP2: SENT 3/4 0 8",
                             "ASP2: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                             "ASP2: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                             "ASP1: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                             "ASP1: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                         }));
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPSM, CrossingAspUpsBringBothAspsUpWithoutAcknowledgement) {
    TwoStack ts(AspPeer("ASP1", 0xabcd), AspPeer("ASP2", 0xabce));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(0, "up").rc, 0);
    EXPECT_EQ(ts.Run(1, "up").rc, 0); // before the first ASPUP reaches it
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP1: SENT 3/1 0 16",
                             "ASP2: SENT 3/1 0 16",
                             "ASP2: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                             "ASP2: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                             "ASP1: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                             "ASP1: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                         }));
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

} // namespace
