// Two ASPs facing each other over one association, each stack a local ASP 0 with the other as
// its remote ASP 0: each serves an AS of its own and sees the other's as a remote AS, so the
// ASP machine and the remote ASP machine run on both sides. One exchange of ASPUP or ASPDN
// serves both directions, ASPAC is each side's own, DATA needs both ASs active, keys are
// registered each with the other, and a loss, a restart and the heartbeat run as between an
// ASP and an SGP. "A: SENT 4/1 0 24" is an ASPAC (class 4, type 1) on stream 0, 24 octets long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_twostack.h"

using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

constexpr int kA = 0, kB = 1;
constexpr uint32_t kNA = 0x1abcdef;
constexpr uint32_t kNoRC = 0xFFFFFFFFu;

// What one side is: its ASP Identifier, its AS's RC and point code, the SLS of its DATA and
// the stream of 8 that SLS takes (1 + 7 x SLS / 256).
struct Own {
    const char *name;
    uint32_t asp_id, rc, pc;
    uint8_t sls;
    int stream;
};
constexpr Own kOwn[2] = {{"A", 0xa, 0x100, 0x10101, 200, 6}, {"B", 0xb, 0x200, 0x20202, 37, 2}};

m3_conn_t *Conn() {
    return m3test::ConnOf(0, 0);
}

int Ask(uint8_t target) {
    return m3test::AskState(0, 0, target, {0});
}

int SetConn(uint32_t state) {
    return m3ua_conn_state(0, 0, M3_OP_MODIFY, &state);
}

// Side i: local AS 0 (its own RC, or none when it registers), remote ASP 0, local ASP 0 serving
// AS 0, user 0 of AS 0, connection (0, 0) on association 0 with 8 streams, established. Unless
// the other side registers, remote AS 0 is the other side's AS (its RC and point code) with
// remote ASP 0 as member; else this side gets it only from the other's registration.
int Provision(const Own &me, const Own &peer, bool registers, bool peer_registers) {
    m3_nwapp_conf_t na = {kNA, M3_STANDARD_ANSI};
    if (m3ua_nwapp(M3_OP_ADD, &na) != 0) return -1;
    m3_as_conf_t as = m3test::ASConf(registers ? kNoRC : me.rc,
                                     m3test::Key(me.pc, kNA, M3_TRAFFIC_MODE_OVERRIDE));
    if (m3ua_as(0, M3_OP_ADD, &as) != 0 || m3test::AddRASP(0) != 0) return -1;
    if (!peer_registers &&
        m3test::AddRAS(
            0, m3test::RASConf(peer.rc, m3test::Key(peer.pc, kNA, M3_TRAFFIC_MODE_OVERRIDE))) != 0)
        return -1;
    m3_asp_conf_t asp = m3test::ASPConf(me.asp_id, {0});
    asp.def_nwapp = kNA;
    asp.member[0][0] = peer_registers ? 0 : 1;
    if (m3ua_asp(0, M3_OP_ADD, &asp) != 0) return -1;
    m3_usr_conf_t user = {0, 0, 0};
    if (m3ua_user(0, M3_OP_ADD, &user) != 0) return -1;
    m3_conn_conf_t conn = {0, 8, 8};
    if (m3ua_conn(0, 0, M3_OP_ADD, &conn) < 0) return -1;
    return SetConn(M3_CONN_STATE_ESTB);
}

StackSide Side(int i, bool registers = false, bool peer_registers = false) {
    const Own me = kOwn[i], peer = kOwn[1 - i];
    StackSide side;
    side.name = me.name;
    side.data_octets = true;
    side.provision = [me, peer, registers, peer_registers] {
        return Provision(me, peer, registers, peer_registers);
    };
    side.actions["up"] = [] { return Ask(M3_ASP_INACTIVE); };
    side.actions["active"] = [] { return Ask(M3_ASP_ACTIVE); };
    side.actions["inactive"] = [] { return Ask(M3_ASP_INACTIVE); };
    side.actions["down"] = [] { return Ask(M3_ASP_DOWN); };
    // User 0's DATA to the other side's point code, 4 octets.
    side.actions["send"] = [me, peer] {
        static const uint8_t data[4] = {1, 2, 3, 4};
        m3_transfer_req_t r{};
        r.na = (int32_t)kNA;
        r.include_rc = 1;
        r.correlation_id = 0xFFFFFFFFu;
        r.label = {me.pc, peer.pc, 3, 2, 0, me.sls};
        r.data_len = sizeof data;
        r.data = data;
        return m3ua_transfer(0, &r);
    };
    side.actions["lost"] = [] { return SetConn(M3_CONN_STATE_NOT_ESTB); };
    side.actions["back"] = [] { return SetConn(M3_CONN_STATE_ESTB); };
    side.actions["hbeat"] = [] { return m3ua_heartbeat(0, 0, M3_OP_START); };
    for (auto [name, event] :
         {std::pair{"register", M3_LRKM_EREGISTER}, std::pair{"deregister", M3_LRKM_EDEREGISTER}}) {
        side.actions[name] = [event] {
            m3_lrk_req_t req{};
            req.as_ids[req.as_count++] = 0;
            return m3ua_L_RKM(Conn(), event, &req);
        };
    }
    // The other side's pending keys accepted, on this local ASP's own connection.
    side.actions["accept"] = [] {
        return m3test::AnswerPending(m3_asp_table[0].ras_view, Conn(), M3_REG_STATUS_SUCCESS);
    };
    // The connection deleted and added again, established: this side forgets the RC its AS
    // registered with, the other side is told nothing.
    side.actions["readd"] = [] {
        m3_conn_conf_t conn = {0, 8, 8};
        if (m3ua_conn(0, 0, M3_OP_DELETE, nullptr) != 0 || m3ua_conn(0, 0, M3_OP_ADD, &conn) < 0)
            return -1;
        return SetConn(M3_CONN_STATE_ESTB);
    };
    // Layer management removing the other side's membership of remote AS 7.
    side.actions["remove7"] = [] {
        m3_asp_modify_t m{};
        m.conf_name = M3_ASP_CONF_DEL_R_ASP;
        m.ras_id = 7;
        m.rasp_id = 0;
        return m3ua_asp(0, M3_OP_MODIFY, &m);
    };
    // This ASP in AS 0, the other side in remote AS r, and remote AS r, read back; -1 refused.
    side.actions["asp-state"] = [] {
        m3_asp_state_get_t g{0, 0xEE};
        return m3ua_asp_state(0, 0, M3_OP_GET, &g) == 0 ? g.asp_state : -1;
    };
    for (uint32_t r : {0u, 7u}) {
        side.actions["rasp-state" + std::to_string(r)] = [r] {
            m3_r_asp_state_get_t g{r, 0xEE};
            return m3ua_r_asp_state(0, 0, M3_OP_GET, &g) == 0 ? g.asp_state : -1;
        };
        side.actions["ras-state" + std::to_string(r)] = [r] {
            uint8_t state = 0xEE;
            return m3ua_r_as_state(r, 0, M3_OP_GET, &state) == 0 ? state : -1;
        };
    }
    return side;
}

void Expect(TwoStack &ts, const Lines &want) {
    ts.Settle();
    EXPECT_EQ(ts.Take(), want);
}

// The state each side reads back: its ASP in AS 0, the other in remote AS r, remote AS r.
void ExpectStates(TwoStack &ts, uint32_t r, int asp, int rasp, int ras) {
    const std::string n = std::to_string(r);
    for (int side : {kA, kB}) {
        EXPECT_EQ(ts.Run(side, "asp-state").rc, asp) << side;
        EXPECT_EQ(ts.Run(side, "rasp-state" + n).rc, rasp) << side;
        EXPECT_EQ(ts.Run(side, "ras-state" + n).rc, ras) << side;
    }
}

// Side x's ASPUP answered by y: each side's own ASP and its peer are up, each remote AS leaves
// DOWN and tells the other side, whose AS-STATE follows.
Lines Up(const std::string &x, const std::string &y) {
    return {
        x + ": SENT 3/1 0 16",
        y + ": SENT 3/4 0 8",
        y + ": SENT 0/1 0 24",
        y + ": ASP-STATE lsp=0 rsp=0 as=-1 state=1",
        y + ": RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
        y + ": RAS-STATE ras=0 lsp=0 state=2",
        x + ": SENT 0/1 0 24",
        x + ": ASP-STATE lsp=0 rsp=0 as=-1 state=1",
        x + ": RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
        x + ": RAS-STATE ras=0 lsp=0 state=2",
        x + ": AS-STATE as=0 lsp=0 rsp=0 state=2",
        y + ": AS-STATE as=0 lsp=0 rsp=0 state=2",
    };
}

// Both sides down with nothing left to re-send and pools and timers at baseline; A's ASPUP then
// brings both up again.
void ExpectDownThenUpAgain(TwoStack &ts) {
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ExpectStates(ts, 0, M3_ASP_DOWN, M3_ASP_DOWN, M3_AS_DOWN);
    ts.ExpectAtBaseline();
    EXPECT_EQ(ts.Run(kA, "up").rc, 0);
    Expect(ts, Up("A", "B"));
}

// Side x's ASPAC for its AS: x is active in it (ASP-STATE, and AS-STATE from the NTFY), the
// other side counts x active in its remote AS 0 (RASP-STATE, RAS-STATE).
Lines Activated(const std::string &x, const std::string &y) {
    return {
        x + ": SENT 4/1 0 24",
        y + ": SENT 4/3 0 24",
        y + ": SENT 0/1 0 24",
        y + ": RASP-STATE lsp=0 rsp=0 ras=0 state=2",
        y + ": RAS-STATE ras=0 lsp=0 state=3",
        x + ": ASP-STATE lsp=0 rsp=0 as=0 state=2",
        x + ": AS-STATE as=0 lsp=0 rsp=0 state=3",
    };
}

// Side i's DATA carrying RC rc: its octets on the stream of its SLS, then the other side's
// TRANSFER.
Lines Data(int i, uint32_t rc) {
    const Own &me = kOwn[i], &peer = kOwn[1 - i];
    char sent[160], told[160];
    std::snprintf(sent, sizeof sent,
                  "%s: SENT 1/1 %d 44 010001010000002c0200000801abcdef00060008%08x02100014%08x%08x"
                  "030200%02x01020304",
                  me.name, me.stream, rc, me.pc, peer.pc, me.sls);
    std::snprintf(told, sizeof told,
                  "%s: TRANSFER user=0 na=1abcdef rc=%x corr=ffffffff opc=%x dpc=%x si=3 ni=2 "
                  "mp=0 sls=%u len=4",
                  peer.name, rc, me.pc, peer.pc, me.sls);
    return {sent, told};
}

// The octets of a SENT line that ends with them.
std::vector<uint8_t> Octets(const std::string &line) {
    const std::string hex = line.substr(line.rfind(' ') + 1);
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return b;
}

// A's ASPUP, then each side's ASPAC: both active in their own AS and in the other's remote AS.
void UpAndActive(TwoStack &ts) {
    ts.Run(kA, "up");
    ts.Settle();
    ts.Run(kA, "active");
    ts.Run(kB, "active");
    ts.Settle();
    ts.Take();
}

TEST(TwoStackAspPeer, OneAspupExchangeBringsBothUpAndOneAspdnExchangeTakesBothDown) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kA, "up").rc, 0);
    Expect(ts, Up("A", "B"));
    ExpectStates(ts, 0, M3_ASP_INACTIVE, M3_ASP_INACTIVE, M3_AS_INACTIVE);
    // B is up already: its own ASPUP is no transition, and nothing goes.
    const m3test::RunResult again = ts.Run(kB, "up");
    EXPECT_EQ(again.rc, -1);
    EXPECT_EQ(again.err, M3_E_EVENT_NOT_HANDLED);
    Expect(ts, {});

    // B's ASPDN: B's remote AS loses A at once, the ACK brings B's own notifications.
    EXPECT_EQ(ts.Run(kB, "down").rc, 0);
    Expect(ts, {
                   "B: SENT 3/2 0 8",
                   "B: RAS-STATE ras=0 lsp=0 state=1",
                   "A: SENT 3/5 0 8",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "A: RAS-STATE ras=0 lsp=0 state=1",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
               });
    ExpectStates(ts, 0, M3_ASP_DOWN, M3_ASP_DOWN, M3_AS_DOWN);
    const m3test::RunResult down = ts.Run(kA, "down");
    EXPECT_EQ(down.rc, -1);
    EXPECT_EQ(down.err, M3_E_EVENT_NOT_HANDLED);
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// Each side's ASPAC activates only its own AS, and a DATA goes only while the sender is active
// in its own AS and the receiver in the sender's remote AS: else 10080, nothing sent. A DATA
// carries the receiver's AS's RC, on stream 1 + 7 x SLS / 256.
TEST(TwoStackAspPeer, DataNeedsBothSidesActiveEachByItsOwnAspac) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    ts.Run(kA, "up");
    ts.Settle();
    ts.Take();
    auto refused = [&ts](int side, const char *when) {
        const m3test::RunResult r = ts.Run(side, "send");
        EXPECT_EQ(r.rc, -1) << when;
        EXPECT_EQ(r.err, M3_E_R_AS_UNAVAILABLE) << when;
        ts.Settle();
        EXPECT_TRUE(ts.Take().empty()) << when;
    };
    refused(kA, "both inactive");
    refused(kB, "both inactive");
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    Expect(ts, Activated("A", "B"));
    refused(kA, "only A active: B is not active in A's remote AS");
    refused(kB, "only A active: B is not active in its own AS");
    EXPECT_EQ(ts.Run(kB, "active").rc, 0);
    Expect(ts, Activated("B", "A"));
    ExpectStates(ts, 0, M3_ASP_ACTIVE, M3_ASP_ACTIVE, M3_AS_ACTIVE);

    EXPECT_EQ(ts.Run(kA, "send").rc, 0);
    Expect(ts, Data(kA, kOwn[kB].rc));
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    Expect(ts, Data(kB, kOwn[kA].rc));

    // A's ASPIA leaves B's remote AS pending: B's DATA is held, and goes with A's next ASPAC.
    EXPECT_EQ(ts.Run(kA, "inactive").rc, 0);
    Expect(ts, {
                   "A: SENT 4/2 0 16",
                   "B: SENT 4/4 0 16",
                   "B: SENT 0/1 0 24",
                   "B: RASP-STATE lsp=0 rsp=0 ras=0 state=1",
                   "B: RAS-STATE ras=0 lsp=0 state=4",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=0 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=4",
               });
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    Expect(ts, {});
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    ts.Settle();
    const Lines flushed = ts.Take();
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), Data(kB, kOwn[kA].rc)[0]), 1);
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), Data(kB, kOwn[kA].rc)[1]), 1);

    // A's ASPDN while both are active: each remote AS is pending, then down after the wait.
    EXPECT_EQ(ts.Run(kA, "down").rc, 0);
    Expect(ts, {
                   "A: SENT 3/2 0 8",
                   "A: RAS-STATE ras=0 lsp=0 state=4",
                   "B: SENT 3/5 0 8",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "B: RAS-STATE ras=0 lsp=0 state=4",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
               });
    ts.TickBoth(4);
    EXPECT_EQ(ts.Take(),
              (Lines{"A: RAS-STATE ras=0 lsp=0 state=1", "B: RAS-STATE ras=0 lsp=0 state=1"}));
    ts.ExpectAtBaseline();
}

// Crossing ASPUPs bring both sides up, each taking the other's ASPUP for the answer to its
// own: no ACK goes either way. B's ASPUP sent again, as a peer that waits for its own ACK
// would, is acknowledged and changes nothing.
TEST(TwoStackAspPeer, CrossingAspupsGoUnacknowledgedAndAnAspupAgainIsAcknowledged) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kA, "up").rc, 0);
    EXPECT_EQ(ts.Run(kB, "up").rc, 0); // before A's ASPUP reaches B
    Expect(ts, {
                   "A: SENT 3/1 0 16",
                   "B: SENT 3/1 0 16",
                   "B: SENT 0/1 0 24",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "B: RAS-STATE ras=0 lsp=0 state=2",
                   "A: SENT 0/1 0 24",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: RAS-STATE ras=0 lsp=0 state=2",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=2",
                   "B: AS-STATE as=0 lsp=0 rsp=0 state=2",
               });
    ts.Wire(kB, 0, m3test::Aspup(0xb));
    Expect(ts, {"B: WIRE 3/1 0 16", "A: SENT 3/4 0 8"});
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ExpectStates(ts, 0, M3_ASP_INACTIVE, M3_ASP_INACTIVE, M3_AS_INACTIVE);
    ts.ExpectAtBaseline();
}

// B went down without A knowing (its association lost and back), so B's ASPUP and A's ASPDN
// are on the wire at once. A takes the ASPUP while its ASPDN waits and is up again; B takes the
// ASPDN while its ASPUP waits and acknowledges it; that ACK then takes A down. Both end down,
// nothing is left to re-send, and a new ASPUP brings both up.
TEST(TwoStackAspPeer, AnAspupAndAnAspdnInFlightAtOnceLeaveBothDown) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    ts.Run(kA, "up");
    ts.Settle();
    ts.Take();
    ASSERT_EQ(ts.Run(kB, "lost").rc, 0);
    ASSERT_EQ(ts.Run(kB, "back").rc, 0);
    Expect(ts, {
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "B: RAS-STATE ras=0 lsp=0 state=1",
               });
    EXPECT_EQ(ts.Run(kA, "down").rc, 0);
    EXPECT_EQ(ts.Run(kB, "up").rc, 0);
    Expect(ts, {
                   "A: SENT 3/2 0 8",
                   "A: RAS-STATE ras=0 lsp=0 state=1",
                   "B: SENT 3/1 0 16",
                   "B: SENT 3/5 0 8",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "A: SENT 3/4 0 8",
                   "A: SENT 0/1 0 24",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: RAS-STATE ras=0 lsp=0 state=2",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "A: RAS-STATE ras=0 lsp=0 state=1",
                   // A's NTFY of its remote AS leaving DOWN, which B had already left
                   "B: AS-STATE as=0 lsp=0 rsp=0 state=2",
               });
    ExpectDownThenUpAgain(ts);
}

// B knows A's AS by another RC than A's own: B's NTFY of its remote AS and A's ASPAC each meet
// ERR 25, A never becomes active in B's remote AS, and B's DATA to A is refused.
TEST(TwoStackAspPeer, ARemoteASOfAnotherRCThanThePeersOwnNeverBecomesActive) {
    StackSide b = Side(kB);
    b.provision = [] {
        Own a = kOwn[kA];
        a.rc = 0x300;
        return Provision(kOwn[kB], a, false, false);
    };
    TwoStack ts(Side(kA), b);
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kA, "up").rc, 0);
    Expect(ts, {
                   "A: SENT 3/1 0 16",
                   "B: SENT 3/4 0 8",
                   "B: SENT 0/1 0 24",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "B: RAS-STATE ras=0 lsp=0 state=2",
                   "A: SENT 0/1 0 24",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: RAS-STATE ras=0 lsp=0 state=2",
                   "A: SENT 0/0 0 52", // B's NTFY names RC 0x300, no AS of A's
                   "B: AS-STATE as=0 lsp=0 rsp=0 state=2",
                   "B: ERROR lsp=0 rsp=0 code=25 rc=[768] diag=0/1 24",
               });
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    Expect(ts, {
                   "A: SENT 4/1 0 24",
                   "B: SENT 0/0 0 52",
                   "A: ERROR lsp=0 rsp=0 code=25 rc=[256] diag=4/1 24",
               });
    EXPECT_EQ(ts.Run(kB, "active").rc, 0);
    Expect(ts, Activated("B", "A"));
    EXPECT_EQ(ts.Run(kB, "ras-state0").rc, M3_AS_INACTIVE);
    EXPECT_EQ(ts.Run(kB, "send").err, M3_E_R_AS_UNAVAILABLE);
    ts.TickBoth(60); // A's ASPAC is given up
    ts.Take();
    ts.ExpectAtBaseline();
}

// Each side registers its AS's key with the other, which asks its layer management (REG-REQ)
// and answers on its local ASP's connection; the registering side hears the REG RESULT and goes
// active with the RC it was given, which the other side's DATA then carries.
TEST(TwoStackAspPeer, EachSideRegistersItsKeyWithTheOther) {
    TwoStack ts(Side(kA, true, true), Side(kB, true, true));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kA, "up").rc, 0);
    // No remote AS has the other as member yet: none leaves DOWN.
    Expect(ts, {
                   "A: SENT 3/1 0 16",
                   "B: SENT 3/4 0 8",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
               });
    // Without an RC the AS cannot be activated yet.
    EXPECT_EQ(ts.Run(kA, "active").err, M3_E_INVALID_RC);
    // A gets RC 7 from B; A's registrar then hands B RC 6, since RC 7 names A's own AS.
    for (auto [x, y, rc] : {std::tuple{kA, kB, 7}, std::tuple{kB, kA, 6}}) {
        const std::string X = kOwn[x].name, Y = kOwn[y].name;
        EXPECT_EQ(ts.Run(x, "register").rc, 0);
        Expect(ts, {X + ": SENT 9/1 0 44", Y + ": REG-REQ lsp=0 rsp=0 ras=[7]"});
        EXPECT_EQ(ts.Run(y, "accept").rc, 0);
        Expect(ts, {
                       Y + ": SENT 9/2 0 36",
                       Y + ": SENT 0/1 0 24",
                       Y + ": RAS-STATE ras=7 lsp=0 state=2",
                       X + ": REG-RESULT lsp=0 rsp=0 as=0 rc=" + std::to_string(rc) + " status=0",
                       X + ": AS-STATE as=0 lsp=0 rsp=0 state=2",
                   });
        EXPECT_EQ(ts.Run(x, "active").rc, 0);
        Expect(ts, {
                       X + ": SENT 4/1 0 24",
                       Y + ": SENT 4/3 0 24",
                       Y + ": SENT 0/1 0 24",
                       Y + ": RASP-STATE lsp=0 rsp=0 ras=7 state=2",
                       Y + ": RAS-STATE ras=7 lsp=0 state=3",
                       X + ": ASP-STATE lsp=0 rsp=0 as=0 state=2",
                       X + ": AS-STATE as=0 lsp=0 rsp=0 state=3",
                   });
    }
    ExpectStates(ts, 7, M3_ASP_ACTIVE, M3_ASP_ACTIVE, M3_AS_ACTIVE);
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    Expect(ts, Data(kB, 7));
    ts.TickBoth(30);
    EXPECT_EQ(ts.Take(), Lines{});
    ts.ExpectAtBaseline();
}

// Only A registers, with B, whose AS A knows as provisioned: A goes active with the RC B gave
// it, DATA goes both ways with each AS's RC, and A's deregistration, once inactive, is
// answered by B's stack, told to B's layer management and frees the dynamic remote AS.
TEST(TwoStackAspPeer, OneSideRegistersActivatesAndDeregisters) {
    TwoStack ts(Side(kA, true, false), Side(kB, false, true));
    ASSERT_TRUE(ts.Ok());
    EXPECT_EQ(ts.Run(kA, "up").rc, 0);
    // B has no remote AS with A as member yet; A's remote AS (B's) leaves DOWN.
    Expect(ts, {
                   "A: SENT 3/1 0 16",
                   "B: SENT 3/4 0 8",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: SENT 0/1 0 24",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: RAS-STATE ras=0 lsp=0 state=2",
                   "B: AS-STATE as=0 lsp=0 rsp=0 state=2",
               });
    EXPECT_EQ(ts.Run(kA, "register").rc, 0);
    Expect(ts, {"A: SENT 9/1 0 44", "B: REG-REQ lsp=0 rsp=0 ras=[7]"});
    EXPECT_EQ(ts.Run(kB, "accept").rc, 0);
    Expect(ts, {
                   "B: SENT 9/2 0 36",
                   "B: SENT 0/1 0 24",
                   "B: RAS-STATE ras=7 lsp=0 state=2",
                   "A: REG-RESULT lsp=0 rsp=0 as=0 rc=7 status=0",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=2",
               });
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    Expect(ts, {
                   "A: SENT 4/1 0 24",
                   "B: SENT 4/3 0 24",
                   "B: SENT 0/1 0 24",
                   "B: RASP-STATE lsp=0 rsp=0 ras=7 state=2",
                   "B: RAS-STATE ras=7 lsp=0 state=3",
                   "A: ASP-STATE lsp=0 rsp=0 as=0 state=2",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=3",
               });
    EXPECT_EQ(ts.Run(kB, "active").rc, 0);
    Expect(ts, Activated("B", "A"));
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    Expect(ts, Data(kB, 7));
    EXPECT_EQ(ts.Run(kA, "send").rc, 0);
    Expect(ts, Data(kA, kOwn[kB].rc));
    EXPECT_EQ(ts.Run(kA, "inactive").rc, 0);
    Expect(ts, {
                   "A: SENT 4/2 0 16",
                   "B: SENT 4/4 0 16",
                   "B: SENT 0/1 0 24",
                   "B: RASP-STATE lsp=0 rsp=0 ras=7 state=1",
                   "B: RAS-STATE ras=7 lsp=0 state=4",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=0 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=4",
               });
    EXPECT_EQ(ts.Run(kA, "deregister").rc, 0);
    Expect(ts, {
                   "A: SENT 9/3 0 16",
                   "B: SENT 9/4 0 28",
                   "B: DEREG-REQ lsp=0 rsp=0 ras=[7]",
                   "A: DEREG-RESULT lsp=0 rsp=0 as=0 rc=7 status=0",
               });
    EXPECT_EQ(ts.Run(kB, "ras-state7").err, M3_E_INVALID_R_AS);
    ts.TickBoth(30);
    EXPECT_EQ(ts.Take(), Lines{});
    ts.ExpectAtBaseline();
}

// The association lost, told to both stacks: each side's ASP and its peer go down, the remote
// AS pending for the wait and then down, nothing sent. Established again, one ASPUP and each
// side's ASPAC bring the traffic back.
TEST(TwoStackAspPeer, ALossAndARestartAsBetweenAnAspAndAnSgp) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    ts.Run(kA, "up");
    ts.Settle();
    ts.Run(kA, "active");
    ts.Run(kB, "active");
    ts.Settle();
    ts.Take();
    for (int side : {kA, kB})
        ASSERT_EQ(ts.Run(side, "lost").rc, 0);
    Expect(ts, {
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "A: RAS-STATE ras=0 lsp=0 state=4",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "B: RAS-STATE ras=0 lsp=0 state=4",
               });
    EXPECT_EQ(ts.Run(kA, "asp-state").err, M3_E_CONN_NOT_FOUND);
    EXPECT_EQ(ts.Run(kA, "up").err, M3_E_CONN_NOT_FOUND);
    EXPECT_EQ(ts.Run(kA, "rasp-state0").rc, M3_ASP_DOWN) << "read on a lost connection too";
    ts.TickBoth(4);
    EXPECT_EQ(ts.Take(),
              (Lines{"A: RAS-STATE ras=0 lsp=0 state=1", "B: RAS-STATE ras=0 lsp=0 state=1"}));

    for (int side : {kA, kB})
        ASSERT_EQ(ts.Run(side, "back").rc, 0);
    Expect(ts, {});
    EXPECT_EQ(ts.Run(kB, "send").err, M3_E_R_AS_UNAVAILABLE);
    EXPECT_EQ(ts.Run(kB, "up").rc, 0);
    Expect(ts, Up("B", "A"));
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    Expect(ts, Activated("A", "B"));
    EXPECT_EQ(ts.Run(kB, "active").rc, 0);
    Expect(ts, Activated("B", "A"));
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    Expect(ts, Data(kB, kOwn[kA].rc));
    ts.ExpectAtBaseline();
}

// A's probe is answered by B's BEAT ACK. Unanswered, it is re-sent every 16 ticks and given up
// at tick 144: A's ASP and its peer down, its remote AS pending then down, the connection not
// established; B is told nothing and still counts A up.
TEST(TwoStackAspPeer, TheHeartbeatProbesAndGivesUpAsBetweenAnAspAndAnSgp) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    ts.Run(kA, "up");
    ts.Settle();
    ts.Run(kA, "active");
    ts.Run(kB, "active");
    ts.Settle();
    ts.Take();
    EXPECT_EQ(ts.Run(kA, "hbeat").rc, 0);
    Expect(ts, {"A: SENT 3/3 0 8", "B: SENT 3/6 0 8", "A: CONN-STATE lsp=0 rsp=0 state=6"});

    ts.Mute(kB);
    EXPECT_EQ(ts.Run(kA, "hbeat").rc, 0);
    Lines got;
    for (const std::string &line : ts.Take())
        got.push_back("0 " + line);
    for (int tick = 1; tick <= 150; tick++) {
        ts.Tick(kA);
        for (const std::string &line : ts.Take())
            got.push_back(std::to_string(tick) + " " + line);
    }
    Lines want;
    for (int tick = 0; tick <= 128; tick += 16)
        want.push_back(std::to_string(tick) + " A: SENT 3/3 0 8");
    for (const char *line :
         {"A: ASP-STATE lsp=0 rsp=0 as=-1 state=0", "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
          "A: RAS-STATE ras=0 lsp=0 state=4", "A: CONN-STATE lsp=0 rsp=0 state=0"})
        want.push_back(std::string("144 ") + line);
    want.push_back("148 A: RAS-STATE ras=0 lsp=0 state=1");
    EXPECT_EQ(got, want);
    EXPECT_EQ(ts.Run(kB, "asp-state").rc, M3_ASP_ACTIVE);
    EXPECT_EQ(ts.Run(kB, "rasp-state0").rc, M3_ASP_ACTIVE);
    ts.ExpectAtBaseline();
}

// Each side registers its key with the other, both before either goes active: the second
// registrar hands out no RC that names its own AS towards the peer, so that the two ASs stay
// two and each side's ASPAC activates only its own.
TEST(TwoStackAspPeer, RegisteredRCsNeverPairTheTwoSidesASs) {
    TwoStack ts(Side(kA, true, true), Side(kB, true, true));
    ASSERT_TRUE(ts.Ok());
    ts.Run(kA, "up");
    ts.Settle();
    for (auto [x, y] : {std::pair{kA, kB}, std::pair{kB, kA}}) {
        ASSERT_EQ(ts.Run(x, "register").rc, 0);
        ts.Settle();
        ASSERT_EQ(ts.Run(y, "accept").rc, 0);
        ts.Settle();
    }
    const Lines told = ts.Take();
    EXPECT_EQ(std::count(told.begin(), told.end(), "A: REG-RESULT lsp=0 rsp=0 as=0 rc=7 status=0"),
              1);
    EXPECT_EQ(std::count(told.begin(), told.end(), "B: REG-RESULT lsp=0 rsp=0 as=0 rc=6 status=0"),
              1);
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    Expect(ts, {"A: SENT 4/1 0 24", "B: SENT 4/3 0 24", "B: SENT 0/1 0 24",
                "B: RASP-STATE lsp=0 rsp=0 ras=7 state=2", "B: RAS-STATE ras=7 lsp=0 state=3",
                "A: ASP-STATE lsp=0 rsp=0 as=0 state=2", "A: AS-STATE as=0 lsp=0 rsp=0 state=3"});
    EXPECT_EQ(ts.Run(kB, "asp-state").rc, M3_ASP_INACTIVE);
    EXPECT_EQ(ts.Run(kB, "send").err, M3_E_R_AS_UNAVAILABLE);
    ts.Take();
    ts.ExpectAtBaseline();
}

// A's ASPIA: A is told AS-STATE 4 at once and AS-STATE 2 by B's NTFY once B's remote AS has
// waited out timer group 1 (4 ticks) for another active ASP.
TEST(TwoStackAspPeer, AnAspiaLeavesTheAsInactiveOnBothSidesAfterThePeersWait) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    UpAndActive(ts);
    EXPECT_EQ(ts.Run(kA, "inactive").rc, 0);
    Expect(ts, {
                   "A: SENT 4/2 0 16",
                   "B: SENT 4/4 0 16",
                   "B: SENT 0/1 0 24",
                   "B: RASP-STATE lsp=0 rsp=0 ras=0 state=1",
                   "B: RAS-STATE ras=0 lsp=0 state=4",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=0 state=1",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=4",
               });
    ts.TickBoth(3);
    EXPECT_TRUE(ts.Take().empty());
    ts.TickBoth();
    EXPECT_EQ(ts.Take(), (Lines{
                             "B: SENT 0/1 0 24",
                             "B: RAS-STATE ras=0 lsp=0 state=2",
                             "A: AS-STATE as=0 lsp=0 rsp=0 state=2",
                         }));
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    EXPECT_EQ(ts.Run(kA, "asp-state").rc, M3_ASP_INACTIVE);
    EXPECT_EQ(ts.Run(kB, "rasp-state0").rc, M3_ASP_INACTIVE);
    EXPECT_EQ(ts.Run(kB, "ras-state0").rc, M3_AS_INACTIVE);
    EXPECT_EQ(ts.Run(kA, "ras-state0").rc, M3_AS_ACTIVE) << "B's own ASPAC still holds";
    ts.ExpectAtBaseline();
}

// B restarts without A seeing a loss: B's ASPUP reaches A while A counts B up and active. A
// acknowledges it and counts B inactive, and A's own ASP drops to inactive in its AS, told only
// by ASP-STATE M3_AS_ID_ALL INACTIVE. Each side asking M3_ASP_ACTIVE at that notification, as
// a program does, brings both back and the DATA goes again.
TEST(TwoStackAspPeer, APeersRestartLeavesThisSideInactiveUntilItAsksAgain) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    UpAndActive(ts);
    ASSERT_EQ(ts.Run(kB, "lost").rc, 0);
    ASSERT_EQ(ts.Run(kB, "back").rc, 0);
    Expect(ts, {
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "B: RAS-STATE ras=0 lsp=0 state=4",
               });
    EXPECT_EQ(ts.Run(kB, "up").rc, 0);
    Expect(ts, {
                   "B: SENT 3/1 0 16",
                   "A: SENT 3/4 0 8",
                   "A: SENT 0/1 0 24",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "A: RAS-STATE ras=0 lsp=0 state=4",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=1",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=1",
                   "B: AS-STATE as=0 lsp=0 rsp=0 state=4",
               });
    ExpectStates(ts, 0, M3_ASP_INACTIVE, M3_ASP_INACTIVE, M3_AS_PENDING);

    // Each remote AS is pending: the other side's ASPAC ends the wait.
    EXPECT_EQ(ts.Run(kA, "active").rc, 0);
    Expect(ts, {
                   "A: SENT 4/1 0 24",
                   "B: SENT 4/3 0 24",
                   "B: SENT 0/1 0 24",
                   "B: RASP-STATE lsp=0 rsp=0 ras=0 state=2",
                   "B: RAS-STATE ras=0 lsp=0 state=3",
                   "A: ASP-STATE lsp=0 rsp=0 as=0 state=2",
                   "A: AS-STATE as=0 lsp=0 rsp=0 state=3",
               });
    EXPECT_EQ(ts.Run(kB, "active").rc, 0);
    Expect(ts, Activated("B", "A"));
    ExpectStates(ts, 0, M3_ASP_ACTIVE, M3_ASP_ACTIVE, M3_AS_ACTIVE);
    EXPECT_EQ(ts.Run(kA, "send").rc, 0);
    Expect(ts, Data(kA, kOwn[kB].rc));
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    Expect(ts, Data(kB, kOwn[kA].rc));
    ts.TickBoth(60);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

// Both sides ask M3_ASP_DOWN at once: each takes the other's ASPDN while its own waits,
// acknowledges it and is down; the ACK that then reaches it changes nothing. Nothing is
// re-sent, and a new ASPUP brings both up.
TEST(TwoStackAspPeer, CrossingAspdnsLeaveBothDownWithNothingToResend) {
    TwoStack ts(Side(kA), Side(kB));
    ASSERT_TRUE(ts.Ok());
    UpAndActive(ts);
    EXPECT_EQ(ts.Run(kA, "down").rc, 0);
    EXPECT_EQ(ts.Run(kB, "down").rc, 0); // before A's ASPDN reaches B
    Expect(ts, {
                   "A: SENT 3/2 0 8",
                   "A: RAS-STATE ras=0 lsp=0 state=4",
                   "B: SENT 3/2 0 8",
                   "B: RAS-STATE ras=0 lsp=0 state=4",
                   "B: SENT 3/5 0 8",
                   "B: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "B: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
                   "A: SENT 3/5 0 8",
                   "A: ASP-STATE lsp=0 rsp=0 as=-1 state=0",
                   "A: RASP-STATE lsp=0 rsp=0 ras=-1 state=0",
               });
    ts.TickBoth(4);
    EXPECT_EQ(ts.Take(),
              (Lines{"A: RAS-STATE ras=0 lsp=0 state=1", "B: RAS-STATE ras=0 lsp=0 state=1"}));
    ExpectDownThenUpAgain(ts);
}

// A peer that names its own AS's RC in its DATA, as towards an SG: B, provisioned with no
// remote AS, goes active in its AS (RC 0x200) and sends such a DATA. Where A's AS has its own
// RC, that RC names no AS of A's: ERR 25, nothing delivered. Where A serves B's AS as one AS of
// both (local AS and remote AS with RC 0x200), B's ASPAC makes A active too, the DATA reaches
// A's user, and A's DATA carries the RC B expects.
TEST(TwoStackAspPeer, APeerNamingItsOwnRCInDataIsMetByOneASBothServe) {
    const std::string data = Data(kB, kOwn[kB].rc)[0];
    for (bool one_as : {false, true}) {
        SCOPED_TRACE(one_as ? "one AS of both" : "an AS of A's own");
        StackSide a = Side(kA);
        if (one_as) {
            a.provision = [] {
                Own me = kOwn[kA];
                me.rc = kOwn[kB].rc;
                return Provision(me, kOwn[kB], false, false);
            };
        }
        TwoStack ts(a, Side(kB, false, true));
        ASSERT_TRUE(ts.Ok());
        ts.Run(kB, "up");
        ts.Settle();
        EXPECT_EQ(ts.Run(kB, "active").rc, 0);
        ts.Settle();
        ts.Take();
        EXPECT_EQ(ts.Run(kB, "asp-state").rc, M3_ASP_ACTIVE);
        EXPECT_EQ(ts.Run(kA, "asp-state").rc, one_as ? M3_ASP_ACTIVE : M3_ASP_INACTIVE);
        ts.Wire(kB, kOwn[kB].stream, Octets(data));
        if (!one_as) {
            Expect(ts, {"B: WIRE 1/1 2 44", "A: SENT 0/0 0 72",
                        "B: ERROR lsp=0 rsp=0 code=25 rc=[512] diag=1/1 44"});
        } else {
            Expect(ts, {"B: WIRE 1/1 2 44", Data(kB, kOwn[kB].rc)[1]});
            EXPECT_EQ(ts.Run(kA, "send").rc, 0);
            Expect(ts, Data(kA, kOwn[kB].rc));
        }
        ts.TickBoth(60);
        EXPECT_TRUE(ts.Take().empty());
        ts.ExpectAtBaseline();
    }
}

// A's REG REQ is given up (REG RESULT 51) while B's layer management holds it pending; B's late
// acceptance makes A a registered member of remote AS 7. A drops the REG RSP and answers the
// NTFY naming RC 7 with ERR 25, which B's layer management is told. Left alone, A's next REG REQ
// for the key is answered at once with RC 7; the membership removed, it is a new key again.
TEST(TwoStackAspPeer, ALateAcceptanceMakesAMemberThatTheNextRegReqFindsOrARemovalEnds) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "membership removed" : "left alone");
        TwoStack ts(Side(kA, true, false), Side(kB, false, true));
        ASSERT_TRUE(ts.Ok());
        ts.Run(kA, "up");
        ts.Settle();
        ASSERT_EQ(ts.Run(kA, "register").rc, 0);
        ts.TickBoth(20);
        ASSERT_EQ(ts.Take().back(), "A: REG-RESULT lsp=0 rsp=0 as=0 rc=0 status=51");
        EXPECT_EQ(ts.Run(kB, "accept").rc, 0);
        Expect(ts, {
                       "B: SENT 9/2 0 36",
                       "B: SENT 0/1 0 24",
                       "B: RAS-STATE ras=7 lsp=0 state=2",
                       "A: SENT 0/0 0 52",
                       "B: ERROR lsp=0 rsp=0 code=25 rc=[7] diag=0/1 24",
                   });
        std::string rc = "7";
        if (!remove) {
            EXPECT_EQ(ts.Run(kA, "register").rc, 0);
            Expect(ts, {
                           "A: SENT 9/1 0 44",
                           "B: SENT 9/2 0 36",
                           "A: REG-RESULT lsp=0 rsp=0 as=0 rc=7 status=0",
                       });
        } else {
            EXPECT_EQ(ts.Run(kB, "remove7").rc, 0);
            Expect(ts, {"B: RAS-STATE ras=7 lsp=0 state=1"}); // A is told nothing
            EXPECT_EQ(ts.Run(kB, "ras-state7").err, M3_E_INVALID_R_AS) << "freed";
            EXPECT_EQ(ts.Run(kA, "register").rc, 0);
            Expect(ts, {"A: SENT 9/1 0 44", "B: REG-REQ lsp=0 rsp=0 ras=[6]"});
            EXPECT_EQ(ts.Run(kB, "accept").rc, 0);
            Expect(ts, {
                           "B: SENT 9/2 0 36",
                           "B: SENT 0/1 0 24",
                           "B: RAS-STATE ras=6 lsp=0 state=2",
                           "A: REG-RESULT lsp=0 rsp=0 as=0 rc=6 status=0",
                           "A: AS-STATE as=0 lsp=0 rsp=0 state=2",
                       });
            rc = "6";
        }
        EXPECT_EQ(ts.Run(kA, "active").rc, 0);
        Expect(ts, {
                       "A: SENT 4/1 0 24",
                       "B: SENT 4/3 0 24",
                       "B: SENT 0/1 0 24",
                       "B: RASP-STATE lsp=0 rsp=0 ras=" + rc + " state=2",
                       "B: RAS-STATE ras=" + rc + " lsp=0 state=3",
                       "A: ASP-STATE lsp=0 rsp=0 as=0 state=2",
                       "A: AS-STATE as=0 lsp=0 rsp=0 state=3",
                   });
        ts.TickBoth(30);
        EXPECT_TRUE(ts.Take().empty());
        ts.ExpectAtBaseline();
    }
}

bool Has(const Lines &told, const std::string &line) {
    return std::find(told.begin(), told.end(), line) != told.end();
}

// Side x registers its AS with y, y's layer management accepting it: the REG RESULT x is told.
std::string Registers(TwoStack &ts, int x, int y) {
    EXPECT_EQ(ts.Run(x, "register").rc, 0);
    ts.Settle();
    ts.Run(y, "accept");
    ts.Settle();
    for (const std::string &l : ts.Take())
        if (l.rfind(std::string(kOwn[x].name) + ": REG-RESULT", 0) == 0) return l;
    return "";
}

std::string Result(int x, uint32_t rc, uint32_t status) {
    return std::string(kOwn[x].name) + ": REG-RESULT lsp=0 rsp=0 as=0 rc=" + std::to_string(rc) +
           " status=" + std::to_string(status);
}

// Each side's ASPAC activates its own AS only, and DATA goes once both are active.
void ExpectTwoASs(TwoStack &ts) {
    ASSERT_EQ(ts.Run(kA, "active").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Run(kB, "asp-state").rc, M3_ASP_INACTIVE);
    ASSERT_EQ(ts.Run(kB, "active").rc, 0);
    ts.Settle();
    ts.Take();
    EXPECT_EQ(ts.Run(kA, "send").rc, 0);
    EXPECT_EQ(ts.Run(kB, "send").rc, 0);
    ts.Settle();
    const Lines told = ts.Take();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string &l) { return l.find("TRANSFER") != l.npos; }),
              2);
}

// The RC B keeps for A's AS outlives A's own knowledge of it: A's connection deleted and added
// again (a), or A's request given up before B's layer management accepted it late (b). A's
// registrar then hands B's key RC 7, which at B names A's AS: B refuses it and says so by REG
// RESULT 52, rather than take an RC that pairs the two ASs (A's later ASPAC would make B active).
// In (a) A's next REG REQ gets, at once, the RC 7 B kept, which at A names B's AS: A refuses it
// too. Each side's layer management ends the peer's registration that the RC names (the peer
// does not use it), and both register again, one after the other, with RCs apart.
TEST(TwoStackAspPeer, AnRCNamingThePeersASHereIsRefusedAsInUse) {
    for (bool readd : {true, false}) {
        SCOPED_TRACE(readd ? "A's connection deleted and added again" : "a late acceptance");
        TwoStack ts(Side(kA, true, true), Side(kB, true, true));
        ASSERT_TRUE(ts.Ok());
        ts.Run(kA, "up");
        ts.Settle();
        ts.Take();
        if (readd) {
            EXPECT_EQ(Registers(ts, kA, kB), Result(kA, 7, 0));
            ASSERT_EQ(ts.Run(kA, "readd").rc, 0);
            ASSERT_EQ(ts.Run(kA, "up").rc, 0);
        } else {
            ASSERT_EQ(ts.Run(kA, "register").rc, 0);
            ts.Settle();
            ts.Tick(kA, 20);
            ts.Settle();
            EXPECT_TRUE(Has(ts.Take(), Result(kA, 0, M3_RKM_REG_TIMEOUT)));
            ASSERT_EQ(ts.Run(kB, "accept").rc, 0);
        }
        ts.Settle();
        ts.Take();

        EXPECT_EQ(Registers(ts, kB, kA), Result(kB, 7, M3_RKM_REG_RC_IN_USE));
        if (readd) {
            EXPECT_EQ(ts.Run(kA, "register").rc, 0);
            ts.Settle();
            EXPECT_TRUE(Has(ts.Take(), Result(kA, 7, M3_RKM_REG_RC_IN_USE)));
        }
        for (int side : {kA, kB})
            EXPECT_EQ(ts.Run(side, "remove7").rc, 0);
        ts.Settle();
        ts.Take();
        EXPECT_EQ(Registers(ts, kA, kB), Result(kA, 6, 0));
        EXPECT_EQ(Registers(ts, kB, kA), Result(kB, 5, 0));
        ExpectTwoASs(ts);
        ts.TickBoth(30);
        ts.Take();
        ts.ExpectAtBaseline();
    }
}

// A's layer management removes B's registered membership, B active in it (remote AS 7 pending):
// B, told nothing, still holds RC 7.
// Its ASPIA draws ERR 25 and is given up, its DEREG REQ is answered Invalid Routing Context,
// which ends the registration at B too (DEREG RESULT 2), and B registers again: RC 6, since
// RC 7, just freed, comes back last.
TEST(TwoStackAspPeer, AMembershipRemovedEndsAtThePeerByItsDeregistration) {
    TwoStack ts(Side(kA, false, true), Side(kB, true, false));
    ASSERT_TRUE(ts.Ok());
    ts.Run(kA, "up");
    ts.Settle();
    ts.Take();
    EXPECT_EQ(Registers(ts, kB, kA), Result(kB, 7, 0));
    ASSERT_EQ(ts.Run(kB, "active").rc, 0);
    ts.Settle();
    ts.Take();
    ASSERT_EQ(ts.Run(kA, "remove7").rc, 0);
    Expect(ts, {"A: RAS-STATE ras=7 lsp=0 state=4"});
    ASSERT_EQ(ts.Run(kB, "inactive").rc, 0);
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{"B: SENT 4/2 0 16", "A: SENT 0/0 0 44",
                                "B: ERROR lsp=0 rsp=0 code=25 rc=[7] diag=4/2 16"}));
    ts.TickBoth(58);
    EXPECT_TRUE(Has(ts.Take(), "B: ASP-STATE lsp=0 rsp=0 as=0 state=1"));
    EXPECT_EQ(ts.Run(kB, "register").err, M3_E_RK_STATE);
    ASSERT_EQ(ts.Run(kB, "deregister").rc, 0);
    Expect(ts, {"B: SENT 9/3 0 16", "A: SENT 9/4 0 28",
                "B: DEREG-RESULT lsp=0 rsp=0 as=0 rc=7 status=2"});
    EXPECT_EQ(Registers(ts, kB, kA), Result(kB, 6, 0));
    ExpectTwoASs(ts);
    ts.TickBoth(30);
    ts.Take();
    ts.ExpectAtBaseline();
}

} // namespace
