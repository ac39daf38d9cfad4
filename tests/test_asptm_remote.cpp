// ASP traffic maintenance towards a peer ASP: its ASPAC and ASPIA checked, refused with their
// ERRs or acknowledged, and the remote ASs they name told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"

using m3test::Bytes;
using m3test::ErrAnswer;

namespace {

constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kPeer = 0;
constexpr uint32_t kAssoc = 3;
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr uint32_t kRC1 = 0x1001; // remote AS 1, override
constexpr uint32_t kRC4 = 0x1004; // remote AS 4, loadshare
constexpr uint32_t kRC2 = 0x1002; // remote AS 2, served by another remote ASP

// A local SGP whose peer, remote ASP 0 over association 3, is up and serves remote ASs 1 and 4.
class RemoteTM : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddRASP(kPeer), 0);
        ASSERT_EQ(m3test::AddRASP(1), 0);
        ASSERT_EQ(m3test::AddRAS(1, m3test::RASConf(kRC1, m3test::Key(0x101, M3_NWAPP_NONE,
                                                                      M3_TRAFFIC_MODE_OVERRIDE))),
                  0);
        ASSERT_EQ(m3test::AddRAS(4, m3test::RASConf(kRC4)), 0);
        ASSERT_EQ(m3test::AddRAS(2, m3test::RASConf(kRC2)), 0);
        m3_sgp_conf_t c = m3test::SGPConf();
        c.member[1][kPeer] = c.member[4][kPeer] = c.member[2][1] = 1;
        ASSERT_EQ(m3test::AddSGP(kSGP, c), 0);
        conn_id_ = m3test::Establish(kSGP, kPeer, kAssoc);
        ASSERT_GE(conn_id_, 0);
        TakeBaseline();
        ASSERT_EQ(Feed(m3test::Aspup(0x1234)), 0);
        ASSERT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    void TearDown() override {
        m3ua_conn(kSGP, kPeer, M3_OP_DELETE, nullptr);
        // The loss leaves an active AS pending: its timer goes with the AS.
        for (uint32_t r : {1u, 2u, 4u}) m3ua_r_as(r, M3_OP_DELETE, nullptr);
        m3test::TakeSent();
        m3test::DrainMgmt();
        StackTest::TearDown();
    }
    m3_conn_t &Conn() { return m3_conn_table[conn_id_]; }
    static int Feed(const Bytes &m) { return m3test::Feed(kAssoc, m); }
    static std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (const m3test::SentMsg &m : m3test::TakeSent()) out.push_back(m.bytes);
        return out;
    }
    // RASP-STATE notifications as (remote AS, state).
    static std::vector<std::pair<int32_t, uint8_t>> RaspStates() {
        std::vector<std::pair<int32_t, uint8_t>> out;
        for (const m3_mgmt_ntfy_t &n : m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RASP_STATE))
            out.emplace_back((int32_t)n.u.rasp_state.ras_id, n.u.rasp_state.state);
        return out;
    }
    static uint8_t ViewState(uint32_t r) { return m3uaGetRASView(r, kSGP)->state; }
    static Bytes AsActive(uint32_t rc) {
        return m3test::Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                           {m3test::Param(M3_TAG_STATUS, m3test::U32(0x00010003)),
                            m3test::Param(M3_TAG_ROUTING_CONTEXT, m3test::U32(rc))});
    }
    void ExpectUnchanged() {
        EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
        EXPECT_EQ(Conn().ras_state[1], M3_ASP_INACTIVE);
        EXPECT_EQ(Conn().ras_state[4], M3_ASP_INACTIVE);
        EXPECT_TRUE(m3test::DrainMgmt().empty());
    }

    int conn_id_ = -1;
};

using Pairs = std::vector<std::pair<int32_t, uint8_t>>;

// Each refused ASPAC is answered by its ERRs alone, with the ASPAC as diagnostic.
TEST_F(RemoteTM, RefusedAspacGetsItsErrsAndNoAck) {
    const Bytes locked = m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC1, kRC4});
    const Bytes mode4 = m3test::Aspac(4, {kRC1});
    const Bytes other_mode = m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {kRC1});
    const Bytes not_served = m3test::Aspac(kAbsent, {kRC2, 0x77});
    const Bytes two_ass = m3test::Aspac(kAbsent);
    const struct {
        const char *what;
        Bytes aspac;
        std::vector<Bytes> errs;
        bool lock;
    } cases[] = {
        {"locked", locked, {ErrAnswer(M3_ERR_REFUSED_MGMT_BLOCKING, locked, {kRC1, kRC4})}, true},
        {"mode 4", mode4, {ErrAnswer(M3_ERR_UNSUPPORTED_TRAFFIC_MODE, mode4)}, false},
        {"RC of another mode", other_mode,
         {ErrAnswer(M3_ERR_INVALID_RC, other_mode, {kRC1}),
          ErrAnswer(M3_ERR_UNSUPPORTED_TRAFFIC_MODE, other_mode)},
         false},
        {"RCs the peer does not serve", not_served,
         {ErrAnswer(M3_ERR_INVALID_RC, not_served, {kRC2, 0x77})}, false},
        {"no RC, two remote ASs", two_ass, {}, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        m3_r_asp_table[kPeer].locked = k.lock;
        ASSERT_EQ(Feed(k.aspac), 0);
        EXPECT_EQ(Sent(), k.errs);
        ExpectUnchanged();
    }
}

TEST_F(RemoteTM, GoodRCsOfAnAspacAreAcknowledgedAfterTheErrForTheRest) {
    const Bytes aspac = m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {0x99, kRC1});
    ASSERT_EQ(Feed(aspac), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{
                          ErrAnswer(M3_ERR_INVALID_RC, aspac, {0x99}),
                          m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC1}),
                          AsActive(kRC1),
                      }));
    EXPECT_EQ(RaspStates(), (Pairs{{1, M3_ASP_ACTIVE}}));
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_ACTIVE);
    EXPECT_EQ(ViewState(1), M3_AS_ACTIVE);

    // Again in RASP-ACTIVE: acknowledged once more, nothing told twice.
    ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC1})), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC1})}));
    EXPECT_TRUE(m3test::DrainMgmt().empty());
}

// Without RCs the ASPAC names the peer's one remote AS; one that activates nothing is refused.
TEST_F(RemoteTM, RCLessAspacActivatesThePeersOnlyRemoteASOrIsRefused) {
    m3_ras_view_t *v4 = m3uaGetRASView(4, kSGP);
    v4->member[kPeer] = 0;
    const Bytes wrong_mode = m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE);
    ASSERT_EQ(Feed(wrong_mode), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{ErrAnswer(M3_ERR_UNSUPPORTED_TRAFFIC_MODE, wrong_mode)}));
    ExpectUnchanged();

    m3uaGetRASView(1, kSGP)->member[kPeer] = 0;
    const Bytes none = m3test::Aspac(kAbsent);
    ASSERT_EQ(Feed(none), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{ErrAnswer(M3_ERR_NO_CONFIGURED_AS, none)}));
    ExpectUnchanged();

    m3uaGetRASView(1, kSGP)->member[kPeer] = 1;
    ASSERT_EQ(Feed(m3test::Aspac(kAbsent)), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::AspacAck(kAbsent), AsActive(kRC1)}));
    EXPECT_EQ(RaspStates(), (Pairs{{1, M3_ASP_ACTIVE}}));
    v4->member[kPeer] = 1;
}

TEST_F(RemoteTM, AspiaIsOnlyAcknowledgedUntilThePeerIsActive) {
    ASSERT_EQ(Feed(m3test::Aspia({kRC1})), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::AspiaAck({kRC1})}));
    ExpectUnchanged();

    ASSERT_EQ(Feed(m3test::Aspac(kAbsent, {kRC1, kRC4})), 0);
    Sent();
    m3test::DrainMgmt();
    ASSERT_EQ(Feed(m3test::Aspia({kRC4})), 0);
    EXPECT_EQ(Sent().at(0), m3test::AspiaAck({kRC4}));
    EXPECT_EQ(RaspStates(), (Pairs{{4, M3_ASP_INACTIVE}}));
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_ACTIVE) << "still active in remote AS 1";
    ASSERT_EQ(Feed(m3test::Aspia()), 0); // serving two remote ASs, it must name them
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
    ASSERT_EQ(Feed(m3test::Aspia({kRC1})), 0);
    EXPECT_EQ(Sent().at(0), m3test::AspiaAck({kRC1}));
    EXPECT_EQ(RaspStates(), (Pairs{{1, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}}));
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    EXPECT_EQ(ViewState(1), M3_AS_PENDING);
}

// The peer's record in remote AS 2 waits for layer management and still carries RC 0x1004
// from an earlier registration, given while remote AS 2 had it: an ASPIA for 0x1004 names
// remote AS 4, which the peer serves, not the lower-numbered pending one.
TEST_F(RemoteTM, AspiaDeactivatesTheServedRemoteASNotAPendingOneOfTheSameRC) {
    m3_ras_view_t *v2 = m3uaGetRASView(2, kSGP);
    v2->member[kPeer] = 1;
    v2->rasp_rk[kPeer] = {1, (int32_t)kRC4, 1, M3_RRK_PENDING};
    ASSERT_EQ(Feed(m3test::Aspac(kAbsent, {kRC4})), 0);
    EXPECT_EQ(Sent().at(0), m3test::AspacAck(kAbsent, {kRC4}));
    EXPECT_EQ(RaspStates(), (Pairs{{4, M3_ASP_ACTIVE}}));

    ASSERT_EQ(Feed(m3test::Aspia({kRC4})), 0);
    EXPECT_EQ(Sent().at(0), m3test::AspiaAck({kRC4}));
    EXPECT_EQ(RaspStates(), (Pairs{{4, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}}));
    EXPECT_EQ(Conn().ras_state[4], M3_ASP_INACTIVE);
    EXPECT_EQ(Conn().ras_state[2], M3_ASP_INACTIVE);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    EXPECT_EQ(ViewState(2), M3_AS_DOWN);
}

TEST_F(RemoteTM, WithoutABufferForTheAckNothingIsApplied) {
    {
        m3test::DryPools dry;
        ASSERT_EQ(Feed(m3test::Aspac(kAbsent, {kRC1})), 0);
    }
    EXPECT_TRUE(Sent().empty());
    ExpectUnchanged();
}

// Between two ASPs: local ASP 0 serves local AS 0 (RC 0x100) and registers the peer, remote
// ASP 0, for remote AS 0 of the same RC. Registered, deregistered and asked for again, the
// peer's record keeps RC 0x100 while its registration waits for layer management.
class AspPeerTM : public m3test::StackTest {
  protected:
    static constexpr uint32_t kRC = 0x100;
    void SetUp() override {
        StackTest::SetUp();
        const m3_routing_key_t rk = m3test::Key(0x100, M3_NWAPP_NONE, M3_TRAFFIC_MODE_OVERRIDE);
        m3_as_conf_t as = m3test::ASConf(kRC, rk);
        ASSERT_EQ(m3ua_as(0, M3_OP_ADD, &as), 0);
        ASSERT_EQ(m3test::AddASP(0, 0xabcd, {0}), 0);
        ASSERT_EQ(m3test::AddRASP(kPeer), 0);
        ASSERT_EQ(m3test::AddRAS(0, m3test::RASConf(kRC, rk)), 0);
        conn_id_ = m3test::Establish(0, kPeer, kAssoc);
        ASSERT_GE(conn_id_, 0);
        TakeBaseline();
        ASSERT_EQ(m3test::AskState(0, kPeer, M3_ASP_INACTIVE), 0);
        ASSERT_EQ(Feed(m3test::AspupAck()), 0);
        ASSERT_EQ(Feed(m3test::Aspup()), 0);
        const Bytes reg = m3test::RegReqMsg({{1, rk}});
        ASSERT_EQ(Feed(reg), 0);
        ASSERT_EQ(Accept(), 0);
        ASSERT_EQ(Feed(m3test::DeregReqMsg({kRC})), 0);
        ASSERT_EQ(Feed(reg), 0);
        ASSERT_EQ(Record().rrk_state, M3_RRK_PENDING);
        ASSERT_EQ(Record().rc, (int32_t)kRC);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    void TearDown() override {
        m3ua_conn(0, kPeer, M3_OP_DELETE, nullptr);
        m3test::TakeSent();
        m3test::DrainMgmt();
        StackTest::TearDown();
    }
    m3_conn_t &Conn() { return m3_conn_table[conn_id_]; }
    static m3_rasp_rk_t &Record() { return m3_asp_table[0].ras_view[0].rasp_rk[kPeer]; }
    static int Feed(const Bytes &m) { return m3test::Feed(kAssoc, m); }
    int Accept() {
        m3_rrk_status_req_t req{};
        req.entries[req.count++] = {0, M3_REG_STATUS_SUCCESS};
        return m3ua_R_RKM(&Conn(), M3_RRKM_ERKSTATUS, &req);
    }

    int conn_id_ = -1;
};

// Our ASPAC-ACK for local AS 0 is not mirrored into the pending membership, which layer
// management's acceptance then finds inactive and answers.
TEST_F(AspPeerTM, AnAckIsNotMirroredIntoAPendingMembership) {
    ASSERT_EQ(m3test::AskState(0, kPeer, M3_ASP_ACTIVE, {0}), 0);
    ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC})), 0);
    EXPECT_EQ(Conn().as_state[0], M3_ASP_ACTIVE);
    EXPECT_EQ(Conn().ras_state[0], M3_ASP_INACTIVE);
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    EXPECT_TRUE(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RASP_STATE).empty());
    m3test::TakeSent();
    ASSERT_EQ(Accept(), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, m3test::RegRspMsg({{1, M3_REG_STATUS_SUCCESS, kRC}}));
    EXPECT_EQ(Record().rrk_state, M3_RRK_REGISTERED);
}

} // namespace
