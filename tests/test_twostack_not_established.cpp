// Messages handed to the stack on a connection that layer management has not set established
// again: each is handled as ever, with its answers (ACKs, ERR, and the DATA held for the AS
// that an ASPAC makes active), while what the stack sends of its own (NTFY, the user's new
// DATA) waits for the connection to be established.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;

StackSide Asp() {
    StackSide side = m3test::ProgramAspSide();
    side.actions["up"] = [] { return m3test::AskState(0, kSGP, M3_ASP_INACTIVE, {0}); };
    side.actions["active"] = [] { return m3test::AskState(0, kSGP, M3_ASP_ACTIVE, {0}); };
    side.actions["lost"] = [] { return m3test::SetConnState(0, kSGP, M3_CONN_STATE_NOT_ESTB); };
    side.actions["back"] = [] { return m3test::SetConnState(0, kSGP, M3_CONN_STATE_ESTB); };
    side.road["up"] = {m3road::kAspState, M3_ASP_INACTIVE};
    side.road["active"] = {m3road::kAspState, M3_ASP_ACTIVE};
    side.road["lost"] = {m3road::kConnDown, 0};
    side.road["back"] = {m3road::kConnUp, 0};
    return side;
}

// The SGP program; its user sends the test message to the ASP's point code.
StackSide Sgp() {
    StackSide side = m3test::ProgramSgpSide();
    side.actions["send"] = [] {
        const m3_transfer_req_t r = m3test::ProgramTransfer({0x10304, 0x10101, 3, 2, 0, 100});
        return m3ua_transfer(0, &r);
    };
    side.actions["lost"] = [] { return m3test::SetConnState(kSGP, 0, M3_CONN_STATE_NOT_ESTB); };
    side.actions["back"] = [] { return m3test::SetConnState(kSGP, 0, M3_CONN_STATE_ESTB); };
    side.road["lost"] = {m3road::kConnDown, 0};
    side.road["back"] = {m3road::kConnUp, 0};
    return side;
}

void Expect(TwoStack &ts, const Lines &want) {
    ts.Settle();
    EXPECT_EQ(ts.Take(), want);
}

const std::string kToAsp = "ASP: TRANSFER user=0 na=1abcdef rc=11223344 corr=fcdc1298 opc=10304 "
                           "dpc=10101 si=3 ni=2 mp=0 sls=100 len=120";

// The association is lost while the ASP is active; the ASP's side is set established again
// and comes back before the SGP's is: the SGP answers its ASPUP and ASPAC and hands it the DATA
// its user sent meanwhile, but sends no NTFY and takes no new DATA until it is established.
TEST(TwoStackNotEstablished, AnswersGoAndTheStacksOwnSendsWait) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    for (const char *step : {"up", "active"}) {
        ASSERT_EQ(ts.Run(kAsp, step).rc, 0) << step;
        ts.Settle();
    }
    ts.Take();
    for (int side : {kSgp, kAsp})
        ASSERT_EQ(ts.Run(side, "lost").rc, 0);
    ts.Settle();
    ts.Take();
    // Remote AS 0 is pending: the DATA is held.
    EXPECT_EQ(ts.Run(kSgp, "send").rc, 0);
    Expect(ts, {});

    ASSERT_EQ(ts.Run(kAsp, "back").rc, 0);
    EXPECT_EQ(ts.Run(kAsp, "up").rc, 0);
    Expect(ts, {
                   "ASP: SENT 3/1 0 16",
                   "SGP: SENT 3/4 0 8",
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
               });
    EXPECT_EQ(ts.Run(kAsp, "active").rc, 0);
    Expect(ts, {
                   "ASP: SENT 4/1 0 24",
                   "SGP: SENT 4/3 0 24",
                   "SGP: SENT 1/1 3 168", // the held DATA; no NTFY AS-Active
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=2",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=3",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2",
                   kToAsp,
               });
    const m3test::RunResult refused = ts.Run(kSgp, "send");
    EXPECT_EQ(refused.rc, -1);
    EXPECT_EQ(refused.err, M3_E_R_AS_UNAVAILABLE);
    Expect(ts, {});
    // An ASPAC naming an unknown RC is answered with ERR as ever.
    ts.Wire(kAsp, 0, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {0x999}));
    Expect(ts, {
                   "ASP: WIRE 4/1 0 24",
                   "SGP: SENT 0/0 0 52",
                   "ASP: ERROR lsp=0 rsp=65536 code=25 rc=[2457] diag=4/1 24",
               });

    ASSERT_EQ(ts.Run(kSgp, "back").rc, 0);
    Expect(ts, {});
    EXPECT_EQ(ts.Run(kSgp, "send").rc, 0);
    Expect(ts, {"SGP: SENT 1/1 3 168", kToAsp});
    ts.TickBoth(10);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

} // namespace
