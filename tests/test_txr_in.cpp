// Incoming DATA in one stack: the NA and RC checks with their ERR answers, the user found by
// routing context, by routing key or as the SGP's all-traffic user, and the TRANSFER
// notification that points into the received message.
#include <gtest/gtest.h>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::Feed;
using m3test::Param;
using m3test::U32;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kAnsi = 0x100, kItu = 0x200, kNA7 = 7, kRasNA = 0x300;
constexpr uint32_t kFromSGP = 10, kFromASP = 20; // associations
constexpr uint32_t kLocalSGP = M3_SPID_SGP | 0;
constexpr uint32_t kAbsent = 0xFFFFFFFF;
constexpr uint32_t kPfmUserDataRx = 57;

// Local ASP 0 (default NA ANSI) serves AS 0 (RC 0x11, DPC 0x999, SI 3, user 0), AS 1 (RC 0x12,
// DPC 0x999, SI 5, user 2) and AS 3 (RC 0x14, DPC 0x777 in NA 7, user 3); AS 2 (RC 0x13) it
// does not serve. Its SGP is remote SGP 0 on association 10. Local SGP 0 (NA ITU) with user 1
// hears remote ASP 0, a member of remote AS 0 (RC 0x22, key in NA 0x300), on association 20.
class TxrIn : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        for (uint32_t na : {kAnsi, kItu, kNA7, kRasNA})
            ASSERT_EQ(m3test::AddNA(na, na == kAnsi ? M3_STANDARD_ANSI : M3_STANDARD_ITU), 0);
        AddAS(0, 0x11, 0x999, kAnsi, 3);
        AddAS(1, 0x12, 0x999, kAnsi, 5);
        AddAS(2, 0x13, 0x999, kAnsi, 0);
        AddAS(3, 0x14, 0x777, kNA7, 0);
        m3_asp_conf_t asp = m3test::ASPConf(0xa, {0, 1, 3});
        asp.def_nwapp = kAnsi;
        ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &asp), 0);
        ASSERT_EQ(m3test::AddRSGP(M3_SPID_SGP | 0), 0);
        ASSERT_GE(m3test::Connect(0, M3_SPID_SGP | 0, kFromSGP), 0);

        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_EQ(m3test::AddRAS(0, m3test::RASConf(0x22, m3test::Key(0x10304, kRasNA))), 0);
        m3test::ProvisionRAS(1, 0x23); // remote ASP 0 is no member of it
        m3_sgp_conf_t sgp = m3test::SGPConf(kItu);
        sgp.member[0][0] = 1;
        ASSERT_EQ(m3test::AddSGP(kLocalSGP, sgp), 0);
        ASSERT_GE(m3test::Connect(kLocalSGP, 0, kFromASP), 0);

        ASSERT_EQ(m3test::AddUser(0, 0, 0), 0);
        ASSERT_EQ(m3test::AddUser(2, 0, 1), 0);
        ASSERT_EQ(m3test::AddUser(3, 0, 3), 0);
        ASSERT_EQ(m3ua_pfm(M3_PFM_ENABLE, M3_PFM_THROUGHPUT, nullptr), 0);
        TakeBaseline();
    }
    static void AddAS(uint32_t id, uint32_t rc, uint32_t dpc, uint32_t na, uint8_t si) {
        m3_as_conf_t c = m3test::ASConf(rc, m3test::Key(dpc, na));
        if (si) {
            c.rk.alias[0].si_count = 1;
            c.rk.alias[0].si_list[0] = si;
        }
        ASSERT_EQ(m3ua_as(id, M3_OP_ADD, &c), 0);
    }

    static Bytes Data(uint32_t na, uint32_t rc, uint32_t dpc, uint8_t si = 3,
                      const Bytes &user_data = {1, 2, 3, 4, 5}) {
        const m3_data_inf_t inf = {na,  rc, 0x77, {0x10101, dpc, si, 2, 0, 9},
                                   (uint16_t)user_data.size(), user_data.data()};
        Bytes buf(512);
        uint32_t len = 0;
        m3uaEncodeDATA(&inf, &len, buf.data());
        buf.resize(len);
        return buf;
    }
    // What a message received on an association made the stack send and tell its users.
    struct Outcome {
        std::vector<Bytes> sent;
        Lines told;
    };
    static Outcome Receive(uint32_t assoc, const Bytes &msg) {
        EXPECT_EQ(Feed(assoc, msg), 0);
        Outcome o;
        for (const m3test::SentMsg &m : m3test::TakeSent())
            o.sent.push_back(m.bytes);
        o.told = m3test::DrainUserLines();
        return o;
    }
};

TEST_F(TxrIn, AtTheASPTheUserIsFoundByRoutingContextOrByRoutingKey) {
    const struct {
        const char *name;
        Bytes msg;
        std::string told;
    } cases[] = {
        {"no NA, no RC, SI 3: AS 0's key", Data(kAbsent, kAbsent, 0x999, 3),
         "TRANSFER user=0 na=100 rc=ffffffff corr=77 opc=10101 dpc=999 si=3 ni=2 mp=0 sls=9 len=5"},
        {"no NA, no RC, SI 5: AS 1's key", Data(kAbsent, kAbsent, 0x999, 5),
         "TRANSFER user=2 na=100 rc=ffffffff corr=77 opc=10101 dpc=999 si=5 ni=2 mp=0 sls=9 len=5"},
        {"RC of AS 0 picks its user whatever the SI", Data(kAbsent, 0x11, 0x999, 5),
         "TRANSFER user=0 na=100 rc=11 corr=77 opc=10101 dpc=999 si=5 ni=2 mp=0 sls=9 len=5"},
        {"no NA, RC of AS 3: the NA of AS 3's key", Data(kAbsent, 0x14, 0x777),
         "TRANSFER user=3 na=7 rc=14 corr=77 opc=10101 dpc=777 si=3 ni=2 mp=0 sls=9 len=5"},
        {"NA given", Data(kNA7, kAbsent, 0x777),
         "TRANSFER user=3 na=7 rc=ffffffff corr=77 opc=10101 dpc=777 si=3 ni=2 mp=0 sls=9 len=5"},
    };
    for (const auto &c : cases) {
        const Outcome o = Receive(kFromSGP, c.msg);
        EXPECT_TRUE(o.sent.empty()) << c.name;
        EXPECT_EQ(o.told, Lines{c.told}) << c.name;
    }
}

TEST_F(TxrIn, TheNotificationPointsAtTheUserDataInTheReceivedMessage) {
    const Bytes msg = Data(kAbsent, kAbsent, 0x999, 3, {9, 8, 7});
    ASSERT_EQ(Feed(kFromSGP, msg), 0);
    m3_user_ntfy_t n;
    ASSERT_EQ(m3ua_user_ntfy(&n), 0);
    ASSERT_EQ(n.kind, M3_UNTFY_TRANSFER);
    EXPECT_EQ(n.u.transfer.data, msg.data() + 8 + 4 + 12);
    EXPECT_EQ(n.u.transfer.data_len, 3);
    EXPECT_EQ(m3test::PfmCounter(kPfmUserDataRx), 3u);
}

TEST_F(TxrIn, DataWithNoUserIsDroppedSilentlyButCounted) {
    // Another DPC; AS 0's DPC in another NA; ISUP outside every circuit range of both keys.
    for (uint32_t as : {0, 1}) {
        m3_rk_alias_t &a = m3_as_table[as].rk.alias[0];
        a.si_count = 0;
        a.ckt_count = 1;
        a.ckt_list[0] = {0x10101, 10, 20};
    }
    const Bytes msgs[] = {Data(kAbsent, kAbsent, 0x555), Data(kNA7, kAbsent, 0x999),
                          Data(kAbsent, kAbsent, 0x999, 5, {30, 0, 0, 0, 0})};
    for (const Bytes &msg : msgs) {
        const m3test::TracedCall t = m3test::TraceCall(M3_TRACE_ERROR, [&] {
            return Feed(kFromSGP, msg);
        });
        EXPECT_EQ(t.out, "");
        EXPECT_TRUE(m3test::TakeSent().empty());
    }
    EXPECT_TRUE(m3test::DrainUserLines().empty());
    EXPECT_EQ(m3test::PfmCounter(kPfmUserDataRx), 15u);
    // Inside the range AS 0's user gets it; one octet of ISUP has no CIC to check.
    EXPECT_EQ(Receive(kFromSGP, Data(kAbsent, kAbsent, 0x999, 5, {15, 0})).told.size(), 1u);
    EXPECT_EQ(Receive(kFromSGP, Data(kAbsent, kAbsent, 0x999, 5, {30})).told.size(), 1u);
}

TEST_F(TxrIn, BadNAOrRCIsAnsweredWithItsErrAndReachesNoUser) {
    const Bytes bad_na = Data(5, 0x11, 0x999);
    const Bytes not_served = Data(kAbsent, 0x13, 0x999);
    const Bytes unknown_rc = Data(kAnsi, 0x99, 0x999);
    const Bytes not_member = Data(kAbsent, 0x23, 0x10304);
    const Bytes diag_na = Param(0x0007, bad_na);
    const struct {
        const char *name;
        uint32_t assoc;
        Bytes msg, answer;
    } cases[] = {
        {"NA not provisioned: ERR 21 with the NA", kFromSGP, bad_na,
         m3test::Msg(0, 0, {Param(0x000c, U32(21)), Param(0x0200, U32(5)), diag_na})},
        {"RC of an AS not served: ERR 25", kFromSGP, not_served,
         m3test::ErrAnswer(25, not_served, {0x13})},
        {"RC of no AS: ERR 25 without NA", kFromSGP, unknown_rc,
         m3test::ErrAnswer(25, unknown_rc, {0x99})},
        {"RC of a remote AS the ASP is no member of", kFromASP, not_member,
         m3test::ErrAnswer(25, not_member, {0x23})},
        {"another message of the class: ERR 4", kFromSGP, m3test::Msg(1, 2),
         m3test::ErrAnswer(4, m3test::Msg(1, 2))},
    };
    for (const auto &c : cases) {
        m3errno = 10000;
        const Outcome o = Receive(c.assoc, c.msg);
        ASSERT_EQ(o.sent.size(), 1u) << c.name;
        EXPECT_EQ(o.sent[0], c.answer) << c.name;
        EXPECT_TRUE(o.told.empty()) << c.name;
        EXPECT_EQ(m3errno, 10000) << c.name;
    }
    EXPECT_EQ(m3test::PfmCounter(kPfmUserDataRx), 0u);
    // Without Protocol Data the receive entry answers ERR 22.
    const Bytes no_data = m3test::Msg(1, 1, {Param(0x0006, U32(0x11))});
    const Outcome o = Receive(kFromSGP, no_data);
    ASSERT_EQ(o.sent.size(), 1u);
    EXPECT_EQ(o.sent[0], m3test::ErrAnswer(22, no_data));
}

TEST_F(TxrIn, AtTheSGPTheUserIsItsAllTrafficUserOrFoundThroughLocalRoutes) {
    m3errno = 10000;
    const Bytes msg = Data(kAbsent, 0x22, 0x10304);
    EXPECT_TRUE(Receive(kFromASP, msg).told.empty());
    EXPECT_EQ(m3errno, M3_E_SGP_NO_USER);

    ASSERT_EQ(m3test::AddUser(1, kLocalSGP, 0, 0), 0);
    // The RC's remote AS gives the NA; a local route for it finds the user.
    EXPECT_TRUE(Receive(kFromASP, msg).told.empty());
    ASSERT_EQ(m3test::AddLocalRoute(0x10304, kRasNA, 1), 0);
    EXPECT_EQ(Receive(kFromASP, msg).told,
              (Lines{"TRANSFER user=1 na=300 rc=22 corr=77 opc=10101 dpc=10304 si=3 ni=2 mp=0 "
                     "sls=9 len=5"}));
    // Without NA or RC: the SGP's own NA.
    ASSERT_EQ(m3test::AddLocalRoute(0x4444, kItu, 1), 0);
    EXPECT_EQ(Receive(kFromASP, Data(kAbsent, kAbsent, 0x4444)).told.size(), 1u);

    // An all-traffic user gets every DATA, whatever its DPC.
    ASSERT_EQ(m3ua_user(1, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3test::AddUser(5, kLocalSGP, 0, 1), 0);
    EXPECT_EQ(Receive(kFromASP, Data(kAbsent, kAbsent, 0x1)).told,
              (Lines{"TRANSFER user=5 na=200 rc=ffffffff corr=77 opc=10101 dpc=1 si=3 ni=2 mp=0 "
                     "sls=9 len=5"}));
}

TEST_F(TxrIn, TheThirtyThirdUndrainedDataIsLost) {
    const Bytes msg = Data(kAbsent, kAbsent, 0x999, 3);
    for (int i = 0; i < M3_USER_NTFY_MAX; i++)
        ASSERT_EQ(Feed(kFromSGP, msg), 0);
    m3errno = 10000;
    const m3test::TracedCall t = m3test::TraceCall(M3_TRACE_ERROR, [&] { return Feed(kFromSGP, msg); });
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.out, "[M3UA@../src/m3ua_txr:N]ErrorNo:10044\n");
    EXPECT_EQ(m3errno, M3_E_USER_NTFY_FULL);
    EXPECT_EQ(m3test::DrainUser().size(), 32u);
    EXPECT_TRUE(m3test::TakeSent().empty());
}

} // namespace
