// ASP traffic maintenance between two stacks: ASPAC and ASPIA with their acknowledgements and
// retransmission at the ASP, the remote AS machine at the SGP with its pending timer and held
// DATA, the NTFY recipients among several remote ASPs, and a connection between two ASPs where
// each side mirrors what the other machine learns. "SGP: SENT 0/1 0 24 assoc=1" is a message
// to one of the SGP's other remote ASPs, which the test drives by feeding their messages in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"

using m3test::Bytes;
using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kAsp = 0, kSgp = 1;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kRC = 0x11223344;  // AS 0, override, on both sides
constexpr uint32_t kRC1 = 0x55;       // AS 1, loadshare
constexpr uint32_t kRC2 = 0x66;       // AS 2 of the ASP, override

std::function<int()> Ask(uint8_t target, std::initializer_list<uint32_t> as_ids,
                         uint32_t remote_sp = kSGP) {
    std::vector<uint32_t> ids(as_ids);
    return [=] {
        m3_asp_state_modify_t req{};
        for (uint32_t a : ids) req.as_ids[req.as_count++] = a;
        req.target = target;
        return m3ua_asp_state(0, remote_sp, M3_OP_MODIFY, &req);
    };
}

int ServeAS(uint32_t as_id) {
    m3_asp_modify_t m{};
    m.conf_name = M3_ASP_CONF_ADD_AS;
    m.as_id = as_id;
    return m3ua_asp(0, M3_OP_MODIFY, &m);
}

// The program's ASP with two more ASs served: AS 1 (loadshare) and AS 2 (override).
StackSide Asp() {
    StackSide side = m3test::ProgramAspSide();
    side.provision = [base = side.provision] {
        if (base() != 0) return -1;
        m3_as_conf_t as1 = m3test::ASConf(kRC1, m3test::Key(0x20202));
        m3_as_conf_t as2 = m3test::ASConf(kRC2, m3test::Key(0x30303, M3_NWAPP_NONE,
                                                               M3_TRAFFIC_MODE_OVERRIDE));
        if (m3ua_as(1, M3_OP_ADD, &as1) != 0 || m3ua_as(2, M3_OP_ADD, &as2) != 0) return -1;
        return ServeAS(1) == 0 && ServeAS(2) == 0 ? 0 : -1;
    };
    side.actions["up"] = Ask(M3_ASP_INACTIVE, {0});
    side.actions["active0"] = Ask(M3_ASP_ACTIVE, {0});
    side.actions["active01"] = Ask(M3_ASP_ACTIVE, {1, 0});
    side.actions["active02"] = Ask(M3_ASP_ACTIVE, {0, 2});
    side.actions["inactive0"] = Ask(M3_ASP_INACTIVE, {0});
    side.road["up"] = side.road["inactive0"] = {m3road::kAspState, M3_ASP_INACTIVE};
    side.road["active0"] = {m3road::kAspState, M3_ASP_ACTIVE};
    return side;
}

int SgpMember(uint32_t ras, uint32_t rasp) {
    m3_sgp_modify_t m{};
    m.conf_name = M3_SGP_CONF_ADD_R_ASP;
    m.ras_id = ras;
    m.rasp_id = rasp;
    return m3ua_sgp(kSGP, M3_OP_MODIFY, &m);
}

// A message as received from the SGP's remote ASP j over its association j.
std::function<int()> From(uint32_t j, const Bytes &msg) {
    return [j, msg] { return m3ua_recvmsg(j, 0, (uint32_t)msg.size(), msg.data()); };
}

// Three DATA messages for remote AS 0, held while it is pending; SLS 5, 200 and 255.
int HoldThree() {
    for (uint8_t sls : {5, 200, 255}) {
        m3_data_inf_t d{};
        d.na = 0x1abcdef;
        d.rc = kRC;
        d.correlation_id = 0xFFFFFFFF;
        d.label = {0x10101, 0x10203, 3, 2, 0, sls};
        auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(64));
        uint32_t len = 0;
        if (buf == nullptr || m3uaEncodeDATA(&d, &len, buf) != 0) return -1;
        if (m3uaAddPDBuf(&m3_r_as_table[0], kSGP, len, buf) != 0) return -1;
    }
    return 0;
}

// The program's SGP, with remote AS 1 (loadshare, RC 0x55, minimum 2 active ASPs) and two
// remote ASPs more (1 and 2, over associations 1 and 2) serving both remote ASs.
StackSide Sgp() {
    StackSide side = m3test::ProgramSgpSide();
    side.provision = [base = side.provision] {
        if (base() != 0) return -1;
        if (m3test::AddRAS(1, m3test::RASConf(kRC1, m3test::Key(0x20202), 2)) != 0) return -1;
        for (uint32_t j : {1u, 2u})
            if (m3test::AddRASP(j) != 0 || m3test::Establish(kSGP, j, j, 8) < 0) return -1;
        for (uint32_t j : {0u, 1u, 2u})
            if ((j > 0 && SgpMember(0, j) != 0) || SgpMember(1, j) != 0) return -1;
        return 0;
    };
    side.actions["hold3"] = HoldThree;
    for (uint32_t j : {1u, 2u}) {
        const std::string n = std::to_string(j);
        side.actions["up" + n] = From(j, m3test::Aspup(0x100 + j));
        side.actions["down" + n] = From(j, m3test::Aspdn());
        side.actions["active" + n] = From(j, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC}));
        side.actions["inactive" + n] = From(j, m3test::Aspia({kRC}));
        side.actions["loadshare" + n] = From(j, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {kRC1}));
        side.actions["off-loadshare" + n] = From(j, m3test::Aspia({kRC1}));
    }
    return side;
}

// The ASP up with the SGP: both remote ASs of the SGP leave DOWN and say so.
const Lines kUp = {
    "ASP: SENT 3/1 0 16",
    "SGP: SENT 3/4 0 8",
    "SGP: SENT 0/1 0 24",
    "SGP: SENT 0/1 0 24",
    "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
    "SGP: RAS-STATE ras=0 lsp=65536 state=2",
    "SGP: RAS-STATE ras=1 lsp=65536 state=2",
    "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
    "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=2",
    "ASP: AS-STATE as=1 lsp=0 rsp=65536 state=2",
};

// An ASP up with a peer that never answers: its ASPUP ACK comes over the wire by hand.
void UpWithSilentPeer(TwoStack &ts) {
    ts.Run(kAsp, "up");
    ts.Wire(kSgp, 0, m3test::AspupAck());
    ts.Settle();
    ASSERT_EQ(ts.Take(), (Lines{"ASP: SENT 3/1 0 16", "SGP: WIRE 3/4 0 8",
                                "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1"}));
}

// Up, active and inactive again: remote AS 0 of the SGP is PENDING, its timer running.
void BringToPending(TwoStack &ts) {
    for (const char *step : {"up", "active0", "inactive0"}) {
        ASSERT_EQ(ts.Run(kAsp, step).rc, 0) << step;
        ts.Settle();
    }
    ts.Take();
}

void Expect(TwoStack &ts, const Lines &want) {
    ts.Settle();
    EXPECT_EQ(ts.Take(), want);
}

TEST(TwoStackASPTM, AspacForOneASIsAcknowledgedAndTheASBecomesActive) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ts.Run(kAsp, "up");
    Expect(ts, kUp);

    EXPECT_EQ(ts.Run(kAsp, "active0").rc, 0);
    Expect(ts, {
                   "ASP: SENT 4/1 0 24",
                   "SGP: SENT 4/3 0 24",
                   "SGP: SENT 0/1 0 24", // AS-ACTIVE
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=2",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=3",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=3",
               });
    ts.TickBoth(60); // nothing is retransmitted once acknowledged
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, TwoTrafficModesTwoAspacsEachClosedByItsOwnAck) {
    TwoStack ts(Asp(), m3test::SilentSide("SGP"));
    ASSERT_TRUE(ts.Ok());
    UpWithSilentPeer(ts);
    // Override first, although AS 1 is listed first; each with its own mode, RC and session.
    EXPECT_EQ(ts.Run(kAsp, "active01").rc, 0);
    Expect(ts, {"ASP: SENT 4/1 0 24", "ASP: SENT 4/1 0 24"});
    ts.Wire(kSgp, 0, m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC1}));
    Expect(ts, {"SGP: WIRE 4/3 0 24", "ASP: ASP-STATE lsp=0 rsp=65536 as=1 state=2"});
    ts.Tick(kAsp, 2); // only the override ASPAC is still kept
    Expect(ts, {"ASP: SENT 4/1 0 24"});
    ts.Wire(kSgp, 0, m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC}));
    Expect(ts, {"SGP: WIRE 4/3 0 24", "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2"});
    ts.Tick(kAsp, 60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, PartialAckLeavesOnlyTheRCsLeftInTheRetransmission) {
    TwoStack ts(Asp(), m3test::SilentSide("SGP"));
    ASSERT_TRUE(ts.Ok());
    UpWithSilentPeer(ts);
    EXPECT_EQ(ts.Run(kAsp, "active02").rc, 0);
    Expect(ts, {"ASP: SENT 4/1 0 28"}); // RCs of AS 0 and AS 2
    ts.Wire(kSgp, 0, m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC2}));
    Expect(ts, {"SGP: WIRE 4/3 0 24", "ASP: ASP-STATE lsp=0 rsp=65536 as=2 state=2"});
    ts.Tick(kAsp, 2);
    Expect(ts, {"ASP: SENT 4/1 0 24"}); // AS 0's RC alone
    ts.Tick(kAsp, 2);
    Expect(ts, {"ASP: SENT 4/1 0 24"});
    ts.Wire(kSgp, 0, m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC}));
    Expect(ts, {"SGP: WIRE 4/3 0 24", "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2"});
    ts.Tick(kAsp, 60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, SilentPeerGetsEveryAspacThenEachASIsInactiveAgain) {
    TwoStack ts(Asp(), m3test::SilentSide("SGP"));
    ASSERT_TRUE(ts.Ok());
    UpWithSilentPeer(ts);
    EXPECT_EQ(ts.Run(kAsp, "active02").rc, 0);
    Lines got;
    for (const std::string &line : ts.Take()) got.push_back("0 " + line);
    for (int tick = 1; tick <= 70; tick++) {
        ts.Tick(kAsp);
        for (const std::string &line : ts.Take()) got.push_back(std::to_string(tick) + " " + line);
    }
    Lines want;
    for (int tick : {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 23, 28, 33, 38, 43, 48, 53})
        want.push_back(std::to_string(tick) + " ASP: SENT 4/1 0 28");
    want.push_back("58 ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=1");
    want.push_back("58 ASP: ASP-STATE lsp=0 rsp=65536 as=2 state=1");
    EXPECT_EQ(got, want);
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, AspiaIsAcknowledgedAndTheASWaitsPendingThenGoesInactive) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ts.Run(kAsp, "up");
    Expect(ts, kUp);
    ts.Run(kAsp, "active0");
    ts.Settle();
    ts.Take();
    EXPECT_EQ(ts.Run(kAsp, "inactive0").rc, 0);
    Expect(ts, {
                   "ASP: SENT 4/2 0 16",
                   "SGP: SENT 4/4 0 16",
                   "SGP: SENT 0/1 0 24", // AS-PENDING
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=1",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=4",
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=1",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=4",
               });
    ts.Tick(kSgp, 3);
    Expect(ts, {});
    ts.Tick(kSgp, 1); // the pending timer: the ASP is inactive, so is the AS
    Expect(ts, {
                   "SGP: SENT 0/1 0 24", // AS-INACTIVE
                   "SGP: RAS-STATE ras=0 lsp=65536 state=2",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=2",
               });
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, HeldDataIsDroppedWhenThePendingTimerExpires) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringToPending(ts);
    EXPECT_EQ(ts.Run(kSgp, "hold3").rc, 0);
    ts.Tick(kSgp, 3);
    Expect(ts, {});
    ts.Tick(kSgp, 1); // tick 4: no DATA leaves, every held buffer is freed
    Expect(ts, {
                   "SGP: SENT 0/1 0 24",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=2",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=2",
               });
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, AspacBeforeTheExpirySendsTheHeldDataInOrder) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    BringToPending(ts);
    EXPECT_EQ(ts.Run(kSgp, "hold3").rc, 0);
    ts.Tick(kSgp, 3);
    EXPECT_EQ(ts.Run(kAsp, "active0").rc, 0);
    // The timer stopped, then the DATA in the order held, on stream 1 + 7 x SLS / 256.
    Expect(ts, {
                   "ASP: SENT 4/1 0 24",
                   "SGP: SENT 4/3 0 24",
                   "SGP: SENT 0/1 0 24",
                   "SGP: SENT 1/1 1 40", // SLS 5
                   "SGP: SENT 1/1 6 40", // SLS 200
                   "SGP: SENT 1/1 7 40", // SLS 255
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=2",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=3",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=3",
               });
    ts.TickBoth(10);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// Override AS 0 served by the ASP and by remote ASP 1.
TEST(TwoStackASPTM, NtfyRecipientsOfAnOverrideAS) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ts.Run(kAsp, "up");
    ts.Settle();
    ts.Take();
    ts.Run(kSgp, "up1"); // the AS is INACTIVE already
    Expect(ts, {"SGP: SENT 3/4 0 8 assoc=1", "SGP: RASP-STATE lsp=65536 rsp=1 ras=-1 state=1"});
    ts.Run(kSgp, "active1"); // AS-ACTIVE: the active ASP first
    Expect(ts, {
                   "SGP: SENT 4/3 0 24 assoc=1",
                   "SGP: SENT 0/1 0 24 assoc=1",
                   "SGP: SENT 0/1 0 24",
                   "SGP: RASP-STATE lsp=65536 rsp=1 ras=0 state=2",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=3",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=3",
               });
    ts.Run(kSgp, "inactive1"); // AS-PENDING to both, inactive now, in index order
    Expect(ts, {
                   "SGP: SENT 4/4 0 16 assoc=1",
                   "SGP: SENT 0/1 0 24",
                   "SGP: SENT 0/1 0 24 assoc=1",
                   "SGP: RASP-STATE lsp=65536 rsp=1 ras=0 state=1",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=4",
                   "SGP: RASP-STATE lsp=65536 rsp=1 ras=-1 state=1",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=4",
               });
    ts.Run(kAsp, "active0"); // before the expiry: AS-ACTIVE, the new active ASP first
    Expect(ts, {
                   "ASP: SENT 4/1 0 24",
                   "SGP: SENT 4/3 0 24",
                   "SGP: SENT 0/1 0 24",
                   "SGP: SENT 0/1 0 24 assoc=1",
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=2",
                   "SGP: RAS-STATE ras=0 lsp=65536 state=3",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=2",
                   "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=3",
               });
    ts.Run(kSgp, "active1"); // Alternate ASP Active to the replaced ASP alone
    Expect(ts, {
                   "SGP: SENT 4/3 0 24 assoc=1",
                   "SGP: SENT 0/1 0 24",
                   "SGP: RASP-STATE lsp=65536 rsp=1 ras=0 state=2",
                   "SGP: RASP-STATE lsp=65536 rsp=0 ras=0 state=1",
                   "ASP: NOTIFY lsp=0 rsp=65536 type=2 info=2 as=[0]",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=0 state=1",
                   "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
               });
    ts.TickBoth(10);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackASPTM, AspFailureCarriesTheDepartedASPsIdentifier) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ts.Run(kAsp, "up");
    ts.Run(kSgp, "up1");
    ts.Settle();
    ts.Take();
    // Remote ASP 1 (ASP Identifier 0x101) leaves both remote ASs; the ASP, inactive in both,
    // hears of it for each.
    ts.Run(kSgp, "down1");
    Expect(ts, {
                   "SGP: SENT 3/5 0 8 assoc=1",
                   "SGP: SENT 0/1 0 32",
                   "SGP: SENT 0/1 0 32",
                   "SGP: RASP-STATE lsp=65536 rsp=1 ras=-1 state=0",
                   "ASP: NOTIFY lsp=0 rsp=65536 type=2 info=3 aspid=257 as=[0]",
                   "ASP: NOTIFY lsp=0 rsp=65536 type=2 info=3 aspid=257 as=[1]",
               });
    ts.ExpectAtBaseline();
}

// Loadshare AS 1 with a minimum of 2: remote ASPs 1 and 2 active, the ASP inactive.
TEST(TwoStackASPTM, InsufficientASPResourcesReachTheInactiveASPs) {
    TwoStack ts(Asp(), Sgp());
    ASSERT_TRUE(ts.Ok());
    ts.Run(kAsp, "up");
    ts.Run(kSgp, "up1");
    ts.Run(kSgp, "up2");
    ts.Run(kSgp, "loadshare1");
    ts.Run(kSgp, "loadshare2");
    ts.Settle();
    ts.Take();
    ts.Run(kSgp, "off-loadshare2"); // one active left, below the minimum
    Expect(ts, {
                   "SGP: SENT 4/4 0 16 assoc=2",
                   "SGP: SENT 0/1 0 24",
                   "SGP: SENT 0/1 0 24 assoc=2",
                   "SGP: RASP-STATE lsp=65536 rsp=2 ras=1 state=1",
                   "SGP: RASP-STATE lsp=65536 rsp=2 ras=-1 state=1",
                   "ASP: NOTIFY lsp=0 rsp=65536 type=2 info=1 as=[1]",
               });
    ts.ExpectAtBaseline();
}

// Each side a local ASP with the other as its remote ASP, both holding AS 0 with RC 0x11223344
// locally and as a remote AS.
StackSide AspPeer(const std::string &name, uint32_t asp_id) {
    StackSide side = m3test::AspPeerSide(name, asp_id);
    side.provision = [base = side.provision] {
        if (base() != 0) return -1;
        m3_r_as_conf_t ras = m3test::RASConf(kRC, m3test::Key(0x10101, 0x1abcdef,
                                                              M3_TRAFFIC_MODE_OVERRIDE));
        if (m3test::AddRAS(0, ras) != 0) return -1;
        m3_asp_modify_t m{};
        m.conf_name = M3_ASP_CONF_ADD_R_ASP;
        m.ras_id = 0;
        m.rasp_id = 0;
        return m3ua_asp(0, M3_OP_MODIFY, &m);
    };
    side.actions["up"] = Ask(M3_ASP_INACTIVE, {0}, 0);
    side.actions["active"] = Ask(M3_ASP_ACTIVE, {0}, 0);
    side.actions["inactive"] = Ask(M3_ASP_INACTIVE, {0}, 0);
    return side;
}

TEST(TwoStackASPTM, BetweenTwoAspsThePeersRequestsAreMirroredIntoTheLocalASP) {
    TwoStack ts(AspPeer("ASP1", 0xabcd), AspPeer("ASP2", 0xabce));
    ASSERT_TRUE(ts.Ok());
    ts.Run(0, "up");
    ts.Settle();
    ts.Take();
    // ASP2 answers the ASPAC and mirrors it: active in its own AS 0, with no ASPAC of its own.
    // ASP1 mirrors the ACK into its remote AS 0, which tells ASP2 with AS-ACTIVE.
    EXPECT_EQ(ts.Run(0, "active").rc, 0);
    Expect(ts, {
                   "ASP1: SENT 4/1 0 24",
                   "ASP2: SENT 4/3 0 24",
                   "ASP2: SENT 0/1 0 24",
                   "ASP2: RASP-STATE lsp=0 rsp=0 ras=0 state=2",
                   "ASP2: RAS-STATE ras=0 lsp=0 state=3",
                   "ASP2: ASP-STATE lsp=0 rsp=0 as=0 state=2",
                   "ASP1: SENT 0/1 0 24",
                   "ASP1: ASP-STATE lsp=0 rsp=0 as=0 state=2",
                   "ASP1: RASP-STATE lsp=0 rsp=0 ras=0 state=2",
                   "ASP1: RAS-STATE ras=0 lsp=0 state=3",
                   "ASP1: AS-STATE as=0 lsp=0 rsp=0 state=3",
                   "ASP2: AS-STATE as=0 lsp=0 rsp=0 state=3",
               });
    EXPECT_EQ(ts.Run(0, "inactive").rc, 0);
    Expect(ts, {
                   "ASP1: SENT 4/2 0 16",
                   "ASP2: SENT 4/4 0 16",
                   "ASP2: SENT 0/1 0 24",
                   "ASP2: RASP-STATE lsp=0 rsp=0 ras=0 state=1",
                   "ASP2: RAS-STATE ras=0 lsp=0 state=4",
                   "ASP2: ASP-STATE lsp=0 rsp=0 as=0 state=1",
                   "ASP2: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "ASP2: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "ASP1: SENT 0/1 0 24",
                   "ASP1: ASP-STATE lsp=0 rsp=0 as=0 state=1",
                   "ASP1: RASP-STATE lsp=0 rsp=0 ras=0 state=1",
                   "ASP1: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "ASP1: RAS-STATE ras=0 lsp=0 state=4",
                   "ASP1: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "ASP1: AS-STATE as=0 lsp=0 rsp=0 state=4",
                   "ASP2: AS-STATE as=0 lsp=0 rsp=0 state=4",
               });
    ts.TickBoth(60); // each side's pending timer: its peer is inactive, so is the AS
    Lines rest = ts.Take();
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "ASP1: RAS-STATE ras=0 lsp=0 state=2"), 1);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "ASP2: RAS-STATE ras=0 lsp=0 state=2"), 1);
    EXPECT_EQ(rest.size(), 6u);
    ts.ExpectAtBaseline();
}

} // namespace
