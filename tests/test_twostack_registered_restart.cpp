// A registered AS across a loss and a restart: the ASP keeps its RC and goes active with it at
// once, but its routes via the SG are unavailable since the loss, so the user's DATA is refused
// (10083) until the audit's DAVA makes the destination available again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kDPC = 0x10304;

// The ASP program with AS 0 left without RC, for the SGP to give one; its connection without
// the RC-less option, so that the AS is named by the RC it registers.
StackSide Asp() {
    StackSide side = m3test::ProgramAspSide("ASP", m3test::ProgramRC::kNone);
    side.provision = [base = side.provision] {
        if (base() != 0) return -1;
        uint32_t none = 0;
        return m3ua_conn_opt(0, kSGP, M3_OP_MODIFY, &none);
    };
    side.actions["up"] = [] { return m3test::AskState(0, kSGP, M3_ASP_INACTIVE, {0}); };
    side.actions["active"] = [] { return m3test::AskState(0, kSGP, M3_ASP_ACTIVE, {0}); };
    side.actions["register"] = [] {
        m3_lrk_req_t req{};
        req.as_ids[req.as_count++] = 0;
        return m3ua_L_RKM(m3test::ConnOf(0, kSGP), M3_LRKM_EREGISTER, &req);
    };
    side.actions["audit"] = [] {
        m3_pc_list_req_t r{};
        r.pc[r.pc_count++] = kDPC;
        r.na = (int32_t)m3test::kProgramNA;
        return m3ua_audit(0, &r);
    };
    side.actions["send"] = [] {
        const m3_transfer_req_t r = m3test::ProgramTransfer({0x10101, kDPC, 3, 2, 0, 6});
        return m3ua_transfer(0, &r);
    };
    side.actions["lost"] = [] { return m3test::SetConnState(0, kSGP, M3_CONN_STATE_NOT_ESTB); };
    side.actions["back"] = [] { return m3test::SetConnState(0, kSGP, M3_CONN_STATE_ESTB); };
    return side;
}

// SGP 0 with remote ASP 0 and no remote AS: the ASP's key becomes a dynamic one, which layer
// management accepts. Its user takes all traffic and resumes every audited point code.
StackSide Sgp() {
    StackSide side;
    side.name = "SGP";
    side.provision = [] {
        m3_usr_conf_t user = {kSGP, 1, 0};
        if (m3test::AddNA(m3test::kProgramNA, M3_STANDARD_ANSI) != 0 || m3test::AddRASP(0) != 0 ||
            m3test::AddSGP(kSGP, m3test::SGPConf(m3test::kProgramNA)) != 0 ||
            m3ua_user(0, M3_OP_ADD, &user) != 0)
            return -1;
        return m3test::Establish(kSGP, 0, 0, 8) >= 0 ? 0 : -1;
    };
    side.actions["accept"] = [] {
        return m3test::AnswerPending(m3_sgp_table[0].ras_view, m3test::ConnOf(kSGP, 0),
                                     M3_REG_STATUS_SUCCESS);
    };
    side.actions["lost"] = [] { return m3test::SetConnState(kSGP, 0, M3_CONN_STATE_NOT_ESTB); };
    side.actions["back"] = [] { return m3test::SetConnState(kSGP, 0, M3_CONN_STATE_ESTB); };
    return m3test::AnsweringAudits(side);
}

// The lines of one kind from one side, in order.
Lines Only(const Lines &all, const std::string &prefix) {
    Lines out;
    for (const std::string &l : all)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

void Step(TwoStack &ts, int side, const char *action) {
    ASSERT_EQ(ts.Run(side, action).rc, 0) << action;
    ts.Settle();
}

const Lines kResumed = {"ASP: RESUME user=0 na=1abcdef pc=10304 rc=7",
                        "ASP: RESUME user=1 na=1abcdef pc=10304 rc=7"};
const std::string kDelivered = "SGP: TRANSFER user=0 na=1abcdef rc=7 corr=fcdc1298 opc=10101 "
                               "dpc=10304 si=3 ni=2 mp=0 sls=6 len=120";

TEST(TwoStackRegisteredRestart, DataWaitsForTheAuditAgainAfterARestart) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    for (auto [side, action] : {std::pair{kAsp, "up"}, std::pair{kAsp, "register"},
                                std::pair{kSgp, "accept"}, std::pair{kAsp, "active"}})
        Step(ts, side, action);
    EXPECT_EQ(Only(ts.Take(), "ASP: REG-RESULT"),
              Lines{"ASP: REG-RESULT lsp=0 rsp=65536 as=0 rc=7 status=0"});
    const m3test::RunResult before = ts.Run(kAsp, "send");
    EXPECT_EQ(before.rc, -1);
    EXPECT_EQ(before.err, M3_E_NO_USABLE_ROUTE) << "a new route waits for its first DAVA";
    Step(ts, kAsp, "audit");
    EXPECT_EQ(Only(ts.Take(), "ASP: RESUME"), kResumed);
    Step(ts, kAsp, "send");
    EXPECT_EQ(Only(ts.Take(), "SGP: TRANSFER"), Lines{kDelivered});

    // The loss makes the route unavailable; the registration stays on both sides.
    Step(ts, kSgp, "lost");
    Step(ts, kAsp, "lost");
    EXPECT_EQ(Only(ts.Take(), "ASP: PAUSE"), (Lines{"ASP: PAUSE user=0 na=1abcdef pc=10304",
                                                    "ASP: PAUSE user=1 na=1abcdef pc=10304"}));
    Step(ts, kSgp, "back");
    Step(ts, kAsp, "back");
    Step(ts, kAsp, "up");
    ts.Take();
    const m3test::RunResult again = ts.Run(kAsp, "register");
    EXPECT_EQ(again.rc, -1);
    EXPECT_EQ(again.err, M3_E_RK_STATE) << "the RC is kept";
    Step(ts, kAsp, "active");
    EXPECT_EQ(Only(ts.Take(), "ASP: ASP-STATE"),
              Lines{"ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2"});

    // Active with the kept RC, and still no DATA until the destination is heard of again.
    const m3test::RunResult refused = ts.Run(kAsp, "send");
    EXPECT_EQ(refused.rc, -1);
    EXPECT_EQ(refused.err, M3_E_NO_USABLE_ROUTE);
    ts.Settle();
    EXPECT_TRUE(ts.Take().empty());
    Step(ts, kAsp, "audit");
    EXPECT_EQ(Only(ts.Take(), "ASP: RESUME"), kResumed);
    Step(ts, kAsp, "send");
    EXPECT_EQ(Only(ts.Take(), "SGP: TRANSFER"), Lines{kDelivered});
    ts.TickBoth(30);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

} // namespace
