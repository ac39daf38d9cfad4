// Every way down against what may be outstanding when it comes, for a local ASP towards an SGP,
// an SGP towards a remote ASP, and a connection between two ASPs where both machines run: what
// each way ends and with which notification, what stays, that nothing more goes on a connection
// lost, deleted or forgotten, and that pools, timers, sessions, registration records and
// dynamic remote ASs come back to their values.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_records.h"
#include "m3ua_tables.h"
#include "m3ua_twostack.h"

using namespace m3test;
using Lines = std::vector<std::string>;
using Types = std::set<std::string>; // "class/type" of the messages sent

namespace {

// The stack under test: a local ASP towards an SGP, an SGP towards a remote ASP, or a local
// ASP towards a remote ASP. The test plays the peer.
enum class Role { kAsp, kSgp, kAspAsp };

enum class Way {
    kAspdnAnswered, // layer management's DOWN, the ASPDN acknowledged
    kAspdnReceived, // the peer ASP's ASPDN
    kAspupGivenUp,  // the ASPUP unanswered for 58 ticks
    kAspupRefused,  // the peer's ASPDN ACK to the ASPUP
    kAspdnGivenUp,  // the ASPDN unanswered for 58 ticks
    kAspiaGivenUp,  // in ASP-INACTIVE, the ASPIA unanswered for 58 ticks
    kHeartbeatGivenUp,
    kConnLost, // m3ua_conn_state to not established
    kConnDeleted,
    kInitAgain
};

// What is outstanding when the way down comes.
enum class Held {
    kAspm,            // this ASP's ASPAC for AS 1
    kAspup,           // this ASP's ASPUP after its ASPDN was answered
    kRegReq,          // this ASP's REG REQ for AS 1
    kDeregReq,        // this ASP's DEREG REQ for AS 1, registered
    kAccepted,        // AS 1 registered by this ASP, the peer's new key accepted by this side
    kPendingNewKey,   // the peer's new key, a dynamic remote AS waiting for layer management
    kPendingKnownKey, // the peer's key of remote AS 1, its membership made by that request
    kHeartbeat,
    kPendingAS, // remote AS 0 pending (the peer's ASPIA), the user's DATA held
    kActive     // the peer active in remote AS 0; this ASP active in AS 0, its route up
};

struct Cell {
    Role role;
    Way way;
    Held held;
};

const char *Name(Role r) {
    static const char *const kNames[] = {"Asp", "Sgp", "AspAsp"};
    return kNames[(int)r];
}
const char *Name(Way w) {
    static const char *const kNames[] = {
        "AspdnAnswered", "AspdnReceived",    "AspupGivenUp", "AspupRefused", "AspdnGivenUp",
        "AspiaGivenUp",  "HeartbeatGivenUp", "ConnLost",     "ConnDeleted",  "InitAgain"};
    return kNames[(int)w];
}
const char *Name(Held h) {
    static const char *const kNames[] = {
        "Aspm",          "Aspup",           "RegReq",    "DeregReq",  "Accepted",
        "PendingNewKey", "PendingKnownKey", "Heartbeat", "PendingAS", "Active"};
    return kNames[(int)h];
}
void PrintTo(const Cell &c, std::ostream *os) {
    *os << Name(c.role) << "/" << Name(c.way) << "/" << Name(c.held);
}

constexpr uint32_t kNA = 7;
constexpr uint32_t kAssoc = 1;
constexpr uint32_t kSG = M3_SPID_SGP | 0;      // the remote SGP, its SG, and the local SGP
constexpr uint32_t kDPC = 0x10304;             // routed through the SG at the local ASP
constexpr uint32_t kRC0 = 0x100, kRC1 = 0x101; // local ASs 0 and 1
constexpr uint32_t kRegRC = 41;                // what the peer gives local AS 1
constexpr uint32_t kRemoteRC0 = 0x300, kRemoteRC1 = 0x301;
constexpr uint32_t kDynamic = 7; // the dynamic remote AS's entry, and its RC on connection 0
constexpr int kAspmGiveUp = 58, kHbeatGiveUp = 144;
constexpr int kPastEverything = 320; // RKM 15 x 13 ticks, AS pending 150

m3_routing_key_t RemoteKey(uint32_t ras) {
    return Key(0x10101 + ras, kNA, M3_TRAFFIC_MODE_OVERRIDE);
}
m3_routing_key_t NewKey() {
    return Key(0x20202, kNA, M3_TRAFFIC_MODE_OVERRIDE);
}

uint32_t LocalSP(Role r) {
    return r == Role::kSgp ? kSG : 0;
}
uint32_t RemoteSP(Role r) {
    return r == Role::kAsp ? kSG : 0;
}
bool LocalASP(Role r) {
    return r != Role::kSgp;
}
bool Registrar(Role r) {
    return r != Role::kAsp;
}

// ---- what each cell expects ----

bool GivenUp(Way w) {
    return w == Way::kAspupGivenUp || w == Way::kAspdnGivenUp || w == Way::kAspiaGivenUp;
}
// The way comes while this ASP's second ASPUP waits.
bool AspupWaits(Way w) {
    return w == Way::kAspupGivenUp || w == Way::kAspupRefused;
}
bool ByConnection(Way w) {
    return w == Way::kConnLost || w == Way::kConnDeleted || w == Way::kInitAgain;
}
// An ASPIA given up takes only this ASP down: the peer ASP stays up, with what it asked for.
bool PeerStaysUp(const Cell &c) {
    return c.role == Role::kAspAsp && c.way == Way::kAspiaGivenUp;
}
// The way takes the remote ASP down; between two ASPs the remote machine follows the local one
// (an ASPUP given up or refused, or its connection lost, ends RASPUP-RECV).
bool PeerGoes(const Cell &c) {
    return Registrar(c.role) && c.way != Way::kInitAgain && !PeerStaysUp(c);
}
// The remote ASP was up when the way came (not so while this ASP's second ASPUP waits).
bool PeerWasUp(const Cell &c) {
    return PeerGoes(c) &&
           !(c.role == Role::kAspAsp && (AspupWaits(c.way) || c.held == Held::kAspup));
}
// The requests of this ASP that are kept under their timers and made in the last 44 ticks
// before a heartbeat's give-up, so that their own timers do not end them first.
bool Ours(Held h) {
    return h == Held::kAspm || h == Held::kRegReq || h == Held::kDeregReq;
}

std::string Sps(Role r) {
    return "lsp=" + std::to_string(LocalSP(r)) + " rsp=" + std::to_string(RemoteSP(r));
}
std::string AspState(Role r, int s) {
    return "ASP-STATE " + Sps(r) + " as=-1 state=" + std::to_string(s);
}
std::string RaspDown(Role r) {
    return "RASP-STATE " + Sps(r) + " ras=-1 state=0";
}
std::string RasState(Role r, uint32_t ras, int s) {
    return "RAS-STATE ras=" + std::to_string(ras) + " lsp=" + std::to_string(LocalSP(r)) +
           " state=" + std::to_string(s);
}
std::string ConnState(Role r, int s) {
    return "CONN-STATE " + Sps(r) + " state=" + std::to_string(s);
}

Lines Sorted(Lines l) {
    std::sort(l.begin(), l.end());
    return l;
}

// Notified by the way down, in any order (the order is the subject of other tests).
Lines ToldByTheWay(const Cell &c) {
    const Role r = c.role;
    if (c.way == Way::kInitAgain) return {}; // the rings start empty
    Lines t;
    // ASP-STATE DOWN in every role where the heartbeat gives up.
    if (LocalASP(r) || c.way == Way::kHeartbeatGivenUp) t.push_back(AspState(r, M3_ASP_DOWN));
    if (PeerGoes(c)) t.push_back(RaspDown(r));
    if (PeerWasUp(c) && c.held == Held::kActive) t.push_back(RasState(r, 0, M3_AS_PENDING));
    // A pending AS hears nothing more of an ASP down in it.
    if (PeerWasUp(c) && c.held != Held::kActive && c.held != Held::kPendingAS)
        t.push_back(RasState(r, 0, M3_AS_DOWN));
    if (PeerWasUp(c) && c.held == Held::kAccepted) t.push_back(RasState(r, kDynamic, M3_AS_DOWN));
    // Only the heartbeat's own finding is a CONN-STATE.
    if (c.way == Way::kHeartbeatGivenUp) t.push_back(ConnState(r, M3_CONN_STATE_NOT_ESTB));
    switch (c.held) {
    case Held::kRegReq:
        t.push_back("REG-RESULT " + Sps(r) + " as=1 rc=0 status=51");
        break;
    case Held::kDeregReq:
        t.push_back("DEREG-RESULT " + Sps(r) + " as=1 rc=257 status=101"); // its static RC
        break;
    case Held::kHeartbeat:
        // Ended by what arrived; a connection that ends it gives no CONN-STATE 6.
        if (c.way == Way::kAspdnAnswered || c.way == Way::kAspdnReceived ||
            c.way == Way::kAspupRefused)
            t.push_back(ConnState(r, M3_CONN_STATE_HBEAT_OK));
        break;
    case Held::kActive:
        // The ASP's ASPDN before its second ASPUP took the route down already.
        if (r == Role::kAsp && !AspupWaits(c.way)) t.push_back("PAUSE user=0 na=7 pc=10304");
        break;
    default:
        break;
    }
    return Sorted(t);
}

// Sent while the way runs: its own message, and what keeps being re-sent while it ticks.
Types SentByTheWay(const Cell &c) {
    Types s;
    switch (c.way) {
    case Way::kAspdnAnswered:
    case Way::kAspdnGivenUp:
        s.insert("3/2");
        break;
    case Way::kAspdnReceived:
        s.insert("3/5");
        break;
    case Way::kAspupGivenUp:
        s.insert("3/1");
        break;
    case Way::kAspiaGivenUp:
        s.insert("4/2");
        break;
    case Way::kHeartbeatGivenUp:
        s.insert("3/3");
        break;
    default:
        // The ASPDN ACK is the peer's; nothing at all on a connection lost, deleted or forgotten.
        return s;
    }
    if (c.held == Held::kHeartbeat && GivenUp(c.way)) s.insert("3/3");
    // An ASPDN ends this ASP's requests when it is sent.
    if (c.way != Way::kAspdnAnswered && c.way != Way::kAspdnReceived &&
        c.way != Way::kAspdnGivenUp) {
        if (c.held == Held::kAspm) s.insert("4/1");
        if (c.held == Held::kRegReq) s.insert("9/1");
        if (c.held == Held::kDeregReq) s.insert("9/3");
    }
    return s;
}

// Notified after the way, while every timer runs out: a heartbeat the way left running on its
// established connection gives up as always, a pending AS's time ends.
Lines ToldAfter(const Cell &c) {
    const Role r = c.role;
    Lines t;
    if (c.held == Held::kHeartbeat && GivenUp(c.way)) {
        t.push_back(AspState(r, M3_ASP_DOWN));
        if (r == Role::kAspAsp) t.push_back(RaspDown(r));
        if (PeerStaysUp(c)) t.push_back(RasState(r, 0, M3_AS_DOWN));
        t.push_back(ConnState(r, M3_CONN_STATE_NOT_ESTB));
    }
    const bool pending_time = c.held == Held::kActive || c.held == Held::kPendingAS;
    if (Registrar(r) && pending_time && c.way != Way::kInitAgain) {
        if (!PeerStaysUp(c))
            t.push_back(RasState(r, 0, M3_AS_DOWN));
        else if (c.held == Held::kPendingAS)
            t.push_back(RasState(r, 0, M3_AS_INACTIVE)); // the peer is still inactive in it
    }
    return Sorted(t);
}

Types SentAfter(const Cell &c) {
    if (c.held == Held::kHeartbeat && GivenUp(c.way)) return {"3/3"};
    if (PeerStaysUp(c) && c.held == Held::kPendingAS) return {"0/1"}; // NTFY AS-INACTIVE
    return {};
}

// ---- the fixture ----

class Ways : public StackTest {
  public:
    struct Seen {
        Types sent;
        Lines told;
        size_t data = 0;
        std::vector<Bytes> msgs; // in order
    };

  protected:
    void Start(Cell c) {
        c_ = c;
        ASSERT_TRUE(Provision());
        TakeBaseline();
    }

    // Local ASP 0 (ASP Identifier 0xabcd) serves local ASs 0 and 1 and routes DPC 0x10304
    // through SG 0x10000, which lists remote SGP 0x10000; user 0 is on AS 0. Or local SGP
    // 0x10000, whose remote AS 0 has remote ASP 0 as member and whose remote AS 1 has none; its
    // user 0 takes all traffic. Between two ASPs, local ASP 0 has remote ASP 0 as member of its
    // remote AS 0 too. The connection is established on association 1.
    bool Provision() {
        const Role r = c_.role;
        // The RKM waits and the AS pending time outlast every way down.
        m3_timer_req_t rkm{};
        rkm.timer_group = M3_TIMER_RKM;
        rkm.new_values[0] = 15;
        rkm.new_values[1] = 13;
        m3_timer_req_t pd{};
        pd.timer_group = M3_TIMER_PD;
        pd.new_values[0] = 150;
        if (m3ua_timer(M3_OP_MODIFY, &rkm) != 0 || m3ua_timer(M3_OP_MODIFY, &pd) != 0 ||
            AddNA(kNA, M3_STANDARD_ANSI) != 0)
            return false;
        if (Registrar(r)) {
            if (AddRASP(0) != 0 || AddRAS(0, RASConf(kRemoteRC0, RemoteKey(0), 1)) != 0 ||
                AddRAS(1, RASConf(kRemoteRC1, RemoteKey(1), 1)) != 0)
                return false;
        } else if (AddRSGP(kSG) != 0 || AddSG(kSG, SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kSG})) != 0) {
            return false;
        }
        if (r == Role::kSgp) {
            m3_sgp_conf_t sgp = SGPConf(kNA);
            sgp.member[0][0] = 1;
            if (AddSGP(kSG, sgp) != 0 || AddUser(0, kSG, 0, 1) != 0) return false;
        } else {
            if (AddAS(0, kRC0, 0x200) != 0 || AddAS(1, kRC1, 0x201) != 0) return false;
            m3_asp_conf_t asp = ASPConf(0xabcd, {0, 1});
            asp.def_nwapp = kNA;
            asp.member[0][0] = r == Role::kAspAsp;
            if (m3ua_asp(0, M3_OP_ADD, &asp) != 0 || AddUser(0, 0, 0, 0) != 0) return false;
        }
        m3_route_conf_t route = {kDPC, kNA, kSG, 1};
        if (r == Role::kAsp && m3ua_route(M3_OP_ADD, &route) != 0) return false;
        return Establish(LocalSP(r), RemoteSP(r), kAssoc) >= 0;
    }

    m3_conn_t *Conn() const { return ConnOf(LocalSP(c_.role), RemoteSP(c_.role)); }

    // ---- what the stack did: drained after every call and tick, the rings being short ----

    void Drain() {
        for (const SentMsg &m : TakeSent()) {
            const std::string type =
                m.bytes.size() < 4 ? "?"
                                   : std::to_string(m.bytes[2]) + "/" + std::to_string(m.bytes[3]);
            seen_.sent.insert(type);
            seen_.msgs.push_back(m.bytes);
            seen_.data += type == "1/1";
            EXPECT_EQ(m.assoc_id, kAssoc);
        }
        for (const m3_mgmt_ntfy_t &n : DrainMgmt())
            seen_.told.push_back(FormatMgmtNtfy(n));
        for (const std::string &u : DrainUserLines())
            seen_.told.push_back(u);
    }
    Seen Took() {
        Drain();
        Seen s = seen_;
        seen_ = {};
        std::sort(s.told.begin(), s.told.end());
        return s;
    }
    void Tick(int n) {
        for (int i = 0; i < n; i++) {
            m3timer_ckexpiry();
            Drain();
        }
    }
    int Call(int rc) {
        Drain();
        return rc;
    }
    int FeedPeer(const Bytes &msg) { return Call(Feed(kAssoc, msg)); }
    int Ask(uint8_t target, std::initializer_list<uint32_t> as) {
        return Call(AskState(0, RemoteSP(c_.role), target, as));
    }
    int Lrkm(uint32_t event) {
        m3_lrk_req_t r{};
        r.as_ids[r.as_count++] = 1;
        return Call(m3ua_L_RKM(Conn(), event, &r));
    }
    // Layer management's acceptance of the pending registration, on the connection it was told
    // of (REG-REQ).
    int Accept(m3_conn_t *conn, uint32_t ras) {
        m3_rrk_status_req_t req{};
        req.entries[req.count++] = {ras, M3_REG_STATUS_SUCCESS};
        m3errno = 10000;
        return Call(m3ua_R_RKM(conn, M3_RRKM_ERKSTATUS, &req));
    }
    int Heartbeat(uint8_t op) {
        return Call(m3ua_heartbeat(LocalSP(c_.role), RemoteSP(c_.role), op));
    }
    // The user's DATA to remote AS 0's DPC.
    int Transfer() {
        m3_transfer_req_t r{};
        r.na = (int32_t)kNA;
        r.include_rc = 1;
        r.label = {0x10203, 0x10101, 3, 2, 0, 5};
        r.data_len = (uint32_t)kTestPayload.size();
        r.data = kTestPayload.data();
        return Call(m3ua_transfer(0, &r));
    }

    // The peer up: this ASP's ASPUP answered (both machines up between two ASPs), or the remote
    // ASP's ASPUP taken.
    void BringUp() {
        if (LocalASP(c_.role)) {
            ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0, 1}), 0);
            ASSERT_EQ(FeedPeer(AspupAck()), 0);
        } else {
            ASSERT_EQ(FeedPeer(Aspup(0x1234)), 0);
        }
    }

    void ActivateAS0() {
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0}), 0);
        ASSERT_EQ(FeedPeer(AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC0})), 0);
    }

    // What the column holds from before the way's approach.
    void HoldEarly() {
        const Role r = c_.role;
        switch (c_.held) {
        case Held::kDeregReq:
        case Held::kAccepted:
            if (LocalASP(r)) {
                ASSERT_EQ(Lrkm(M3_LRKM_EREGISTER), 0);
                ASSERT_EQ(FeedPeer(RegRspMsg({{1, M3_REG_STATUS_SUCCESS, kRegRC}})), 0);
            }
            if (c_.held == Held::kAccepted && Registrar(r)) {
                ASSERT_EQ(FeedPeer(RegReqMsg({{5, NewKey()}})), 0);
                ASSERT_EQ(Accept(Conn(), kDynamic), 0);
            }
            break;
        case Held::kActive:
        case Held::kPendingAS:
            // Between two ASPs the user's DATA goes only while this ASP is active in its AS.
            if (LocalASP(r)) ActivateAS0();
            if (r == Role::kAsp) {
                ASSERT_EQ(FeedPeer(Ssnm(M3_MSG_DAVA, kNA, {}, {kDPC})), 0);
            }
            if (Registrar(r)) {
                ASSERT_EQ(FeedPeer(Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRemoteRC0})), 0);
            }
            break;
        default:
            break;
        }
    }

    // Up to where the way down starts: the give-ups have their request waiting 4 ticks.
    void Approach() {
        switch (c_.way) {
        case Way::kAspupGivenUp:
        case Way::kAspupRefused:
            AspupAgain();
            Tick(4);
            break;
        case Way::kAspiaGivenUp:
            // Another ASP takes AS 0 over before the ASPIA is answered: this ASP is inactive
            // with its ASPIA still pending.
            if (Conn()->as_state[0] != M3_ASP_ACTIVE) ActivateAS0();
            ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
            ASSERT_EQ(FeedPeer(Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                                   {Param(M3_TAG_STATUS, U32(0x00020002)),
                                    U32ListParam(M3_TAG_ROUTING_CONTEXT, {kRC0})})),
                      0);
            ASSERT_EQ(Conn()->aspm_state, M3_ASPM_INACTIVE);
            Tick(4);
            break;
        default:
            break;
        }
    }

    void AspupAgain() {
        ASSERT_EQ(Ask(M3_ASP_DOWN, {}), 0);
        ASSERT_EQ(FeedPeer(AspdnAck()), 0);
        ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0, 1}), 0);
    }

    // What the column holds when the way comes.
    void HoldLate() {
        switch (c_.held) {
        case Held::kAspm:
            ASSERT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
            break;
        case Held::kAspup:
            AspupAgain();
            break;
        case Held::kRegReq:
            ASSERT_EQ(Lrkm(M3_LRKM_EREGISTER), 0);
            break;
        case Held::kDeregReq:
            ASSERT_EQ(Lrkm(M3_LRKM_EDEREGISTER), 0);
            break;
        case Held::kPendingNewKey:
            ASSERT_EQ(FeedPeer(RegReqMsg({{5, NewKey()}})), 0);
            break;
        case Held::kPendingKnownKey:
            ASSERT_EQ(FeedPeer(RegReqMsg({{6, RemoteKey(1)}})), 0);
            break;
        case Held::kHeartbeat:
            ASSERT_EQ(Heartbeat(M3_OP_START), 0);
            break;
        case Held::kPendingAS:
            ASSERT_EQ(FeedPeer(Aspia({kRemoteRC0})), 0);
            ASSERT_EQ(Transfer(), 0);
            break;
        default:
            break;
        }
    }

    void GoDown() {
        const Role r = c_.role;
        switch (c_.way) {
        case Way::kAspdnAnswered:
            ASSERT_EQ(Ask(M3_ASP_DOWN, {}), 0);
            ASSERT_EQ(FeedPeer(AspdnAck()), 0);
            break;
        case Way::kAspdnReceived:
            ASSERT_EQ(FeedPeer(Aspdn()), 0);
            break;
        case Way::kAspupGivenUp:
        case Way::kAspiaGivenUp:
            Tick(kAspmGiveUp - 4);
            break;
        case Way::kAspupRefused:
            ASSERT_EQ(FeedPeer(AspdnAck()), 0);
            break;
        case Way::kAspdnGivenUp:
            ASSERT_EQ(Ask(M3_ASP_DOWN, {}), 0);
            Tick(kAspmGiveUp);
            break;
        case Way::kHeartbeatGivenUp:
            ASSERT_EQ(Heartbeat(M3_OP_START), 0);
            Tick(kHbeatGiveUp - 44);
            if (Ours(c_.held)) HoldLate();
            Tick(44);
            break;
        case Way::kConnLost:
            ASSERT_EQ(Call(SetConnState(LocalSP(r), RemoteSP(r), M3_CONN_STATE_NOT_ESTB)), 0);
            break;
        case Way::kConnDeleted:
            ASSERT_EQ(Call(m3ua_conn(LocalSP(r), RemoteSP(r), M3_OP_DELETE, nullptr)), 0);
            break;
        case Way::kInitAgain:
            ASSERT_EQ(Call(m3ua_init()), 0);
            ASSERT_TRUE(Provision());
            break;
        }
    }

    // The peer's refusal of AS 1's REG REQ made since the way, naming it by its identifier, ends
    // it: AS 1 unregistered. The identifier is 1 + 8, of AS 1's second REG REQ since m3ua_init,
    // or 1 when the way was m3ua_init itself.
    void RefuseTheNewRegReq() {
        const Role r = c_.role;
        const uint32_t lrk = (c_.way == Way::kInitAgain ? 0 : M3_MAX_AS) + 1;
        ASSERT_EQ(FeedPeer(RegRspMsg({{lrk, M3_REG_STATUS_PERMISSION_DENIED, 0}})), 0);
        EXPECT_EQ(Took().told, Lines{"REG-RESULT " + Sps(r) + " as=1 rc=0 status=" +
                                     std::to_string(M3_REG_STATUS_PERMISSION_DENIED)});
        EXPECT_EQ(m3uaASPPeer(&m3_asp_table[0], RemoteSP(r))->lrk[1].state, M3_LRK_UNREGISTERED);
    }

    // The connection established again where the way left none, and the peer up again.
    void Restore() {
        const Role r = c_.role;
        if (c_.way == Way::kConnDeleted) {
            ASSERT_GE(Establish(LocalSP(r), RemoteSP(r), kAssoc), 0);
        } else if (Conn()->state == M3_CONN_STATE_NOT_ESTB) {
            ASSERT_EQ(SetConnState(LocalSP(r), RemoteSP(r), M3_CONN_STATE_ESTB), 0);
        }
        BringUp();
        Took();
    }

    Cell c_{};
    Seen seen_;
};

class WaysDown : public Ways, public testing::WithParamInterface<Cell> {
  protected:
    void SetUp() override {
        Ways::SetUp();
        Start(GetParam());
    }
};

// Each cell: the peer up, the column's outstanding item, the way down. What the way ends and
// notifies, what it sends, then every timer run out with what that sends and notifies; the
// sessions closed and the records, dynamic remote ASs, route states and pools where they
// belong; layer management's late answer to a pending registration refused unsent; and once
// the peer is up again, what the column left behind shown by using it.
TEST_P(WaysDown, EndWhatIsOutstandingAndLeaveNothingBehind) {
    const Cell &c = GetParam();
    const Role r = c.role;
    BringUp();
    HoldEarly();
    Approach();
    if (!(c.way == Way::kHeartbeatGivenUp && Ours(c.held))) HoldLate();
    m3_conn_t *const kept = Conn(); // what layer management was told of
    Took();

    // Whether the pending new key made its dynamic remote AS (a peer our ASPUP waits for
    // registers nothing).
    const bool made = m3_r_as_table[kDynamic].in_use != 0;
    GoDown();
    const Seen during = Took();
    EXPECT_EQ(during.told, ToldByTheWay(c));
    EXPECT_EQ(during.sent, SentByTheWay(c));
    // Nothing runs on for a connection: its heartbeat and requests ended at once.
    const bool pending_time =
        Registrar(r) && (c.held == Held::kActive || c.held == Held::kPendingAS);
    if (ByConnection(c.way) && !pending_time) ExpectAtBaseline();

    const bool pending = c.held == Held::kPendingNewKey || c.held == Held::kPendingKnownKey;
    const uint32_t pending_ras = c.held == Held::kPendingNewKey ? kDynamic : 1;
    // A freed dynamic remote AS is unknown; a provisioned one has no pending key any more.
    const int32_t not_pending =
        c.held == Held::kPendingNewKey ? M3_E_INVALID_R_AS : M3_E_RK_NOT_PENDING;
    if (pending && PeerStaysUp(c)) {
        // Accepted, the membership counts: the AS leaves DOWN and tells the peer (NTFY).
        EXPECT_EQ(Accept(kept, pending_ras), 0);
        EXPECT_EQ(Took().sent, (Types{"0/1", "9/2"}));
    } else if (pending) {
        // A deleted connection's entry is no connection any more, whatever the answer names.
        EXPECT_EQ(Accept(kept, pending_ras), -1);
        EXPECT_EQ(m3errno, c.way == Way::kConnDeleted ? M3_E_CONN_NOT_FOUND : not_pending);
        const Seen answer = Took();
        EXPECT_TRUE(answer.sent.empty());
        EXPECT_TRUE(answer.told.empty());
    }

    Tick(kPastEverything);
    const Seen after = Took();
    EXPECT_EQ(after.told, ToldAfter(c));
    EXPECT_EQ(after.sent, SentAfter(c));
    ExpectAtBaseline();

    if (const m3_conn_t *conn = Conn(); conn != nullptr) {
        EXPECT_EQ(conn->hbeat_sess.in_use, 0);
        EXPECT_EQ(conn->hbeat_sess.timer.timer_id, M3_TIMER_ID_NONE);
        for (const m3_sess_t &s : conn->aspm_sess)
            EXPECT_EQ(s.in_use, 0);
        for (const m3_sess_t &s : conn->rkm_sess)
            EXPECT_EQ(s.in_use, 0);
    }
    const bool forgotten = c.way == Way::kConnDeleted || c.way == Way::kInitAgain;
    if (LocalASP(r)) {
        // This ASP's registration stays across every way down but a delete or a new start;
        // a request ended leaves AS 1 unregistered with its static RC.
        const m3_lrk_t &item = m3uaASPPeer(&m3_asp_table[0], RemoteSP(r))->lrk[1];
        const bool registered = c.held == Held::kAccepted && !forgotten;
        EXPECT_EQ(item.state, registered ? M3_LRK_REGISTERED : M3_LRK_UNREGISTERED);
        EXPECT_EQ(item.rc, registered ? (int32_t)kRegRC : -1);
        EXPECT_EQ(m3uaPeerRC(*m3uaASPPeer(&m3_asp_table[0], RemoteSP(r)), 1),
                  registered ? kRegRC : kRC1);
    }
    if (Registrar(r)) {
        const m3_rasp_rk_t &dyn = m3uaGetRASView(kDynamic, LocalSP(r))->rasp_rk[0];
        const m3_ras_view_t &known = *m3uaGetRASView(1, LocalSP(r));
        const m3_ras_view_t &as0 = *m3uaGetRASView(0, LocalSP(r));
        switch (c.held) {
        case Held::kAccepted: // stays across a delete too, until layer management deletes it
        case Held::kPendingNewKey:
            if (c.way == Way::kInitAgain || (c.held == Held::kPendingNewKey && !PeerStaysUp(c))) {
                EXPECT_FALSE(m3_r_as_table[kDynamic].in_use);
                EXPECT_EQ(m3_conn_table[0].rc_slot[kDynamic], 0);
            } else {
                EXPECT_TRUE(m3_r_as_table[kDynamic].in_use && m3_r_as_table[kDynamic].dynamic);
                EXPECT_EQ(m3uaGetRASView(kDynamic, LocalSP(r))->member[0], 1);
                EXPECT_EQ(dyn.rrk_state, M3_RRK_REGISTERED);
                EXPECT_EQ(dyn.rc, (int32_t)kDynamic);
            }
            break;
        case Held::kPendingKnownKey:
            EXPECT_TRUE(m3_r_as_table[1].in_use);
            EXPECT_EQ(known.member[0], PeerStaysUp(c) ? 1 : 0);
            EXPECT_EQ(known.rasp_rk[0].rrk_state, PeerStaysUp(c) ? M3_RRK_REGISTERED : M3_RRK_IDLE);
            break;
        case Held::kPendingAS:
        case Held::kActive: {
            // The held DATA went with the pending time; with the peer up the AS rests on it.
            uint8_t want = M3_AS_DOWN;
            if (PeerStaysUp(c)) want = c.held == Held::kActive ? M3_AS_ACTIVE : M3_AS_INACTIVE;
            EXPECT_EQ(as0.state, want);
            EXPECT_EQ(as0.pd_head, nullptr);
            EXPECT_EQ(as0.pd_timer_id, -1);
            break;
        }
        default:
            break;
        }
    }
    if (r == Role::kAsp && c.held == Held::kActive) {
        EXPECT_EQ(RouteStates(kDPC, kNA), std::to_string(M3_RTSTATE_UNAVAILABLE));
    }

    // Up again: what the column left behind, used.
    Restore();
    switch (c.held) {
    case Held::kAspm:
        EXPECT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
        EXPECT_EQ(Took().sent, Types{"4/1"});
        break;
    case Held::kAspup: // the peer up again is its use
        break;
    case Held::kRegReq:
    case Held::kDeregReq:
        EXPECT_EQ(Lrkm(M3_LRKM_EREGISTER), 0);
        EXPECT_EQ(Took().sent, Types{"9/1"});
        RefuseTheNewRegReq();
        break;
    case Held::kAccepted:
        if (LocalASP(r)) {
            m3errno = 10000;
            EXPECT_EQ(Lrkm(M3_LRKM_EREGISTER), forgotten ? 0 : -1);
            EXPECT_EQ(m3errno, forgotten ? 10000 : M3_E_RK_STATE);
            EXPECT_EQ(Took().sent, forgotten ? Types{"9/1"} : Types{});
            if (forgotten) RefuseTheNewRegReq();
        }
        if (Registrar(r)) {
            // The RC the peer was given still names the remote AS it serves.
            ASSERT_EQ(FeedPeer(Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kDynamic})), 0);
            EXPECT_EQ(Took().sent.count(c.way == Way::kInitAgain ? "0/0" : "4/3"), 1u);
        }
        break;
    case Held::kPendingNewKey:
    case Held::kPendingKnownKey:
        if (!PeerStaysUp(c)) {
            EXPECT_EQ(Accept(Conn(), pending_ras), -1);
            EXPECT_EQ(m3errno, not_pending);
            EXPECT_TRUE(Took().sent.empty());
            // Asked again, the key waits for layer management again. A new key gets the next
            // free entry, not the one just freed, unless m3ua_init started the order afresh:
            // the late answer still names nothing.
            const bool fresh = c.held == Held::kPendingNewKey && made && c.way != Way::kInitAgain;
            const uint32_t again = fresh ? kDynamic - 1 : pending_ras;
            ASSERT_EQ(FeedPeer(RegReqMsg(
                          {{5, c.held == Held::kPendingNewKey ? NewKey() : RemoteKey(1)}})),
                      0);
            const Seen asked = Took();
            EXPECT_TRUE(asked.sent.empty());
            EXPECT_EQ(asked.told,
                      Lines{"REG-REQ " + Sps(r) + " ras=[" + std::to_string(again) + "]"});
            if (fresh) {
                EXPECT_EQ(Accept(Conn(), kDynamic), -1);
                EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
                EXPECT_TRUE(Took().sent.empty());
            }
        }
        break;
    case Held::kHeartbeat:
        EXPECT_EQ(Heartbeat(M3_OP_START), 0);
        EXPECT_EQ(Took().sent, Types{"3/3"});
        EXPECT_EQ(Heartbeat(M3_OP_STOP), 0);
        break;
    case Held::kPendingAS:
    case Held::kActive:
        if (Registrar(r)) {
            // Nothing held comes out when the peer is active again: only the new DATA goes.
            if (LocalASP(r)) ActivateAS0();
            ASSERT_EQ(FeedPeer(Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRemoteRC0})), 0);
            EXPECT_EQ(Took().sent.count("4/3"), 1u);
            EXPECT_EQ(Transfer(), 0);
            EXPECT_EQ(Took().data, 1u);
        }
        break;
    }
    Tick(kPastEverything);
    Took();
}

// Cells that cannot exist:
// - an SGP sends no ASPDN or ASPUP, and the ASPUP, ASPDN and ASPIA given up are a local ASP's:
//   the SGP's rows are the remote ASP's ways;
// - an SGP makes no ASPM or RKM request, a local ASP towards an SGP is no registrar and keeps no
//   remote AS (no pending key, no pending AS; Active is its route through the SG);
// - an ASP waiting for its ASPUP makes no ASPAC, REG REQ or DEREG REQ (the ASPDN before it ended
//   them), and between two ASPs the peer is down then, active in no remote AS; the ASPUP given
//   up or refused is that column's own way, and the ASPIA's is made up;
// - the heartbeat given up holds no other heartbeat, nor an ASPUP (the ASPDN ACK before it
//   answers the probe).
bool Exists(const Cell &c) {
    const bool ours = Ours(c.held);
    const bool registrars = c.held == Held::kPendingNewKey || c.held == Held::kPendingKnownKey ||
                            c.held == Held::kPendingAS;
    if (c.role == Role::kSgp && ours) return false;
    if (c.role == Role::kAsp && registrars) return false;
    if (AspupWaits(c.way) && (ours || c.held == Held::kAspup)) return false;
    if (c.held == Held::kAspup &&
        (!LocalASP(c.role) || c.way == Way::kAspiaGivenUp || c.way == Way::kHeartbeatGivenUp))
        return false;
    if (c.role == Role::kAspAsp && AspupWaits(c.way) &&
        (c.held == Held::kPendingAS || c.held == Held::kActive))
        return false;
    return !(c.way == Way::kHeartbeatGivenUp && c.held == Held::kHeartbeat);
}

std::vector<Cell> Cells() {
    const std::vector<Way> asp = {Way::kAspdnAnswered, Way::kAspupGivenUp, Way::kAspupRefused,
                                  Way::kAspdnGivenUp,  Way::kAspiaGivenUp, Way::kHeartbeatGivenUp,
                                  Way::kConnLost,      Way::kConnDeleted,  Way::kInitAgain};
    const std::vector<Way> sgp = {Way::kAspdnReceived, Way::kConnLost, Way::kConnDeleted,
                                  Way::kHeartbeatGivenUp, Way::kInitAgain};
    std::vector<Way> both = asp;
    both.insert(both.begin() + 1, Way::kAspdnReceived);
    std::vector<Cell> cells;
    for (const auto &[role, ways] :
         {std::pair{Role::kAsp, asp}, std::pair{Role::kSgp, sgp}, std::pair{Role::kAspAsp, both}})
        for (Way w : ways)
            for (int h = 0; h <= (int)Held::kActive; h++)
                if (Exists({role, w, (Held)h})) cells.push_back({role, w, (Held)h});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Table, WaysDown, testing::ValuesIn(Cells()),
                         [](const testing::TestParamInfo<Cell> &i) {
                             return std::string(Name(i.param.role)) + "_" + Name(i.param.way) +
                                    "_" + Name(i.param.held);
                         });

// ---- the connection deleted and added again under a pending key ----

class RegistrarWays : public Ways, public testing::WithParamInterface<Role> {
  protected:
    void SetUp() override {
        Ways::SetUp();
        Start({GetParam(), Way::kConnDeleted, Held::kPendingNewKey});
    }
};

// A peer that comes up, asks for a new key and has its connection deleted and added again
// before any answer, 64 times, leaves no remote AS entry held: every new key still reaches
// layer management, none is refused for want of resources, and the last one is accepted. The
// six free entries (2 to 7) and the connection's seven RC slots (1 to 7) take their turns.
TEST_P(RegistrarWays, AConnectionDeletedUnderAPendingKeyLeavesNoRemoteASHeld) {
    const Role r = GetParam();
    auto asked = [r](uint32_t ras) {
        return "REG-REQ " + Sps(r) + " ras=[" + std::to_string(ras) + "]";
    };
    for (uint32_t round = 0; round < 64; round++) {
        ASSERT_EQ(FeedPeer(Aspup(0x1234)), 0);
        ASSERT_EQ(FeedPeer(RegReqMsg({{5, NewKey()}})), 0);
        const Seen s = Took();
        // The ASPUP ACK and remote AS 0's NTFY, and no REG RSP.
        EXPECT_EQ(s.sent, (Types{"0/1", "3/4"})) << round;
        EXPECT_EQ(std::count(s.told.begin(), s.told.end(), asked(7 - round % 6)), 1) << round;
        EXPECT_EQ(m3_r_as_table[7 - round % 6].rc, 7 - round % 7) << round;
        ASSERT_EQ(m3ua_conn(LocalSP(r), RemoteSP(r), M3_OP_DELETE, nullptr), 0);
        ASSERT_GE(Establish(LocalSP(r), RemoteSP(r), kAssoc), 0);
        Took();
    }
    for (const m3_r_as_t &ras : m3_r_as_table)
        EXPECT_FALSE(ras.in_use && ras.dynamic);
    ExpectAtBaseline();

    ASSERT_EQ(FeedPeer(Aspup(0x1234)), 0);
    ASSERT_EQ(FeedPeer(RegReqMsg({{5, NewKey()}})), 0);
    const Seen last = Took();
    EXPECT_EQ(std::count(last.told.begin(), last.told.end(), asked(7 - 64 % 6)), 1);
    ASSERT_EQ(Accept(Conn(), 7 - 64 % 6), 0);
    const Seen accepted = Took();
    ASSERT_FALSE(accepted.msgs.empty());
    EXPECT_EQ(accepted.msgs[0], RegRspMsg({{5, M3_REG_STATUS_SUCCESS, 7 - 64 % 7}}));
}

// A remote ASP that sends on its connection after layer management has set it not established
// is handled as before, but layer management's answers do not go there: its acceptance of a key
// asked for then is refused with nothing sent or changed, and goes once the connection is
// established again.
TEST_P(RegistrarWays, AKeyAskedOnALostConnectionIsAnsweredOnceItIsEstablishedAgain) {
    const Role r = GetParam();
    ASSERT_EQ(SetConnState(LocalSP(r), RemoteSP(r), M3_CONN_STATE_NOT_ESTB), 0);
    ASSERT_EQ(FeedPeer(Aspup(0x1234)), 0);
    ASSERT_EQ(FeedPeer(RegReqMsg({{5, NewKey()}})), 0);
    Took();
    EXPECT_EQ(Accept(Conn(), kDynamic), -1);
    EXPECT_EQ(m3errno, M3_E_CONN_STATE);
    const Seen refused = Took();
    EXPECT_TRUE(refused.sent.empty());
    EXPECT_TRUE(refused.told.empty());
    EXPECT_EQ(m3uaGetRASView(kDynamic, LocalSP(r))->rasp_rk[0].rrk_state, M3_RRK_PENDING);

    ASSERT_EQ(SetConnState(LocalSP(r), RemoteSP(r), M3_CONN_STATE_ESTB), 0);
    ASSERT_EQ(Accept(Conn(), kDynamic), 0);
    const Seen accepted = Took();
    ASSERT_FALSE(accepted.msgs.empty());
    EXPECT_EQ(accepted.msgs[0], RegRspMsg({{5, M3_REG_STATUS_SUCCESS, kDynamic}}));
}

INSTANTIATE_TEST_SUITE_P(Registrars, RegistrarWays, testing::Values(Role::kSgp, Role::kAspAsp),
                         [](const testing::TestParamInfo<Role> &i) { return Name(i.param); });

} // namespace
