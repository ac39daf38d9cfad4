// Routing key management at the registrar: REG REQ matched against the remote ASs, dynamic
// remote ASs for new keys, layer management's answer to pending registrations, DEREG REQ.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"

using m3test::Bytes;
using m3test::DeregReqMsg;
using m3test::DeregRspMsg;
using m3test::RegReqMsg;
using m3test::RegRspMsg;

namespace {

constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kAssoc = 3;
constexpr uint32_t kConn = 5;
constexpr uint32_t kNA = 7;

// A dynamic remote AS takes the entry and the RC slot free the longest, the highest among
// equals: 7, then 6, 5, ... while each is freed again before the next key.
constexpr uint32_t DynRC(uint32_t slot) {
    return kConn << 16 | slot;
}

using Ids = std::vector<uint32_t>;

// Key of a REG REQ entry: NA 7 and one DPC with SIs {3}, load-share unless told otherwise.
m3_routing_key_t RK(uint32_t dpc, uint32_t mode = M3_TRAFFIC_MODE_LOADSHARE, uint32_t na = kNA) {
    m3_routing_key_t rk = m3test::Key(dpc, na, mode);
    rk.alias[0].si_count = 1;
    rk.alias[0].si_list[0] = 3;
    return rk;
}

// Local SGP 0x10000 with remote ASPs 0 and 1; remote ASP 0 connected as connection 5 over
// association 3 and up (its ASPUP acknowledged).
class Registrar : public m3test::StackTest {
  public:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(kNA), 0);
        ASSERT_EQ(m3test::AddSGP(kSGP), 0);
        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_EQ(m3test::AddRASP(1), 0);
        EstablishAsConn5();
        conn_ = &m3_conn_table[kConn];
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
        ASSERT_EQ(conn_->raspm_state, M3_RASPM_INACTIVE);
        TakeBaseline();
    }
    // Remote ASP 0's association comes up as connection 5: the slots below it are held meanwhile.
    static void EstablishAsConn5() {
        for (uint32_t c = 0; c < kConn; c++)
            m3_conn_table[c].in_use = 1;
        ASSERT_EQ(m3test::Establish(kSGP, 0, kAssoc), (int)kConn);
        for (uint32_t c = 0; c < kConn; c++)
            m3_conn_table[c].in_use = 0;
    }
    // Layer management removes remote ASP 0 from a remote AS.
    static int RemoveMembership(uint32_t ras) {
        m3_sgp_modify_t m{};
        m.conf_name = M3_SGP_CONF_DEL_R_ASP;
        m.ras_id = ras;
        m.rasp_id = 0;
        return m3ua_sgp(kSGP, M3_OP_MODIFY, &m);
    }
    // A provisioned remote AS, remote ASP 0 a configured member when asked.
    static void AddRAS(uint32_t id, uint32_t rc, const m3_routing_key_t &rk, bool member = false) {
        ASSERT_EQ(m3test::AddRAS(id, m3test::RASConf(rc, rk, 1)), 0);
        View(id).member[0] = member ? 1 : 0;
    }
    static m3_ras_view_t &View(uint32_t ras) { return m3_sgp_table[0].ras_view[ras]; }
    static m3_rasp_rk_t &Record(uint32_t ras) { return View(ras).rasp_rk[0]; }
    // Layer management's answer, on remote ASP 0's connection unless told otherwise.
    int Answer(const std::vector<m3_rrk_status_t> &entries, m3_conn_t *conn = nullptr) {
        m3_rrk_status_req_t req{};
        for (const m3_rrk_status_t &e : entries)
            req.entries[req.count++] = e;
        return m3ua_R_RKM(conn != nullptr ? conn : conn_, M3_RRKM_ERKSTATUS, &req);
    }
    // What the registrar sent back, one message expected.
    static Bytes OneSent() {
        auto sent = m3test::TakeSent();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].stream_id, 0);
        return sent[0].bytes;
    }
    // The one RKM message sent to the association; the AS machine's NTFYs are not looked at.
    static Bytes RkmSentTo(uint32_t assoc) {
        std::vector<Bytes> rkm;
        for (const m3test::SentMsg &m : m3test::TakeSent())
            if (m.assoc_id == assoc && m.bytes.size() > 2 && m.bytes[2] == M3_CLASS_RKM)
                rkm.push_back(m.bytes);
        EXPECT_EQ(rkm.size(), 1u);
        return rkm.empty() ? Bytes{} : rkm[0];
    }
    // n new keys of remote ASP 0, each refused by layer management once listed: the i-th takes
    // RC slot top - i and frees it again.
    void RefusedKeysTakeSlotsFrom(uint32_t top, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            m3test::Feed(kAssoc, RegReqMsg({{20 + i, RK(600 + i)}}));
            const Ids l = Listed(M3_MNTFY_REG_REQ);
            ASSERT_EQ(l.size(), 1u) << i;
            ASSERT_EQ(m3_r_as_table[l[0]].rc, DynRC(top - i)) << i;
            ASSERT_EQ(Answer({{l[0], M3_REG_STATUS_PERMISSION_DENIED}}), 0) << i;
        }
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    // The remote ASs listed by the one notification of that kind.
    static Ids Listed(uint8_t kind) {
        auto all = m3test::DrainMgmt();
        auto of = m3test::OfKind(all, kind);
        EXPECT_EQ(of.size(), 1u) << "kind " << (int)kind;
        if (of.size() != 1) return {};
        const m3_mntfy_rkm_req_t &r =
            kind == M3_MNTFY_REG_REQ ? of[0].u.reg_req : of[0].u.dereg_req;
        EXPECT_EQ(r.local_sp, kSGP);
        EXPECT_EQ(r.remote_sp, 0u);
        return Ids(r.ras_list, r.ras_list + r.count);
    }

    m3_conn_t *conn_ = nullptr;
};

// ---- REG REQ ----

TEST_F(Registrar, KeysAgainstProvisionedRemoteASs) {
    auto two_si = [](uint32_t dpc) {
        m3_routing_key_t rk = RK(dpc);
        rk.alias[0].si_count = 2;
        rk.alias[0].si_list[1] = 5;
        return rk;
    };
    AddRAS(1, 0x11, RK(100));                           // exact for DPC 100
    AddRAS(2, 0x12, RK(200, M3_TRAFFIC_MODE_OVERRIDE)); // exact for DPC 200, other mode
    AddRAS(4, 0x14, two_si(200));                       // overlaps DPC 200 further on
    AddRAS(3, 0x13, two_si(300));                       // overlap for DPC 300
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}, {11, RK(200)}, {12, RK(300)}}));
    // The exact key waits for layer management; the others are answered at once.
    EXPECT_EQ(OneSent(), RegRspMsg({{11, M3_REG_STATUS_INVALID_TRAFFIC_MODE, 0},
                                    {12, M3_REG_STATUS_NO_UNIQUE_ROUTING, 0}}));
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
    EXPECT_EQ(View(1).member[0], 1);
    EXPECT_EQ(Record(1).registered, 1);
    EXPECT_EQ(Record(1).rrk_state, M3_RRK_PENDING);
    EXPECT_EQ(Record(1).lrk_id, 10);
    for (uint32_t r : {2u, 3u, 4u})
        EXPECT_EQ(View(r).member[0], 0) << r;
    EXPECT_EQ(m3uaGetRCFromRAS(conn_, 1), 0xFFFFFFFFu) << "no RC while pending";

    // Asked again while pending: listed again with the new identifier.
    m3test::Feed(kAssoc, RegReqMsg({{20, RK(100)}}));
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
    EXPECT_EQ(Record(1).lrk_id, 20);
}

// A key refused at once, whether against a provisioned remote AS or before any is looked at,
// ends nothing else: remote ASP 0 stays a member of remote AS 0, registered there as before.
TEST_F(Registrar, AKeyRefusedAtOnceEndsNoOtherMembership) {
    m3_routing_key_t two_si = RK(300);
    two_si.alias[0].si_count = 2;
    two_si.alias[0].si_list[1] = 5;
    m3_routing_key_t no_dpc = RK(500); // only a direct caller can hand these two
    no_dpc.dpc_count = 0;
    m3_routing_key_t dpc_ones = RK(500);
    dpc_ones.alias[0].dpc = 0xFFFFFFFFu;
    AddRAS(0, 0x10, RK(900), true);
    Record(0) = {1, 0x10, 9, M3_RRK_REGISTERED};
    conn_->ras_state[0] = M3_ASP_INACTIVE;
    AddRAS(2, 0x12, RK(200, M3_TRAFFIC_MODE_OVERRIDE));
    AddRAS(3, 0x13, two_si);
    const struct {
        const char *what;
        m3_routing_key_t key;
        uint32_t status;
        bool direct;
    } cases[] = {
        {"another traffic mode", RK(200), M3_REG_STATUS_INVALID_TRAFFIC_MODE, false},
        {"an overlap", RK(300), M3_REG_STATUS_NO_UNIQUE_ROUTING, false},
        {"no DPC entry", no_dpc, M3_REG_STATUS_INVALID_RK, true},
        {"a DPC of all ones", dpc_ones, M3_REG_STATUS_INVALID_DPC, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.direct) {
            m3_reg_req_t req{};
            req.keys[req.count++] = {10, k.key};
            EXPECT_EQ(m3ua_R_RKM(conn_, M3_RRKM_EREGREQ, &req), 0);
        } else {
            m3test::Feed(kAssoc, RegReqMsg({{10, k.key}}));
        }
        EXPECT_EQ(OneSent(), RegRspMsg({{10, k.status, 0}}));
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        EXPECT_EQ(View(0).member[0], 1);
        EXPECT_EQ(Record(0).rrk_state, M3_RRK_REGISTERED);
        EXPECT_EQ(conn_->ras_state[0], M3_ASP_INACTIVE);
    }
}

// A member whose key is idle or registered gets its RC at once, without asking anybody.
TEST_F(Registrar, AKnownMembersKeyIsAnsweredAtOnce) {
    AddRAS(1, 0x11, RK(100), true);
    AddRAS(2, 0x12, RK(200), true);
    Record(2) = {1, 0x500, 3, M3_RRK_REGISTERED};
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}, {11, RK(200)}}));
    EXPECT_EQ(OneSent(), RegRspMsg({{10, 0, 0x11}, {11, 0, 0x500}}));
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(Record(1).rrk_state, M3_RRK_IDLE);
}

// A remote AS provisioned without a routing context cannot register: the answer never carries
// an RC of all ones, whether given at once or after layer management accepts.
TEST_F(Registrar, ARemoteASWithoutRoutingContextIsRefusedItsRegistration) {
    AddRAS(1, 0xFFFFFFFFu, RK(100), true);
    AddRAS(2, 0xFFFFFFFFu, RK(200));
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}, {11, RK(200)}}));
    EXPECT_EQ(OneSent(), RegRspMsg({{10, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{2});
    conn_->ras_state[2] = M3_ASP_INACTIVE;
    EXPECT_EQ(Answer({{2, 0}}), 0);
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{11, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_NE(Record(2).rrk_state, M3_RRK_REGISTERED);
    EXPECT_EQ(View(2).member[0], 0);
}

// Connection 5 with remote AS entries 2 and 6 free and RC slots 0 and 3 free.
TEST_F(Registrar, ANewKeyCreatesADynamicRemoteAS) {
    // Provisioned RCs of the dynamic shape take slots 1, 2, 4, 5, 6 and 7 of connection 5.
    const uint32_t entries[] = {0, 1, 3, 4, 5, 7}, slots[] = {1, 2, 4, 5, 6, 7};
    for (int i = 0; i < 6; i++)
        AddRAS(entries[i], kConn << 16 | slots[i], RK(1000 + entries[i]));
    m3_routing_key_t asked = RK(500, 0xFFFFFFFFu); // no traffic mode
    m3test::Feed(kAssoc, RegReqMsg({{10, asked}}));
    EXPECT_TRUE(m3test::TakeSent().empty()) << "no result until layer management answers";
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{6});
    const m3_r_as_t &ras = m3_r_as_table[6];
    EXPECT_EQ(ras.in_use, 1);
    EXPECT_EQ(ras.dynamic, 1);
    EXPECT_EQ(ras.rc, 5u << 16 | 3);
    EXPECT_EQ(ras.rk.traffic_mode, (uint32_t)M3_TRAFFIC_MODE_BROADCAST);
    EXPECT_EQ(ras.rk.na, kNA);
    EXPECT_EQ(ras.rk.alias[0].dpc, 500u);
    EXPECT_EQ(ras.min_active_asps, 1u);
    EXPECT_EQ(conn_->rc_slot[3], 1);
    EXPECT_EQ(m3_r_as_table[2].in_use, 0);
    EXPECT_EQ(View(6).member[0], 1);
    EXPECT_EQ(Record(6).rrk_state, M3_RRK_PENDING);
    EXPECT_EQ(Record(6).lrk_id, 10);
    EXPECT_EQ(conn_->ras_state[6], M3_ASP_INACTIVE);
}

TEST_F(Registrar, NewKeysThatCannotBecomeARemoteASAreRefused) {
    // A key with no DPC entry cannot come off the wire: it is handed to the registrar directly.
    m3_routing_key_t no_dpc = RK(500);
    no_dpc.dpc_count = 0;
    no_dpc.alias[0].dpc = 0xFFFFFFFF; // beyond the count: not looked at
    struct Case {
        const char *what;
        void (*prepare)(m3_conn_t *);
        m3_routing_key_t key;
        uint32_t status;
        bool direct = false;
    } cases[] = {
        {"every entry in use",
         [](m3_conn_t *) {
             for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
                 AddRAS(r, 0x1000 + r, RK(1000 + r));
         },
         RK(500), M3_REG_STATUS_INSUFFICIENT_RESOURCES},
        {"every RC slot taken",
         [](m3_conn_t *c) {
             for (uint8_t &s : c->rc_slot)
                 s = 1;
         },
         RK(500), M3_REG_STATUS_INSUFFICIENT_RESOURCES},
        {"traffic mode 4", [](m3_conn_t *) {}, RK(500, 4), M3_REG_STATUS_INVALID_TRAFFIC_MODE},
        {"NA not provisioned", [](m3_conn_t *) {}, RK(500, M3_TRAFFIC_MODE_LOADSHARE, 8),
         M3_REG_STATUS_INVALID_NA},
        {"no DPC entry", [](m3_conn_t *) {}, no_dpc, M3_REG_STATUS_INVALID_RK, true},
    };
    for (const Case &k : cases) {
        k.prepare(conn_);
        const auto used = [] {
            uint32_t n = 0;
            for (const m3_r_as_t &r : m3_r_as_table)
                n += r.in_use;
            return n;
        };
        const uint32_t before = used();
        if (k.direct) {
            m3_reg_req_t req{};
            req.keys[req.count++] = {10, k.key};
            EXPECT_EQ(m3ua_R_RKM(conn_, M3_RRKM_EREGREQ, &req), 0) << k.what;
        } else {
            m3test::Feed(kAssoc, RegReqMsg({{10, k.key}}));
        }
        EXPECT_EQ(OneSent(), RegRspMsg({{10, k.status, 0}})) << k.what;
        EXPECT_TRUE(m3test::DrainMgmt().empty()) << k.what;
        EXPECT_EQ(used(), before) << k.what;
    }
}

// A DPC of all ones reads as a key without DPC and can never be routed to: answered at once
// with status 2, with no remote AS made and nothing asked; the request's other key as ever.
TEST_F(Registrar, AKeyWithADPCOfAllOnesIsAnsweredInvalidDPC) {
    // Our encoder clears a DPC's top octet; a peer's may not.
    Bytes req = RegReqMsg({{10, RK(0x123456)}, {11, RK(500)}});
    const Bytes dpc = {0x02, 0x0b, 0x00, 0x08, 0x00, 0x12, 0x34, 0x56};
    auto at = std::search(req.begin(), req.end(), dpc.begin(), dpc.end());
    ASSERT_NE(at, req.end());
    std::fill(at + 4, at + 8, 0xFF);
    m3test::Feed(kAssoc, req);
    EXPECT_EQ(OneSent(), RegRspMsg({{10, M3_REG_STATUS_INVALID_DPC, 0}}));
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        EXPECT_EQ(m3_r_as_table[r].in_use, r == 7 ? 1 : 0) << r;
    EXPECT_EQ(m3_r_as_table[7].rk.alias[0].dpc, 500u);
    EXPECT_EQ(Record(7).lrk_id, 11);
    ASSERT_EQ(Answer({{7, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
    m3test::TakeSent();
}

// Routing context 0 is never handed out: on connection 0, slot 0 counts as taken.
TEST(RegistrarConnZero, SlotZeroOfConnectionZeroIsNeverHandedOut) {
    m3ua_init();
    ASSERT_EQ(m3test::AddSGP(kSGP), 0);
    ASSERT_EQ(m3test::AddRASP(0), 0);
    ASSERT_EQ(m3test::Establish(kSGP, 0, kAssoc), 0);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
    for (uint32_t s = 1; s < 8; s++)
        m3_conn_table[0].rc_slot[s] = 1;
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, M3_NWAPP_NONE)}}));
    EXPECT_EQ(m3test::TakeSent().at(0).bytes,
              RegRspMsg({{10, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    m3_conn_table[0].rc_slot[1] = 0;
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, M3_NWAPP_NONE)}}));
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(m3_r_as_table[7].rc, 1u);
}

// The last connection of the table is served as any other: its new key reaches layer
// management, and the acceptance gives it an RC of that connection's slots.
TEST(RegistrarLastConn, TheLastConnectionOfTheTableRegisters) {
    m3ua_init();
    ASSERT_EQ(m3test::AddSGP(kSGP), 0);
    ASSERT_EQ(m3test::AddRASP(0), 0);
    for (uint32_t c = 0; c < M3_MAX_CONN - 1; c++)
        m3_conn_table[c].in_use = 1; // for a moment, so that the next one is the last
    const int last = m3test::Establish(kSGP, 0, kAssoc);
    for (uint32_t c = 0; c < M3_MAX_CONN - 1; c++)
        m3_conn_table[c].in_use = 0;
    ASSERT_EQ(last, M3_MAX_CONN - 1);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, M3_NWAPP_NONE)}}));
    EXPECT_TRUE(m3test::TakeSent().empty());
    const auto asked = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_REQ);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].u.reg_req.count, 1u);
    EXPECT_EQ(asked[0].u.reg_req.ras_list[0], 7u);
    m3_rrk_status_req_t answer{};
    answer.entries[answer.count++] = {7, M3_REG_STATUS_SUCCESS};
    ASSERT_EQ(m3ua_R_RKM(&m3_conn_table[last], M3_RRKM_ERKSTATUS, &answer), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{10, 0, (uint32_t)last << 16 | 7}}));
}

// ---- layer management's answer ----

TEST_F(Registrar, AcceptanceCountsOnlyWhileTheAspIsInactiveInTheAS) {
    AddRAS(1, 0x11, RK(100));
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}}));
    m3test::DrainMgmt();
    for (uint8_t state : {M3_ASP_ACTIVE, M3_ASP_DOWN}) {
        conn_->ras_state[1] = state;
        m3errno = 10000;
        EXPECT_EQ(Answer({{1, 0}}), -1);
        EXPECT_EQ(m3errno, M3_E_INVALID_ASP_STATE);
        EXPECT_TRUE(m3test::TakeSent().empty()) << (int)state;
        EXPECT_EQ(Record(1).rrk_state, M3_RRK_PENDING);
    }
    conn_->ras_state[1] = M3_ASP_INACTIVE;
    EXPECT_EQ(Answer({{9, 0}, {2, 0}, {1, 0}}), 0); // 9 and the idle record are skipped
    // The REG RSP, then the AS machine hears of an inactive ASP: the AS is INACTIVE (NTFY).
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{10, 0, 0x11}}));
    EXPECT_EQ(sent[1].bytes[2], M3_CLASS_MGMT);
    EXPECT_EQ(sent[1].bytes[3], M3_MSG_NTFY);
    EXPECT_EQ(View(1).state, M3_AS_INACTIVE);
    EXPECT_EQ(Record(1).rrk_state, M3_RRK_REGISTERED);
    EXPECT_EQ(Record(1).rc, 0x11);
    EXPECT_EQ(m3uaGetRCFromRAS(conn_, 1), 0x11u);
    // Answered: a second acceptance finds nothing pending.
    m3errno = 10000;
    EXPECT_EQ(Answer({{1, 0}}), -1);
    EXPECT_EQ(m3errno, M3_E_RK_NOT_PENDING);
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// Accepted, the ASP joins each AS inactive, the AS as it stands: one already INACTIVE or PENDING
// has no step for one more inactive ASP and stays as it is, an ACTIVE one below its minimum
// tells its inactive ASPs so. Remote ASP 1 serves the three ASs.
TEST_F(Registrar, AnAcceptedASPJoinsEachASAsItStands) {
    const int other = m3test::Establish(kSGP, 1, 4);
    ASSERT_GE(other, 0);
    AddRAS(1, 0x11, RK(100));
    ASSERT_EQ(m3test::AddRAS(2, m3test::RASConf(0x12, RK(200), 2)), 0); // loadshare, minimum 2
    AddRAS(3, 0x13, RK(300));
    for (uint32_t r : {1u, 2u, 3u})
        View(r).member[1] = 1;
    ASSERT_EQ(m3test::Feed(4, m3test::Aspup()), 0);
    ASSERT_EQ(m3test::Feed(4, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {0x12, 0x13})), 0);
    ASSERT_EQ(m3test::Feed(4, m3test::Aspia({0x13})), 0);
    ASSERT_EQ(View(1).state, M3_AS_INACTIVE);
    ASSERT_EQ(View(2).state, M3_AS_ACTIVE);
    ASSERT_EQ(View(3).state, M3_AS_PENDING);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(100)}, {12, RK(200)}, {13, RK(300)}}));
    EXPECT_TRUE(m3test::TakeSent().empty());
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), (Ids{1, 2, 3}));

    m3errno = 10000;
    ASSERT_EQ(Answer({{1, 0}, {2, 0}, {3, 0}}), 0);
    EXPECT_EQ(m3errno, 10000) << "no AS machine was handed an event it has no step for";
    const Bytes insufficient = m3test::Msg(
        M3_CLASS_MGMT, M3_MSG_NTFY,
        {m3test::Param(M3_TAG_STATUS, m3test::U32(2u << 16 | M3_STATUS_INSUFFICIENT_ASP)),
         m3test::Param(M3_TAG_ROUTING_CONTEXT, m3test::U32(0x12))});
    std::vector<Bytes> sent;
    for (const m3test::SentMsg &m : m3test::TakeSent()) {
        EXPECT_EQ(m.assoc_id, kAssoc);
        sent.push_back(m.bytes);
    }
    EXPECT_EQ(sent, (std::vector<Bytes>{RegRspMsg({{11, 0, 0x11}, {12, 0, 0x12}, {13, 0, 0x13}}),
                                        insufficient}));
    EXPECT_TRUE(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE).empty());
    EXPECT_EQ(View(1).state, M3_AS_INACTIVE);
    EXPECT_EQ(View(2).state, M3_AS_ACTIVE);
    EXPECT_EQ(View(3).state, M3_AS_PENDING);
    ASSERT_EQ(m3ua_conn(kSGP, 1, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3ua_conn(kSGP, 0, M3_OP_DELETE, nullptr), 0);
    for (int tick = 0; tick < 5; tick++)
        m3timer_ckexpiry(); // the AS pending time runs out
    m3test::TakeSent();
    m3test::DrainMgmt();
    ExpectAtBaseline();
}

// An ASPUP from ASP-ACTIVE is the ASP's restart: it is inactive again in every AS it serves,
// and a dynamic remote AS that only its old life's pending registration held goes unheard of.
// The key asked again hears of the ASP only when layer management accepts it.
TEST_F(Registrar, AnAspupAgainTellsNoASThatOnlyAPendingRegistrationHolds) {
    AddRAS(3, 0x13, RK(300), true);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {0x13})), 0);
    ASSERT_EQ(conn_->raspm_state, M3_RASPM_ACTIVE);
    m3test::Feed(kAssoc, RegReqMsg({{17, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    m3test::TakeSent();

    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
    for (const m3_mgmt_ntfy_t &n : m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE))
        EXPECT_EQ(n.u.ras_state.ras_id, 3u) << "only the AS the ASP serves";
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    m3test::TakeSent();
    m3errno = 10000;
    EXPECT_EQ(Answer({{7, 0}}), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
    EXPECT_TRUE(m3test::TakeSent().empty());

    // Asked again, the key gets another remote AS: the old one's late answer names none.
    m3test::Feed(kAssoc, RegReqMsg({{18, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{6});
    EXPECT_EQ(View(6).state, M3_AS_DOWN);
    EXPECT_EQ(Answer({{7, 0}}), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
    m3errno = 10000;
    ASSERT_EQ(Answer({{6, 0}}), 0);
    EXPECT_EQ(m3errno, 10000);
    const auto ras = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE);
    ASSERT_EQ(ras.size(), 1u);
    EXPECT_EQ(ras[0].u.ras_state.ras_id, 6u);
    EXPECT_EQ(ras[0].u.ras_state.state, M3_AS_INACTIVE);
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{18, 0, DynRC(6)}}));
}

// Remote AS 7 waits for the answer to a new key while the answer, or a REG REQ, comes on a
// connection that is not one in use of the table: a copy of remote ASP 0's, even one whose id is
// its entry's, or a free entry naming the same SPs. Nothing is sent or changed, and the answer on
// the connection itself then registers the key.
TEST_F(Registrar, AnswerRefusalsAndTheDispatcher) {
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    m3_rrk_status_req_t too_many{};
    too_many.count = M3_MAX_RKM_ENTRIES + 1;
    m3_rrk_status_req_t none{};
    m3_rrk_status_req_t one{};
    one.entries[one.count++] = {7, 0};
    m3_reg_req_t reg{};
    reg.keys[reg.count++] = {12, RK(600)};
    m3_conn_t stray = *conn_; // a copy is no connection of the table
    stray.id = M3_MAX_CONN;
    m3_conn_t copy = *conn_;
    m3_conn_t &free_entry = m3_conn_table[kConn - 1];
    ASSERT_EQ(free_entry.in_use, 0);
    free_entry.local_sp = conn_->local_sp;
    free_entry.remote_sp = conn_->remote_sp;
    free_entry.assoc_id = conn_->assoc_id;
    m3test::ExpectRefusals({
        {"connection not in the table", [&] { return m3ua_R_RKM(&stray, M3_RRKM_ERKSTATUS, &one); },
         M3_E_CONN_NOT_FOUND},
        {"a copy with its entry's id", [&] { return m3ua_R_RKM(&copy, M3_RRKM_ERKSTATUS, &one); },
         M3_E_CONN_NOT_FOUND},
        {"a REG REQ on a copy", [&] { return m3ua_R_RKM(&copy, M3_RRKM_EREGREQ, &reg); },
         M3_E_CONN_NOT_FOUND},
        {"a free entry", [&] { return m3ua_R_RKM(&free_entry, M3_RRKM_ERKSTATUS, &one); },
         M3_E_CONN_NOT_FOUND},
        {"no entries", [&] { return m3ua_R_RKM(conn_, M3_RRKM_ERKSTATUS, &none); },
         M3_E_INVALID_R_AS},
        {"17 entries", [&] { return m3ua_R_RKM(conn_, M3_RRKM_ERKSTATUS, &too_many); },
         M3_E_INVALID_R_AS},
        {"null answer", [this] { return m3ua_R_RKM(conn_, M3_RRKM_ERKSTATUS, nullptr); },
         M3_E_NULL_INFO},
        {"unknown event", [this] { return m3ua_R_RKM(conn_, 3, nullptr); }, M3_E_EVENT_NOT_HANDLED},
    });
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(Record(7).rrk_state, M3_RRK_PENDING);
    EXPECT_EQ(m3_r_as_table[6].in_use, 0) << "no remote AS for the REG REQ on the copy";
    ASSERT_EQ(Answer({{7, 0}}), 0);
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{11, 0, DynRC(7)}}));
    EXPECT_EQ(Record(7).rrk_state, M3_RRK_REGISTERED);
    m3test::DrainMgmt();
}

// ---- DEREG REQ ----

TEST_F(Registrar, DeregReqStatuses) {
    AddRAS(1, 0x11, RK(100), true); // configured member, never registered
    AddRAS(2, 0x12, RK(200), true); // the ASP is active in it
    AddRAS(3, 0x13, RK(300), true); // pending, with the RC of an earlier registration
    AddRAS(4, 0x14, RK(400));       // not served by the ASP
    conn_->ras_state[2] = M3_ASP_ACTIVE;
    Record(3) = {1, 0x700, 5, M3_RRK_PENDING};
    // 0x11 named twice: deregistered once, the second time no longer served.
    m3test::Feed(kAssoc, DeregReqMsg({0x11, 0x12, 0x700, 0x13, 0x14, 0x99, 0x11}));
    EXPECT_EQ(OneSent(), DeregRspMsg({{0x11, M3_DEREG_STATUS_SUCCESS},
                                      {0x12, M3_DEREG_STATUS_ASP_ACTIVE},
                                      {0x700, M3_DEREG_STATUS_NOT_REGISTERED},
                                      {0x13, M3_DEREG_STATUS_INVALID_RC},
                                      {0x14, M3_DEREG_STATUS_INVALID_RC},
                                      {0x99, M3_DEREG_STATUS_INVALID_RC},
                                      {0x11, M3_DEREG_STATUS_INVALID_RC}}));
    EXPECT_EQ(Listed(M3_MNTFY_DEREG_REQ), Ids{1});
    EXPECT_EQ(View(1).member[0], 0);
    EXPECT_EQ(View(2).member[0], 1);
    EXPECT_EQ(View(3).member[0], 1);
}

// 0xFFFFFFFF names no remote AS and cannot be carried back: its result is left out, and a
// request naming nothing else is answered with ERR "Invalid Routing Context" without the RC.
TEST_F(Registrar, DeregReqRCOfAllOnesIsNeverEchoed) {
    AddRAS(1, 0x11, RK(100), true);
    auto dereg = [](const std::vector<uint32_t> &rcs) {
        return m3test::Msg(M3_CLASS_RKM, M3_MSG_DEREG_REQ,
                           {m3test::U32ListParam(M3_TAG_ROUTING_CONTEXT, rcs)});
    };
    m3test::Feed(kAssoc, dereg({0xFFFFFFFF, 0x11, 0x99, 0xFFFFFFFF}));
    EXPECT_EQ(OneSent(), DeregRspMsg({{0x11, M3_DEREG_STATUS_SUCCESS},
                                      {0x99, M3_DEREG_STATUS_INVALID_RC}}));
    EXPECT_EQ(Listed(M3_MNTFY_DEREG_REQ), Ids{1});

    const Bytes only = dereg({0xFFFFFFFF, 0xFFFFFFFF});
    m3test::Feed(kAssoc, only);
    EXPECT_EQ(OneSent(), m3test::ErrAnswer(M3_ERR_INVALID_RC, only));
    EXPECT_TRUE(m3test::DrainMgmt().empty());

    m3_dereg_req_t req{};
    req.rc_count = 1;
    req.rc_list[0] = 0xFFFFFFFF;
    EXPECT_EQ(m3ua_R_RKM(conn_, M3_RRKM_EDEREGREQ, &req), -1);
    EXPECT_EQ(m3errno, M3_ERR_INVALID_RC);
    EXPECT_TRUE(m3test::TakeSent().empty()) << "a direct request has no message to answer";
}

TEST_F(Registrar, ARegisteredKeyIsDeregistered) {
    AddRAS(1, 0x11, RK(100));
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}}));
    ASSERT_EQ(Answer({{1, 0}}), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, DeregReqMsg({0x11}));
    EXPECT_EQ(OneSent(), DeregRspMsg({{0x11, 0}}));
    EXPECT_EQ(Listed(M3_MNTFY_DEREG_REQ), Ids{1});
    EXPECT_EQ(View(1).member[0], 0);
    EXPECT_EQ(Record(1).registered, 0);
    EXPECT_EQ(Record(1).rrk_state, M3_RRK_IDLE);
    EXPECT_EQ(m3_r_as_table[1].in_use, 1) << "a provisioned remote AS stays";
}

TEST_F(Registrar, NoBufferForTheResponse) {
    AddRAS(1, 0x11, RK(100), true);
    m3_reg_req_t req{};
    req.count = 1;
    req.keys[0] = {10, RK(100)};
    m3_dereg_req_t dereg{};
    dereg.rc_count = 1;
    dereg.rc_list[0] = 0x99;
    m3test::DryPools dry;
    m3test::ExpectRefusals({
        {"REG RSP", [&] { return m3ua_R_RKM(conn_, M3_RRKM_EREGREQ, &req); }, M3_E_NO_MEMORY},
        {"DEREG RSP", [&] { return m3ua_R_RKM(conn_, M3_RRKM_EDEREGREQ, &dereg); }, M3_E_NO_MEMORY},
    });
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// ---- dynamic remote ASs ----

constexpr uint32_t kDynRC = DynRC(7);

// An answer the peer does not get, for want of a buffer or because the send hook refused it,
// changes nothing: the acceptance or refusal leaves the key pending (the dynamic remote AS
// and its RC slot kept, no AS event), the DEREG REQ leaves the membership; answered again,
// each takes effect.
TEST_F(Registrar, AnAnswerThePeerDoesNotGetChangesNothing) {
    enum Kind { kAccept, kRefuse, kDereg };
    const struct {
        const char *what;
        Kind kind;
        bool dry; // else the hook refuses the send
        int32_t code;
    } cases[] = {
        {"acceptance, no buffer", kAccept, true, M3_E_NO_MEMORY},
        {"acceptance, send refused", kAccept, false, M3_E_SEND_FAILED},
        {"refusal, no buffer", kRefuse, true, M3_E_NO_MEMORY},
        {"refusal, send refused", kRefuse, false, M3_E_SEND_FAILED},
        {"deregistration, no buffer", kDereg, true, M3_E_NO_MEMORY},
        {"deregistration, send refused", kDereg, false, M3_E_SEND_FAILED},
    };
    AddRAS(1, 0x11, RK(100)); // remote ASP 0 a configured member for each DEREG REQ
    m3_dereg_req_t dereg{};
    dereg.rc_list[dereg.rc_count++] = 0x11;
    uint32_t dyn = 8;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t status = k.kind == kAccept ? 0 : M3_REG_STATUS_PERMISSION_DENIED;
        if (k.kind == kDereg) {
            View(1).member[0] = 1;
        } else {
            dyn--;
            m3test::Feed(kAssoc, RegReqMsg({{10, RK(500)}}));
            ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{dyn});
        }
        auto call = [&] {
            return k.kind == kDereg ? m3ua_R_RKM(conn_, M3_RRKM_EDEREGREQ, &dereg)
                                    : Answer({{dyn, status}});
        };
        {
            std::optional<m3test::DryPools> dry;
            if (k.dry)
                dry.emplace();
            else
                m3test::FailNextSends(1);
            m3errno = 10000;
            EXPECT_EQ(call(), -1);
            EXPECT_EQ(m3errno, k.code);
        }
        m3test::FailNextSends(0);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
        if (k.kind == kDereg) {
            EXPECT_EQ(View(1).member[0], 1);
            ASSERT_EQ(call(), 0);
            EXPECT_EQ(OneSent(), DeregRspMsg({{0x11, M3_DEREG_STATUS_SUCCESS}}));
            EXPECT_EQ(Listed(M3_MNTFY_DEREG_REQ), Ids{1});
            EXPECT_EQ(View(1).member[0], 0);
            continue;
        }
        EXPECT_EQ(Record(dyn).rrk_state, M3_RRK_PENDING);
        EXPECT_EQ(m3uaGetRCFromRAS(conn_, dyn), 0xFFFFFFFFu);
        EXPECT_EQ(View(dyn).member[0], 1);
        EXPECT_EQ(View(dyn).state, M3_AS_DOWN);
        EXPECT_EQ(m3_r_as_table[dyn].in_use, 1);
        EXPECT_EQ(conn_->rc_slot[dyn], 1);
        ASSERT_EQ(call(), 0);
        EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{10, status, k.kind == kAccept ? DynRC(dyn) : 0}}));
        if (k.kind == kAccept) {
            EXPECT_EQ(Record(dyn).rrk_state, M3_RRK_REGISTERED);
            EXPECT_EQ(View(dyn).state, M3_AS_INACTIVE);
            // The dynamic AS goes for the next case.
            m3test::Feed(kAssoc, DeregReqMsg({DynRC(dyn)}));
            m3test::TakeSent();
        }
        EXPECT_EQ(m3_r_as_table[dyn].in_use, 0);
        EXPECT_EQ(conn_->rc_slot[dyn], 0);
        m3test::DrainMgmt();
    }
}

TEST_F(Registrar, RefusingANewKeyDeletesItsDynamicRemoteAS) {
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    ASSERT_EQ(m3_r_as_table[7].rc, kDynRC);
    EXPECT_EQ(Answer({{7, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
    EXPECT_EQ(OneSent(), RegRspMsg({{10, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    EXPECT_EQ(conn_->rc_slot[7], 0) << "its RC slot is free again";
    EXPECT_EQ(View(7).member[0], 0);
    EXPECT_EQ(Record(7).rrk_state, M3_RRK_IDLE);
}

// Asked again before layer management answers, a key without a traffic mode names the dynamic
// remote AS it made, whose mode is broadcast: it stays pending, and the acceptance answers it
// once. The same key with another mode is still refused.
TEST_F(Registrar, AKeyWithoutTrafficModeAskedAgainStaysPending) {
    const Bytes asked = RegReqMsg({{10, RK(500, 0xFFFFFFFFu)}});
    m3test::Feed(kAssoc, asked);
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    m3test::Feed(kAssoc, asked);
    EXPECT_TRUE(m3test::TakeSent().empty()) << "no status 10";
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    EXPECT_EQ(Record(7).rrk_state, M3_RRK_PENDING);
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(500, M3_TRAFFIC_MODE_LOADSHARE)}}));
    EXPECT_EQ(OneSent(), RegRspMsg({{11, M3_REG_STATUS_INVALID_TRAFFIC_MODE, 0}}));

    // Against a provisioned broadcast remote AS an absent mode still differs.
    AddRAS(1, 0x11, RK(100, M3_TRAFFIC_MODE_BROADCAST));
    m3test::Feed(kAssoc, RegReqMsg({{12, RK(100, 0xFFFFFFFFu)}}));
    EXPECT_EQ(OneSent(), RegRspMsg({{12, M3_REG_STATUS_INVALID_TRAFFIC_MODE, 0}}));

    ASSERT_EQ(Answer({{7, 0}}), 0);
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{10, 0, kDynRC}}));
    EXPECT_EQ(Record(7).rrk_state, M3_RRK_REGISTERED);
    m3test::Feed(kAssoc, DeregReqMsg({kDynRC}));
    EXPECT_EQ(OneSent(), DeregRspMsg({{kDynRC, 0}}));
    m3test::DrainMgmt();
}

// The registering side refuses a whole REG RSP with a status above 10, and all ones would
// read as no Registration Status on the wire: an answer with such a status, in any entry, is
// refused whole before anything is sent or changed, so that the corrected answer then goes as
// if none had been tried. 10 is the last status sent.
TEST_F(Registrar, AnAnswerWithAStatusAbove10IsRefusedWholeAndChangesNothing) {
    const struct {
        const char *what;
        // The entry looked at, alone or beside {remote AS 0, accept}.
        std::vector<m3_rrk_status_t> answer;
        bool refused;
    } cases[] = {
        {"status 99", {{0, 0}, {1, 99}}, true},
        {"status 11", {{0, 0}, {1, M3_REG_STATUS_RK_CHANGE_REFUSED}}, true},
        {"status 12", {{0, 0}, {1, M3_REG_STATUS_RK_ALREADY_REGISTERED}}, true},
        {"status 0x80000000", {{0, 0}, {1, 0x80000000u}}, true},
        {"status 0xFFFFFFFF", {{0, 0}, {1, 0xFFFFFFFFu}}, true},
        {"status 99 for no remote AS", {{0, 0}, {8, 99}}, true},
        {"status 11, the only entry", {{0, M3_REG_STATUS_RK_CHANGE_REFUSED}}, true},
        {"status 11, the first entry", {{1, M3_REG_STATUS_RK_CHANGE_REFUSED}, {0, 0}}, true},
        {"status 10", {{0, 0}, {1, M3_REG_STATUS_INVALID_TRAFFIC_MODE}}, false},
    };
    AddRAS(0, 0x10, RK(100));
    AddRAS(1, 0x11, RK(200));
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}, {11, RK(200)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), (Ids{0, 1}));
        const m3_rasp_rk_t before[2] = {Record(0), Record(1)};
        m3errno = 10000;
        const int rc = Answer(k.answer);
        if (k.refused) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(m3errno, M3_E_INVALID_REG_STATUS);
            EXPECT_TRUE(m3test::TakeSent().empty());
            EXPECT_TRUE(m3test::DrainMgmt().empty());
            for (uint32_t r = 0; r < 2; r++) {
                EXPECT_EQ(Record(r).rrk_state, M3_RRK_PENDING) << r;
                EXPECT_EQ(Record(r).rc, before[r].rc) << r;
                EXPECT_EQ(Record(r).lrk_id, before[r].lrk_id) << r;
                EXPECT_EQ(View(r).member[0], 1) << r;
                EXPECT_EQ(View(r).state, M3_AS_DOWN) << r;
                EXPECT_EQ(conn_->ras_state[r], M3_ASP_INACTIVE) << r;
            }
            EXPECT_EQ(m3uaGetRCFromRAS(conn_, 0), 0xFFFFFFFFu);
            // The corrected answer.
            ASSERT_EQ(Answer({{0, 0}, {1, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
            EXPECT_EQ(RkmSentTo(kAssoc),
                      RegRspMsg({{10, 0, 0x10}, {11, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(RkmSentTo(kAssoc),
                      RegRspMsg({{10, 0, 0x10}, {11, k.answer.back().status, 0}}));
        }
        EXPECT_EQ(Record(0).rrk_state, M3_RRK_REGISTERED);
        EXPECT_EQ(View(0).state, M3_AS_INACTIVE);
        EXPECT_EQ(View(1).member[0], 0);
        // Remote AS 0 is left for the next case.
        m3test::Feed(kAssoc, DeregReqMsg({0x10}));
        EXPECT_EQ(OneSent(), DeregRspMsg({{0x10, M3_DEREG_STATUS_SUCCESS}}));
        m3test::DrainMgmt();
    }
}

// An entry that cannot be answered is skipped; when no entry of an answer could be, the answer
// fails with the reason of the last one. A key listed twice is answered once, by its first
// entry.
TEST_F(Registrar, EachKeyOfAnAnswerIsAnsweredOnceOrTheAnswerSaysWhyNot) {
    AddRAS(1, 0x11, RK(100));
    AddRAS(2, 0x12, RK(200)); // no key pending
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(100)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
    const struct {
        const char *what;
        std::vector<m3_rrk_status_t> entries;
        int32_t code;
    } unanswered[] = {
        {"remote AS 8", {{8, 0}}, M3_E_INVALID_R_AS},
        {"remote AS not provisioned", {{3, 0}}, M3_E_INVALID_R_AS},
        {"no key pending", {{2, 0}}, M3_E_RK_NOT_PENDING},
        {"two reasons", {{2, 0}, {8, 0}}, M3_E_INVALID_R_AS},
    };
    for (const auto &k : unanswered) {
        SCOPED_TRACE(k.what);
        m3errno = 10000;
        EXPECT_EQ(Answer(k.entries), -1);
        EXPECT_EQ(m3errno, k.code);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(Record(1).rrk_state, M3_RRK_PENDING);
    }

    // Each for the dynamic remote AS the case's key makes: 7, then 6.
    const struct {
        const char *what;
        uint32_t dyn;
        std::vector<uint32_t> statuses;
        m3_reg_result_t result;
    } twice[] = {
        {"accepted, then refused", 7, {0, M3_REG_STATUS_PERMISSION_DENIED}, {11, 0, DynRC(7)}},
        {"refused, then accepted",
         6,
         {M3_REG_STATUS_PERMISSION_DENIED, 0},
         {11, M3_REG_STATUS_PERMISSION_DENIED, 0}},
    };
    for (const auto &k : twice) {
        SCOPED_TRACE(k.what);
        const uint32_t dyn = k.dyn;
        m3test::Feed(kAssoc, RegReqMsg({{11, RK(500)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{dyn});
        EXPECT_EQ(Answer({{dyn, k.statuses[0]}, {dyn, k.statuses[1]}}), 0);
        EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({k.result}));
        const bool accepted = k.result.status == M3_REG_STATUS_SUCCESS;
        EXPECT_EQ(m3_r_as_table[dyn].in_use, accepted ? 1 : 0);
        if (!accepted) continue;
        EXPECT_EQ(Record(dyn).rrk_state, M3_RRK_REGISTERED);
        m3test::Feed(kAssoc, DeregReqMsg({DynRC(dyn)})); // the dynamic AS goes for the next case
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
}

// A REG REQ with one key answered at once and a new one: layer management hears of the new key
// whatever became of the REG RSP, and the request fails only when that found no buffer. With
// the new key alone there is no REG RSP to send, and the request succeeds.
TEST_F(Registrar, ThePendingKeysOfARequestReachLayerManagementWhateverBecameOfItsRegRsp) {
    enum Fate { kSent, kRefused, kNoBuffer, kNoRegRsp };
    const struct {
        const char *what;
        Fate fate;
        int rc;
        int32_t code;
    } cases[] = {
        {"REG RSP sent", kSent, 0, 10000},
        {"REG RSP refused by the send hook", kRefused, 0, M3_E_SEND_FAILED},
        {"no buffer for the REG RSP", kNoBuffer, -1, M3_E_NO_MEMORY},
        {"the new key alone", kNoRegRsp, 0, 10000},
    };
    AddRAS(1, 0x11, RK(100));
    m3_routing_key_t wider = RK(100); // overlaps remote AS 1
    wider.alias[0].si_list[wider.alias[0].si_count++] = 5;
    m3_reg_req_t req{};
    req.keys[req.count++] = {10, wider};
    req.keys[req.count++] = {11, RK(500)};
    m3_reg_req_t new_only{};
    new_only.keys[new_only.count++] = {11, RK(500)};
    uint32_t dyn = 8;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        dyn--;
        {
            std::optional<m3test::DryPools> dry;
            if (k.fate == kNoBuffer) dry.emplace();
            if (k.fate == kRefused) m3test::FailNextSends(1);
            m3errno = 10000;
            EXPECT_EQ(m3ua_R_RKM(conn_, M3_RRKM_EREGREQ, k.fate == kNoRegRsp ? &new_only : &req),
                      k.rc);
            EXPECT_EQ(m3errno, k.code);
        }
        m3test::FailNextSends(0);
        if (k.fate == kSent)
            EXPECT_EQ(OneSent(), RegRspMsg({{10, M3_REG_STATUS_NO_UNIQUE_ROUTING, 0}}));
        else
            EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{dyn});
        EXPECT_EQ(Record(dyn).rrk_state, M3_RRK_PENDING);
        EXPECT_EQ(Record(dyn).lrk_id, 11);
        // Refused, the dynamic AS goes for the next case.
        ASSERT_EQ(Answer({{dyn, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
        EXPECT_EQ(OneSent(), RegRspMsg({{11, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
        EXPECT_EQ(m3_r_as_table[dyn].in_use, 0);
    }
}

// Deregistered, the ASP is DOWN in the AS; asking again brings it back INACTIVE, so that layer
// management's acceptance counts even where the AS has been deleted and made again meanwhile.
TEST_F(Registrar, ADynamicRemoteASGoesWithItsDeregistrationAndComesBackOnRequest) {
    for (int round = 0; round < 2; round++) {
        const uint32_t dyn = 7 - round;
        m3test::Feed(kAssoc, RegReqMsg({{10, RK(500)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{dyn}) << round;
        EXPECT_EQ(conn_->ras_state[dyn], M3_ASP_INACTIVE) << round;
        ASSERT_EQ(Answer({{dyn, 0}}), 0);
        auto sent = m3test::TakeSent();
        ASSERT_FALSE(sent.empty()) << round;
        EXPECT_EQ(sent[0].bytes, RegRspMsg({{10, 0, DynRC(dyn)}})) << round;
        m3test::DrainMgmt();

        m3test::Feed(kAssoc, DeregReqMsg({DynRC(dyn)}));
        EXPECT_EQ(OneSent(), DeregRspMsg({{DynRC(dyn), 0}})) << round;
        EXPECT_EQ(Listed(M3_MNTFY_DEREG_REQ), Ids{dyn}) << round;
        EXPECT_EQ(m3_r_as_table[dyn].in_use, 0) << round;
        EXPECT_EQ(conn_->rc_slot[dyn], 0) << round;
        EXPECT_EQ(conn_->ras_state[dyn], M3_ASP_DOWN) << round;
    }
}

// Remote ASP 1 on a second connection asks for the same key: the dynamic AS serves both and
// stays until the last of them has left.
TEST_F(Registrar, ADynamicRemoteASSharedByTwoAspsStaysForTheOther) {
    const int other = m3test::Establish(kSGP, 1, 4);
    ASSERT_GE(other, 0);
    m3_conn_t *conn1 = &m3_conn_table[other];
    ASSERT_EQ(m3test::Feed(4, m3test::Aspup()), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    // The dynamic AS took broadcast for the absent traffic mode: the second ASP names it.
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(500, 0xFFFFFFFFu)}}));
    m3test::Feed(4, RegReqMsg({{20, RK(500, M3_TRAFFIC_MODE_BROADCAST)}}));
    m3test::DrainMgmt();
    ASSERT_EQ(View(7).member[0], 1);
    ASSERT_EQ(View(7).member[1], 1);
    ASSERT_EQ(Answer({{7, 0}}), 0);
    m3test::TakeSent();

    // Refused for ASP 1: ASP 0 still registered, the AS stays.
    ASSERT_EQ(Answer({{7, M3_REG_STATUS_PERMISSION_DENIED}}, conn1), 0);
    EXPECT_EQ(RkmSentTo(4), RegRspMsg({{20, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
    EXPECT_EQ(m3_r_as_table[7].in_use, 1);
    EXPECT_EQ(View(7).member[1], 0);

    // Back in, accepted; then ASP 0 deregisters, and the AS stays for ASP 1.
    m3test::Feed(4, RegReqMsg({{20, RK(500, M3_TRAFFIC_MODE_BROADCAST)}}));
    ASSERT_EQ(Answer({{7, 0}}, conn1), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, DeregReqMsg({kDynRC}));
    EXPECT_EQ(RkmSentTo(kAssoc), DeregRspMsg({{kDynRC, 0}}));
    EXPECT_EQ(m3_r_as_table[7].in_use, 1);
    EXPECT_EQ(View(7).member[0], 0);
    EXPECT_EQ(View(7).member[1], 1);
    EXPECT_EQ(m3uaGetRCFromRAS(conn1, 7), kDynRC);

    m3test::Feed(4, DeregReqMsg({kDynRC}));
    EXPECT_EQ(RkmSentTo(4), DeregRspMsg({{kDynRC, 0}}));
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    m3test::DrainMgmt();
}

// ---- the remote ASP goes down ----

// Every way remote ASP 0 goes down, and how it comes back up; an ASPUP from the ASP while it is
// up is its restart, which ends its previous life.
enum class Down { kAspdn, kConnLost, kConnDeleted, kHeartbeatGivenUp, kRestarted };

class RegistrarDown : public Registrar, public testing::WithParamInterface<Down> {
  protected:
    // Takes remote ASP 0 down the case's way; what that way itself sends is dropped.
    void GoDown() {
        switch (GetParam()) {
        case Down::kAspdn:
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspdn()), 0);
            break;
        case Down::kRestarted:
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
            break;
        case Down::kConnLost:
            ASSERT_EQ(m3test::SetConnState(kSGP, 0, M3_CONN_STATE_NOT_ESTB), 0);
            break;
        case Down::kConnDeleted:
            ASSERT_EQ(m3ua_conn(kSGP, 0, M3_OP_DELETE, nullptr), 0);
            break;
        case Down::kHeartbeatGivenUp: {
            m3_timer_req_t t{};
            t.timer_group = M3_TIMER_HBEAT;
            t.new_values[0] = 0; // give up at the first expiry
            t.new_values[1] = 1;
            ASSERT_EQ(m3ua_timer(M3_OP_MODIFY, &t), 0);
            ASSERT_EQ(m3ua_heartbeat(kSGP, 0, M3_OP_START), 0);
            m3timer_ckexpiry();
            m3timer_ckexpiry();
            ASSERT_EQ(conn_->state, M3_CONN_STATE_NOT_ESTB);
            break;
        }
        }
    }
    // The association is established again where it was lost, and the peer's ASPUP arrives.
    void ComeBack() {
        if (GetParam() == Down::kConnDeleted) { // added back as connection 5 again
            uint8_t in_use[kConn];
            for (uint32_t c = 0; c < kConn; c++) {
                in_use[c] = m3_conn_table[c].in_use;
                m3_conn_table[c].in_use = 1;
            }
            ASSERT_EQ(m3test::Establish(kSGP, 0, kAssoc), (int)kConn);
            for (uint32_t c = 0; c < kConn; c++) m3_conn_table[c].in_use = in_use[c];
        } else if (GetParam() != Down::kAspdn && GetParam() != Down::kRestarted) {
            ASSERT_EQ(m3test::SetConnState(kSGP, 0, M3_CONN_STATE_ESTB), 0);
        }
        ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
        ASSERT_EQ(conn_->raspm_state, M3_RASPM_INACTIVE);
    }
    // The code of a late answer on the connection while it is down: a deleted one's entry is no
    // connection any more, whatever the answer names.
    int32_t WhileDown(int32_t code) const {
        return GetParam() == Down::kConnDeleted && !conn_->in_use ? (int32_t)M3_E_CONN_NOT_FOUND
                                                                  : code;
    }
    // Layer management's late answer names a key of the ASP's previous life: refused unsent.
    void ExpectLateAnswersRefused() {
        const struct {
            uint32_t ras;
            int32_t code;
        } late[] = {{1, M3_E_RK_NOT_PENDING}, {7, M3_E_INVALID_R_AS}};
        for (const auto &l : late) {
            for (uint32_t status : {0u, (uint32_t)M3_REG_STATUS_PERMISSION_DENIED}) {
                m3errno = 10000;
                EXPECT_EQ(Answer({{l.ras, status}}), -1) << l.ras;
                EXPECT_EQ(m3errno, WhileDown(l.code)) << l.ras;
                EXPECT_TRUE(m3test::TakeSent().empty()) << l.ras;
            }
        }
    }
};

// Remote ASP 0 has AS 2's key registered, and asked for AS 1's (provisioned, not yet a member)
// and for a new key (dynamic AS 7), both still with layer management. Going down ends the two
// pending ones with the memberships they made, frees AS 7 with its routes and RC slot, tells
// nobody of them, and leaves the registration of AS 2; layer management's answer for them is
// then refused, and so it is after the ASP is up again, when AS 2's key is still registered.
TEST_P(RegistrarDown, EndsThePendingRegistrationsAndKeepsTheAcceptedOne) {
    AddRAS(1, 0x11, RK(100));
    AddRAS(2, 0x12, RK(200));
    m3test::Feed(kAssoc, RegReqMsg({{12, RK(200)}}));
    ASSERT_EQ(Answer({{2, 0}}), 0);
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(100)}, {17, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), (Ids{1, 7}));
    ASSERT_EQ(m3_r_as_table[7].in_use, 1);
    m3test::TakeSent();

    GoDown();
    std::vector<m3test::SentMsg> sent = m3test::TakeSent();
    for (const m3test::SentMsg &m : sent)
        EXPECT_NE(m.bytes[2], M3_CLASS_MGMT) << "no NTFY goes anywhere";
    for (const m3_mgmt_ntfy_t &n : m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE))
        EXPECT_EQ(n.u.ras_state.ras_id, 2u) << "only the AS the ASP served changes";
    EXPECT_EQ(View(1).member[0], 0);
    EXPECT_EQ(Record(1).rrk_state, M3_RRK_IDLE);
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    EXPECT_EQ(m3_conn_table[kConn].rc_slot[7], 0);
    m3_route_conf_t route = {500, kNA, 7, 0};
    EXPECT_EQ(m3ua_route(M3_OP_GET, &route), -1) << "its route went with it";
    EXPECT_EQ(View(2).member[0], 1);
    EXPECT_EQ(Record(2).rrk_state, M3_RRK_REGISTERED);
    EXPECT_EQ(Record(2).rc, 0x12);
    ExpectLateAnswersRefused();

    ComeBack();
    m3test::TakeSent();
    m3test::DrainMgmt();
    ExpectLateAnswersRefused();
    m3test::Feed(kAssoc, RegReqMsg({{12, RK(200)}}));
    EXPECT_EQ(OneSent(), RegRspMsg({{12, 0, 0x12}})) << "still registered";
    // The next new key gets a remote AS and an RC of its own, not the ones just freed: the late
    // answer still names nothing, and the key's own answer is its.
    m3test::Feed(kAssoc, RegReqMsg({{22, RK(600)}}));
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{6}) << "a new key reaches layer management again";
    ExpectLateAnswersRefused();
    EXPECT_EQ(Record(6).rrk_state, M3_RRK_PENDING);
    ASSERT_EQ(Answer({{6, 0}}), 0);
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{22, 0, DynRC(6)}}));
    m3test::DrainMgmt();
    ExpectAtBaseline();
}



// Remote AS 0 is served by remote ASP 1, active in it; remote ASP 0, no member, asks for its key
// and waits for layer management. That pending membership is no ASP of the AS: ASP 1 hears
// nothing of it and the AS does not change, however ASP 0 comes up again or goes down, or is
// refused; once accepted it counts.
TEST_P(RegistrarDown, APendingMembershipDrivesNoASMachine) {
    const int other = m3test::Establish(kSGP, 1, 4);
    ASSERT_GE(other, 0);
    AddRAS(0, 0x100, RK(100, M3_TRAFFIC_MODE_OVERRIDE));
    View(0).member[1] = 1;
    ASSERT_EQ(m3test::Feed(4, m3test::Aspup()), 0);
    ASSERT_EQ(m3test::Feed(4, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {0x100})), 0);
    ASSERT_EQ(View(0).state, M3_AS_ACTIVE);
    // Remote ASP 0 also serves AS 3, alone, so that its ways up and down reach the AS machine.
    AddRAS(3, 0x13, RK(300), true);
    m3test::TakeSent();
    m3test::DrainMgmt();
    auto quiet = [&](const char *what) {
        for (const m3test::SentMsg &m : m3test::TakeSent())
            EXPECT_NE(m.assoc_id, 4u) << what << ": nothing for remote ASP 1";
        for (const m3_mgmt_ntfy_t &n : m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE))
            EXPECT_NE(n.u.ras_state.ras_id, 0u) << what;
        EXPECT_EQ(View(0).state, M3_AS_ACTIVE) << what;
    };
    auto ask = [&] {
        m3test::Feed(kAssoc, RegReqMsg({{10, RK(100, M3_TRAFFIC_MODE_OVERRIDE)}}));
        ASSERT_EQ(Record(0).rrk_state, M3_RRK_PENDING);
    };
    ask();
    quiet("asked");
    m3test::Feed(kAssoc, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {0x13}));
    ASSERT_EQ(conn_->raspm_state, M3_RASPM_ACTIVE);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0); // restarted: inactive again
    quiet("ASPUP again");
    EXPECT_EQ(Record(0).rrk_state, M3_RRK_IDLE) << "the restart ended what its old life asked";
    EXPECT_EQ(View(0).member[0], 0);
    ask();
    ASSERT_EQ(Answer({{0, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
    quiet("refused");
    ask();
    GoDown();
    quiet("down");
    EXPECT_EQ(View(0).member[0], 0) << "the pending membership ended";
    EXPECT_EQ(Record(0).rrk_state, M3_RRK_IDLE);
    m3errno = 10000;
    EXPECT_EQ(Answer({{0, 0}}), -1);
    EXPECT_EQ(m3errno, WhileDown(M3_E_RK_NOT_PENDING));
    quiet("the late answer");
    ComeBack();
    ask();
    m3errno = 10000;
    ASSERT_EQ(Answer({{0, 0}}), 0);
    EXPECT_EQ(m3errno, 10000) << "the AS machine took the new ASP";
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{10, 0, 0x100}}));
    EXPECT_EQ(View(0).state, M3_AS_ACTIVE);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspdn()), 0);
    bool failure = false;
    for (const m3test::SentMsg &m : m3test::TakeSent())
        failure = failure || (m.assoc_id == 4 && m.bytes[3] == M3_MSG_NTFY);
    EXPECT_TRUE(failure) << "a served member's ASPDN is an ASP Failure for remote ASP 1";
    m3test::DrainMgmt();
    ASSERT_EQ(m3ua_conn(kSGP, 1, M3_OP_DELETE, nullptr), 0);
    for (int tick = 0; tick < 5; tick++) m3timer_ckexpiry(); // the AS pending time runs out
    m3test::TakeSent();
    m3test::DrainMgmt();
}

// Remote ASP 1 registered a new key and was accepted; remote ASP 0 asks for the same key and
// waits. ASP 0 going down ends only its own membership: the dynamic remote AS stays with ASP 1
// registered in it, and goes with ASP 1's deregistration.
TEST_P(RegistrarDown, ADynamicRemoteASStaysForTheASPRegisteredInIt) {
    const int other = m3test::Establish(kSGP, 1, 4);
    ASSERT_GE(other, 0);
    m3_conn_t *conn1 = &m3_conn_table[other];
    ASSERT_EQ(m3test::Feed(4, m3test::Aspup()), 0);
    m3test::Feed(4, RegReqMsg({{21, RK(500)}}));
    m3test::DrainMgmt();
    ASSERT_EQ(Answer({{7, 0}}, conn1), 0);
    const uint32_t rc = m3_r_as_table[7].rc;
    m3test::TakeSent();
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    ASSERT_EQ(Record(7).rrk_state, M3_RRK_PENDING);

    GoDown();
    m3test::TakeSent();
    m3test::DrainMgmt();
    EXPECT_EQ(m3_r_as_table[7].in_use, 1);
    EXPECT_EQ(View(7).member[0], 0);
    EXPECT_EQ(Record(7).rrk_state, M3_RRK_IDLE);
    EXPECT_EQ(View(7).member[1], 1);
    EXPECT_EQ(View(7).rasp_rk[1].rrk_state, M3_RRK_REGISTERED);
    m3errno = 10000;
    EXPECT_EQ(Answer({{7, 0}}), -1);
    EXPECT_EQ(m3errno, WhileDown(M3_E_RK_NOT_PENDING));
    EXPECT_TRUE(m3test::TakeSent().empty());

    m3test::Feed(4, DeregReqMsg({rc}));
    EXPECT_EQ(RkmSentTo(4), DeregRspMsg({{rc, 0}}));
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    m3test::DrainMgmt();
    ASSERT_EQ(m3ua_conn(kSGP, 1, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
}

// Between two ASPs the peer is up only once the remote machine counts it so: while our ASPUP
// or ASPDN still waits for its answer, what the peer asks to register is dropped, so that no
// way down of a peer that never came up has a registration to end.
class AspPeerStack : public m3test::StackTest {
  protected:
    // Both machines up towards remote ASP 0, which has asked for a new key: dynamic remote AS 7
    // waits for layer management.
    static void UpAndAskingForANewKey() {
        ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
        ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
        m3test::DrainMgmt();
        const m3_routing_key_t key = RK(500, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA);
        ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, key}})), 0);
        ASSERT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_REQ).size(), 1u);
        ASSERT_EQ(m3_r_as_table[7].in_use, 1);
        m3test::TakeSent();
    }
    // Layer management accepts remote AS 7 for remote ASP 0.
    static int Accept(uint32_t ras = 7) {
        m3_rrk_status_req_t answer{};
        answer.entries[answer.count++] = {ras, M3_REG_STATUS_SUCCESS};
        m3errno = 10000;
        return m3ua_R_RKM(&m3_conn_table[0], M3_RRKM_ERKSTATUS, &answer);
    }
};

TEST_F(AspPeerStack, NoRegistrationFromAPeerOurASPUPOrASPDNWaitsFor) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    const m3_conn_t &c = m3_conn_table[0];
    TakeBaseline();
    const Bytes reg = RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA)}});
    auto dropped = [&](const char *what) {
        ASSERT_EQ(m3test::Feed(0, reg), 0);
        EXPECT_TRUE(m3test::TakeSent().empty()) << what;
        EXPECT_TRUE(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_REQ).empty()) << what;
        for (const m3_r_as_t &r : m3_r_as_table) EXPECT_EQ(r.in_use, 0) << what;
    };
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
    ASSERT_EQ(c.raspm_state, M3_RASPM_UPRECV);
    m3test::TakeSent();
    dropped("ASPUP sent");
    ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
    ASSERT_EQ(c.raspm_state, M3_RASPM_INACTIVE);
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_DOWN), 0);
    ASSERT_EQ(c.raspm_state, M3_RASPM_DNRECV);
    m3test::TakeSent();
    dropped("ASPDN sent");
    ASSERT_EQ(m3test::Feed(0, m3test::AspdnAck()), 0);
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
    ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(m3test::Feed(0, reg), 0);
    EXPECT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_REQ).size(), 1u) << "up: asked";
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    EXPECT_EQ(m3_r_as_table[7].in_use, 0) << "the pending key went with the connection";
    ExpectAtBaseline();
}

// Local ASP 0 serving local AS 0 (no RC: it registers), facing remote ASPs 0 and 1 on
// connections 0 and 1 (associations 0 and 1), both up: the registrar of both peers.
class TwoPeers : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(m3test::kProgramNA), 0);
        m3_as_conf_t as = m3test::ASConf(0xFFFFFFFFu, PeerKey(0x100));
        ASSERT_EQ(m3ua_as(0, M3_OP_ADD, &as), 0);
        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_EQ(m3test::AddRASP(1), 0);
        m3_asp_conf_t asp = m3test::ASPConf(0xabcd, {0});
        asp.def_nwapp = m3test::kProgramNA;
        ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &asp), 0);
        ASSERT_EQ(m3test::Establish(0, 0, 0, 8), 0);
        ASSERT_EQ(m3test::Establish(0, 1, 1, 8), 1);
        for (uint32_t p : {0u, 1u}) {
            ASSERT_EQ(m3test::AskState(0, p, M3_ASP_INACTIVE), 0);
            ASSERT_EQ(m3test::Feed(p, m3test::AspupAck()), 0);
        }
        TakeBaseline();
    }
    static m3_routing_key_t PeerKey(uint32_t dpc) {
        return RK(dpc, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA);
    }
    static int Accept(uint32_t conn, uint32_t ras, uint32_t status = M3_REG_STATUS_SUCCESS) {
        m3_rrk_status_req_t a{};
        a.entries[a.count++] = {ras, status};
        return m3ua_R_RKM(&m3_conn_table[conn], M3_RRKM_ERKSTATUS, &a);
    }
};

// A local AS's own RC (here its static one, of the registrar's shape for connection 0, slot 7)
// is not handed to a peer's key on that connection: the two ASs would be paired as one.
// That holds while the AS is registered with another RC too: it falls back on its static RC
// once unregistered.
TEST_F(TwoPeers, AnRCThatNamesALocalASHereIsNotHandedOut) {
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered as 0x55" : "unregistered");
        SetUp();
        m3_as_modify_t mod{};
        mod.conf_name = M3_AS_CONF_RC;
        mod.as.rc = 7;
        ASSERT_EQ(m3ua_as(0, M3_OP_MODIFY, &mod), 0);
        if (registered) {
            m3_lrk_req_t req = {1, {0}};
            ASSERT_EQ(m3ua_L_RKM(&m3_conn_table[0], M3_LRKM_EREGISTER, &req), 0);
            ASSERT_EQ(m3test::Feed(0, RegRspMsg({{0, 0, 0x55}})), 0);
            ASSERT_EQ(m3uaGetRCFromAS(&m3_conn_table[0], 0), 0x55u);
        }
        ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, PeerKey(500)}})), 0);
        EXPECT_EQ(m3_r_as_table[7].rc, 6u);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
}

// Remote ASP 0 gave local AS 0 the RC 0x10007; remote ASP 1's key got remote AS 7 with that very
// RC (connection 1, slot 7), which names nothing on connection 1. When remote ASP 0 asks for the
// same key, its acceptance would give it that RC on connection 0, where it names local AS 0: it
// is refused (status 8), and remote ASP 0's ASPAC with it activates local ASP 0 nowhere.
TEST_F(TwoPeers, AnAcceptanceWhoseRCNamesALocalASOnItsConnectionIsARefusal) {
    m3_lrk_req_t req = {1, {0}};
    ASSERT_EQ(m3ua_L_RKM(&m3_conn_table[0], M3_LRKM_EREGISTER, &req), 0);
    ASSERT_EQ(m3test::Feed(0, RegRspMsg({{0, 0, 0x10007}})), 0);
    ASSERT_EQ(m3uaGetASFromRC(&m3_conn_table[0], 0x10007), 0);
    ASSERT_EQ(m3test::Feed(1, RegReqMsg({{10, PeerKey(500)}})), 0);
    ASSERT_EQ(Accept(1, 7), 0);
    ASSERT_EQ(m3_r_as_table[7].rc, 0x10007u);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{11, PeerKey(500)}})), 0);
    ASSERT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_REQ).size(), 1u);
    ASSERT_EQ(Accept(0, 7), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{11, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[0], 0);
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[1], 1) << "remote ASP 1 keeps it";
    ASSERT_EQ(m3test::Feed(0, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {0x10007})), 0);
    EXPECT_NE(m3_conn_table[0].as_state[0], M3_ASP_ACTIVE);
    EXPECT_NE(m3_conn_table[0].ras_state[7], M3_ASP_ACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();
}

// Remote ASPs 0 and 1 registered one key: remote AS 7, RC 0x10007. Layer management then names
// local AS 0 by that RC. Remote ASP 0's REG REQ for the key again would be answered at once
// with an RC that now pairs local AS 0 with remote AS 7: it is refused as an acceptance would
// be (status 8), and that membership ends; remote ASP 1 keeps its own until it asks again.
TEST_F(TwoPeers, TheAnswerAtOnceForARegisteredKeyWhoseRCNamesALocalASIsARefusal) {
    for (uint32_t conn : {1u, 0u}) {
        ASSERT_EQ(m3test::Feed(conn, RegReqMsg({{10, PeerKey(500)}})), 0);
        ASSERT_EQ(Accept(conn, 7), 0);
    }
    ASSERT_EQ(m3_asp_table[0].ras_view[7].rasp_rk[0].rc, 0x10007);
    m3_as_modify_t mod{};
    mod.conf_name = M3_AS_CONF_RC;
    mod.as.rc = 0x10007;
    ASSERT_EQ(m3ua_as(0, M3_OP_MODIFY, &mod), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{12, PeerKey(500)}})), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{12, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[0], 0);
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[1], 1);
    EXPECT_EQ(m3_r_as_table[7].in_use, 1);
    EXPECT_EQ(m3uaGetRASFromRC(&m3_conn_table[0], 0x10007), -1);
    m3test::DrainMgmt();
}

// Remote ASP 1's key made remote AS 7 with RC 0x10007; layer management then gives local AS 0
// that static RC, and AS 0 registers with remote ASP 0 as 0x55. Remote ASP 0 asking for the
// same key is refused its acceptance (status 8): AS 0 falls back on 0x10007 once unregistered.
TEST_F(TwoPeers, AnAcceptanceWhoseRCIsARegisteredLocalASsStaticOneIsARefusal) {
    ASSERT_EQ(m3test::Feed(1, RegReqMsg({{10, PeerKey(500)}})), 0);
    ASSERT_EQ(Accept(1, 7), 0);
    m3_as_modify_t mod{};
    mod.conf_name = M3_AS_CONF_RC;
    mod.as.rc = 0x10007;
    ASSERT_EQ(m3ua_as(0, M3_OP_MODIFY, &mod), 0);
    m3_lrk_req_t req = {1, {0}};
    ASSERT_EQ(m3ua_L_RKM(&m3_conn_table[0], M3_LRKM_EREGISTER, &req), 0);
    ASSERT_EQ(m3test::Feed(0, RegRspMsg({{0, 0, 0x55}})), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{11, PeerKey(500)}})), 0);
    ASSERT_EQ(Accept(0, 7), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{11, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[0], 0);
    m3test::DrainMgmt();
}

// As above, but the REG RSP with the refusal does not go (the send hook refuses it, or there is
// no buffer): the membership stays, so that remote ASP 0, asking again, is answered the same and
// only then leaves.
TEST_F(TwoPeers, ARefusalAtOnceThatDoesNotGoEndsNoMembership) {
    for (uint32_t conn : {1u, 0u}) {
        ASSERT_EQ(m3test::Feed(conn, RegReqMsg({{10, PeerKey(500)}})), 0);
        ASSERT_EQ(Accept(conn, 7), 0);
    }
    m3_as_modify_t mod{};
    mod.conf_name = M3_AS_CONF_RC;
    mod.as.rc = 0x10007;
    ASSERT_EQ(m3ua_as(0, M3_OP_MODIFY, &mod), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3_reg_req_t again{};
    again.keys[again.count++] = {12, PeerKey(500)};
    for (bool no_buffer : {false, true}) {
        SCOPED_TRACE(no_buffer ? "no buffer" : "the send hook refuses");
        {
            std::optional<m3test::DryPools> dry;
            if (no_buffer) dry.emplace();
            if (!no_buffer) m3test::FailNextSends(1);
            m3errno = 10000;
            EXPECT_EQ(m3ua_R_RKM(&m3_conn_table[0], M3_RRKM_EREGREQ, &again), no_buffer ? -1 : 0);
            EXPECT_EQ(m3errno, no_buffer ? M3_E_NO_MEMORY : M3_E_SEND_FAILED);
        }
        m3test::FailNextSends(0);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(m3_asp_table[0].ras_view[7].member[0], 1);
        EXPECT_EQ(m3_asp_table[0].ras_view[7].rasp_rk[0].rrk_state, M3_RRK_REGISTERED);
    }
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{12, PeerKey(500)}})), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{12, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[0], 0);
    EXPECT_EQ(m3_asp_table[0].ras_view[7].member[1], 1);
    m3test::DrainMgmt();
}

// Local AS 0 registers with remote ASP 0, which is registered here too. A success whose RC
// names a remote AS the peer registered with us (remote AS 7, or remote AS 0 when the others are
// provisioned) would pair the two: refused as in use (52). One naming a provisioned remote AS
// the peer serves names the AS both serve, by design, and is taken.
TEST_F(TwoPeers, ASuccessNamingARemoteASThePeerServesIsTakenOnlyForAProvisionedOne) {
    const struct {
        const char *what;
        bool registered; // else provisioned, as remote AS 1 with RC 0x4455
        bool fill;       // remote ASs 1 to 7 provisioned before the peer's key comes
        uint32_t ras;
        uint32_t status;
    } cases[] = {
        {"remote AS 7, registered", true, false, 7, M3_RKM_REG_RC_IN_USE},
        {"remote AS 0, registered", true, true, 0, M3_RKM_REG_RC_IN_USE},
        {"remote AS 1, provisioned", false, false, 1, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        for (uint32_t r = 1; r < M3_MAX_R_AS && k.fill; r++)
            ASSERT_EQ(m3test::AddRAS(r, m3test::RASConf(0x5500 + r, PeerKey(0x600 + r), 1)), 0);
        if (k.registered) {
            ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, PeerKey(500)}})), 0);
            ASSERT_EQ(Accept(0, k.ras), 0);
        } else {
            ASSERT_EQ(m3test::AddRAS(k.ras, m3test::RASConf(0x4455, PeerKey(600), 1)), 0);
            m3_asp_table[0].ras_view[k.ras].member[0] = 1;
        }
        const uint32_t rc = m3_r_as_table[k.ras].rc;
        ASSERT_EQ(m3uaGetServedRASFromRC(&m3_conn_table[0], rc), (int32_t)k.ras);
        m3test::TakeSent();
        m3test::DrainMgmt();

        m3_lrk_req_t req = {1, {0}};
        ASSERT_EQ(m3ua_L_RKM(&m3_conn_table[0], M3_LRKM_EREGISTER, &req), 0);
        ASSERT_EQ(m3test::Feed(0, RegRspMsg({{0, 0, rc}})), 0);
        const auto results = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_RESULT);
        ASSERT_EQ(results.size(), 1u);
        const m3_mntfy_rkm_result_t &r = results[0].u.reg_result;
        ASSERT_EQ(r.count, 1u);
        EXPECT_EQ(r.results[0].as_id, 0u);
        EXPECT_EQ(r.results[0].rc, rc);
        EXPECT_EQ(r.results[0].status, k.status);
        EXPECT_EQ(m3uaGetASFromRC(&m3_conn_table[0], rc), k.status == 0 ? 0 : -1);
        EXPECT_EQ(m3_asp_table[0].rasp_peer[0].lrk[0].state,
                  k.status == 0 ? M3_LRK_REGISTERED : M3_LRK_UNREGISTERED);
        m3test::TakeSent();
        ExpectAtBaseline();
    }
}

// One AS both sides' own, provisioned here as local AS 0 and as remote AS 1 with one RC: the
// peer registering its key is accepted with that RC, which pairs the two by design.
TEST_F(TwoPeers, AProvisionedRemoteASSharingALocalASsRCIsAccepted) {
    m3_as_modify_t mod{};
    mod.conf_name = M3_AS_CONF_RC;
    mod.as.rc = 0x300;
    ASSERT_EQ(m3ua_as(0, M3_OP_MODIFY, &mod), 0);
    ASSERT_EQ(m3test::AddRAS(1, m3test::RASConf(0x300, PeerKey(0x100), 1)), 0);
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, PeerKey(0x100)}})), 0);
    ASSERT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_REG_REQ).size(), 1u);
    ASSERT_EQ(Accept(0, 1), 0);
    const auto sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{10, 0, 0x300}}));
    m3test::DrainMgmt();
}

// As at an SGP: the RC the peer registered with stays in use once layer management has moved its
// remote AS to another RC, so no remote AS may be moved onto it.
TEST_F(AspPeerStack, AnRCThePeerRegisteredWithStaysInUseAfterItsRemoteASMoves) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
    ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
    ASSERT_EQ(
        m3test::Feed(0, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA)}})),
        0);
    ASSERT_EQ(Accept(7), 0);
    ASSERT_EQ(m3_asp_table[0].ras_view[7].rasp_rk[0].rc, 7);
    ASSERT_EQ(
        m3test::AddRAS(
            1, m3test::RASConf(0x11, RK(600, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA), 1)),
        0);
    m3_r_as_modify_t mod{};
    mod.conf_name = M3_RAS_CONF_RC;
    mod.ras.rc = 0x1234;
    ASSERT_EQ(m3ua_r_as(7, M3_OP_MODIFY, &mod), 0);
    mod.ras.rc = 7;
    m3errno = 10000;
    EXPECT_EQ(m3ua_r_as(1, M3_OP_MODIFY, &mod), -1);
    EXPECT_EQ(m3errno, M3_E_RC_IN_USE);
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
}

// As at an SGP: layer management removing the peer's membership, pending or accepted, frees
// the dynamic remote AS it made, so the same key asked again gets a fresh entry: the next one.
TEST_F(AspPeerStack, RemovingAMembershipFreesItsDynamicRemoteAS) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    TakeBaseline();
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
    ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    uint32_t dyn = 8;
    for (bool accepted : {false, true, false, true}) {
        SCOPED_TRACE(accepted);
        dyn--;
        ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE,
                                                     m3test::kProgramNA)}})),
                  0);
        ASSERT_EQ(m3_asp_table[0].ras_view[dyn].rasp_rk[0].rrk_state, M3_RRK_PENDING);
        if (accepted) {
            ASSERT_EQ(Accept(dyn), 0);
        }
        m3test::TakeSent();
        m3test::DrainMgmt();
        m3_asp_modify_t m{};
        m.conf_name = M3_ASP_CONF_DEL_R_ASP;
        m.ras_id = dyn;
        m.rasp_id = 0;
        ASSERT_EQ(m3ua_asp(0, M3_OP_MODIFY, &m), 0);
        EXPECT_EQ(m3_r_as_table[dyn].in_use, 0);
        EXPECT_EQ(m3_asp_table[0].ras_view[dyn].rasp_rk[0].rrk_state, M3_RRK_IDLE);
        EXPECT_EQ(m3_conn_table[0].ras_state[dyn], M3_ASP_DOWN);
        EXPECT_TRUE(m3test::TakeSent().empty());
        const auto told = m3test::DrainMgmt();
        if (!accepted) {
            EXPECT_TRUE(told.empty()) << "a pending membership leaves unheard of";
        }
    }
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ExpectAtBaseline();
}

// A peer ASP whose ASPUP arrives on a connection set not established comes up there as ever,
// but nothing of this side's own goes on the lost association: no registration request.
TEST_F(AspPeerStack, NoRegistrationRequestGoesOnALostConnection) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    ASSERT_EQ(m3test::SetConnState(0, 0, M3_CONN_STATE_NOT_ESTB), 0);
    m3test::DrainMgmt();
    TakeBaseline();
    ASSERT_EQ(m3test::Feed(0, m3test::Aspup()), 0);
    ASSERT_EQ(m3_conn_table[0].aspm_state, M3_ASPM_INACTIVE) << "taken for our own ASPUP's answer";
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3_asp_table[0].rasp_peer[0].lrk[0] = {-1, M3_LRK_UNREGISTERED};
    m3_lrk_req_t req{};
    req.as_ids[req.as_count++] = 0;
    m3errno = 10000;
    EXPECT_EQ(m3ua_L_RKM(&m3_conn_table[0], M3_LRKM_EREGISTER, &req), -1);
    EXPECT_EQ(m3errno, M3_E_CONN_STATE);
    for (int tick = 0; tick < 30; tick++) m3timer_ckexpiry();
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(m3_asp_table[0].rasp_peer[0].lrk[0].state, M3_LRK_UNREGISTERED);
    ExpectAtBaseline();
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    m3test::DrainMgmt();
}

// Layer management removing the membership a pending new key made frees the dynamic remote AS
// nobody else holds, as every way down of the ASP does: new keys keep finding an entry, each
// the one free the longest, so that the entries take their turns.
TEST_F(Registrar, RemovingAPendingMembershipFreesItsDynamicRemoteAS) {
    for (uint32_t round = 0; round < 10; round++) {
        const uint32_t dyn = 7 - round % 8;
        m3test::Feed(kAssoc, RegReqMsg({{10, RK(500)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{dyn}) << round;
        EXPECT_EQ(m3_r_as_table[dyn].rc, DynRC(dyn)) << round;
        ASSERT_EQ(RemoveMembership(dyn), 0);
        EXPECT_EQ(m3_r_as_table[dyn].in_use, 0) << round;
        EXPECT_EQ(conn_->rc_slot[dyn], 0) << round;
        EXPECT_EQ(conn_->ras_state[dyn], M3_ASP_DOWN) << round;
        m3errno = 10000;
        EXPECT_EQ(Answer({{dyn, 0}}), -1);
        EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
        EXPECT_TRUE(m3test::TakeSent().empty()) << round;
        EXPECT_TRUE(m3test::DrainMgmt().empty()) << round;
    }
    ExpectAtBaseline();
}

// Layer management removing an accepted membership ends its registration too: the record is
// unregistered, and a dynamic remote AS that has no member left goes with its RC.
TEST_F(Registrar, RemovingAnAcceptedMembershipEndsItsRegistration) {
    AddRAS(0, 0x100, RK(100));
    const struct {
        uint32_t dpc;
        uint32_t ras;
    } cases[] = {{100, 0}, {500, 7}, {500, 6}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.ras);
        m3test::Feed(kAssoc, RegReqMsg({{10, RK(k.dpc)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{k.ras});
        ASSERT_EQ(Answer({{k.ras, 0}}), 0);
        ASSERT_EQ(Record(k.ras).rrk_state, M3_RRK_REGISTERED);
        m3test::TakeSent();
        m3test::DrainMgmt();
        ASSERT_EQ(RemoveMembership(k.ras), 0);
        EXPECT_EQ(Record(k.ras).rrk_state, M3_RRK_IDLE);
        EXPECT_EQ(Record(k.ras).registered, 0);
        EXPECT_EQ(m3_r_as_table[k.ras].in_use, k.ras == 0 ? 1 : 0);
        EXPECT_EQ(conn_->rc_slot[k.ras], 0);
        m3test::TakeSent();
        m3test::DrainMgmt();
    }
    m3ua_r_as(0, M3_OP_DELETE, nullptr);
    ExpectAtBaseline();
}

// Key K1 makes dynamic remote AS 7 (RC 7), and its registration ends one way or another before
// or after layer management's answer; the ASP's next key K2 gets remote AS 6 and RC 6, not the
// id and RC just freed. So layer management's late answer for 7 names nothing (10016, unsent),
// K2's notification and answer are its own, and an ASPAC with the old RC activates nothing.
TEST_F(Registrar, AFreedRemoteASsIdAndRCAreTheLastGivenOutAgain) {
    enum Way { kRestart, kAspdnAspup, kConnLostAndBack, kPendingRemoved, kAcceptedRemoved };
    const struct {
        const char *what;
        Way way;
    } ways[] = {
        {"ASPUP while up", kRestart},
        {"ASPDN, then ASPUP", kAspdnAspup},
        {"connection lost, established again, ASPUP", kConnLostAndBack},
        {"pending membership removed", kPendingRemoved},
        {"accepted membership removed", kAcceptedRemoved},
    };
    for (const auto &k : ways) {
        SCOPED_TRACE(k.what);
        SetUp(); // each way from a fresh stack, remote ASP 0 up
        m3test::Feed(kAssoc, RegReqMsg({{11, RK(0x20202)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
        switch (k.way) {
        case kRestart:
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
            break;
        case kAspdnAspup:
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspdn()), 0);
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
            break;
        case kConnLostAndBack:
            ASSERT_EQ(m3test::SetConnState(kSGP, 0, M3_CONN_STATE_NOT_ESTB), 0);
            ASSERT_EQ(m3test::SetConnState(kSGP, 0, M3_CONN_STATE_ESTB), 0);
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
            break;
        case kAcceptedRemoved:
            ASSERT_EQ(Answer({{7, 0}}), 0);
            ASSERT_EQ(RkmSentTo(kAssoc), RegRspMsg({{11, 0, DynRC(7)}}));
            [[fallthrough]];
        case kPendingRemoved: {
            ASSERT_EQ(RemoveMembership(7), 0);
            break;
        }
        }
        ASSERT_EQ(conn_->raspm_state, M3_RASPM_INACTIVE);
        ASSERT_EQ(m3_r_as_table[7].in_use, 0);
        m3test::TakeSent();
        m3test::DrainMgmt();

        m3test::Feed(kAssoc, RegReqMsg({{22, RK(0x30303)}}));
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{6});
        EXPECT_EQ(m3_r_as_table[6].rc, DynRC(6));
        m3errno = 10000;
        EXPECT_EQ(Answer({{7, 0}}), -1);
        EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_EQ(Record(6).rrk_state, M3_RRK_PENDING);
        if (k.way != kAcceptedRemoved) {
            ASSERT_EQ(Answer({{6, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
            EXPECT_EQ(OneSent(), RegRspMsg({{22, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
            continue;
        }
        ASSERT_EQ(Answer({{6, 0}}), 0);
        EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{22, 0, DynRC(6)}}));
        // The peer still holds RC 7 for K1: it names no remote AS any more.
        m3test::Feed(kAssoc, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {DynRC(7)}));
        const auto sent = m3test::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes[2], M3_CLASS_MGMT);
        EXPECT_EQ(sent[0].bytes[3], M3_MSG_ERR);
        EXPECT_NE(conn_->ras_state[6], M3_ASP_ACTIVE);
        EXPECT_NE(View(6).state, M3_AS_ACTIVE);
    }
}

// Layer management moves an accepted dynamic remote AS to another RC: its member still names it
// by the RC it was given, so that RC stays in use until the member leaves. The seven slots
// freed after it come first, no other remote AS may be moved onto it, and once deregistered it
// is free again.
TEST_F(Registrar, AnRCARegisteredMemberStillUsesIsNotGivenOutAgain) {
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    ASSERT_EQ(Answer({{7, 0}}), 0);
    m3test::TakeSent();
    m3_r_as_modify_t mod{};
    mod.conf_name = M3_RAS_CONF_RC;
    mod.ras.rc = 0x1234;
    ASSERT_EQ(m3ua_r_as(7, M3_OP_MODIFY, &mod), 0);
    EXPECT_EQ(conn_->rc_slot[7], 0);
    // Seven keys refused take slots 6 down to 0 in turn, each freed again; the eighth is given
    // the slot of those free the longest, not RC 7.
    for (uint32_t i = 0; i < 8; i++) {
        m3test::Feed(kAssoc, RegReqMsg({{20 + i, RK(600 + i)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ).size(), 1u) << i;
        EXPECT_NE(m3_r_as_table[6 - i % 7].rc, DynRC(7)) << i;
        EXPECT_EQ(m3_r_as_table[6 - i % 7].rc, DynRC(6 - i % 7)) << i;
        ASSERT_EQ(Answer({{6 - i % 7, M3_REG_STATUS_PERMISSION_DENIED}}), 0) << i;
    }
    m3test::TakeSent();
    m3test::DrainMgmt();
    // No other remote AS may be moved onto it either, until its member has left.
    AddRAS(1, 0x11, RK(900));
    mod.ras.rc = DynRC(7);
    m3errno = 10000;
    EXPECT_EQ(m3ua_r_as(1, M3_OP_MODIFY, &mod), -1);
    EXPECT_EQ(m3errno, M3_E_RC_IN_USE);
    m3test::Feed(kAssoc, DeregReqMsg({DynRC(7)}));
    EXPECT_EQ(OneSent(), DeregRspMsg({{DynRC(7), M3_DEREG_STATUS_SUCCESS}}));
    // Named by the member until just now, RC 7 is the one freed last: the next key gets another.
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, RegReqMsg({{30, RK(700)}}));
    const Ids next = Listed(M3_MNTFY_REG_REQ);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(m3_r_as_table[next[0]].rc, DynRC(5));
    EXPECT_EQ(m3ua_r_as(1, M3_OP_MODIFY, &mod), 0) << "free again";
    ExpectAtBaseline();
}

// Remote AS 1 is provisioned with RC 7 of this connection's shape; remote ASP 0 registers its
// key and gets RC 7, then layer management moves remote AS 1 to RC 0x1234, and seven new keys
// take slots 6 down to 0 in turn. Whichever way the member then stops naming RC 7, RC 7 is the
// one freed last: the next keys get slots 6 down to 0 first.
TEST_F(Registrar, AnRCIsFreedWhenTheLastMemberNamingItLeaves) {
    enum Way { kDeregistered, kMembershipRemoved, kRemoteASDeleted, kRemoteASPDeleted };
    for (Way way : {kDeregistered, kMembershipRemoved, kRemoteASDeleted, kRemoteASPDeleted}) {
        SCOPED_TRACE(way);
        SetUp();
        AddRAS(1, DynRC(7), RK(100));
        m3test::Feed(kAssoc, RegReqMsg({{11, RK(100)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
        ASSERT_EQ(Answer({{1, 0}}), 0);
        ASSERT_EQ(RkmSentTo(kAssoc), RegRspMsg({{11, 0, DynRC(7)}}));
        m3_r_as_modify_t mod{};
        mod.conf_name = M3_RAS_CONF_RC;
        mod.ras.rc = 0x1234;
        ASSERT_EQ(m3ua_r_as(1, M3_OP_MODIFY, &mod), 0);
        ASSERT_NO_FATAL_FAILURE(RefusedKeysTakeSlotsFrom(6, 7));
        switch (way) {
        case kDeregistered:
            m3test::Feed(kAssoc, DeregReqMsg({DynRC(7)}));
            ASSERT_EQ(OneSent(), DeregRspMsg({{DynRC(7), M3_DEREG_STATUS_SUCCESS}}));
            break;
        case kMembershipRemoved: {
            ASSERT_EQ(RemoveMembership(1), 0);
            break;
        }
        case kRemoteASDeleted:
            ASSERT_EQ(m3ua_r_as(1, M3_OP_DELETE, nullptr), 0);
            break;
        case kRemoteASPDeleted: // and added again, on connection 5 again
            ASSERT_EQ(m3ua_conn(kSGP, 0, M3_OP_DELETE, nullptr), 0);
            ASSERT_EQ(m3ua_r_asp(0, M3_OP_DELETE, nullptr), 0);
            ASSERT_EQ(m3test::AddRASP(0), 0);
            EstablishAsConn5();
            ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
            break;
        }
        m3test::TakeSent();
        m3test::DrainMgmt();
        // Left pending, the next keys take slots 6 down to 0, and RC 7 only after slot 0.
        for (uint32_t i = 0; i < 7; i++) {
            m3test::Feed(kAssoc, RegReqMsg({{30 + i, RK(700 + i)}}));
            const Ids next = Listed(M3_MNTFY_REG_REQ);
            ASSERT_EQ(next.size(), 1u) << i;
            EXPECT_EQ(m3_r_as_table[next[0]].rc, DynRC(6 - i)) << i;
        }
    }
}

// Remote ASP 0 registers with remote AS 1 (RC 7), which layer management then moves to
// another RC, deregisters, and asks again: its record, pending, still holds RC 7 from its earlier
// life. A new key's slot 6 is freed after that deregistration. The pending registration ending
// (the ASP's restart) names no RC: RC 7 stays the one freed before slot 6, so once slots 5 down
// to 0, never used, are taken, the next key gets RC 7 and slot 6 comes last.
TEST_F(Registrar, APendingRecordFromAnEarlierRegistrationFreesNoRCWhenItEnds) {
    AddRAS(1, DynRC(7), RK(100));
    m3test::Feed(kAssoc, RegReqMsg({{11, RK(100)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
    ASSERT_EQ(Answer({{1, 0}}), 0);
    m3_r_as_modify_t mod{};
    mod.conf_name = M3_RAS_CONF_RC;
    mod.ras.rc = 0x1234;
    ASSERT_EQ(m3ua_r_as(1, M3_OP_MODIFY, &mod), 0);
    m3test::Feed(kAssoc, DeregReqMsg({DynRC(7)}));
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3test::Feed(kAssoc, RegReqMsg({{12, RK(100)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
    ASSERT_EQ(Record(1).rrk_state, M3_RRK_PENDING);
    ASSERT_EQ(Record(1).rc, (int32_t)DynRC(7));
    m3test::Feed(kAssoc, RegReqMsg({{13, RK(600)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    ASSERT_EQ(m3_r_as_table[7].rc, DynRC(6));
    ASSERT_EQ(Answer({{7, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::Aspup()), 0);
    ASSERT_EQ(Record(1).rrk_state, M3_RRK_IDLE);
    m3test::TakeSent();
    m3test::DrainMgmt();
    for (uint32_t slot : {5u, 4u, 3u, 2u, 1u, 0u, 7u}) {
        m3test::Feed(kAssoc, RegReqMsg({{20 + slot, RK(700 + slot)}}));
        const Ids next = Listed(M3_MNTFY_REG_REQ);
        ASSERT_EQ(next.size(), 1u) << slot;
        EXPECT_EQ(m3_r_as_table[next[0]].rc, DynRC(slot));
    }
    m3test::TakeSent();
}

// With every other entry and RC slot in use, the ones just freed are given out again: the ASP's
// eight new keys fill remote ASs 7 down to 0, the refusal of remote AS 3 frees it and RC 3, and
// the next key gets both; the one after finds no entry (status 8).
TEST_F(Registrar, TheIdAndRCJustFreedComeBackWhenNothingElseIsFree) {
    for (uint32_t i = 0; i < 8; i++) {
        m3test::Feed(kAssoc, RegReqMsg({{i, RK(1000 + i)}}));
        ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7 - i});
        ASSERT_EQ(m3_r_as_table[7 - i].rc, DynRC(7 - i));
    }
    ASSERT_EQ(Answer({{3, M3_REG_STATUS_PERMISSION_DENIED}}), 0);
    EXPECT_EQ(OneSent(), RegRspMsg({{4, M3_REG_STATUS_PERMISSION_DENIED, 0}}));
    ASSERT_EQ(m3_r_as_table[3].in_use, 0);
    m3test::Feed(kAssoc, RegReqMsg({{8, RK(2000)}}));
    EXPECT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{3});
    EXPECT_EQ(m3_r_as_table[3].rc, DynRC(3));
    m3test::Feed(kAssoc, RegReqMsg({{9, RK(2001)}}));
    EXPECT_EQ(OneSent(), RegRspMsg({{9, M3_REG_STATUS_INSUFFICIENT_RESOURCES, 0}}));
    ExpectAtBaseline();
}

// An RC slot freed with its entry kept, by layer management moving a provisioned remote AS to
// another RC, is just freed as well: peers may still name the old RC, so the next new key gets
// a slot never handed out (6), not that one (7).
TEST_F(Registrar, AnRCAProvisionedRemoteASMovesOffIsTheLastGivenOutAgain) {
    AddRAS(0, DynRC(7), RK(100));
    ASSERT_EQ(conn_->rc_slot[7], 1);
    m3_r_as_modify_t mod{};
    mod.conf_name = M3_RAS_CONF_RC;
    mod.ras.rc = 0x99;
    ASSERT_EQ(m3ua_r_as(0, M3_OP_MODIFY, &mod), 0);
    ASSERT_EQ(conn_->rc_slot[7], 0);
    m3test::Feed(kAssoc, RegReqMsg({{10, RK(500)}}));
    ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{7});
    EXPECT_EQ(m3_r_as_table[7].rc, DynRC(6));
    EXPECT_EQ(conn_->rc_slot[7], 0);
    ASSERT_EQ(Answer({{7, 0}}), 0);
    EXPECT_EQ(RkmSentTo(kAssoc), RegRspMsg({{10, 0, DynRC(6)}}));
    m3test::DrainMgmt();
}

// Remote AS 1, provisioned with RC 7 of this connection's shape, is registered by remote ASP 0
// with it and moved to RC 6; six keys refused then take slots 5 down to 0, so that slot 7 is the
// one free the longest. Remote AS 1 may move back onto RC 7, which its member still names it by,
// and reserves it again; remote AS 2 may move onto neither RC. The next key gets neither.
TEST_F(Registrar, ARemoteASMayMoveBackOntoTheRCItsRegisteredMemberNamesItBy) {
    struct Case {
        const char *name;
        uint32_t ras;
        uint32_t rc;
        int rc_errno; // 0 for moved
    };
    const Case cases[] = {
        {"back onto its own member's RC", 1, DynRC(7), 0},
        {"onto another remote AS's member's RC", 2, DynRC(7), M3_E_RC_IN_USE},
        {"onto another remote AS's RC", 2, DynRC(6), M3_E_RC_IN_USE},
    };
    for (uint8_t conf_name : {M3_RAS_CONF_RC, M3_RAS_CONF_ALL}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << ", conf " << (int)conf_name);
            SetUp();
            AddRAS(1, DynRC(7), RK(100));
            AddRAS(2, 0x22, RK(200));
            m3test::Feed(kAssoc, RegReqMsg({{11, RK(100)}}));
            ASSERT_EQ(Listed(M3_MNTFY_REG_REQ), Ids{1});
            ASSERT_EQ(Answer({{1, 0}}), 0);
            ASSERT_EQ(RkmSentTo(kAssoc), RegRspMsg({{11, 0, DynRC(7)}}));
            m3_r_as_modify_t mod{};
            mod.conf_name = conf_name;
            mod.ras = m3test::RASConf(DynRC(6), RK(100), 1);
            ASSERT_EQ(m3ua_r_as(1, M3_OP_MODIFY, &mod), 0);
            ASSERT_EQ(conn_->rc_slot[7], 0);
            ASSERT_NO_FATAL_FAILURE(RefusedKeysTakeSlotsFrom(5, 6));

            mod.ras = m3test::RASConf(k.rc, RK(k.ras == 1 ? 100 : 200), 1);
            m3errno = 10000;
            EXPECT_EQ(m3ua_r_as(k.ras, M3_OP_MODIFY, &mod), k.rc_errno == 0 ? 0 : -1);
            EXPECT_EQ(m3errno, k.rc_errno == 0 ? 10000 : k.rc_errno);
            const bool moved = k.rc_errno == 0;
            EXPECT_EQ(m3_r_as_table[1].rc, moved ? DynRC(7) : DynRC(6));
            EXPECT_EQ(m3_r_as_table[2].rc, 0x22u);
            EXPECT_EQ(conn_->rc_slot[7], moved ? 1 : 0);
            EXPECT_EQ(conn_->rc_slot[6], moved ? 0 : 1);
            EXPECT_EQ(Record(1).rc, (int32_t)DynRC(7));
            EXPECT_TRUE(m3test::TakeSent().empty());

            m3test::Feed(kAssoc, RegReqMsg({{30, RK(700)}}));
            const Ids next = Listed(M3_MNTFY_REG_REQ);
            ASSERT_EQ(next.size(), 1u);
            EXPECT_EQ(m3_r_as_table[next[0]].rc, DynRC(5));
            m3test::DrainMgmt();
        }
    }
}

// Between two ASPs without RCs, the peer's RC-less ASPAC ACK names its one remote AS: a
// membership whose registration waits for layer management is no second one.
TEST_F(AspPeerStack, AnRcLessAckCountsOnlyTheRemoteASsThePeerServes) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    ASSERT_EQ(m3test::AddRAS(0, m3test::RASConf(m3test::kProgramRC, m3test::ProgramSgpKey())), 0);
    m3_asp_modify_t m{};
    m.conf_name = M3_ASP_CONF_ADD_R_ASP;
    ASSERT_EQ(m3ua_asp(0, M3_OP_MODIFY, &m), 0); // the peer serves remote AS 0
    uint32_t no_rc = M3_CONN_OPT_NO_RC;
    ASSERT_EQ(m3ua_conn_opt(0, 0, M3_OP_MODIFY, &no_rc), 0);
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
    ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
    ASSERT_EQ(m3_conn_table[0].raspm_state, M3_RASPM_INACTIVE);
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA)}})), 0);
    ASSERT_EQ(m3_asp_table[0].ras_view[7].rasp_rk[0].rrk_state, M3_RRK_PENDING);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_ACTIVE, {0}), 0);
    ASSERT_EQ(m3test::Feed(0, m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE)), 0);
    EXPECT_EQ(m3_conn_table[0].as_state[0], M3_ASP_ACTIVE);
    // Once layer management accepts the key the peer serves two: an RC-less ACK is ambiguous.
    ASSERT_EQ(Accept(), 0);
    ASSERT_EQ(m3_asp_table[0].ras_view[7].rasp_rk[0].rrk_state, M3_RRK_REGISTERED);
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE, {0}), 0);
    m3test::Feed(0, m3test::AspiaAck());
    EXPECT_EQ(m3_conn_table[0].as_state[0], M3_ASP_IA_PENDING);
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    for (int tick = 0; tick < 5; tick++) m3timer_ckexpiry(); // remote AS 0's pending time
    m3test::TakeSent();
    m3test::DrainMgmt();
    m3ua_r_as(0, M3_OP_DELETE, nullptr);
}

// Our ASPDN takes the peer down in its remote ASs at once, and with that its registrations
// that layer management has not answered end: before the peer's ACK, the answer finds the
// dynamic remote AS gone.
TEST_F(AspPeerStack, OurASPDNEndsThePeersPendingKeysAtOnce) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    TakeBaseline();
    UpAndAskingForANewKey();

    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_DOWN), 0);
    ASSERT_EQ(m3_conn_table[0].raspm_state, M3_RASPM_DNRECV);
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    m3test::TakeSent();
    EXPECT_EQ(Accept(), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
    EXPECT_TRUE(m3test::TakeSent().empty());
    ASSERT_EQ(m3test::Feed(0, m3test::AspdnAck()), 0);
    m3test::DrainMgmt();
    ExpectAtBaseline();
}

// The local ASP has an SGP as well: losing or deleting that connection is no way down of the
// peer ASP, whose key goes on waiting and is then accepted.
TEST_F(AspPeerStack, AnotherConnectionsWayDownLeavesThePeersPendingKeys) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    constexpr uint32_t kSG = M3_SPID_SGP | 0;
    ASSERT_EQ(m3test::AddRSGP(kSG), 0);
    ASSERT_GE(m3test::Establish(0, kSG, 1), 0);
    UpAndAskingForANewKey();

    ASSERT_EQ(m3test::SetConnState(0, kSG, M3_CONN_STATE_NOT_ESTB), 0);
    ASSERT_EQ(m3ua_conn(0, kSG, M3_OP_DELETE, nullptr), 0);
    m3test::DrainMgmt();
    EXPECT_TRUE(m3test::TakeSent().empty());
    ASSERT_EQ(m3_r_as_table[7].in_use, 1);
    EXPECT_EQ(m3_asp_table[0].ras_view[7].rasp_rk[0].rrk_state, M3_RRK_PENDING);
    EXPECT_EQ(Accept(), 0);
    const std::vector<m3test::SentMsg> sent = m3test::TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].assoc_id, 0u);
    EXPECT_EQ(sent[0].bytes, RegRspMsg({{10, 0, m3_r_as_table[7].rc}}));
    m3test::DrainMgmt();
}

std::string DownName(const testing::TestParamInfo<Down> &info) {
    static const char *const kNames[] = {"Aspdn", "ConnLost", "ConnDeleted", "HeartbeatGivenUp",
                                         "Restarted"};
    return kNames[(int)info.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, RegistrarDown,
                         testing::Values(Down::kAspdn, Down::kConnLost, Down::kConnDeleted,
                                         Down::kHeartbeatGivenUp, Down::kRestarted),
                         DownName);

} // namespace

// A registration accepted outlives its connection, but not the local ASP it was made towards:
// deleting that ASP frees the dynamic remote ASs nothing holds any more. With the other entries
// provisioned, the two new keys land in the last entry and the first.
TEST_F(AspPeerStack, DeletingTheASPFreesTheDynamicRemoteASsItHeld) {
    ASSERT_EQ(m3test::ProvisionAspPeer(0xabcd, [](const char *call) { FAIL() << call; }), 0);
    for (uint32_t r = 1; r < 7; r++) ASSERT_EQ(m3test::AddRAS(r, m3test::RASConf(0x100 * r)), 0);
    TakeBaseline();
    ASSERT_EQ(m3test::AskState(0, 0, M3_ASP_INACTIVE), 0);
    ASSERT_EQ(m3test::Feed(0, m3test::AspupAck()), 0);
    ASSERT_EQ(m3test::Feed(0, RegReqMsg({{10, RK(500, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA)},
                                         {11, RK(501, M3_TRAFFIC_MODE_LOADSHARE, m3test::kProgramNA)}})),
              0);
    m3_rrk_status_req_t answer{};
    for (const uint32_t r : {7u, 0u}) {
        ASSERT_TRUE(m3_r_as_table[r].in_use && m3_r_as_table[r].dynamic) << r;
        answer.entries[answer.count++] = {r, M3_REG_STATUS_SUCCESS};
    }
    ASSERT_EQ(m3ua_R_RKM(&m3_conn_table[0], M3_RRKM_ERKSTATUS, &answer), 0);
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3_r_as_table[7].in_use, 1);
    ASSERT_EQ(m3_r_as_table[0].in_use, 1);
    ASSERT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3_r_as_table[7].in_use, 0);
    EXPECT_EQ(m3_r_as_table[0].in_use, 0);
    m3test::TakeSent();
    m3test::DrainMgmt();
    ExpectAtBaseline();
}
