// Outgoing transfer in one stack, the send hook recording: route lookup by priority group and
// state class, the SLS arithmetic of both worked examples, SG and remote-AS traffic modes, the
// pending path, and the DATA octets as the encoder lays them out.
#include <gtest/gtest.h>

#include <tuple>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::AddRoute;
using m3test::Hex;
using m3test::SentMsg;

namespace {

constexpr uint32_t kAnsi = 0x100; // SLS range 256
constexpr uint32_t kItu = 0x200;  // SLS range 16
constexpr uint32_t kSG0 = M3_SPID_SGP | 0, kSG1 = M3_SPID_SGP | 1;
constexpr uint32_t kLocalSGP = M3_SPID_SGP | 0;
constexpr uint32_t kRAS = 0;
constexpr uint32_t kToSG = 0x10203;  // through SG 0 and SG 1, ANSI
constexpr uint32_t kToRAS = 0x10304; // through remote AS 0, ITU
constexpr uint16_t kAspUser = 0, kSgpUser = 1;
constexpr uint32_t kAsRC = 0x11, kRasRC = 0x22;

// Local ASP 0 (default NA ANSI) serves local AS 0 (RC 0x11) for user 0 and is ASP-ACTIVE in it
// towards remote SGP 0 (SG 0, association 10, 10 streams) and remote SGPs 1, 2, 3 (SG 1,
// associations 11 to 13). Local SGP 0 (NA ITU) with user 1 has remote ASPs 0 and 1 (associations
// 20 and 21, 4 streams) as members of remote AS 0 (RC 0x22), both active in it.
class TxrOut : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(kAnsi, M3_STANDARD_ANSI), 0);
        ASSERT_EQ(m3test::AddNA(kItu, M3_STANDARD_ITU), 0);
        for (uint32_t i = 0; i < 4; i++)
            ASSERT_EQ(m3test::AddRSGP(M3_SPID_SGP | i), 0);
        ASSERT_EQ(m3test::AddSG(kSG0, m3test::SGConf(M3_TRAFFIC_MODE_OVERRIDE, {kSG0})), 0);
        ASSERT_EQ(m3test::AddSG(kSG1, m3test::SGConf(M3_TRAFFIC_MODE_OVERRIDE,
                                                     {M3_SPID_SGP | 1, M3_SPID_SGP | 2,
                                                      M3_SPID_SGP | 3})),
                  0);
        ASSERT_EQ(m3test::AddAS(0, kAsRC, 0x999), 0);
        m3_asp_conf_t asp = m3test::ASPConf(0xa, {0});
        asp.def_nwapp = kAnsi;
        ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &asp), 0);
        for (uint32_t i = 0; i < 4; i++) {
            m3_conn_t *c = Conn(0, M3_SPID_SGP | i, 10 + i, 10);
            c->aspm_state = M3_ASPM_ACTIVE;
            c->as_state[0] = M3_ASP_ACTIVE;
        }

        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_EQ(m3test::AddRASP(1), 0);
        // Its route to 0x10304 in the ITU NA comes with it.
        ASSERT_EQ(m3test::AddRAS(kRAS, m3test::RASConf(kRasRC, m3test::Key(kToRAS, kItu,
                                                                         M3_TRAFFIC_MODE_OVERRIDE))),
                  0);
        m3_sgp_conf_t sgp = m3test::SGPConf(kItu);
        sgp.member[kRAS][0] = sgp.member[kRAS][1] = 1;
        ASSERT_EQ(m3test::AddSGP(kLocalSGP, sgp), 0);
        for (uint32_t i = 0; i < 2; i++) {
            m3_conn_t *c = Conn(kLocalSGP, i, 20 + i, 4);
            c->raspm_state = M3_RASPM_ACTIVE;
            c->ras_state[kRAS] = M3_ASP_ACTIVE;
        }
        m3uaSetRASState(kRAS, kLocalSGP, M3_AS_ACTIVE);

        ASSERT_EQ(m3test::AddUser(kAspUser, 0, 0), 0);
        ASSERT_EQ(m3test::AddUser(kSgpUser, kLocalSGP), 0);
        ASSERT_EQ(AddRoute(kToSG, kAnsi, kSG0, 5), 0);
        ASSERT_EQ(AddRoute(kToSG, kAnsi, kSG1, 5), 0);
        Available(kToSG, kAnsi, kSG0);
        Available(kToSG, kAnsi, kSG1);
        TakeBaseline();
    }

    static m3_conn_t *Conn(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc,
                           uint32_t streams) {
        const int id = m3test::Establish(local_sp, remote_sp, assoc, streams);
        EXPECT_GE(id, 0);
        return &m3_conn_table[id < 0 ? 0 : id];
    }
    static void Available(uint32_t dpc, uint32_t na, uint32_t dest, uint32_t state = 0) {
        const m3_sg_route_key_t key = {dpc, na};
        m3uaSetRTState(&key, dest, 255, state, 0, nullptr, nullptr);
        m3test::DrainUser();
    }

    static m3_transfer_req_t Req(uint32_t dpc, uint8_t sls, int32_t na = -1, uint8_t rc = 1) {
        static const uint8_t data[] = {'a', 'b', 'c'};
        m3_transfer_req_t r{};
        r.na = na;
        r.include_rc = rc;
        r.correlation_id = 0xfcdc1298;
        r.label = {0x10101, dpc, 3, 2, 0, sls};
        r.data_len = sizeof data;
        r.data = data;
        return r;
    }
    // Association and stream of every message sent.
    static std::vector<std::pair<uint32_t, int32_t>> Where(const std::vector<SentMsg> &sent) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (const SentMsg &m : sent)
            out.push_back({m.assoc_id, m.stream_id});
        return out;
    }
    static std::vector<std::pair<uint32_t, int32_t>> Send(uint16_t user, m3_transfer_req_t r) {
        EXPECT_EQ(m3ua_transfer(user, &r), 0);
        return Where(m3test::TakeSent());
    }
    using Places = std::vector<std::pair<uint32_t, int32_t>>;

    static void ExpectNoUsableRoute(const m3_transfer_req_t &req) {
        m3test::ExpectRefusals({{"no usable route", [&req] { return m3ua_transfer(kAspUser, &req); },
                                 M3_E_NO_USABLE_ROUTE}});
        EXPECT_TRUE(m3test::TakeSent().empty());
    }
};

TEST_F(TxrOut, TheFirstWorkedExampleGoesToSGP2OnStream6WithTheseOctets) {
    // Two available routes: candidate (200 x 2) / 256 = 1, SG 1; S = 128, r = 72; three SGPs:
    // entry (72 x 3) / 128 = 1, remote SGP 2; 10 streams: 1 + (9 x 72) / 128 = 6.
    const m3_transfer_req_t r = Req(kToSG, 200);
    ASSERT_EQ(m3ua_transfer(kAspUser, &r), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].assoc_id, 12u);
    EXPECT_EQ(sent[0].stream_id, 6);
    // No NA (the request gave none), the local AS's RC, the label, 3 octets padded, the
    // correlation id.
    EXPECT_EQ(sent[0].bytes, Hex("01 00 01 01 00 00 00 2c"
                                 "00 06 00 08 00 00 00 11"
                                 "02 10 00 13 00 01 01 01 00 01 02 03 03 02 00 c8 61 62 63 00"
                                 "00 13 00 08 fc dc 12 98"));
    // Throughput: the octets sent, and the Protocol Data parameter's length (0x13).
    EXPECT_EQ(m3test::PfmCounter(54), 44u);
    EXPECT_EQ(m3test::PfmCounter(56), 19u);
}

TEST_F(TxrOut, TheSecondWorkedExampleGoesToRemoteASP1OnStream3) {
    // ITU, one remote AS: S = 16, r = 11; two ASPs: entry (11 x 2) / 16 = 1; 4 streams:
    // 1 + (3 x 11) / 16 = 3. An SLS beyond the range counts modulo 16.
    for (uint8_t sls : {11, 27})
        EXPECT_EQ(Send(kSgpUser, Req(kToRAS, sls, kItu)), (Places{{21, 3}})) << (int)sls;
    // The NA given goes out, and the remote AS's RC on that connection.
    const m3_transfer_req_t r = Req(kToRAS, 11, kItu);
    ASSERT_EQ(m3ua_transfer(kSgpUser, &r), 0);
    EXPECT_EQ(m3test::TakeSent()[0].bytes,
              Hex("01 00 01 01 00 00 00 34 02 00 00 08 00 00 02 00 00 06 00 08 00 00 00 22"
                  "02 10 00 13 00 01 01 01 00 01 03 04 03 02 00 0b 61 62 63 00"
                  "00 13 00 08 fc dc 12 98"));
}

TEST_F(TxrOut, TrafficModesDecideHowManyPeersGetACopy) {
    const struct {
        const char *name;
        uint32_t sg_mode, ras_mode;
        uint16_t user;
        m3_transfer_req_t req;
        Places want;
    } cases[] = {
        {"SG override: one SGP", M3_TRAFFIC_MODE_OVERRIDE, 0, kAspUser, Req(kToSG, 200),
         {{12, 6}}},
        {"SG loadshare: every SGP, one stream", M3_TRAFFIC_MODE_LOADSHARE, 0, kAspUser,
         Req(kToSG, 200), {{11, 6}, {12, 6}, {13, 6}}},
        {"SG loadshare, the other SG: its one SGP", M3_TRAFFIC_MODE_LOADSHARE, 0, kAspUser,
         Req(kToSG, 100), {{10, 8}}},
        {"remote AS override: one ASP", 0, M3_TRAFFIC_MODE_OVERRIDE, kSgpUser,
         Req(kToRAS, 5, kItu), {{20, 1}}},
        {"remote AS loadshare: one ASP", 0, M3_TRAFFIC_MODE_LOADSHARE, kSgpUser,
         Req(kToRAS, 8, kItu), {{21, 2}}},
        {"remote AS broadcast: every ASP", 0, M3_TRAFFIC_MODE_BROADCAST, kSgpUser,
         Req(kToRAS, 8, kItu), {{20, 2}, {21, 2}}},
    };
    for (const auto &c : cases) {
        if (c.sg_mode) m3_sg_table[1].traffic_mode = c.sg_mode;
        if (c.ras_mode) m3_r_as_table[kRAS].rk.traffic_mode = c.ras_mode;
        EXPECT_EQ(Send(c.user, c.req), c.want) << c.name;
    }
    // A peer active on a connection set not established (its messages arrived anyway) carries
    // nothing: a lost association gets no DATA, and an SG whose one SGP is lost there gives way
    // to the next route's.
    for (m3_conn_t &c : m3_conn_table) {
        if (c.in_use && (c.assoc_id == 21 || c.assoc_id == 10)) c.state = M3_CONN_STATE_NOT_ESTB;
    }
    EXPECT_EQ(Send(kSgpUser, Req(kToRAS, 8, kItu)), (Places{{20, 2}})) << "broadcast";
    EXPECT_EQ(Send(kAspUser, Req(kToSG, 100)), (Places{{11, 4}, {12, 4}, {13, 4}}));
    for (m3_conn_t &c : m3_conn_table) {
        if (c.in_use) c.state = M3_CONN_STATE_ESTB;
    }
}

TEST_F(TxrOut, AGroupWithAnyCandidateEndsTheWalkAndTheBestClassWins) {
    constexpr uint32_t kDPC = 0x20000;
    AddRoute(kDPC, kAnsi, kSG0, 10);
    AddRoute(kDPC, kAnsi, kSG1, 10);
    AddRoute(kDPC, kAnsi, kSG0, 5);
    m3_route_t *r = nullptr;
    const m3_route_conf_t key = {kDPC, kAnsi, 0, 0};
    ASSERT_EQ(m3uaFindRoute(&key, &r), 0);
    const struct {
        const char *name;
        uint32_t p10_sg0, p10_sg1, p5_sg0;
        Places want;
    } cases[] = {
        {"restricted beats congested in the higher group", 3, 2, 0, {{11, 1}}},
        {"congested 1 beats congested 3", 5, 3, 0, {{11, 1}}},
        // Two levels at once, each order; an unusable lower group keeps the walk honest.
        {"available beats restricted", 2, 0, 1, {{11, 1}}},
        {"congested 1 beats congested 2", 3, 4, 1, {{10, 1}}},
        {"congested 1 beats congested 2, the other way round", 4, 3, 1, {{11, 1}}},
        {"congested 2 beats congested 3", 5, 4, 1, {{11, 1}}},
        {"congested 2 beats congested 3, the other way round", 4, 5, 1, {{10, 1}}},
        {"congested 3 beats unavailable", 1, 5, 1, {{11, 1}}},
        {"a higher group of unavailable routes gives way", 1, 1, 2, {{10, 1}}},
        {"two available: the SLS picks", 0, 0, 0, {{10, 1}}},
    };
    for (const auto &c : cases) {
        r->state = c.p10_sg0;
        r->alt->state = c.p10_sg1;
        r->alt->alt->state = c.p5_sg0;
        EXPECT_EQ(Send(kAspUser, Req(kDPC, 1)), c.want) << c.name;
    }
    r->state = r->alt->state = r->alt->alt->state = M3_RTSTATE_UNAVAILABLE;
    ExpectNoUsableRoute(Req(kDPC, 1));
}

TEST_F(TxrOut, SGRoutesTheASPCannotUseAreNoCandidates) {
    constexpr uint32_t kDPC = 0x30000;
    AddRoute(kDPC, kAnsi, kSG0, 10, 0x55); // another OPC
    AddRoute(kDPC, kAnsi, kSG1, 9);
    AddRoute(kDPC, kAnsi, kSG0, 8);
    Available(kDPC, kAnsi, kSG0);
    Available(kDPC, kAnsi, kSG1);
    // SG 1's SGPs are ASP-ACTIVE, but in no AS of this user: SG 0 of priority 8 carries it.
    for (uint32_t i = 1; i < 4; i++)
        m3_conn_table[m3_asp_table[0].rsgp_peer[i].conn].as_state[0] = M3_ASP_INACTIVE;
    EXPECT_EQ(Send(kAspUser, Req(kDPC, 1)), (Places{{10, 1}}));
    // Not ASP-ACTIVE towards SG 0 either: nothing usable.
    m3_conn_table[m3_asp_table[0].rsgp_peer[0].conn].aspm_state = M3_ASPM_INACTIVE;
    ExpectNoUsableRoute(Req(kDPC, 1));
}

TEST_F(TxrOut, ARemoteASWhoseKeyMissesTheLabelGivesWayToTheNextRoute) {
    constexpr uint32_t kDPC = 0x10304;
    // At the ASP: remote AS 0 first (its key lists SI 5 only), then SG 0.
    m3_r_as_table[kRAS].rk = m3test::Key(kDPC, kAnsi);
    m3_r_as_table[kRAS].rk.alias[0].si_count = 1;
    m3_r_as_table[kRAS].rk.alias[0].si_list[0] = 5;
    AddRoute(kDPC, kAnsi, kRAS, 9);
    AddRoute(kDPC, kAnsi, kSG0, 1);
    Available(kDPC, kAnsi, kSG0);
    EXPECT_EQ(Send(kAspUser, Req(kDPC, 0)), (Places{{10, 1}}));
}

TEST_F(TxrOut, ARemoteASRouteInsideAnSGRoutesGroupIsNoCandidate) {
    constexpr uint32_t kDPC = 0x10304;
    // Priority 9: an SG route that is unavailable, then remote AS 0 (whose low half would name
    // SG 0, available); priority 1: SG 1. The group yields nothing, so SG 1 carries it.
    m3_r_as_table[kRAS].rk = m3test::Key(kDPC, kAnsi);
    AddRoute(kDPC, kAnsi, kSG0, 9);
    AddRoute(kDPC, kAnsi, kRAS, 9);
    AddRoute(kDPC, kAnsi, kSG1, 1);
    Available(kDPC, kAnsi, kSG1);
    Available(kDPC, kAnsi, kRAS);
    EXPECT_EQ(Send(kAspUser, Req(kDPC, 0)), (Places{{11, 1}}));
}

TEST_F(TxrOut, CandidatesPastEightOfOneClassAreIgnored) {
    // Nine available routes of one priority through SG 0: eight count, so S = 256 / 8 = 32 and
    // SLS 31 gives r = 31 and stream 1 + (9 x 31) / 32 = 9 (nine would give S = 28, stream 1).
    constexpr uint32_t kDPC = 0x70000;
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(AddRoute(kDPC, kAnsi, kSG0, 4), 0);
    Available(kDPC, kAnsi, kSG0);
    EXPECT_EQ(Send(kAspUser, Req(kDPC, 31)), (Places{{10, 9}}));
}

TEST_F(TxrOut, RoutingContextAndNetworkAppearanceGoOutAsAsked) {
    // The registered RC towards remote SGP 2; none asked: no RC.
    m3_asp_table[0].rsgp_peer[2].lrk[0] = {0x77, M3_LRK_REGISTERED};
    m3_transfer_req_t r = Req(kToSG, 200, kAnsi);
    ASSERT_EQ(m3ua_transfer(kAspUser, &r), 0);
    EXPECT_EQ(m3test::TakeSent()[0].bytes,
              Hex("01 00 01 01 00 00 00 34 02 00 00 08 00 00 01 00 00 06 00 08 00 00 00 77"
                  "02 10 00 13 00 01 01 01 00 01 02 03 03 02 00 c8 61 62 63 00"
                  "00 13 00 08 fc dc 12 98"));
    r = Req(kToSG, 200, -1, 0);
    r.correlation_id = 0xFFFFFFFF;
    ASSERT_EQ(m3ua_transfer(kAspUser, &r), 0);
    EXPECT_EQ(m3test::TakeSent()[0].bytes,
              Hex("01 00 01 01 00 00 00 1c"
                  "02 10 00 13 00 01 01 01 00 01 02 03 03 02 00 c8 61 62 63 00"));
}

TEST_F(TxrOut, APendingRemoteASHoldsTheDataAndAnotherStateRefusesIt) {
    for (uint32_t i = 0; i < 2; i++)
        m3_conn_table[m3_sgp_table[0].rasp_peer[i].conn].ras_state[kRAS] = M3_ASP_INACTIVE;
    m3uaSetRASState(kRAS, kLocalSGP, M3_AS_PENDING);
    const m3_transfer_req_t r = Req(kToRAS, 3, kItu);
    ASSERT_EQ(m3ua_transfer(kSgpUser, &r), 0);
    EXPECT_TRUE(m3test::TakeSent().empty());
    uint32_t len = 0;
    uint8_t *buf = nullptr;
    ASSERT_EQ(m3uaGetPDBuf(kRAS, kLocalSGP, &len, &buf), 0);
    ASSERT_GE(len, 4u);
    EXPECT_EQ(buf[2], M3_CLASS_TXR);
    EXPECT_EQ(buf[3], M3_MSG_DATA);
    m3uaMemFree(buf);

    // Without a pool buffer nothing is queued, and the transfer says so.
    {
        m3test::DryPools dry;
        m3errno = 10000;
        EXPECT_EQ(m3ua_transfer(kSgpUser, &r), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    for (uint8_t state : {M3_AS_INACTIVE, M3_AS_DOWN}) {
        m3uaSetRASState(kRAS, kLocalSGP, state);
        m3errno = 10000;
        EXPECT_EQ(m3ua_transfer(kSgpUser, &r), -1);
        EXPECT_EQ(m3errno, M3_E_R_AS_UNAVAILABLE);
    }
    EXPECT_EQ(m3uaGetPDBuf(kRAS, kLocalSGP, &len, &buf), -1);
}

// A DATA held while remote AS 0 is pending goes out, when remote ASP 1 becomes active, as the
// same request sent right after it does: with the RC the connection knows the AS by at the
// flush, none where the request asks for none or the connection knows none.
TEST_F(TxrOut, HeldDataCarriesTheRoutingContextOfTheConnectionItIsFlushedTo) {
    constexpr uint32_t kNoRC = 0xFFFFFFFF, kRegisteredRC = 0x99;
    m3_conn_t *asp[2];
    for (uint32_t i = 0; i < 2; i++)
        asp[i] = &m3_conn_table[m3_sgp_table[0].rasp_peer[i].conn];
    m3_rasp_rk_t &reg = m3uaGetRASView(kRAS, kLocalSGP)->rasp_rk[1];
    const m3_rasp_rk_t unregistered = reg;
    // Between the hold and the flush: remote ASP 1's registration, the AS's RC and the options
    // of remote ASP 1's connection become these.
    const struct {
        const char *name;
        int32_t na;
        uint8_t include_rc;
        uint8_t rrk_state;
        uint32_t ras_rc, options;
        uint32_t want_rc; // kNoRC: no Routing Context parameter
    } cases[] = {
        {"the AS's RC behind the NA", kItu, 1, M3_RRK_IDLE, kRasRC, 0, kRasRC},
        {"the AS's RC behind the header", -1, 1, M3_RRK_IDLE, kRasRC, 0, kRasRC},
        {"none asked", kItu, 0, M3_RRK_IDLE, kRasRC, 0, kNoRC},
        {"the RC registered meanwhile", kItu, 1, M3_RRK_REGISTERED, kRasRC, 0, kRegisteredRC},
        {"a registration pending: none behind the NA", kItu, 1, M3_RRK_PENDING, kRasRC, 0, kNoRC},
        {"a registration pending: none behind the header", -1, 1, M3_RRK_PENDING, kRasRC, 0, kNoRC},
        {"an AS without RC", kItu, 1, M3_RRK_IDLE, kNoRC, 0, kNoRC},
        // The option leaves the RC out of management messages, not of DATA.
        {"option NO_RC", kItu, 1, M3_RRK_IDLE, kRasRC, M3_CONN_OPT_NO_RC, kRasRC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (m3_conn_t *a : asp)
            a->ras_state[kRAS] = M3_ASP_INACTIVE;
        m3uaSetRASState(kRAS, kLocalSGP, M3_AS_PENDING);
        const m3_transfer_req_t r = Req(kToRAS, 11, c.na, c.include_rc);
        ASSERT_EQ(m3ua_transfer(kSgpUser, &r), 0);
        ASSERT_TRUE(m3test::TakeSent().empty());
        reg.rrk_state = c.rrk_state;
        reg.rc = kRegisteredRC;
        m3_r_as_table[kRAS].rc = c.ras_rc;
        asp[1]->options = c.options;
        asp[1]->ras_state[kRAS] = M3_ASP_ACTIVE;
        ASSERT_EQ(m3uaRAS(asp[1], kRAS, M3_RAS_EASPACTIVE, nullptr), 0);
        std::vector<SentMsg> flushed;
        for (const SentMsg &m : m3test::TakeSent())
            if (m.bytes.size() >= 4 && m.bytes[2] == M3_CLASS_TXR) flushed.push_back(m);
        m3test::DrainMgmt();
        ASSERT_EQ(m3ua_transfer(kSgpUser, &r), 0);
        const std::vector<SentMsg> live = m3test::TakeSent();

        using m3test::Param, m3test::U32;
        std::vector<m3test::Bytes> params;
        if (c.na != -1) params.push_back(Param(M3_TAG_NETWORK_APPEARANCE, U32(kItu)));
        if (c.want_rc != kNoRC) params.push_back(Param(M3_TAG_ROUTING_CONTEXT, U32(c.want_rc)));
        params.push_back(
            Param(M3_TAG_PROTOCOL_DATA, Hex("00 01 01 01 00 01 03 04 03 02 00 0b 61 62 63")));
        params.push_back(Param(M3_TAG_CORRELATION_ID, U32(0xfcdc1298)));
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].bytes, m3test::Msg(M3_CLASS_TXR, M3_MSG_DATA, params));
        ASSERT_EQ(flushed.size(), 1u);
        EXPECT_EQ(flushed[0].assoc_id, 21u);
        EXPECT_EQ(flushed[0].stream_id, live[0].stream_id);
        EXPECT_EQ(flushed[0].bytes, live[0].bytes);

        reg = unregistered;
        m3_r_as_table[kRAS].rc = kRasRC;
        asp[1]->options = 0;
    }
}

TEST_F(TxrOut, ATransferThatSendsNothingFails) {
    m3_sg_table[1].traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
    const m3_transfer_req_t r = Req(kToSG, 200);
    {
        m3test::DryPools dry;
        m3errno = 10000;
        EXPECT_EQ(m3ua_transfer(kAspUser, &r), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    m3test::FailNextSends(3);
    m3errno = 10000;
    EXPECT_EQ(m3ua_transfer(kAspUser, &r), -1);
    EXPECT_EQ(m3errno, M3_E_SEND_FAILED);
    // One copy of three lost: the others go, the transfer succeeds.
    m3test::FailNextSends(1);
    EXPECT_EQ(m3ua_transfer(kAspUser, &r), 0);
    EXPECT_EQ(Where(m3test::TakeSent()), (Places{{12, 6}, {13, 6}}));

    // User data that no buffer can hold, the length near the u32 limit included.
    static const uint8_t big[16] = {};
    m3_transfer_req_t huge = r;
    huge.data = big;
    for (uint32_t len : {8192u - 307u, 0xFFFFFFFFu - 100u, 0xFFFFFFFFu}) {
        huge.data_len = len;
        m3errno = 10000;
        EXPECT_EQ(m3ua_transfer(kAspUser, &huge), -1) << len;
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY) << len;
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(TxrOut, LookupFailuresHaveTheirCodes) {
    const m3_transfer_req_t no_route = Req(0x40000, 1);
    const m3_transfer_req_t other_na = Req(kToSG, 1, kItu);
    m3test::ExpectRefusals({
        {"no route", [&] { return m3ua_transfer(kAspUser, &no_route); }, M3_E_NO_ROUTE},
        {"no route in that NA", [&] { return m3ua_transfer(kAspUser, &other_na); }, M3_E_NO_ROUTE},
    });
    // An SGP's lookup meeting an SG route ends there and is refused.
    AddRoute(0x50000, kItu, kSG0, 1);
    const m3_transfer_req_t to_sg = Req(0x50000, 1);
    m3test::ExpectRefusals(
        {{"SGP to SG", [&] { return m3ua_transfer(kSgpUser, &to_sg); }, M3_E_SGP_TO_SG}});
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(TxrOut, AConnectionWithOneOutgoingStreamGetsDataOnStream0) {
    m3_conn_table[m3_asp_table[0].rsgp_peer[2].conn].out_streams = 1;
    EXPECT_EQ(Send(kAspUser, Req(kToSG, 200)), (Places{{12, 0}}));
    m3_conn_table[m3_asp_table[0].rsgp_peer[2].conn].out_streams = 2;
    EXPECT_EQ(Send(kAspUser, Req(kToSG, 200)), (Places{{12, 1}}));
}

TEST_F(TxrOut, WithPerASStatesAnSGRouteIsJudgedForTheUsersAS) {
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    m3_sg_table[1].rt_per_rc = 1;
    constexpr uint32_t kDPC = 0x60000;
    AddRoute(kDPC, kAnsi, kSG1, 9); // per-AS states, all unavailable
    AddRoute(kDPC, kAnsi, kSG0, 1);
    Available(kDPC, kAnsi, kSG1);
    Available(kDPC, kAnsi, kSG0);
    // The route's own state is available, AS 0's is not: SG 0 carries it.
    EXPECT_EQ(Send(kAspUser, Req(kDPC, 0)), (Places{{10, 1}}));
    const uint32_t as0[] = {0};
    const m3_sg_route_key_t key = {kDPC, kAnsi};
    m3uaSetRTState(&key, kSG1, 255, 0, 1, as0, nullptr);
    m3test::DrainUser();
    EXPECT_EQ(Send(kAspUser, Req(kDPC, 0)), (Places{{11, 1}}));
}

TEST_F(TxrOut, KeysMatchByNADPCAndTheirListsAndCircuitsOnlyWithAKnownCIC) {
    m3_routing_key_t rk = m3test::Key(0x10304, kAnsi);
    m3_rk_alias_t &a = rk.alias[0];
    a.si_count = 2;
    a.si_list[0] = 3;
    a.si_list[1] = 5;
    a.opc_count = 1;
    a.opc_list[0] = 0x10101;
    a.ckt_count = 1;
    a.ckt_list[0] = {0x10101, 100, 200};
    const m3_rtlbl_t label = {0x10101, 0x10304, 5, 0, 0, 0};
    auto with = [&](auto &&change, int32_t na = kAnsi, uint16_t cic = 150) {
        m3_rtlbl_t l = label;
        change(l);
        return m3uaMatchRKEY(&rk, na, &l, cic);
    };
    auto same = [](m3_rtlbl_t &) {};
    EXPECT_EQ(with(same), 0);
    EXPECT_EQ(with(same, -1), 0);
    EXPECT_EQ(with(same, kItu), -1);
    EXPECT_EQ(with([](m3_rtlbl_t &l) { l.dpc = 0x10305; }), -1);
    EXPECT_EQ(with([](m3_rtlbl_t &l) { l.si = 4; }), -1);
    EXPECT_EQ(with([](m3_rtlbl_t &l) { l.opc = 0x10102; }), -1);
    EXPECT_EQ(with(same, kAnsi, 201), -1);
    EXPECT_EQ(with(same, kAnsi, M3_CIC_NONE), 0);
    rk.na = M3_NWAPP_NONE;
    EXPECT_EQ(with(same, kItu), 0);

    // The CIC of ISUP data by the NA's standard: 14 bits for ANSI, 12 for ITU.
    const uint8_t data[] = {0x34, 0xF2};
    uint16_t cic = M3_CIC_NONE;
    m3uaDecodeCIC(0, kAnsi, data, &cic);
    EXPECT_EQ(cic, 0x3234);
    m3uaDecodeCIC(0, kItu, data, &cic);
    EXPECT_EQ(cic, 0x0234);
    cic = M3_CIC_NONE;
    m3uaDecodeCIC(0, 0x999, data, &cic);
    EXPECT_EQ(cic, M3_CIC_NONE);
    m3uaDecodeCIC(0, -1, data, &cic); // the local ASP's NA, ANSI
    EXPECT_EQ(cic, 0x3234);
}

TEST_F(TxrOut, ACircuitRangeSelectsTheRemoteASOnlyForISUPWithACIC) {
    m3_routing_key_t &rk = m3_r_as_table[kRAS].rk;
    rk.alias[0].ckt_count = 1;
    rk.alias[0].ckt_list[0] = {0x10101, 10, 20};
    static const uint8_t in_range[] = {15, 0}, out_of_range[] = {30, 0}, one[] = {30};
    // Both bounds belong to the range.
    static const uint8_t lower[] = {10, 0}, upper[] = {20, 0}, below[] = {9, 0}, above[] = {21, 0};
    m3_transfer_req_t r = Req(kToRAS, 5, kItu);
    r.label.si = 5;
    for (const auto &[data, len, ok] :
         {std::tuple{in_range, 2u, true}, std::tuple{out_of_range, 2u, false},
          std::tuple{one, 1u, true}, std::tuple{lower, 2u, true}, std::tuple{upper, 2u, true},
          std::tuple{below, 2u, false}, std::tuple{above, 2u, false}}) {
        r.data = data;
        r.data_len = len;
        m3errno = 10000;
        EXPECT_EQ(m3ua_transfer(kSgpUser, &r), ok ? 0 : -1) << (int)data[0] << " " << len;
        EXPECT_EQ(m3test::TakeSent().size(), ok ? 1u : 0u);
        EXPECT_EQ(m3errno, ok ? 10000 : M3_E_NO_USABLE_ROUTE);
    }
}

} // namespace
