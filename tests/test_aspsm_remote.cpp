// Remote ASP state maintenance: a peer ASP's ASPUP and ASPDN answered, its identifier kept, a
// locked peer refused, and the peer's state handed to the remote ASs it serves.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"

using m3test::Bytes;

namespace {

constexpr uint32_t kLocalSGP = M3_SPID_SGP | 0;
constexpr uint32_t kLocalASP = 0;
constexpr uint32_t kPeer = 0; // remote ASP 0
constexpr uint32_t kAssoc = 3;
constexpr uint32_t kLocalAspId = 0xabcd;

const Bytes kAspupAckNoId = m3test::Hex("01 00 03 04 00 00 00 08");
const Bytes kAspupAckWithId = m3test::Hex("01 00 03 04 00 00 00 10 00 11 00 08 00 00 ab cd");
const Bytes kAspdnAck = m3test::Hex("01 00 03 05 00 00 00 08");

std::string Line(const std::string &text) { return "[M3UA@../src/m3ua_aspsm:N]" + text; }

// Calls of the remote AS machine seen in the trace, one line each: "ASP inactive" in a DOWN
// view, "ASP down" in an INACTIVE one (the machine is not asked where it has no step).
size_t RASCalls(const std::string &out) {
    size_t n = 0;
    for (const std::string &l : m3test::OfModule(m3test::CapturedLines(out), "m3ua_as_proc"))
        n += l.find("Inactive in AS:") != std::string::npos ||
             l.find("Down in AS:") != std::string::npos ||
             l.find("Invalid Event:") != std::string::npos;
    return n;
}

// What a remote AS leaving DOWN tells its ASPs: NTFY AS-State-Change AS-INACTIVE with its RC.
Bytes AsInactiveNtfy(uint32_t rc) {
    return m3test::Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                       {m3test::Param(M3_TAG_STATUS, m3test::U32(0x00010002)),
                        m3test::Param(M3_TAG_ROUTING_CONTEXT, m3test::U32(rc))});
}

// A local SGP, or local ASP 0 (ASP Identifier 0xabcd, serving AS 0), whose peer is remote ASP
// 0 over association 3 in state established. The peer serves remote ASs 1 and 4 in the local
// SP's views; remote AS 2 has another remote ASP as member.
class RemoteAsp : public m3test::StackTest {
  protected:
    void Provision(uint32_t local_sp) {
        local_sp_ = local_sp;
        ASSERT_EQ(m3test::AddRASP(kPeer), 0);
        for (uint32_t r : {1u, 2u, 4u}) m3test::ProvisionRAS(r, 0x1000 + r);
        m3_ras_view_t *views = nullptr;
        if (m3uaIsSGP(local_sp)) {
            ASSERT_EQ(m3test::AddSGP(local_sp), 0);
            views = m3_sgp_table[0].ras_view;
        } else {
            ASSERT_EQ(m3test::AddAS(0, 0x100), 0);
            ASSERT_EQ(m3test::AddASP(local_sp, kLocalAspId, {0}), 0);
            views = m3_asp_table[0].ras_view;
        }
        views[1].member[kPeer] = 1;
        views[4].member[kPeer] = 1;
        views[2].member[1] = 1;
        conn_id_ = m3test::Establish(local_sp, kPeer, kAssoc);
        ASSERT_GE(conn_id_, 0);
        TakeBaseline();
    }

    m3_conn_t &Conn() { return m3_conn_table[conn_id_]; }
    m3_r_asp_t &Peer() { return m3_r_asp_table[kPeer]; }
    static int Feed(const Bytes &m) { return m3test::Feed(kAssoc, m); }
    // Feeds m with the state and error traces captured.
    static std::string FeedTraced(const Bytes &m) {
        return m3test::TraceOf(M3_TRACE_STATE | M3_TRACE_ERROR, [&] { EXPECT_EQ(Feed(m), 0); });
    }
    std::string AskTraced(uint8_t target, int expect = 0) {
        return m3test::TraceOf(M3_TRACE_STATE | M3_TRACE_ERROR, [&] {
            EXPECT_EQ(m3test::AskState(kLocalASP, kPeer, target, {0}), expect);
        });
    }
    // The default retransmission rule with n retries.
    static void SetRetries(uint16_t n) { ASSERT_EQ(m3test::SetAspmTimers(n, 8, 2, 5), 0); }
    std::vector<m3_mgmt_ntfy_t> RaspStates() {
        return m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RASP_STATE);
    }
    // The remote ASs the peer serves as they are once it is up.
    void ServedASsInactive() {
        for (uint32_t r : {1u, 4u}) m3uaGetRASView(r, local_sp_)->state = M3_AS_INACTIVE;
    }
    void ExpectRASStates(uint8_t state) {
        for (int r = 0; r < M3_MAX_R_AS; r++) EXPECT_EQ(Conn().ras_state[r], state) << "remote AS " << r;
    }

    uint32_t local_sp_ = 0;
    int conn_id_ = -1;
};

void ExpectRaspState(const std::vector<m3_mgmt_ntfy_t> &rasp, uint32_t local_sp, uint8_t state) {
    ASSERT_EQ(rasp.size(), 1u);
    EXPECT_EQ(rasp[0].u.rasp_state.remote_sp, kPeer);
    EXPECT_EQ(rasp[0].u.rasp_state.local_sp, local_sp);
    EXPECT_EQ(rasp[0].u.rasp_state.ras_id, M3_AS_ID_ALL);
    EXPECT_EQ(rasp[0].u.rasp_state.state, state);
}

// ---- ASPUP ----

struct AspupCase {
    const char *name;
    uint8_t from;
    bool peer_up; // RASP-STATE INACTIVE and the remote ASs told
    bool stores_id;
};
void PrintTo(const AspupCase &c, std::ostream *os) { *os << c.name; }

class AspupReceived : public RemoteAsp, public testing::WithParamInterface<AspupCase> {};

TEST_P(AspupReceived, IsAcknowledgedInEveryUpState) {
    const AspupCase &c = GetParam();
    Provision(kLocalSGP);
    Conn().raspm_state = c.from;
    Peer().asp_id = 0x55;

    const std::string out = FeedTraced(m3test::Aspup(0x1234));
    auto sent = m3test::TakeSent();
    // The ACK, then the remote ASs 1 and 4 that leave DOWN tell their new inactive ASP.
    ASSERT_EQ(sent.size(), c.peer_up ? 3u : 1u);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, kAspupAckNoId);
    if (c.peer_up) {
        EXPECT_EQ(sent[1].bytes, AsInactiveNtfy(0x1001));
        EXPECT_EQ(sent[2].bytes, AsInactiveNtfy(0x1004));
    }
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    EXPECT_EQ(Peer().asp_id, c.stores_id ? 0x1234 : 0x55);
    auto rasp = RaspStates();
    if (c.peer_up) {
        ExpectRaspState(rasp, kLocalSGP, M3_ASP_INACTIVE);
        ExpectRASStates(M3_ASP_INACTIVE);
        EXPECT_EQ(m3test::CountLines(out, Line("Invoking RAS state machine")), 1u);
        EXPECT_EQ(RASCalls(out), 2u) << "remote ASs 1 and 4";
    } else {
        EXPECT_TRUE(rasp.empty());
        ExpectRASStates(M3_ASP_DOWN); // untouched
        EXPECT_EQ(RASCalls(out), 0u);
    }
    EXPECT_EQ(m3test::CountLines(out, Line("ASPUP-ACK message sent")), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    States, AspupReceived,
    testing::Values(AspupCase{"Down", M3_RASPM_DOWN, true, true},
                    AspupCase{"Inactive", M3_RASPM_INACTIVE, false, false},
                    AspupCase{"Active", M3_RASPM_ACTIVE, true, false}),
    [](const testing::TestParamInfo<AspupCase> &i) { return std::string(i.param.name); });

TEST_F(RemoteAsp, SecondAspupIsOnlyAcknowledged) {
    Provision(kLocalSGP);
    ASSERT_EQ(Feed(m3test::Aspup(0x1234)), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();

    ASSERT_EQ(Feed(m3test::Aspup(0x9999)), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, kAspupAckNoId);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(Peer().asp_id, 0x1234);
}

TEST_F(RemoteAsp, AspupWithoutIdentifierStoresTheAbsentValue) {
    Provision(kLocalSGP);
    Peer().asp_id = 0x55;
    ASSERT_EQ(Feed(m3test::Aspup()), 0);
    EXPECT_EQ((uint32_t)Peer().asp_id, 0xFFFFFFFFu);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
}

TEST_F(RemoteAsp, LockedPeerIsRefusedWithErr13OnlyWhileDown) {
    Provision(kLocalSGP);
    ASSERT_EQ(Feed(m3test::Aspup(0x1234)), 0);
    ASSERT_EQ(Feed(m3test::Aspdn()), 0);
    ASSERT_EQ(Conn().raspm_state, M3_RASPM_DOWN);
    m3test::TakeSent();
    m3test::DrainMgmt();

    ASSERT_EQ(m3ua_r_asplock(kPeer, M3_OP_LOCK, nullptr), 0);
    const Bytes aspup = m3test::Aspup(0x5678);
    const std::string out = FeedTraced(aspup);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_REFUSED_MGMT_BLOCKING, aspup));
    EXPECT_EQ(m3test::CountLines(out, Line("Remote ASP:0 locked")), 1u);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_DOWN);
    EXPECT_EQ(Peer().asp_id, 0x1234) << "the identifier of the last accepted ASPUP stays";
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(RASCalls(out), 0u);

    // Once up, a locked peer's ASPUP is acknowledged as usual.
    ASSERT_EQ(m3ua_r_asplock(kPeer, M3_OP_UNLOCK, nullptr), 0);
    ASSERT_EQ(Feed(aspup), 0);
    ASSERT_EQ(m3ua_r_asplock(kPeer, M3_OP_LOCK, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(Feed(aspup), 0);
    sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, kAspupAckNoId);
}

// ---- ASPUP ACK's ASP Identifier ----

struct AckIdCase {
    const char *name;
    uint32_t local_sp;
    uint32_t options;
    Bytes ack;
};
void PrintTo(const AckIdCase &c, std::ostream *os) { *os << c.name; }

class AckIdentifier : public RemoteAsp, public testing::WithParamInterface<AckIdCase> {};

TEST_P(AckIdentifier, FollowsOption0x10AtALocalAspOnly) {
    Provision(GetParam().local_sp);
    uint32_t opt = GetParam().options;
    ASSERT_EQ(m3ua_conn_opt(GetParam().local_sp, kPeer, M3_OP_MODIFY, &opt), 0);
    ASSERT_EQ(Feed(m3test::Aspup(0x1234)), 0);
    auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, GetParam().ack);
    m3test::DrainMgmt();
}

INSTANTIATE_TEST_SUITE_P(
    Options, AckIdentifier,
    testing::Values(AckIdCase{"AspWithOption", kLocalASP, M3_CONN_OPT_ACK_ASPID, kAspupAckWithId},
                    AckIdCase{"AspWithout", kLocalASP, 0, kAspupAckNoId},
                    AckIdCase{"AspOtherOption", kLocalASP, M3_CONN_OPT_NO_ASPID, kAspupAckNoId},
                    AckIdCase{"SgpWithOption", kLocalSGP, M3_CONN_OPT_ACK_ASPID, kAspupAckNoId}),
    [](const testing::TestParamInfo<AckIdCase> &i) { return std::string(i.param.name); });

// ---- ASPDN ----

struct AspdnCase {
    const char *name;
    uint8_t from;
    bool notified;    // RASP-STATE DOWN
    bool peer_down;   // per-remote-AS states DOWN
    bool told;        // the remote ASs told (not again after our own ASPDN told them)
};
void PrintTo(const AspdnCase &c, std::ostream *os) { *os << c.name; }

class AspdnReceived : public RemoteAsp, public testing::WithParamInterface<AspdnCase> {};

// On an ASP-ASP connection, where every remote state can be met.
TEST_P(AspdnReceived, IsAcknowledgedInEveryState) {
    const AspdnCase &c = GetParam();
    Provision(kLocalASP);
    Conn().raspm_state = c.from;
    for (uint8_t &s : Conn().ras_state) s = M3_ASP_INACTIVE;
    ServedASsInactive();

    const std::string out = FeedTraced(m3test::Aspdn());
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, kAspdnAck);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_DOWN);
    auto rasp = RaspStates();
    if (c.notified)
        ExpectRaspState(rasp, kLocalASP, M3_ASP_DOWN);
    else
        EXPECT_TRUE(rasp.empty());
    ExpectRASStates(c.peer_down ? M3_ASP_DOWN : M3_ASP_INACTIVE);
    EXPECT_EQ(RASCalls(out), c.told ? 2u : 0u);
    EXPECT_EQ(m3test::CountLines(out, Line("ASPDN-ACK message sent")), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    States, AspdnReceived,
    testing::Values(AspdnCase{"Down", M3_RASPM_DOWN, false, false, false},
                    AspdnCase{"Inactive", M3_RASPM_INACTIVE, true, true, true},
                    AspdnCase{"Active", M3_RASPM_ACTIVE, true, true, true},
                    AspdnCase{"DnRecv", M3_RASPM_DNRECV, true, true, false},
                    AspdnCase{"UpRecv", M3_RASPM_UPRECV, true, false, false}),
    [](const testing::TestParamInfo<AspdnCase> &i) { return std::string(i.param.name); });

// ---- this side's own exchanges on an ASP-ASP connection ----

TEST_F(RemoteAsp, CrossingAspupsBringBothMachinesUpWithoutAcks) {
    Provision(kLocalASP);
    ASSERT_EQ(m3test::AskState(kLocalASP, kPeer, M3_ASP_INACTIVE, {0}), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_UPSENT);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_UPRECV);
    m3test::TakeSent();

    const std::string out = FeedTraced(m3test::Aspup(0x1234));
    // No ACK: only the remote ASs leaving DOWN tell the peer.
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, AsInactiveNtfy(0x1001));
    EXPECT_EQ(sent[1].bytes, AsInactiveNtfy(0x1004));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    ExpectRASStates(M3_ASP_INACTIVE);
    const auto all = m3test::DrainMgmt();
    EXPECT_EQ(m3test::OfKind(all, M3_MNTFY_ASP_STATE).size(), 1u);
    ExpectRaspState(m3test::OfKind(all, M3_MNTFY_RASP_STATE), kLocalASP, M3_ASP_INACTIVE);
    EXPECT_EQ(RASCalls(out), 2u);
    EXPECT_EQ(Peer().asp_id, -1) << "not stored from RASPUP-RECV";
}

TEST_F(RemoteAsp, LockedPeerCrossingAspupIsRefusedAndOursGoesOn) {
    Provision(kLocalASP);
    ASSERT_EQ(m3test::AskState(kLocalASP, kPeer, M3_ASP_INACTIVE, {0}), 0);
    m3test::TakeSent();
    ASSERT_EQ(m3ua_r_asplock(kPeer, M3_OP_LOCK, nullptr), 0);

    const Bytes aspup = m3test::Aspup(0x1234);
    ASSERT_EQ(Feed(aspup), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_REFUSED_MGMT_BLOCKING, aspup));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_UPSENT);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_UPRECV);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(m3test::TimersActive(), timers_ + 1) << "our ASPUP is still retransmitted";

    ASSERT_EQ(Feed(m3test::AspupAck()), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    m3test::DrainMgmt();
}

// Our ASPUP given up, or answered by the peer's ASPDN ACK, takes RASPUP-RECV down with it. The
// peer never counted as up: no remote AS it serves hears of it.
TEST_F(RemoteAsp, LocalAspupAbortTakesRaspupRecvDown) {
    Provision(kLocalASP);
    SetRetries(0);
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the peer's ASPDN ACK" : "given up");
        ASSERT_EQ(m3test::AskState(kLocalASP, kPeer, M3_ASP_INACTIVE, {0}), 0);
        m3test::TakeSent();
        std::string out;
        if (refused) {
            out = FeedTraced(kAspdnAck);
        } else {
            m3timer_ckexpiry();
            EXPECT_EQ(Conn().raspm_state, M3_RASPM_UPRECV) << "still waiting";
            out = m3test::TraceOf(M3_TRACE_STATE | M3_TRACE_ERROR, [] { m3timer_ckexpiry(); });
        }
        EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
        EXPECT_EQ(Conn().raspm_state, M3_RASPM_DOWN);
        EXPECT_EQ(RASCalls(out), 0u);
        const auto all = m3test::DrainMgmt();
        EXPECT_EQ(m3test::OfKind(all, M3_MNTFY_ASP_STATE).size(), 1u);
        ExpectRaspState(m3test::OfKind(all, M3_MNTFY_RASP_STATE), kLocalASP, M3_ASP_DOWN);
        EXPECT_TRUE(m3test::TakeSent().empty());
    }
    ExpectAtBaseline();
}

// Sending ASPDN to a peer ASP takes it down in the remote ASs at once, whatever it was; the
// remote ASs hear of it only if it was up; the RASP-STATE follows with the peer's answer or the
// give-up.
struct SendDnCase {
    const char *name;
    uint8_t local_from, remote_from;
    const char *trace;
    uint32_t ras_calls;
};
void PrintTo(const SendDnCase &c, std::ostream *os) { *os << c.name; }

class AspdnSentToPeer : public RemoteAsp, public testing::WithParamInterface<SendDnCase> {};

TEST_P(AspdnSentToPeer, TellsTheRemoteAssAndWaitsForTheAck) {
    const SendDnCase &c = GetParam();
    Provision(kLocalASP);
    if (c.local_from == M3_ASPM_UPSENT) {
        ASSERT_EQ(m3test::AskState(kLocalASP, kPeer, M3_ASP_INACTIVE, {0}), 0);
    } else {
        Conn().aspm_state = c.local_from;
        for (uint8_t &s : Conn().as_state) s = M3_ASP_INACTIVE;
    }
    Conn().raspm_state = c.remote_from;
    for (uint8_t &s : Conn().ras_state) s = M3_ASP_INACTIVE;
    ServedASsInactive();
    m3test::TakeSent();
    m3test::DrainMgmt();

    const std::string out = AskTraced(M3_ASP_DOWN);
    EXPECT_EQ(m3test::CountLines(out, Line(c.trace)), 1u);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_DNRECV);
    ExpectRASStates(M3_ASP_DOWN);
    EXPECT_TRUE(RaspStates().empty());
    EXPECT_EQ(RASCalls(out), c.ras_calls);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, m3test::Hex("01 00 03 02 00 00 00 08"));

    ASSERT_EQ(Feed(m3test::AspdnAck()), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_DOWN);
    ExpectRaspState(RaspStates(), kLocalASP, M3_ASP_DOWN);
}

INSTANTIATE_TEST_SUITE_P(
    States, AspdnSentToPeer,
    testing::Values(SendDnCase{"Inactive", M3_ASPM_INACTIVE, M3_RASPM_INACTIVE,
                               "Sending ASPDN in RASP-INACTIVE state", 2},
                    SendDnCase{"Active", M3_ASPM_ACTIVE, M3_RASPM_ACTIVE,
                               "Send ASPDN in RASP-ACTIVE state", 2},
                    SendDnCase{"UpRecv", M3_ASPM_UPSENT, M3_RASPM_UPRECV,
                               "Sending ASPDN in RASPUP-RECV state", 0}),
    [](const testing::TestParamInfo<SendDnCase> &i) { return std::string(i.param.name); });

// The peer's ASPUP crossing our ASPDN brings our ASP up again and ends our ASPDN: the peer is
// up again too, acknowledged and counted in its remote ASs, and nothing of the ASPDN is left.
// While the peer is locked the ASPUP settles nothing and our ASPDN waits on.
TEST_F(RemoteAsp, ThePeersAspupCrossingOurAspdnBringsItUpAgain) {
    Provision(kLocalASP);
    ASSERT_EQ(Feed(m3test::Aspup(0x1234)), 0);
    ASSERT_EQ(m3test::AskState(kLocalASP, kPeer, M3_ASP_DOWN), 0);
    ASSERT_EQ(Conn().raspm_state, M3_RASPM_DNRECV);
    m3test::TakeSent();
    m3test::DrainMgmt();

    ASSERT_EQ(m3ua_r_asplock(kPeer, M3_OP_LOCK, nullptr), 0);
    ASSERT_EQ(Feed(m3test::Aspup(0x5678)), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DNSENT);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_DNRECV);
    EXPECT_EQ(Peer().asp_id, 0x1234);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(RaspStates().empty());
    ASSERT_EQ(m3ua_r_asplock(kPeer, M3_OP_UNLOCK, nullptr), 0);

    const std::string out = FeedTraced(m3test::Aspup(0x5678));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    EXPECT_EQ(Peer().asp_id, 0x5678);
    EXPECT_EQ(Conn().ras_state[1], M3_ASP_INACTIVE);
    EXPECT_EQ(RASCalls(out), 2u) << "remote ASs 1 and 4 count the peer inactive";
    const auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, kAspupAckNoId);
    EXPECT_EQ(sent[1].bytes, AsInactiveNtfy(0x1001));
    EXPECT_EQ(sent[2].bytes, AsInactiveNtfy(0x1004));
    ExpectRaspState(RaspStates(), kLocalASP, M3_ASP_INACTIVE);
    for (int tick = 0; tick < 100; tick++) m3timer_ckexpiry();
    EXPECT_TRUE(m3test::TakeSent().empty()) << "no ASPDN re-sent";
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    ASSERT_EQ(m3ua_conn(kLocalASP, kPeer, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ExpectAtBaseline();
}

TEST_F(RemoteAsp, UnansweredAspdnTakesThePeerDownAtTheGiveUp) {
    Provision(kLocalASP);
    ASSERT_EQ(Feed(m3test::Aspup(0x1234)), 0); // both machines up
    ASSERT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    ASSERT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
    SetRetries(0);
    AskTraced(M3_ASP_DOWN);
    m3test::TakeSent();

    const std::string out = m3test::TraceOf(M3_TRACE_STATE | M3_TRACE_ERROR, [] {
        m3timer_ckexpiry();
        m3timer_ckexpiry();
    });
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_DOWN);
    const auto all = m3test::DrainMgmt();
    EXPECT_EQ(m3test::OfKind(all, M3_MNTFY_ASP_STATE).size(), 1u);
    ExpectRaspState(m3test::OfKind(all, M3_MNTFY_RASP_STATE), kLocalASP, M3_ASP_DOWN);
    EXPECT_EQ(m3test::CountLines(out, Line("Timer expired in RASPDN-RECV state")), 1u);
    EXPECT_EQ(RASCalls(out), 0u) << "the remote ASs were told when the ASPDN was sent";
    EXPECT_TRUE(m3test::TakeSent().empty());
}

} // namespace
