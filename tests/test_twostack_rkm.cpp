// Routing key registration between the two programs' stacks: the ASP registers its ASs' keys
// with the SGP, which matches them against its remote ASs, creates a dynamic remote AS for a
// new key and lets layer management answer for it. "ASP: SENT 9/1 0 72" is a REG REQ (class 9,
// type 1) on stream 0, 72 octets long.
#include <gtest/gtest.h>

#include <memory>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kNA = 0x1abcdef;

int Register(uint32_t as, uint32_t event = M3_LRKM_EREGISTER) {
    m3_lrk_req_t req{};
    req.as_ids[req.as_count++] = as;
    return m3ua_L_RKM(m3test::ConnOf(0, kSGP), event, &req);
}

// The ASP program, serving a local AS 1 (DPC 0x20202) as well, which no remote AS at the SGP has.
StackSide Asp() {
    StackSide side = m3test::ProgramAspSide();
    side.provision = [base = side.provision] {
        if (base() != 0) return -1;
        m3_as_conf_t as = m3test::ASConf(0x55, m3test::Key(0x20202, kNA, M3_TRAFFIC_MODE_OVERRIDE));
        m3_asp_modify_t serve{};
        serve.conf_name = M3_ASP_CONF_ADD_AS;
        serve.as_id = 1;
        if (m3ua_as(1, M3_OP_ADD, &as) != 0 || m3ua_asp(0, M3_OP_MODIFY, &serve) != 0) return -1;
        return 0;
    };
    side.actions["up"] = [] { return m3test::AskState(0, kSGP, M3_ASP_INACTIVE, {0, 1}); };
    side.actions["register0"] = [] { return Register(0); };
    side.actions["register1"] = [] { return Register(1); };
    side.actions["deregister1"] = [] { return Register(1, M3_LRKM_EDEREGISTER); };
    // AS 1's key moves to DPC 0x30303.
    side.actions["key1-changed"] = [] {
        m3_as_modify_t mod{};
        mod.conf_name = M3_AS_CONF_RK;
        mod.as.rk = m3_as_table[1].rk;
        mod.as.rk.alias[0].dpc = 0x30303;
        return m3ua_as(1, M3_OP_MODIFY, &mod);
    };
    side.actions["active1"] = [] { return m3test::AskState(0, kSGP, M3_ASP_ACTIVE, {1}); };
    side.actions["inactive1"] = [] { return m3test::AskState(0, kSGP, M3_ASP_INACTIVE, {1}); };
    // AS 0 takes remote AS 0's key at the SGP.
    side.actions["key0-of-remote-as0"] = [] {
        m3_as_modify_t mod{};
        mod.conf_name = M3_AS_CONF_RK;
        mod.as.rk = m3_as_table[0].rk;
        mod.as.rk.alias[0].opc_count = 0;
        for (uint32_t opc : {0x10203u, 0x10304u, 0x10305u})
            mod.as.rk.alias[0].opc_list[mod.as.rk.alias[0].opc_count++] = opc;
        return m3ua_as(0, M3_OP_MODIFY, &mod);
    };
    return side;
}

// The SGP program; its layer management accepts every pending registration when told to. Its
// pools can be run dry and filled again.
StackSide Sgp() {
    StackSide side = m3test::ProgramSgpSide();
    side.actions["accept"] = [] {
        return m3test::AnswerPending(m3_sgp_table[0].ras_view, m3test::ConnOf(kSGP, 0), 0);
    };
    // Layer management accepting the key of one remote AS.
    for (uint32_t r : {6u, 7u}) {
        side.actions["accept" + std::to_string(r)] = [r] {
            m3_rrk_status_req_t req{};
            req.entries[req.count++] = {r, 0};
            return m3ua_R_RKM(m3test::ConnOf(kSGP, 0), M3_RRKM_ERKSTATUS, &req);
        };
    }
    static std::unique_ptr<m3test::DryPools> dry;
    side.actions["dry"] = [] {
        dry = std::make_unique<m3test::DryPools>();
        return 0;
    };
    side.actions["refill"] = [] {
        dry.reset();
        return 0;
    };
    // The user's DATA to the key of local AS 1 at the ASP, as the road's transfer 0x60, 0x6c.
    side.actions["send-to-key1"] = [] {
        const m3_transfer_req_t r = m3test::ProgramTransfer({0x10101, 0x20202, 3, 2, 0, 0});
        return m3ua_transfer(0, &r);
    };
    side.road["send-to-key1"] = {m3road::kTransfer, 0x60, 0x6c};
    side.road["accept"] = {m3road::kRegAnswer, 0};
    side.road["dry"] = {m3road::kDryPools, 0};
    side.road["refill"] = {m3road::kRefillPools, 0};
    side.actions["dynamic-ras"] = [] {
        int n = 0;
        for (const m3_r_as_t &r : m3_r_as_table)
            n += r.in_use && r.dynamic;
        return n;
    };
    return side;
}

const Lines &kAspUp = m3test::kProgramAspUp;

// The acceptance of the new key of local AS 1: the REG RSP with RC 7, then the AS machine's
// NTFY; the new AS is INACTIVE on both sides.
const Lines kAccepted7 = {
    "SGP: SENT 9/2 0 36",
    "SGP: SENT 0/1 0 24",
    "SGP: RAS-STATE ras=7 lsp=65536 state=2",
    "ASP: REG-RESULT lsp=0 rsp=65536 as=1 rc=7 status=0",
    "ASP: AS-STATE as=1 lsp=0 rsp=65536 state=2",
};
// ASPAC with the registered RC: the dynamic AS is ACTIVE.
const Lines kActiveIn7 = {
    "ASP: SENT 4/1 0 24",
    "SGP: SENT 4/3 0 24",
    "SGP: SENT 0/1 0 24",
    "SGP: RASP-STATE lsp=65536 rsp=0 ras=7 state=2",
    "SGP: RAS-STATE ras=7 lsp=65536 state=3",
    "ASP: ASP-STATE lsp=0 rsp=65536 as=1 state=2",
    "ASP: AS-STATE as=1 lsp=0 rsp=65536 state=3",
};

void Up(TwoStack &ts) {
    ASSERT_EQ(ts.Run(kAsp, "up").rc, 0);
    ts.Settle();
    ASSERT_EQ(ts.Take(), kAspUp);
}

// One action of a side, then its ladder once both sides have settled.
void Step(TwoStack &ts, int side, const std::string &action, const Lines &want) {
    EXPECT_EQ(ts.Run(side, action).rc, 0) << action;
    ts.Settle();
    EXPECT_EQ(ts.Take(), want) << action;
}

// Nothing more happens, and both sides are back at their pools and timers.
void EndsQuiet(TwoStack &ts) {
    ts.TickBoth(30);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackRKM, AKeyOverlappingARemoteASIsRefusedWithStatus6) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    Up(ts);
    Step(ts, kAsp, "register0",
         {
             "ASP: SENT 9/1 0 72",
             "SGP: SENT 9/2 0 36",
             "ASP: REG-RESULT lsp=0 rsp=65536 as=0 rc=0 status=6",
         });
    EndsQuiet(ts); // answered: nothing is repeated
}

// Remote ASP 0 is a configured member of remote AS 0: its RC comes back at once.
TEST(TwoStackRKM, TheRemoteASsOwnKeyIsRegisteredAtOnce) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    Up(ts);
    EXPECT_EQ(ts.Run(kAsp, "key0-of-remote-as0").rc, 0);
    Step(ts, kAsp, "register0",
         {
             "ASP: SENT 9/1 0 68",
             "SGP: SENT 9/2 0 36",
             "ASP: REG-RESULT lsp=0 rsp=65536 as=0 rc=287454020 status=0",
         });
    EndsQuiet(ts);
}

// The SGP's layer management never answers: the REG REQ goes out at ticks 0, 4, 8, 12 and 16,
// each one listed to the SGP's layer management again, and is given up at tick 20.
TEST(TwoStackRKM, ANewKeyNeverAnsweredIsGivenUpWithStatus51) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    Up(ts);
    EXPECT_EQ(ts.Run(kAsp, "register1").rc, 0);
    ts.Settle();
    Lines got;
    for (const std::string &line : ts.Take())
        got.push_back("0 " + line);
    for (int tick = 1; tick <= 24; tick++) {
        ts.TickBoth();
        for (const std::string &line : ts.Take())
            got.push_back(std::to_string(tick) + " " + line);
    }
    Lines want;
    for (int tick : {0, 4, 8, 12, 16}) {
        want.push_back(std::to_string(tick) + " ASP: SENT 9/1 0 44");
        want.push_back(std::to_string(tick) + " SGP: REG-REQ lsp=65536 rsp=0 ras=[7]");
    }
    want.push_back("20 ASP: REG-RESULT lsp=0 rsp=65536 as=1 rc=0 status=51");
    EXPECT_EQ(got, want);
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 1) << "created by the first REG REQ";
    ts.ExpectAtBaseline();
}

// AS 1's request is given up while the SGP still holds its key pending (remote AS 7); AS 1's key
// changes and AS 1 asks again, for remote AS 6. Layer management's late acceptance of the old key
// reaches the ASP, which takes it for no request: AS 1 is registered only by the answer to its
// new request, with remote AS 6's RC.
TEST(TwoStackRKM, ALateAcceptanceOfAGivenUpRequestRegistersNothing) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    Up(ts);
    EXPECT_EQ(ts.Run(kAsp, "register1").rc, 0);
    ts.TickBoth(20);
    ASSERT_EQ(ts.Take().back(), "ASP: REG-RESULT lsp=0 rsp=65536 as=1 rc=0 status=51");
    EXPECT_EQ(ts.Run(kAsp, "key1-changed").rc, 0);
    Step(ts, kAsp, "register1",
         {
             "ASP: SENT 9/1 0 44",
             "SGP: REG-REQ lsp=65536 rsp=0 ras=[6]",
         });
    // The REG RSP is dropped; the AS machine's NTFY names an RC the ASP does not know.
    Step(ts, kSgp, "accept7",
         {
             "SGP: SENT 9/2 0 36",
             "SGP: SENT 0/1 0 24",
             "SGP: RAS-STATE ras=7 lsp=65536 state=2",
             "ASP: SENT 0/0 0 52",
             "SGP: ERROR lsp=65536 rsp=0 code=25 rc=[7] diag=0/1 24",
         });
    Step(ts, kSgp, "accept6",
         {
             "SGP: SENT 9/2 0 36",
             "SGP: SENT 0/1 0 24",
             "SGP: RAS-STATE ras=6 lsp=65536 state=2",
             "ASP: REG-RESULT lsp=0 rsp=65536 as=1 rc=6 status=0",
             "ASP: AS-STATE as=1 lsp=0 rsp=65536 state=2",
         });
    EndsQuiet(ts);
}

// A new key: the SGP makes a dynamic remote AS for it (RC = connection 0 << 16 | slot 7) and
// asks its layer management, which accepts; the ASP goes active in it with that RC, inactive,
// and deregisters, which takes the dynamic AS away.
TEST(TwoStackRKM, ANewKeyBecomesADynamicRemoteASThatLayerManagementAccepts) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    Up(ts);
    Step(ts, kAsp, "register1",
         {
             "ASP: SENT 9/1 0 44",
             "SGP: REG-REQ lsp=65536 rsp=0 ras=[7]",
         });
    Step(ts, kSgp, "accept", kAccepted7);
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 1);

    Step(ts, kAsp, "active1", kActiveIn7);
    // ASPIA: its last active ASP gone, the AS is PENDING.
    Step(ts, kAsp, "inactive1",
         {
             "ASP: SENT 4/2 0 16",
             "SGP: SENT 4/4 0 16",
             "SGP: SENT 0/1 0 24",
             "SGP: RASP-STATE lsp=65536 rsp=0 ras=7 state=1",
             "SGP: RAS-STATE ras=7 lsp=65536 state=4",
             "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
             "ASP: ASP-STATE lsp=0 rsp=65536 as=1 state=1",
             "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
             "ASP: AS-STATE as=1 lsp=0 rsp=65536 state=4",
         });

    Step(ts, kAsp, "deregister1",
         {
             "ASP: SENT 9/3 0 16",
             "SGP: SENT 9/4 0 28",
             "SGP: DEREG-REQ lsp=65536 rsp=0 ras=[7]",
             "ASP: DEREG-RESULT lsp=0 rsp=65536 as=1 rc=7 status=0",
         });
    // Deleted while PENDING: its pending timer goes with it.
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 0) << "gone with its last member";
    EndsQuiet(ts);
}

// Layer management accepts while the SGP's pools are dry: no REG RSP can go, so nothing is
// registered and the key stays pending. The ASP's repeat lists it again, and the acceptance
// made once the pools are back is answered with the RC the ASP then goes active with, and
// which the SGP user's DATA carries.
TEST(TwoStackRKM, AnAcceptanceThatCannotBeAnsweredRegistersNothingUntilMadeAgain) {
    StackSide sgp = Sgp();
    sgp.data_octets = true;
    TwoStack ts(Asp(), sgp);
    ASSERT_TRUE(ts.Ok());
    Up(ts);
    Step(ts, kAsp, "register1",
         {
             "ASP: SENT 9/1 0 44",
             "SGP: REG-REQ lsp=65536 rsp=0 ras=[7]",
         });
    ASSERT_EQ(ts.Run(kSgp, "dry").rc, 0);
    const m3test::RunResult accepted = ts.Run(kSgp, "accept");
    EXPECT_EQ(accepted.rc, -1);
    EXPECT_EQ(accepted.err, M3_E_NO_MEMORY);
    ASSERT_EQ(ts.Run(kSgp, "refill").rc, 0);
    ts.Settle();
    EXPECT_TRUE(ts.Take().empty());
    // Unanswered, the ASP cannot go active in the AS yet.
    EXPECT_EQ(ts.Run(kAsp, "active1").rc, -1);

    ts.TickBoth(4);
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP: SENT 9/1 0 44",
                             "SGP: REG-REQ lsp=65536 rsp=0 ras=[7]",
                         }));
    Step(ts, kSgp, "accept", kAccepted7);
    Step(ts, kAsp, "active1", kActiveIn7);
    // The user's DATA carries the RC the REG RSP gave: header, NA, RC 7.
    EXPECT_EQ(ts.Run(kSgp, "send-to-key1").rc, 0);
    ts.Settle();
    const Lines data = ts.Take();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].rfind("SGP: SENT 1/1 1 168 01000101000000a8"
                            "0200000801abcdef"
                            "0006000800000007",
                            0),
              0u)
        << data[0];
    ts.TickBoth(30);
    EXPECT_TRUE(ts.Take().empty()) << "answered: nothing is repeated";
    ts.ExpectAtBaseline();
}

// ---- eight ASs at once ----

// Every item of the ASP towards the SGP in that state; for UNREGISTERED with no RC left.
int ItemsIn(uint8_t state) {
    const m3_asp_peer_t &peer = m3_asp_table[0].rsgp_peer[0];
    for (uint32_t a = 0; a < M3_MAX_AS; a++) {
        const m3_lrk_t &item = peer.lrk[a];
        if (item.state != state || (state == M3_LRK_UNREGISTERED && item.rc != -1)) return -1;
    }
    return 0;
}

// The ASP program serving 8 local ASs: AS 0 with remote AS 0's key, ASs 1..7 with keys no remote
// AS has (AS 1 as above, AS a > 1 DPC 0x20300 + a); every request names all 8.
StackSide EightAsp() {
    StackSide side = Asp();
    side.provision = [base = side.provision, key0 = side.actions["key0-of-remote-as0"]] {
        if (base() != 0 || key0() != 0) return -1;
        for (uint32_t a = 2; a < M3_MAX_AS; a++) {
            m3_as_conf_t as =
                m3test::ASConf(0x50 + a, m3test::Key(0x20300 + a, kNA, M3_TRAFFIC_MODE_OVERRIDE));
            m3_asp_modify_t serve{};
            serve.conf_name = M3_ASP_CONF_ADD_AS;
            serve.as_id = a;
            if (m3ua_as(a, M3_OP_ADD, &as) != 0 || m3ua_asp(0, M3_OP_MODIFY, &serve) != 0)
                return -1;
        }
        return 0;
    };
    auto all = [](uint32_t event) {
        m3_lrk_req_t req{};
        for (uint32_t a = 0; a < M3_MAX_AS; a++)
            req.as_ids[req.as_count++] = a;
        return m3ua_L_RKM(m3test::ConnOf(0, kSGP), event, &req);
    };
    side.actions["up"] = [] {
        return m3test::AskState(0, kSGP, M3_ASP_INACTIVE, {0, 1, 2, 3, 4, 5, 6, 7});
    };
    side.actions["register-all"] = [all] { return all(M3_LRKM_EREGISTER); };
    side.actions["deregister-all"] = [all] { return all(M3_LRKM_EDEREGISTER); };
    side.actions["all-registered"] = [] { return ItemsIn(M3_LRK_REGISTERED); };
    side.actions["all-unregistered"] = [] { return ItemsIn(M3_LRK_UNREGISTERED); };
    return side;
}

// The SGP program without remote ASP 0 as a configured member of remote AS 0, so that remote
// AS 0's key waits for layer management as the 7 new keys do.
StackSide EightSgp() {
    StackSide side = Sgp();
    side.provision = [base = side.provision] {
        if (base() != 0) return -1;
        m3_sgp_modify_t leave{};
        leave.conf_name = M3_SGP_CONF_DEL_R_ASP;
        leave.ras_id = 0;
        leave.rasp_id = 0;
        return m3ua_sgp(kSGP, M3_OP_MODIFY, &leave);
    };
    return side;
}

// One REG REQ with 8 keys, left to the SGP's layer management: remote AS 0 for AS 0, and 7
// dynamic remote ASs, the first new key taking entry and RC slot 7, the last entry and slot 1.
// One acceptance of all 8 is one REG RSP with 8 results, and every AS becomes INACTIVE; one
// DEREG REQ with the 8 RCs is one DEREG RSP with 8 results, and every item is unregistered.
TEST(TwoStackRKM, EightASsRegisterAndDeregisterAtOnce) {
    TwoStack ts(EightAsp(), EightSgp());
    ASSERT_TRUE(ts.Ok());
    // No remote AS has remote ASP 0 as a member yet: none leaves DOWN.
    Step(ts, kAsp, "up",
         {
             "ASP: SENT 3/1 0 16",
             "SGP: SENT 3/4 0 8",
             "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
             "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
         });
    // AS a's remote AS at the SGP and the other way round, and the RC that AS registers.
    auto pair = [](uint32_t a) { return a == 0 ? 0u : 8 - a; };
    auto rc = [&](uint32_t a) { return a == 0 ? 0x11223344u : pair(a); };
    auto n = [](uint32_t v) { return std::to_string(v); };

    Step(ts, kAsp, "register-all",
         {
             "ASP: SENT 9/1 0 320",
             "SGP: REG-REQ lsp=65536 rsp=0 ras=[0,7,6,5,4,3,2,1]",
         });

    Lines want = {"SGP: SENT 9/2 0 232"};
    for (int i = 0; i < 8; i++)
        want.push_back("SGP: SENT 0/1 0 24");
    for (uint32_t r = 0; r < 8; r++)
        want.push_back("SGP: RAS-STATE ras=" + n(r) + " lsp=65536 state=2");
    // Answered in the order of the remote ASs.
    std::string results = "ASP: REG-RESULT lsp=0 rsp=65536";
    for (uint32_t r = 0; r < 8; r++)
        results += " as=" + n(pair(r)) + " rc=" + n(rc(pair(r))) + " status=0";
    want.push_back(results);
    for (uint32_t r = 0; r < 8; r++)
        want.push_back("ASP: AS-STATE as=" + n(pair(r)) + " lsp=0 rsp=65536 state=2");
    Step(ts, kSgp, "accept", want);
    EXPECT_EQ(ts.Run(kAsp, "all-registered").rc, 0);
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 7);

    // The 8 AS state lines fill the SGP's ring of 8: its DEREG-REQ notification is lost.
    want = {"ASP: SENT 9/3 0 44", "SGP: SENT 9/4 0 168"};
    // The RCs in the order of the local ASs.
    for (uint32_t a = 0; a < 8; a++)
        want.push_back("SGP: RAS-STATE ras=" + n(pair(a)) + " lsp=65536 state=1");
    results = "ASP: DEREG-RESULT lsp=0 rsp=65536";
    for (uint32_t a = 0; a < 8; a++)
        results += " as=" + n(a) + " rc=" + n(rc(a)) + " status=0";
    want.push_back(results);
    Step(ts, kAsp, "deregister-all", want);
    EXPECT_EQ(ts.Run(kAsp, "all-unregistered").rc, 0);
    EXPECT_EQ(ts.Run(kSgp, "dynamic-ras").rc, 0);
    EndsQuiet(ts);
}

// AS 1's request is given up while the SGP holds its key pending (remote AS 7); AS 2 then asks
// (remote AS 6), and the SGP's layer management accepts both in one answer. Its REG RSP answers
// AS 1's ended request beside AS 2's pending one, and the ASP refuses it whole: no REG RESULT,
// and both NTFYs name RCs it does not know. AS 2's re-sent REG REQ is answered at once with the
// RC the SGP kept, and so, later, is AS 1's next one.
TEST(TwoStackRKM, ARegRspAnsweringAnEndedRequestIsRefusedWholeAndTheResendAnswered) {
    StackSide asp = Asp();
    // AS 2 without RC, its key (DPC 0x30303) one no remote AS at the SGP has.
    asp.provision = [base = asp.provision] {
        if (base() != 0) return -1;
        m3_as_conf_t as = m3test::ASConf(0xFFFFFFFFu, m3test::Key(0x30303, kNA));
        m3_asp_modify_t serve{};
        serve.conf_name = M3_ASP_CONF_ADD_AS;
        serve.as_id = 2;
        return m3ua_as(2, M3_OP_ADD, &as) == 0 && m3ua_asp(0, M3_OP_MODIFY, &serve) == 0 ? 0 : -1;
    };
    asp.actions["register2"] = [] { return Register(2); };
    asp.actions["active2"] = [] { return m3test::AskState(0, kSGP, M3_ASP_ACTIVE, {2}); };
    TwoStack ts(asp, Sgp());
    ASSERT_TRUE(ts.Ok());
    ASSERT_EQ(ts.Run(kAsp, "up").rc, 0);
    ts.Settle();
    ASSERT_EQ(ts.Run(kAsp, "register1").rc, 0);
    ts.TickBoth(20);
    ASSERT_EQ(ts.Take().back(), "ASP: REG-RESULT lsp=0 rsp=65536 as=1 rc=0 status=51");
    Step(ts, kAsp, "register2", {"ASP: SENT 9/1 0 44", "SGP: REG-REQ lsp=65536 rsp=0 ras=[6]"});
    Step(ts, kSgp, "accept",
         {
             "SGP: SENT 9/2 0 64", // two results
             "SGP: SENT 0/1 0 24",
             "SGP: SENT 0/1 0 24",
             "SGP: RAS-STATE ras=6 lsp=65536 state=2",
             "SGP: RAS-STATE ras=7 lsp=65536 state=2",
             "ASP: SENT 0/0 0 52",
             "ASP: SENT 0/0 0 52",
             "SGP: ERROR lsp=65536 rsp=0 code=25 rc=[6] diag=0/1 24",
             "SGP: ERROR lsp=65536 rsp=0 code=25 rc=[7] diag=0/1 24",
         });
    EXPECT_EQ(ts.Run(kAsp, "active2").err, M3_E_RK_STATE) << "its registration still pending";
    ts.TickBoth(4);
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP: SENT 9/1 0 44",
                             "SGP: SENT 9/2 0 36",
                             "ASP: REG-RESULT lsp=0 rsp=65536 as=2 rc=6 status=0",
                         }));
    Step(ts, kAsp, "active2",
         {
             "ASP: SENT 4/1 0 24",
             "SGP: SENT 4/3 0 24",
             "SGP: SENT 0/1 0 24",
             "SGP: RASP-STATE lsp=65536 rsp=0 ras=6 state=2",
             "SGP: RAS-STATE ras=6 lsp=65536 state=3",
             "ASP: ASP-STATE lsp=0 rsp=65536 as=2 state=2",
             "ASP: AS-STATE as=2 lsp=0 rsp=65536 state=3",
         });
    Step(ts, kAsp, "register1",
         {
             "ASP: SENT 9/1 0 44",
             "SGP: SENT 9/2 0 36",
             "ASP: REG-RESULT lsp=0 rsp=65536 as=1 rc=7 status=0",
         });
    EndsQuiet(ts);
}

} // namespace
