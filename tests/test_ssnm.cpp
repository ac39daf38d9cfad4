// Signalling network management received: DUNA, DAVA, DRST, SCON and DUPU from an SGP at a
// local ASP, DAUD at a local SGP, their checks and ERR answers, the network-state update with its
// masks, and the DAUD an ASP's audit sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::Param;
using m3test::Ssnm;
using m3test::U32;
using m3test::U32ListParam;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kAnsi = 10, kItu = 20;
constexpr uint32_t kSGP0 = M3_SPID_SGP | 0, kSGP1 = M3_SPID_SGP | 1, kUnlisted = M3_SPID_SGP | 2;
constexpr uint32_t kSG0 = M3_SPID_SGP | 0, kSG1 = M3_SPID_SGP | 1;
constexpr uint32_t kAssoc = 3, kUnlistedAssoc = 6;
constexpr uint32_t kNone = 0xFFFFFFFFu;

Bytes Dava(uint32_t na, const std::vector<uint32_t> &apcs, const std::vector<uint32_t> &rcs = {}) {
    return Ssnm(M3_MSG_DAVA, na, rcs, apcs);
}
// Level -1: no Congestion Indications.
Bytes Scon(uint32_t na, uint32_t apc, int level) {
    std::vector<Bytes> more;
    if (level >= 0) more.push_back(Param(M3_TAG_CONGESTION_IND, U32((uint32_t)level)));
    return Ssnm(M3_MSG_SCON, na, {}, {apc}, more);
}
Bytes Dupu(uint32_t na, const std::vector<uint32_t> &rcs, uint32_t apc, uint16_t cause,
           uint16_t user) {
    return Ssnm(M3_MSG_DUPU, na, rcs, {apc},
                {Param(M3_TAG_USER_CAUSE, U32((uint32_t)cause << 16 | user))});
}

// A sent ERR as a line: "ERR 25 rc=[99] na=99 diag", diag when it carries the whole message.
std::string ErrLine(const m3test::SentMsg &m, const Bytes &msg) {
    m3_err_inf_t e{};
    if (m.bytes.size() < 8 || m.bytes[2] != M3_CLASS_MGMT || m.bytes[3] != M3_MSG_ERR ||
        m3uaDecodeERROR((uint32_t)m.bytes.size() - 8, m.bytes.data() + 8, &e) != 0)
        return "not an ERR";
    std::string s = "ERR " + std::to_string(e.err_code);
    if (e.rc_count > 0) {
        s += " rc=[";
        for (uint16_t i = 0; i < e.rc_count; i++)
            s += (i ? "," : "") + std::to_string(e.rc_list[i]);
        s += "]";
    }
    if (e.apc_count > 0) s += " apc";
    if (e.na != kNone) s += " na=" + std::to_string(e.na);
    if (e.diag_len == msg.size() && Bytes(e.diag, e.diag + e.diag_len) == msg) s += " diag";
    return s + (m.stream_id == 0 ? "" : " stream " + std::to_string(m.stream_id));
}

Lines Errs(const Bytes &msg) {
    Lines out;
    for (const m3test::SentMsg &m : m3test::TakeSent())
        out.push_back(ErrLine(m, msg));
    return out;
}

std::string State(uint32_t dpc, uint32_t na = kAnsi) {
    return m3test::RouteStates(dpc, na);
}

// Back to unavailable, as a new route starts, without notifications.
void ResetStates() {
    for (m3_route_t &r : m3_route_table.entries)
        if (r.in_use) r.state = M3_RTSTATE_UNAVAILABLE;
}

// Local ASP 0 (ASP Identifier 0xabcd, default NA 10, ANSI) serves ASs 0 (RC 10) and 1 (RC 20);
// AS 2 (RC 30) it does not serve. Remote SGP 0 is listed by SG 0, remote SGP 1 by SG 1, remote
// SGP 2 by none; the ASP has established connections to SGP 0 (association 3) and SGP 2
// (association 6). Users 0 and 1 are bound to the ASP, for ASs 0 and 1. NA 20 is ITU.
class SsnmAtAsp : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(kAnsi, M3_STANDARD_ANSI), 0);
        ASSERT_EQ(m3test::AddNA(kItu, M3_STANDARD_ITU), 0);
        for (uint32_t r : {kSGP0, kSGP1, kUnlisted})
            ASSERT_EQ(m3test::AddRSGP(r), 0);
        ASSERT_EQ(m3test::AddSG(kSG0, m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kSGP0})), 0);
        ASSERT_EQ(m3test::AddSG(kSG1, m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kSGP1})), 0);
        for (uint32_t a : {0u, 1u, 2u})
            ASSERT_EQ(m3test::AddAS(a, 10 * (a + 1)), 0);
        m3_asp_conf_t asp = m3test::ASPConf(0xabcd, {0, 1});
        asp.def_nwapp = kAnsi;
        ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &asp), 0);
        conn_ = &m3_conn_table[m3test::Establish(0, kSGP0, kAssoc)];
        ASSERT_GE(m3test::Establish(0, kUnlisted, kUnlistedAssoc), 0);
        ASSERT_EQ(m3test::AddUser(0, 0, 0), 0);
        ASSERT_EQ(m3test::AddUser(1, 0, 1), 0);
        TakeBaseline();
    }
    static int Feed(const Bytes &m, uint32_t assoc = kAssoc) { return m3test::Feed(assoc, m); }

    m3_conn_t *conn_ = nullptr;
};

// Each check and its answer: an unknown NA or a bad value refuses the message; RCs that name no
// served AS get one ERR 25, and the message still applies for the accepted RCs, or for all
// users when none is accepted.
TEST_F(SsnmAtAsp, ChecksAnswerWithErrAndRefuseOrApply) {
    ASSERT_EQ(m3test::AddRoute(0x10203, kAnsi, kSG0, 1), 0);
    const std::string resume0 = "RESUME user=0 na=a pc=10203",
                      resume1 = "RESUME user=1 na=a pc=10203";
    struct Case {
        const char *what;
        Bytes msg;
        Lines errs;
        int32_t code; // m3errno after; 10000 = left alone
        std::string state;
        Lines users;
    } cases[] = {
        {"unprovisioned NA", Dava(99, {0x10203}), {"ERR 21 na=99 diag"}, 21, "1", {}},
        {"RC 10 of a served AS, 99 unknown",
         Dava(kAnsi, {0x10203}, {10, 99}),
         {"ERR 25 rc=[99] diag"},
         10000,
         "0",
         {resume0 + " rc=a"}},
        {"both RCs unknown",
         Dava(kAnsi, {0x10203}, {98, 99}),
         {"ERR 25 rc=[98,99] diag"},
         10000,
         "0",
         {resume0, resume1}},
        {"RC of an AS not served",
         Dava(kAnsi, {0x10203}, {30, 20}),
         {"ERR 25 rc=[30] diag"},
         10000,
         "0",
         {resume1 + " rc=14"}},
        {"SCON level 4", Scon(kAnsi, 0x10203, 4), {"ERR 17 diag"}, 17, "1", {}},
        {"SCON without Congestion Indications",
         Scon(kAnsi, 0x10203, -1),
         {"ERR 17 diag"},
         17,
         "1",
         {}},
        {"SCON with an unprovisioned NA", Scon(99, 0x10203, 1), {"ERR 21 na=99 diag"}, 21, "1", {}},
        {"DUPU cause 3", Dupu(kAnsi, {}, 0x10203, 3, 5), {"ERR 17 diag"}, 17, "1", {}},
        {"DUPU with an unprovisioned NA",
         Dupu(99, {}, 0x10203, 1, 5),
         {"ERR 21 na=99 diag"},
         21,
         "1",
         {}},
        // The DUPU keeps its RCs: an unknown one selects no user.
        {"DUPU RC unknown",
         Dupu(kAnsi, {77}, 0x10203, 1, 5),
         {"ERR 25 rc=[77] diag"},
         10000,
         "1",
         {}},
        {"type 7", m3test::Msg(M3_CLASS_SSNM, 7), {"ERR 4 diag"}, 10000, "1", {}},
        {"type 0", m3test::Msg(M3_CLASS_SSNM, 0), {"ERR 4 diag"}, 10000, "1", {}},
    };
    for (const Case &k : cases) {
        ResetStates();
        m3errno = 10000;
        EXPECT_EQ(Feed(k.msg), 0) << k.what;
        EXPECT_EQ(Errs(k.msg), k.errs) << k.what;
        EXPECT_EQ(m3errno, k.code) << k.what;
        EXPECT_EQ(State(0x10203), k.state) << k.what;
        EXPECT_EQ(m3test::DrainUserLines(), k.users) << k.what;
    }
}

// RCs from an SGP whose SG keeps no per-AS route states are still taken, with a warning.
TEST_F(SsnmAtAsp, RcsTowardsAnSgWithoutRtPerRcAreWarnedOf) {
    ASSERT_EQ(m3test::AddRoute(0x10203, kAnsi, kSG0, 1), 0);
    const std::string warning =
        "[M3UA@../src/m3ua_ssnm:N]SG does not support RC, still SSNM contains RC\n";
    struct Case {
        uint32_t feature;
        uint8_t sg_rt_per_rc;
        std::vector<uint32_t> rcs;
        bool warned;
    } cases[] = {
        {0, 1, {10}, true},
        {M3_FEATURE_RT_PER_RC, 0, {10}, true},
        {M3_FEATURE_RT_PER_RC, 1, {10}, false},
        {0, 0, {}, false},
    };
    for (const Case &k : cases) {
        m3_feature_bitmap = k.feature;
        m3_sg_table[0].rt_per_rc = k.sg_rt_per_rc;
        const std::string out = m3test::TraceOf(M3_TRACE_ERROR, [&] {
            EXPECT_EQ(Feed(Ssnm(M3_MSG_DUNA, kAnsi, k.rcs, {0x10203})), 0);
        });
        EXPECT_EQ(out, k.warned ? warning : "") << k.feature << "/" << int(k.sg_rt_per_rc);
    }
    m3_feature_bitmap = 0;
    m3test::DrainUserLines();
}

// The SG of a connection to an SGP that no SG lists has no routes: its DAVA changes nothing,
// though the SGP's SG field reads SG 0. An SGP taken out of its SG's list no longer counts.
TEST_F(SsnmAtAsp, SsnmFromAnSgpNoSgListsChangesNoRoute) {
    ASSERT_EQ(m3test::AddRoute(0x10203, kAnsi, kSG0, 1), 0);
    EXPECT_EQ(Feed(Dava(kAnsi, {0x10203}), kUnlistedAssoc), 0);
    EXPECT_EQ(State(0x10203), "1");
    EXPECT_TRUE(m3test::DrainUserLines().empty());

    m3_sg_modify_t mod{};
    mod.conf_name = M3_SG_CONF_SGP_LIST;
    mod.sg.sgp_count = 0;
    ASSERT_EQ(m3ua_sg(kSG0, M3_OP_MODIFY, &mod), 0);
    EXPECT_EQ(Feed(Dava(kAnsi, {0x10203})), 0);
    EXPECT_EQ(State(0x10203), "1");
    EXPECT_TRUE(m3test::DrainUserLines().empty());
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// The mask in the top octet wildcards low-order bits: up to 8 bits one DPC after another,
// lowest first, from 9 bits one masked update; ANSI limits point code and mask to 24 bits,
// ITU to 14.
TEST_F(SsnmAtAsp, MaskCoversTheDestinationsUnderIt) {
    const std::vector<uint32_t> ansi = {0x10000, 0x10200, 0x10203, 0x102FF,
                                        0x10300, 0xF0000, 0x110000};
    const std::vector<uint32_t> itu = {0x200, 0x203, 0x2FF, 0x300, 0x3FFF, 0x10203};
    for (uint32_t d : ansi)
        ASSERT_EQ(m3test::AddRoute(d, kAnsi, kSG0, 1), 0);
    for (uint32_t d : itu)
        ASSERT_EQ(m3test::AddRoute(d, kItu, kSG0, 1), 0);
    struct Case {
        uint32_t na;
        uint32_t mask;
        std::vector<uint32_t> available; // of that NA; every other route stays unavailable
    } cases[] = {
        {kAnsi, 0, {0x10203}},
        {kAnsi, 8, {0x10200, 0x10203, 0x102FF}},
        {kAnsi, 9, {0x10200, 0x10203, 0x102FF, 0x10300}},
        {kAnsi, 20, {0x10000, 0x10200, 0x10203, 0x102FF, 0x10300, 0xF0000}},
        {kAnsi, 255, ansi},
        {kItu, 0, {0x203}},
        {kItu, 8, {0x200, 0x203, 0x2FF}},
        {kItu, 9, {0x200, 0x203, 0x2FF, 0x300}},
        {kItu, 20, {0x200, 0x203, 0x2FF, 0x300, 0x3FFF}},
    };
    for (const Case &k : cases) {
        ResetStates();
        const std::string what = std::to_string(k.na) + " mask " + std::to_string(k.mask);
        EXPECT_EQ(Feed(Dava(k.na, {k.mask << 24 | 0x10203})), 0) << what;
        for (uint32_t na : {kAnsi, kItu}) {
            for (uint32_t d : na == kAnsi ? ansi : itu) {
                bool avail = false;
                for (uint32_t a : k.available)
                    avail = avail || (na == k.na && a == d);
                EXPECT_EQ(State(d, na), avail ? "0" : "1") << what << ", route " << na << "/" << d;
            }
        }
        Lines users = m3test::DrainUserLines();
        EXPECT_EQ(users.size(), 2 * k.available.size()) << what;
        if (k.na == kAnsi && k.mask == 8 && users.size() == 6) {
            EXPECT_EQ(users[0], "RESUME user=0 na=a pc=10200");
            EXPECT_EQ(users[2], "RESUME user=0 na=a pc=10203");
            EXPECT_EQ(users[4], "RESUME user=0 na=a pc=102ff");
        }
    }
}

// Without NA the ASP's default NA applies; an NA no table entry describes has ANSI limits.
TEST_F(SsnmAtAsp, NaWithoutEntryHasAnsiLimits) {
    ASSERT_EQ(m3test::AddNA(30, M3_STANDARD_ITU), 0);
    ASSERT_EQ(m3test::AddRoute(0x10203, 30, kSG0, 1), 0);
    ASSERT_EQ(m3test::AddRoute(0x203, 30, kSG0, 1), 0);
    m3_asp_table[0].def_nwapp = 30;
    const m3_nwapp_conf_t na30 = {30, M3_STANDARD_ITU};
    ASSERT_EQ(m3ua_nwapp(M3_OP_DELETE, const_cast<m3_nwapp_conf_t *>(&na30)), 0);
    EXPECT_EQ(Feed(Dava(kNone, {0x10203})), 0);
    EXPECT_EQ(State(0x10203, 30), "0");
    EXPECT_EQ(State(0x203, 30), "1");
    m3test::DrainUserLines();
}

// DUNA, DAVA, DRST and SCON set the route state; the users hear of each change of the best
// state: PAUSE, RESUME (also for restricted), STATUS with cause 3 and the congestion level.
TEST_F(SsnmAtAsp, EachMessageGivesItsRouteState) {
    ASSERT_EQ(m3test::AddRoute(0x10203, kAnsi, kSG0, 1), 0);
    struct Step {
        const char *what;
        Bytes msg;
        std::string state;
        std::string user0; // what user 0 is told; user 1 is told the same
    } steps[] = {
        {"DAVA", Dava(kAnsi, {0x10203}), "0", "RESUME user=0 na=a pc=10203"},
        {"DRST", Ssnm(M3_MSG_DRST, kAnsi, {}, {0x10203}), "2", "RESUME user=0 na=a pc=10203"},
        {"SCON level 2", Scon(kAnsi, 0x10203, 2), "4",
         "STATUS user=0 na=a pc=10203 cause=3 info=2"},
        {"SCON level 3", Scon(kAnsi, 0x10203, 3), "5",
         "STATUS user=0 na=a pc=10203 cause=3 info=3"},
        {"SCON level 1", Scon(kAnsi, 0x10203, 1), "3",
         "STATUS user=0 na=a pc=10203 cause=3 info=1"},
        {"SCON level 0", Scon(kAnsi, 0x10203, 0), "0", "RESUME user=0 na=a pc=10203"},
        {"DUNA", Ssnm(M3_MSG_DUNA, kAnsi, {}, {0x10203}), "1", "PAUSE user=0 na=a pc=10203"},
        {"DUNA again", Ssnm(M3_MSG_DUNA, kAnsi, {}, {0x10203}), "1", ""},
    };
    for (const Step &k : steps) {
        EXPECT_EQ(Feed(k.msg), 0) << k.what;
        EXPECT_TRUE(m3test::TakeSent().empty()) << k.what;
        EXPECT_EQ(State(0x10203), k.state) << k.what;
        Lines want;
        if (!k.user0.empty()) {
            want.push_back(k.user0);
            std::string u1 = k.user0;
            u1.replace(u1.find("user=0"), 6, "user=1");
            want.push_back(u1);
        }
        EXPECT_EQ(m3test::DrainUserLines(), want) << k.what;
    }
}

// DUPU tells the users directly, with its point code as received; no route state changes.
TEST_F(SsnmAtAsp, DupuIsAStatusForTheUsers) {
    ASSERT_EQ(m3test::AddRoute(0x10203, kAnsi, kSG0, 1), 0);
    EXPECT_EQ(Feed(Dupu(kNone, {}, 0x01010203, 2, 5)), 0);
    EXPECT_EQ(m3test::DrainUserLines(),
              (Lines{"STATUS user=0 na=ffffffff pc=1010203 cause=2 info=5",
                     "STATUS user=1 na=ffffffff pc=1010203 cause=2 info=5"}));
    EXPECT_EQ(Feed(Dupu(kAnsi, {10}, 0x10203, 0, 3)), 0);
    EXPECT_EQ(m3test::DrainUserLines(), (Lines{"STATUS user=0 na=a pc=10203 cause=0 info=3 rc=a"}));
    EXPECT_EQ(State(0x10203), "1");
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// A DAUD goes to an SGP only; DUNA and the rest come from SGPs only: the wrong way round they
// are dropped without answer.
TEST_F(SsnmAtAsp, DaudAtAnAspIsDropped) {
    EXPECT_EQ(Feed(Ssnm(M3_MSG_DAUD, kAnsi, {}, {0x10203})), 0);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainUserLines().empty());
}

// ---- DAUD sending ----

m3_pc_list_req_t AuditOf(std::initializer_list<uint32_t> pcs,
                         std::initializer_list<uint32_t> rcs = {}) {
    m3_pc_list_req_t req{};
    for (uint32_t pc : pcs)
        req.pc[req.pc_count++] = pc;
    req.na = (int32_t)kAnsi;
    for (uint32_t rc : rcs)
        req.rc_list[req.rc_count++] = rc;
    return req;
}

// The audit goes to each SGP of the SG towards which the ASP is active, with the RCs of the ASs
// active there; an active AS without an RC to give (its registration pending) adds none, yet
// the DAUD goes. Nothing goes where no AS is active.
TEST_F(SsnmAtAsp, AuditSendsDaudWithTheActiveRCs) {
    m3_sg_modify_t mod{};
    mod.conf_name = M3_SG_CONF_SGP_LIST;
    mod.sg = m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kSGP1, kSGP0}); // SGP 1: no connection
    ASSERT_EQ(m3ua_sg(kSG0, M3_OP_MODIFY, &mod), 0);
    conn_->aspm_state = M3_ASPM_ACTIVE;
    const std::vector<uint32_t> pcs = {0x10203, 0x08010200};
    struct Case {
        const char *what;
        uint32_t options;
        bool per_rc;
        uint8_t sg_rt_per_rc;
        std::vector<uint8_t> active; // local ASs active on the connection
        std::vector<uint32_t> req_rcs;
        bool sent;
        std::vector<uint32_t> rcs;
        bool as1_pending = false; // AS 1's registration towards the SGP is pending
    } cases[] = {
        {"two active ASs", 0, false, 0, {0, 1}, {}, true, {10, 20}},
        {"one active AS", 0, false, 0, {1}, {}, true, {20}},
        {"option NO_RC", M3_CONN_OPT_NO_RC, false, 0, {0, 1}, {}, true, {}},
        {"no active AS", 0, false, 0, {}, {}, false, {}},
        {"AS 1 without RC, AS 0 with", 0, false, 0, {0, 1}, {}, true, {10}, true},
        {"AS 1 without RC alone", 0, false, 0, {1}, {}, true, {}, true},
        {"RT-PER-RC, SG without it", 0, true, 0, {0, 1}, {20, 10}, true, {}},
        {"RT-PER-RC, an AS the ASP does not serve", 0, true, 1, {0, 1}, {20, 30}, true, {20}},
        {"RT-PER-RC, RC of an inactive AS", 0, true, 1, {1}, {10}, false, {}},
    };
    for (const Case &k : cases) {
        conn_->options = k.options;
        m3_asp_table[0].rsgp_peer[0].lrk[1] = {-1, k.as1_pending ? (uint8_t)M3_LRK_REG_PENDING
                                                                 : (uint8_t)M3_LRK_UNREGISTERED};
        m3_feature_bitmap = k.per_rc ? M3_FEATURE_RT_PER_RC : 0;
        m3_sg_table[0].rt_per_rc = k.sg_rt_per_rc;
        for (uint8_t &s : conn_->as_state)
            s = M3_ASP_INACTIVE;
        for (uint8_t a : k.active)
            conn_->as_state[a] = M3_ASP_ACTIVE;
        m3_pc_list_req_t req = AuditOf({0x10203, 0x08010200});
        for (uint32_t rc : k.req_rcs)
            req.rc_list[req.rc_count++] = rc;
        const m3test::TracedCall call =
            m3test::TraceCall(M3_TRACE_SSNM, [&] { return m3ua_audit(0, &req); });
        EXPECT_EQ(call.rc, 0) << k.what;
        const auto sent = m3test::TakeSent();
        if (!k.sent) {
            EXPECT_TRUE(sent.empty()) << k.what;
            EXPECT_EQ(call.out, "[M3UA@../src/m3ua_ssnm:N]Not sending DAUD as no ACTIVE RC found\n")
                << k.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << k.what;
        EXPECT_EQ(sent[0].assoc_id, kAssoc);
        EXPECT_EQ(sent[0].stream_id, 0);
        EXPECT_EQ(sent[0].bytes, Ssnm(M3_MSG_DAUD, kAnsi, k.rcs, pcs)) << k.what;
    }
    m3_feature_bitmap = 0;
}

// With RT-PER-RC an RC of the request that no local AS has, neither as its own nor registered
// towards a peer, fails the audit before any DAUD goes.
TEST_F(SsnmAtAsp, RtPerRcAuditRefusesAnRCNoLocalASHas) {
    conn_->aspm_state = M3_ASPM_ACTIVE;
    conn_->as_state[0] = conn_->as_state[1] = M3_ASP_ACTIVE;
    m3_sg_table[0].rt_per_rc = 1;
    m3_feature_bitmap = M3_FEATURE_RT_PER_RC;
    m3_asp_table[0].rsgp_peer[0].lrk[1] = {0x5000, M3_LRK_REGISTERED}; // AS 1 towards SGP 0
    const std::vector<uint32_t> pcs = {0x10203};
    struct Case {
        const char *what;
        std::vector<uint32_t> req_rcs;
        int rc;
        std::vector<uint32_t> rcs; // of the DAUD; none: nothing sent
    } cases[] = {
        {"no local AS has it", {0xdead}, -1, {}},
        {"before a served one", {0xdead, 10}, -1, {}},
        {"after a served one", {10, 0xdead}, -1, {}},
        {"a served one", {10}, 0, {10}},
        {"one registered towards the SGP", {0x5000, 10}, 0, {0x5000, 10}},
        {"AS 2's, which the ASP does not serve", {30}, 0, {}},
    };
    for (const Case &k : cases) {
        m3_pc_list_req_t req = AuditOf({0x10203});
        for (uint32_t rc : k.req_rcs)
            req.rc_list[req.rc_count++] = rc;
        m3errno = 10000;
        EXPECT_EQ(m3ua_audit(0, &req), k.rc) << k.what;
        if (k.rc == -1) {
            EXPECT_EQ(m3errno, M3_E_INVALID_RC) << k.what;
        }
        const auto sent = m3test::TakeSent();
        if (k.rcs.empty()) {
            EXPECT_TRUE(sent.empty()) << k.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << k.what;
        EXPECT_EQ(sent[0].bytes, Ssnm(M3_MSG_DAUD, kAnsi, k.rcs, pcs)) << k.what;
    }
    m3_feature_bitmap = 0;
    ExpectAtBaseline();
}

TEST_F(SsnmAtAsp, AuditWithoutBufferFails) {
    conn_->aspm_state = M3_ASPM_ACTIVE;
    conn_->as_state[0] = M3_ASP_ACTIVE;
    m3_pc_list_req_t req = AuditOf({0x10203});
    {
        m3test::DryPools dry;
        EXPECT_EQ(m3ua_audit(0, &req), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// ---- DAUD at an SGP ----

// Local SGP 0 (NA 10) with its user 0 and remote ASP 0 over association 3; the ASP is a member
// of remote AS 1 (RC 101) but not of remote AS 2 (RC 102).
class SsnmAtSgp : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(kAnsi, M3_STANDARD_ANSI), 0);
        ASSERT_EQ(m3test::AddRASP(0), 0);
        m3test::ProvisionRAS(1, 101);
        m3test::ProvisionRAS(2, 102);
        m3_sgp_conf_t sgp = m3test::SGPConf(kAnsi);
        sgp.member[1][0] = 1;
        ASSERT_EQ(m3test::AddSGP(kSGP0, sgp), 0);
        ASSERT_GE(m3test::Establish(kSGP0, 0, kAssoc), 0);
        ASSERT_EQ(m3test::AddUser(0, kSGP0), 0);
        TakeBaseline();
    }
};

// One AUDIT per affected point code, each with the whole RC list, also the RCs refused.
TEST_F(SsnmAtSgp, DaudIsOneAuditPerPointCode) {
    const Bytes daud = Ssnm(M3_MSG_DAUD, kAnsi, {101, 102, 999}, {0x10203, 0x08010200});
    EXPECT_EQ(m3test::Feed(kAssoc, daud), 0);
    EXPECT_EQ(Errs(daud), (Lines{"ERR 25 rc=[102,999] diag"}));
    EXPECT_EQ(m3test::DrainUserLines(),
              (Lines{"AUDIT user=0 na=a mask=0 pc=10203 rc=[65,66,3e7]",
                     "AUDIT user=0 na=a mask=8 pc=10200 rc=[65,66,3e7]"}));

    const Bytes bad_na = Ssnm(M3_MSG_DAUD, 99, {}, {0x10203});
    EXPECT_EQ(m3test::Feed(kAssoc, bad_na), 0);
    EXPECT_EQ(Errs(bad_na), (Lines{"ERR 21 na=99 diag"}));
    EXPECT_EQ(m3errno, M3_ERR_INVALID_NA);
    EXPECT_TRUE(m3test::DrainUserLines().empty());
}

// Octets received behind the header's length are no part of the DAUD: a trailing Affected
// Point Code or Routing Context is not read, only the message's own are audited.
TEST_F(SsnmAtSgp, DaudIsReadWithinItsHeaderLength) {
    Bytes daud = Ssnm(M3_MSG_DAUD, kAnsi, {101}, {0x10203});
    for (const Bytes &trail : {U32ListParam(M3_TAG_AFFECTED_PC, {0x0A0B0C}),
                               U32ListParam(M3_TAG_ROUTING_CONTEXT, {999})})
        daud.insert(daud.end(), trail.begin(), trail.end());
    EXPECT_EQ(m3test::Feed(kAssoc, daud), 0);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(m3test::DrainUserLines(), (Lines{"AUDIT user=0 na=a mask=0 pc=10203 rc=[65]"}));
    ExpectAtBaseline();
}

TEST_F(SsnmAtSgp, SsnmOfAnSgpFromAnAspIsDropped) {
    for (uint8_t type : {M3_MSG_DUNA, M3_MSG_DAVA, M3_MSG_SCON, M3_MSG_DUPU, M3_MSG_DRST}) {
        const Bytes m = type == M3_MSG_SCON   ? Scon(kAnsi, 0x10203, 1)
                        : type == M3_MSG_DUPU ? Dupu(kAnsi, {}, 0x10203, 1, 5)
                                              : Ssnm(type, kAnsi, {}, {0x10203});
        EXPECT_EQ(m3test::Feed(kAssoc, m), 0);
        EXPECT_TRUE(m3test::TakeSent().empty()) << int(type);
        EXPECT_TRUE(m3test::DrainUserLines().empty()) << int(type);
    }
}

} // namespace
