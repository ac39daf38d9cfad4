// The heartbeat between two stacks provisioned as the two programs: BEAT and BEAT ACK both ways,
// a probe ended by whatever the peer sends, and a silent peer given up on from either side.
// "ASP: SENT 3/3 0 8" is a BEAT (class 3, type 3) on stream 0, 8 octets long; 3/6 a BEAT ACK.
#include <gtest/gtest.h>

#include "m3ua_aspsm_support.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;

StackSide WithHeartbeat(StackSide side, uint32_t local_sp, uint32_t remote_sp) {
    side.actions["hbeat"] = [=] { return m3ua_heartbeat(local_sp, remote_sp, M3_OP_START); };
    side.actions["hbeat-stop"] = [=] { return m3ua_heartbeat(local_sp, remote_sp, M3_OP_STOP); };
    return side;
}

StackSide Asp() {
    StackSide side = WithHeartbeat(m3test::ProgramAspSide(), 0, kSGP);
    side.actions["up"] = [] { return m3test::AskState(0, kSGP, M3_ASP_INACTIVE, {0}); };
    side.actions["active"] = [] { return m3test::AskState(0, kSGP, M3_ASP_ACTIVE, {0}); };
    return side;
}

StackSide Sgp() {
    return WithHeartbeat(m3test::ProgramSgpSide(), kSGP, 0);
}

TEST(TwoStackHeartbeat, BeatIsAcknowledgedBothWays) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kAsp, "hbeat").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP: SENT 3/3 0 8",
                             "SGP: SENT 3/6 0 8",
                             "ASP: CONN-STATE lsp=0 rsp=65536 state=6",
                         }));
    EXPECT_EQ(ts.Run(kSgp, "hbeat").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "SGP: SENT 3/3 0 8",
                             "ASP: SENT 3/6 0 8",
                             "SGP: CONN-STATE lsp=65536 rsp=0 state=6",
                         }));
    // Ended: nothing is re-sent, and a stop finds nothing to stop.
    ts.TickBoth(160);
    EXPECT_TRUE(ts.Take().empty());
    EXPECT_EQ(ts.Run(kAsp, "hbeat-stop").err, M3_E_HBEAT_NOT_ACTIVE);
    ts.ExpectAtBaseline();
}

// The SGP's probe and the ASP's ASPUP cross: the ASPUP ends the probe, and the BEAT ACK that
// follows has no further effect.
TEST(TwoStackHeartbeat, ProbeEndsOnTheFirstMessageOfAnyKind) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kSgp, "hbeat").rc, 0);
    EXPECT_EQ(ts.Run(kAsp, "up").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "SGP: SENT 3/3 0 8",
                             "ASP: SENT 3/1 0 16",
                             "ASP: SENT 3/6 0 8",
                             "SGP: SENT 3/4 0 8",
                             "SGP: SENT 0/1 0 24",
                             "SGP: CONN-STATE lsp=65536 rsp=0 state=6",
                             "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
                             "SGP: RAS-STATE ras=0 lsp=65536 state=2",
                             "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
                             "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=2",
                         }));
    ts.TickBoth(160);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// Ticks one side until tick `until`, each ladder line prefixed with its tick.
Lines Ticked(TwoStack &ts, int side, int until) {
    Lines got;
    for (const std::string &line : ts.Take())
        got.push_back("0 " + line);
    for (int tick = 1; tick <= until; tick++) {
        ts.Tick(side);
        for (const std::string &line : ts.Take())
            got.push_back(std::to_string(tick) + " " + line);
    }
    return got;
}

Lines Beats(const std::string &name) {
    Lines want;
    for (int tick = 0; tick <= 128; tick += 16)
        want.push_back(std::to_string(tick) + " " + name + ": SENT 3/3 0 8");
    return want;
}

TEST(TwoStackHeartbeat, SilentSgpIsGivenUpByTheAsp) {
    TwoStack ts(Asp(), m3test::SilentSide("SGP"));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kAsp, "hbeat").rc, 0);
    Lines want = Beats("ASP");
    want.push_back("144 ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=0");
    want.push_back("144 ASP: CONN-STATE lsp=0 rsp=65536 state=0");
    EXPECT_EQ(Ticked(ts, kAsp, 200), want);
    ts.ExpectAtBaseline();
}

// The ASP falls silent, never up, up, or active: at the SGP's give-up the remote AS it alone
// served loses it, between its RASP-STATE and the connection's CONN-STATE; an active one leaves
// the AS PENDING, and DOWN when the pending timer runs out with no ASP back.
TEST(TwoStackHeartbeat, SilentAspIsGivenUpByTheSgp) {
    const struct {
        const char *what;
        std::vector<std::string> steps;
        Lines ras; // at the give-up
        Lines later;
    } cases[] = {
        {"never up", {}, {}, {}},
        {"up", {"up"}, {"RAS-STATE ras=0 lsp=65536 state=1"}, {}},
        {"active",
         {"up", "active"},
         {"RAS-STATE ras=0 lsp=65536 state=4"},
         {"148 SGP: RAS-STATE ras=0 lsp=65536 state=1"}},
    };
    for (const auto &k : cases) {
        TwoStack ts(Asp(), Sgp());
        ASSERT_TRUE(ts.Ok());
        for (const std::string &step : k.steps) {
            EXPECT_EQ(ts.Run(kAsp, step).rc, 0) << k.what;
            ts.Settle();
        }
        ts.Take();
        ts.Mute(kAsp);
        EXPECT_EQ(ts.Run(kSgp, "hbeat").rc, 0);
        Lines want = Beats("SGP");
        want.push_back("144 SGP: ASP-STATE lsp=65536 rsp=0 as=-1 state=0");
        want.push_back("144 SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=0");
        for (const std::string &line : k.ras)
            want.push_back("144 SGP: " + line);
        want.push_back("144 SGP: CONN-STATE lsp=65536 rsp=0 state=0");
        want.insert(want.end(), k.later.begin(), k.later.end());
        EXPECT_EQ(Ticked(ts, kSgp, 200), want) << k.what;
        ts.ExpectAtBaseline();
    }
}

} // namespace
