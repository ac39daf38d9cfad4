// Signalling network management between two stacks provisioned as the two programs: the ASP's
// audit of its three destinations answered by the SGP's user with a resume for each, also with
// both programs' RC left out, and the SGP user's PAUSE, RESUME and STATUS reaching both ASP
// users and the ASP's route states.
// "SGP: SENT 2/2 0 32" is a DAVA (class 2, type 2) on stream 0, 32 octets long; a DATA of 160
// octets is one without Routing Context.
#include <gtest/gtest.h>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_tables.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kNA = 0x1abcdef;
constexpr uint32_t kSG = M3_SPID_SGP | 0;
constexpr uint16_t kSgpUser = 0;

m3_pc_list_req_t PCs(std::initializer_list<uint32_t> pcs) {
    m3_pc_list_req_t r{};
    for (uint32_t pc : pcs)
        r.pc[r.pc_count++] = pc;
    r.na = (int32_t)kNA;
    return r;
}

// The ASP program's audit: user 0 asks for 0x10203, 0x10304 and 0x10305; its DATA to 0x10304.
StackSide Asp(m3test::ProgramRC rc = m3test::ProgramRC::kProgram) {
    StackSide side = m3test::ProgramAspSide("ASP", rc);
    side.actions["up"] = [] { return m3test::AskState(0, kSG, M3_ASP_INACTIVE, {0}); };
    side.actions["active"] = [] { return m3test::AskState(0, kSG, M3_ASP_ACTIVE, {0}); };
    side.actions["audit"] = [] {
        const m3_pc_list_req_t r = PCs({0x10203, 0x10304, 0x10305});
        return m3ua_audit(0, &r);
    };
    side.actions["send"] = [] {
        const m3_transfer_req_t r = m3test::ProgramTransfer({0x10101, 0x10304, 3, 2, 0, 6});
        return m3ua_transfer(0, &r);
    };
    // The route states of 0x10203, 0x10304 and 0x10305 as three digits.
    side.actions["states"] = [] {
        return std::stoi(m3test::RouteStates(0x10203, kNA) + m3test::RouteStates(0x10304, kNA) +
                         m3test::RouteStates(0x10305, kNA));
    };
    return side;
}

// The SGP user's primitives, each for 0x10304; audits and DATA answered as the program does.
StackSide Sgp(m3test::ProgramRC rc = m3test::ProgramRC::kProgram) {
    StackSide side =
        m3test::AnsweringAudits(m3test::AnsweringTransfers(m3test::ProgramSgpSide("SGP", rc)));
    side.actions["pause"] = [] {
        const m3_pc_list_req_t r = PCs({0x10304});
        return m3ua_pause(kSgpUser, &r);
    };
    side.actions["resume"] = [] {
        const m3_pc_list_req_t r = PCs({0x10304});
        return m3ua_resume(kSgpUser, &r);
    };
    auto status = [](uint8_t type) {
        return [type] {
            m3_status_req_t r{};
            r.status_type = type;
            r.na = (int32_t)kNA;
            if (type == M3_USR_STATUS_CONGESTED) {
                r.u.cong.pc_count = 1;
                r.u.cong.pc[0] = 0x10304;
                r.u.cong.concerned_dpc = 0xFFFFFFFFu;
                r.u.cong.cong_level = 2;
            } else if (type == M3_USR_STATUS_RESTRICTED) {
                r.u.rst.pc_count = 1;
                r.u.rst.pc[0] = 0x10304;
            } else {
                r.u.upu.pc = 0x10304;
                r.u.upu.user_identity = 5;
            }
            return m3ua_status(kSgpUser, &r);
        };
    };
    side.actions["unavailable-user-part"] = status(M3_USR_STATUS_INACCESSIBLE);
    side.actions["congested"] = status(M3_USR_STATUS_CONGESTED);
    side.actions["restricted"] = status(M3_USR_STATUS_RESTRICTED);
    return side;
}

// Both ASP users are told the same; each user is of AS 0, whose RC the SSNM carried.
Lines BothUsers(const std::string &what) {
    return {"ASP: " + what.substr(0, what.find(' ')) + " user=0" + what.substr(what.find(' ')),
            "ASP: " + what.substr(0, what.find(' ')) + " user=1" + what.substr(what.find(' '))};
}

Lines Audited(uint32_t pc) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", pc);
    Lines l = {"SGP: AUDIT user=0 na=1abcdef mask=0 pc=" + std::string(hex) + " rc=[11223344]",
               "SGP: SENT 2/2 0 32"};
    return l;
}

void BringUp(TwoStack &ts) {
    for (const char *step : {"up", "active"}) {
        ASSERT_EQ(ts.Run(kAsp, step).rc, 0) << step;
        ts.Settle();
    }
    ts.Take();
}

// The programs' cycle: DAUD for the three destinations, one AUDIT per point code at the SGP,
// each answered with a resume, and RESUME for both ASP users as each route becomes available.
TEST(TwoStackSSNM, AuditIsAnsweredWithAResumeForEachDestination) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    EXPECT_EQ(ts.Run(kAsp, "states").rc, 111);
    EXPECT_EQ(ts.Run(kAsp, "audit").rc, 0);
    ts.Settle();
    Lines want = {"ASP: SENT 2/3 0 40"};
    for (uint32_t pc : {0x10203, 0x10304, 0x10305}) {
        const Lines a = Audited(pc);
        want.insert(want.end(), a.begin(), a.end());
    }
    for (const char *pc : {"10203", "10304", "10305"}) {
        const Lines u = BothUsers(std::string("RESUME na=1abcdef pc=") + pc + " rc=11223344");
        want.insert(want.end(), u.begin(), u.end());
    }
    EXPECT_EQ(ts.Take(), want);
    EXPECT_EQ(ts.Run(kAsp, "states").rc, 0);
    ts.TickBoth(20);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// The programs without RC: the audit and every resume answering it go without Routing Context
// (and never with 0xFFFFFFFF), the routes become available, and the ASP's DATA reaches the
// SGP's user, whose answer comes back.
TEST(TwoStackSSNM, WithoutRCTheAuditIsAnsweredAndDataGoes) {
    TwoStack ts(Asp(m3test::ProgramRC::kNone), Sgp(m3test::ProgramRC::kNone));
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    EXPECT_EQ(ts.Run(kAsp, "states").rc, 111);
    EXPECT_EQ(ts.Run(kAsp, "send").rc, -1) << "no route is available yet";
    EXPECT_EQ(ts.Run(kAsp, "audit").rc, 0);
    ts.Settle();
    Lines want = {"ASP: SENT 2/3 0 32"};
    for (const char *pc : {"10203", "10304", "10305"}) {
        want.push_back("SGP: AUDIT user=0 na=1abcdef mask=0 pc=" + std::string(pc) + " rc=[]");
        want.push_back("SGP: SENT 2/2 0 24");
    }
    for (const char *pc : {"10203", "10304", "10305"}) {
        const Lines u = BothUsers(std::string("RESUME na=1abcdef pc=") + pc);
        want.insert(want.end(), u.begin(), u.end());
    }
    EXPECT_EQ(ts.Take(), want);
    EXPECT_EQ(ts.Run(kAsp, "states").rc, 0);
    EXPECT_EQ(ts.Run(kAsp, "send").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{"ASP: SENT 1/1 1 160",
                                "SGP: TRANSFER user=0 na=1abcdef rc=ffffffff corr=fcdc1298 "
                                "opc=10101 dpc=10304 si=3 ni=2 mp=0 sls=6 len=120",
                                "SGP: SENT 1/1 1 160",
                                "ASP: TRANSFER user=0 na=1abcdef rc=ffffffff corr=fcdc1298 "
                                "opc=10304 dpc=10101 si=3 ni=2 mp=0 sls=6 len=120"}));
    ts.TickBoth(20);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// Each primitive of the SGP's user becomes its message, sets the route state at the ASP and
// reaches both ASP users.
TEST(TwoStackSSNM, SgpUsersPrimitivesReachTheAspUsers) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringUp(ts);
    ASSERT_EQ(ts.Run(kAsp, "audit").rc, 0);
    ts.Settle();
    ts.Take();
    const struct {
        const char *primitive;
        std::string sent; // at the SGP
        std::string told; // both ASP users, or nobody
        int states;       // of 0x10203, 0x10304, 0x10305
    } steps[] = {
        {"pause", "SENT 2/1 0 32", "PAUSE na=1abcdef pc=10304 rc=11223344", 10},
        {"resume", "SENT 2/2 0 32", "RESUME na=1abcdef pc=10304 rc=11223344", 0},
        {"congested", "SENT 2/4 0 40", "STATUS na=1abcdef pc=10304 cause=3 info=2 rc=11223344", 40},
        {"restricted", "SENT 2/6 0 32", "RESUME na=1abcdef pc=10304 rc=11223344", 20},
        {"unavailable-user-part", "SENT 2/5 0 40",
         "STATUS na=1abcdef pc=10304 cause=2 info=5 rc=11223344", 20},
        {"pause", "SENT 2/1 0 32", "PAUSE na=1abcdef pc=10304 rc=11223344", 10},
    };
    for (const auto &k : steps) {
        EXPECT_EQ(ts.Run(kSgp, k.primitive).rc, 0) << k.primitive;
        ts.Settle();
        Lines want = {"SGP: " + k.sent};
        const Lines u = BothUsers(k.told);
        want.insert(want.end(), u.begin(), u.end());
        EXPECT_EQ(ts.Take(), want) << k.primitive;
        EXPECT_EQ(ts.Run(kAsp, "states").rc, k.states) << k.primitive;
    }
    ts.TickBoth(20);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

} // namespace
