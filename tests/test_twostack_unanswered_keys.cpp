// Keys the registrar's layer management leaves unanswered: each stays pending for as long as
// its ASP is up, whatever the ASP gave up meanwhile, and holds its dynamic remote AS. Beside
// the SGP program's remote AS 0, seven such keys fill the table of eight, and the next new key
// is refused at once with status 8 until layer management answers the seven.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kNA = m3test::kProgramNA;

int Register(std::initializer_list<uint32_t> as_ids) {
    m3_lrk_req_t req{};
    for (uint32_t a : as_ids)
        req.as_ids[req.as_count++] = a;
    return m3ua_L_RKM(m3test::ConnOf(0, kSGP), M3_LRKM_EREGISTER, &req);
}

// Local ASP 0 towards SGP 0, serving ASs 0 to 7, each without RC and with a key of its own
// (DPC 0x30000 + a) that no remote AS at the SGP has.
StackSide Asp() {
    StackSide side;
    side.name = "ASP";
    side.provision = [] {
        if (m3test::AddNA(kNA, M3_STANDARD_ANSI) != 0 || m3test::AddRSGP(kSGP) != 0 ||
            m3test::AddSG(kSGP, m3test::SGConf(M3_TRAFFIC_MODE_OVERRIDE, {kSGP})) != 0)
            return -1;
        for (uint32_t a = 0; a < M3_MAX_AS; a++) {
            m3_as_conf_t as = m3test::ASConf(0xFFFFFFFFu, m3test::Key(0x30000 + a, kNA));
            if (m3ua_as(a, M3_OP_ADD, &as) != 0) return -1;
        }
        if (m3test::AddASP(0, 0xabcd, {0, 1, 2, 3, 4, 5, 6, 7}) != 0) return -1;
        return m3test::Establish(0, kSGP, 0, 8) >= 0 ? 0 : -1;
    };
    side.actions["up"] = [] { return m3test::AskState(0, kSGP, M3_ASP_INACTIVE); };
    side.actions["register0-6"] = [] { return Register({0, 1, 2, 3, 4, 5, 6}); };
    side.actions["register7"] = [] { return Register({7}); };
    return side;
}

// The SGP program (remote AS 0 provisioned, remote ASP 0 its member); its layer management
// refuses every pending key when told to, with status 1.
StackSide Sgp() {
    StackSide side = m3test::ProgramSgpSide();
    side.actions["refuse"] = [] {
        return m3test::AnswerPending(m3_sgp_table[0].ras_view, m3test::ConnOf(kSGP, 0),
                                     M3_REG_STATUS_UNKNOWN);
    };
    side.road["refuse"] = {m3road::kRegAnswer, 3};
    side.actions["dynamic-ras"] = [] {
        int n = 0;
        for (const m3_r_as_t &r : m3_r_as_table)
            n += r.in_use && r.dynamic;
        return n;
    };
    return side;
}

Lines Only(const Lines &all, const std::string &prefix) {
    Lines out;
    for (const std::string &l : all)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

TEST(TwoStackUnansweredKeys, SevenUnansweredKeysFillTheRemoteASTable) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ASSERT_EQ(ts.Run(kAsp, "up").rc, 0);
    ts.Settle();
    ts.Take();
    const std::string asked = "SGP: REG-REQ lsp=65536 rsp=0 ras=[7,6,5,4,3,2,1]";
    ASSERT_EQ(ts.Run(kAsp, "register0-6").rc, 0);
    ts.Settle();
    EXPECT_EQ(Only(ts.Take(), "SGP: "), Lines{asked});

    // The ASP gives up after 20 ticks; each repeat is listed again, and the keys stay pending.
    Lines repeats, told;
    for (int tick = 0; tick < 20; tick++) {
        ts.TickBoth();
        for (const std::string &l : ts.Take()) {
            if (l == asked) repeats.push_back(l);
            if (l.rfind("ASP: REG-RESULT", 0) == 0) told.push_back(l);
        }
    }
    EXPECT_EQ(repeats.size(), 4u);
    std::string given_up = "ASP: REG-RESULT lsp=0 rsp=65536";
    for (int a = 0; a < 7; a++)
        given_up += " as=" + std::to_string(a) + " rc=0 status=51";
    EXPECT_EQ(told, Lines{given_up});
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 7);

    // No entry is free for the next new key.
    ASSERT_EQ(ts.Run(kAsp, "register7").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP: SENT 9/1 0 44",
                             "SGP: SENT 9/2 0 36",
                             "ASP: REG-RESULT lsp=0 rsp=65536 as=7 rc=0 status=8",
                         }));

    // Answered, the seven free their entries, and the new key waits for layer management.
    ASSERT_EQ(ts.Run(kSgp, "refuse").rc, 0);
    ts.Settle();
    EXPECT_EQ(Only(ts.Take(), "SGP: "), Lines{"SGP: SENT 9/2 0 204"});
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 0);
    ASSERT_EQ(ts.Run(kAsp, "register7").rc, 0);
    ts.Settle();
    const Lines pending = Only(ts.Take(), "SGP: REG-REQ");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 1);
    ASSERT_EQ(ts.Run(kSgp, "refuse").rc, 0);
    ts.Settle();
    ts.Take();
    ts.ExpectAtBaseline();
}

} // namespace
