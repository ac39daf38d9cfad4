// ASP traffic maintenance at the local ASP: ASPAC and ASPIA requests with their refusals, the
// checks on ASPAC-ACK and ASPIA-ACK, the common RC list, the give-up rule, and what else ends
// a kept request's wait for an AS.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"

using m3test::Bytes;

namespace {

constexpr uint32_t kASP = 0;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kAssoc = 1;
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// AS 0 override, AS 1 loadshare, AS 2 override, AS 3 broadcast.
constexpr uint32_t kRC[4] = {0x100, 0x200, 0x300, 0x400};
constexpr uint32_t kMode[4] = {M3_TRAFFIC_MODE_OVERRIDE, M3_TRAFFIC_MODE_LOADSHARE,
                               M3_TRAFFIC_MODE_OVERRIDE, M3_TRAFFIC_MODE_BROADCAST};

// Local ASP 0 serving ASs 0..3 towards a remote SGP, or remote ASP 0, over association 1; up.
class LocalTM : public m3test::StackTest {
  protected:
    void Provision(uint32_t remote_sp = kSGP, uint32_t options = 0) {
        remote_sp_ = remote_sp;
        for (uint32_t a = 0; a < 4; a++) {
            m3_as_conf_t c = m3test::ASConf(kRC[a], m3test::Key(0x100 + a, M3_NWAPP_NONE, kMode[a]));
            ASSERT_EQ(m3ua_as(a, M3_OP_ADD, &c), 0);
        }
        ASSERT_EQ(m3test::AddASP(kASP, 0xabcd, {0, 1, 2, 3}), 0);
        ASSERT_EQ(m3test::AddRemote(remote_sp), 0);
        conn_id_ = m3test::Establish(kASP, remote_sp, kAssoc);
        ASSERT_GE(conn_id_, 0);
        ASSERT_EQ(m3ua_conn_opt(kASP, remote_sp, M3_OP_MODIFY, &options), 0);
        ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
        ASSERT_EQ(Feed(m3test::AspupAck()), 0);
        ASSERT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
        TakeBaseline();
    }
    void TearDown() override {
        // Pending requests end with the connection.
        m3ua_conn(kASP, remote_sp_, M3_OP_DELETE, nullptr);
        m3test::TakeSent();
        m3test::DrainMgmt();
        StackTest::TearDown();
    }
    // Between two ASPs: remote AS 0 shares local AS 0's RC and key, the peer its member.
    void PeerServesRAS0() {
        ASSERT_EQ(m3test::AddRAS(0, m3test::RASConf(kRC[0], m3test::Key(0x100, M3_NWAPP_NONE,
                                                                        M3_TRAFFIC_MODE_OVERRIDE))),
                  0);
        m3_asp_modify_t m{};
        m.conf_name = M3_ASP_CONF_ADD_R_ASP;
        ASSERT_EQ(m3ua_asp(kASP, M3_OP_MODIFY, &m), 0);
    }
    // Between two ASPs, AS 0 both sides' own: the peer serves remote AS 0 of AS 0's RC and key,
    // and user 0 of AS 0 sends DATA to the key's DPC in NA kNA, which the remote AS routes.
    static constexpr uint32_t kNA = 0x1abcdef;
    void ProvisionSharedAS(uint32_t options = 0) {
        Provision(0, options);
        ASSERT_EQ(m3test::AddNA(kNA), 0);
        PeerServesRAS0();
        m3_usr_conf_t user = {kASP, 0, 0};
        ASSERT_EQ(m3ua_user(0, M3_OP_ADD, &user), 0);
        TakeBaseline();
    }
    // User 0's DATA to the shared AS: the call's result, with what went or its error.
    static int SendData(size_t *sent) {
        static const uint8_t data[4] = {1, 2, 3, 4};
        m3_transfer_req_t r{};
        r.na = (int32_t)kNA;
        r.correlation_id = 0xFFFFFFFFu;
        r.label = {0x999, 0x100, 3, 2, 0, 5};
        r.data_len = sizeof data;
        r.data = data;
        m3errno = 10000;
        const int rc = m3ua_transfer(0, &r);
        *sent = m3test::TakeSent().size();
        return rc;
    }
    static void Tick(int n) {
        for (int i = 0; i < n; i++) m3timer_ckexpiry();
    }
    m3_conn_t &Conn() { return m3_conn_table[conn_id_]; }
    int Ask(uint8_t target, std::initializer_list<uint32_t> as_ids = {0}) {
        return m3test::AskState(kASP, remote_sp_, target, as_ids);
    }
    static int Feed(const Bytes &m) { return m3test::Feed(kAssoc, m); }
    // Active in ASs 0 and 2, by one ASPAC and its ACK.
    void ActiveIn0And2() {
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0, 2}), 0);
        ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0], kRC[2]})), 0);
    }
    static std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (const m3test::SentMsg &m : m3test::TakeSent()) out.push_back(m.bytes);
        return out;
    }
    // The ASP-STATE notifications as (AS, state) pairs.
    static std::vector<std::pair<int32_t, uint8_t>> AspStates() {
        std::vector<std::pair<int32_t, uint8_t>> out;
        for (const m3_mgmt_ntfy_t &n : m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE))
            out.emplace_back((int32_t)n.u.asp_state.as_id, n.u.asp_state.state);
        return out;
    }
    uint32_t Kept() {
        uint32_t n = 0;
        for (const m3_sess_t &s : Conn().aspm_sess) n += s.in_use;
        return n;
    }

    uint32_t remote_sp_ = kSGP;
    int conn_id_ = -1;
};

using States = std::vector<std::pair<int32_t, uint8_t>>;

TEST_F(LocalTM, AspacPerTrafficModeOverrideFirstAndAnAckClosesOnlyItsOwn) {
    Provision();
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {3, 1, 0, 2}), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{
                          m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0], kRC[2]}),
                          m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {kRC[1]}),
                          m3test::Aspac(M3_TRAFFIC_MODE_BROADCAST, {kRC[3]}),
                      }));
    for (uint32_t a = 0; a < 4; a++) EXPECT_EQ(Conn().as_state[a], M3_ASP_AC_PENDING) << a;
    EXPECT_EQ(Kept(), 3u);

    ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC[1]})), 0);
    EXPECT_EQ(AspStates(), (States{{1, M3_ASP_ACTIVE}}));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
    EXPECT_EQ(Kept(), 2u);
    // An RC-less ACK of one mode answers the requests of that mode only.
    ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_BROADCAST)), 0);
    EXPECT_EQ(AspStates(), (States{{3, M3_ASP_ACTIVE}}));
    EXPECT_EQ(Kept(), 1u);
    // An RC that no pending request names changes nothing; the override request stays.
    Conn().as_state[1] = M3_ASP_INACTIVE;
    ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC[1]})), 0);
    EXPECT_EQ(Conn().as_state[1], M3_ASP_INACTIVE);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(Kept(), 1u);
    m3test::DrainMgmt();
    m3timer_ckexpiry();
    m3timer_ckexpiry();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE,
                                                          {kRC[0], kRC[2]})}));
}

TEST_F(LocalTM, WithoutRCsOneAspacCarriesAModeOnlyWhenAllShareIt) {
    Provision(kSGP, M3_CONN_OPT_NO_RC);
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0, 1}), 0);
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0, 2}), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::Aspac(kAbsent),
                                          m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE)}));
    // Any ACK answers them all.
    ASSERT_EQ(Feed(m3test::AspacAck(kAbsent)), 0);
    EXPECT_EQ(AspStates(), (States{{0, M3_ASP_ACTIVE}, {1, M3_ASP_ACTIVE}, {2, M3_ASP_ACTIVE}}));
    EXPECT_EQ(Kept(), 0u);
}

// The option leaves the Traffic Mode Type out of every ASPAC: of each per-mode ASPAC, and of
// the one ASPAC without RCs even where all its ASs share a mode.
TEST_F(LocalTM, NoTrafficModeOptionLeavesTheModeOutOfEveryAspac) {
    Provision(kSGP, M3_CONN_OPT_NO_TRAFFIC_MODE);
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0, 1, 2}), 0);
    EXPECT_EQ(Sent(),
              (std::vector<Bytes>{
                  m3test::Hex("01 00 04 01 00 00 00 14 00 06 00 0c 00 00 01 00 00 00 03 00"),
                  m3test::Hex("01 00 04 01 00 00 00 10 00 06 00 08 00 00 02 00"),
              }));
    uint32_t options = M3_CONN_OPT_NO_TRAFFIC_MODE | M3_CONN_OPT_NO_RC;
    ASSERT_EQ(m3ua_conn_opt(kASP, kSGP, M3_OP_MODIFY, &options), 0);
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0, 2}), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::Hex("01 00 04 01 00 00 00 08")}));
}

// An AS whose RC is none, or whose registration is in flight, would put -1 on the wire.
TEST_F(LocalTM, RequestNamingAnASWithoutRCIsRefusedWhole) {
    Provision();
    m3_as_table[2].rc = -1;
    m3_asp_table[0].rsgp_peer[0].lrk[3] = {-1, M3_LRK_REG_PENDING};
    for (auto ids : {std::vector<uint32_t>{0, 2}, std::vector<uint32_t>{1, 3}}) {
        m3_asp_state_modify_t req{};
        for (uint32_t a : ids) req.as_ids[req.as_count++] = a;
        req.target = M3_ASP_ACTIVE;
        m3errno = 10000;
        EXPECT_EQ(m3uaASPM(&Conn(), M3_ASPM_ESENDAC, &req), -1);
        req.target = M3_ASP_INACTIVE;
        Conn().aspm_state = M3_ASPM_ACTIVE;
        EXPECT_EQ(m3uaASPM(&Conn(), M3_ASPM_ESENDUP, &req), -1);
        Conn().aspm_state = M3_ASPM_INACTIVE;
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Kept(), 0u);
    for (uint32_t a = 0; a < 4; a++) EXPECT_EQ(Conn().as_state[a], M3_ASP_INACTIVE) << a;
    // Without RCs on the connection the RC does not matter.
    uint32_t no_rc = M3_CONN_OPT_NO_RC;
    ASSERT_EQ(m3ua_conn_opt(kASP, kSGP, M3_OP_MODIFY, &no_rc), 0);
    m3_asp_table[0].rsgp_peer[0].lrk[3] = {-1, M3_LRK_UNREGISTERED};
    EXPECT_EQ(Ask(M3_ASP_ACTIVE, {0, 2}), 0);
    EXPECT_EQ(Sent().size(), 1u);
}

// A request that finds no free session is not sent; the groups before it stay sent and kept.
TEST_F(LocalTM, WithoutAFreeSessionTheRestIsRefusedAsAPoolFailure) {
    Provision();
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS - 1; i++) Conn().aspm_sess[i].in_use = 1;
    m3errno = 10000;
    // A pool failure traces its code alone, from this module.
    const std::vector<std::string> kPoolFailure = {"[M3UA@../src/m3ua_asptm:N]ErrorNo:10035"};
    auto failure_lines = [](const std::vector<std::string> &lines) {
        std::vector<std::string> out = m3test::OfModule(lines, "m3ua_asptm");
        for (const std::string &l : m3test::OfModule(lines, "m3ua_aspsm")) out.push_back(l);
        return out;
    };
    std::vector<std::string> lines =
        m3test::Traced(M3_TRACE_ERROR, [&] { EXPECT_EQ(Ask(M3_ASP_ACTIVE, {0, 1}), -1); });
    EXPECT_EQ(failure_lines(lines), kPoolFailure);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})}));
    EXPECT_EQ(Conn().as_state[0], M3_ASP_AC_PENDING);
    EXPECT_EQ(Conn().as_state[1], M3_ASP_INACTIVE) << "its group was not sent";
    {
        m3test::DryPools dry;
        Conn().aspm_sess[0].in_use = 0;
        lines = m3test::Traced(M3_TRACE_ERROR, [&] { EXPECT_EQ(Ask(M3_ASP_ACTIVE, {1}), -1); });
        EXPECT_EQ(failure_lines(lines), kPoolFailure);
        Conn().aspm_sess[0].in_use = 1;
    }
    EXPECT_EQ(Conn().as_state[1], M3_ASP_INACTIVE);
    EXPECT_TRUE(Sent().empty());
    for (uint8_t i = 0; i < M3_MAX_ASPM_SESS - 1; i++) Conn().aspm_sess[i].in_use = 0;
}

TEST_F(LocalTM, AckChecksRemoveBadRCsAndRefuseWithoutAnERR) {
    Provision();
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0, 1}), 0);
    Sent();
    m3_asp_table[0].served[1] = 0;
    const struct {
        const char *what;
        Bytes ack;
        int32_t code;
    } refused[] = {
        {"mode 4", m3test::AspacAck(4, {kRC[0]}), M3_ERR_UNSUPPORTED_TRAFFIC_MODE},
        {"unknown RC", m3test::AspacAck(kAbsent, {0x999}), M3_ERR_INVALID_RC},
        {"RC of another mode", m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC[0]}),
         M3_ERR_INVALID_RC},
        {"AS not served", m3test::AspacAck(kAbsent, {kRC[1]}), M3_ERR_INVALID_RC},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.what);
        m3errno = 10000;
        ASSERT_EQ(Feed(k.ack), 0);
        EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED) << "the machine's refusal";
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
    }
    const m3test::TracedCall t = m3test::TraceCall(M3_TRACE_ERROR, [] {
        return Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {0x999, kRC[0]}));
    });
    EXPECT_EQ(t.out, "[M3UA@../src/m3ua_asptm:N]Invalid Routing Context:2457\n");
    EXPECT_EQ(AspStates(), (States{{0, M3_ASP_ACTIVE}})) << "the good RC is applied";
    m3_asp_table[0].served[1] = 1;
}

// Towards a peer ASP serving two remote ASs an RC-less ACK cannot say which it answers; towards
// an SGP, whose index names no remote ASP, it can.
TEST_F(LocalTM, RCLessAckNeedsOneRemoteASOnlyFromAPeerASP) {
    Provision();
    ASSERT_EQ(m3test::AddRASP(0), 0);
    for (uint32_t r : {0u, 1u}) {
        m3test::ProvisionRAS(r, 0x700 + r);
        m3_asp_table[0].ras_view[r].member[0] = 1;
    }
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
    Sent();
    ASSERT_EQ(Feed(m3test::AspacAck(kAbsent)), 0);
    EXPECT_EQ(AspStates(), (States{{1, M3_ASP_ACTIVE}}));
}

TEST_F(LocalTM, CommonRCListMovesEachSharedRCOnce) {
    uint32_t ack[] = {5, 7, 9, 5};
    uint32_t kept[] = {9, 3, 5};
    uint32_t common[M3_MAX_RC_LIST] = {};
    uint16_t na = 4, nk = 3, nc = 1;
    common[0] = 42; // kept across calls
    m3uaCreateCommonRCList(&na, ack, &nk, kept, &nc, common);
    ASSERT_EQ(nc, 3);
    EXPECT_EQ(common[1], 5u);
    EXPECT_EQ(common[2], 9u);
    ASSERT_EQ(nk, 1);
    EXPECT_EQ(kept[0], 3u);
    ASSERT_EQ(na, 2);
    EXPECT_EQ(std::vector<uint32_t>(ack, ack + na), (std::vector<uint32_t>{5, 7}));
}

// The default rule: 17 sends, the ASs back to INACTIVE 58 ticks after the first.
TEST_F(LocalTM, UnansweredAspiaIsGivenUpAndTheASPIsInactive) {
    Provision();
    ASSERT_NO_FATAL_FAILURE(ActiveIn0And2());
    m3test::DrainMgmt();
    Sent();
    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {2, 0}), 0);
    EXPECT_EQ(Conn().as_state[0], M3_ASP_IA_PENDING);
    size_t sends = Sent().size();
    for (int tick = 1; tick <= 58; tick++) {
        m3timer_ckexpiry();
        sends += Sent().size();
        if (tick < 58) {
            EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE) << tick;
        }
    }
    EXPECT_EQ(sends, 17u);
    EXPECT_EQ(AspStates(), (States{{2, M3_ASP_INACTIVE}, {0, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}}));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    EXPECT_EQ(Kept(), 0u);
}

// Found by fuzzing: an ASPIA given up first leaves the ASP inactive, and a second ASPIA for
// AS 0 given up after it then takes the ASP down. AS 0 used to stay pending there, with
// no request left to answer or end it. A third request, asked in the same tick or three ticks
// later, is not kept past that: once the ASP is up again it neither goes out again nor is
// given up there.
TEST_F(LocalTM, AnAspiaGivenUpInASPInactiveTakesTheASPDownInEveryAS) {
    Provision();
    for (int later : {0, 3}) {
        SCOPED_TRACE(later);
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0}), 0);
        ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
        ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
        ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
        for (int tick = 0; tick < later; tick++) m3timer_ckexpiry();
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
        m3test::DrainMgmt();
        Sent();
        for (int tick = later; tick < 58; tick++) m3timer_ckexpiry();
        EXPECT_EQ(AspStates(), (States{{0, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}, {-1, M3_ASP_DOWN}}));
        EXPECT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
        for (uint32_t a = 0; a < M3_MAX_AS; a++) EXPECT_EQ(Conn().as_state[a], M3_ASP_DOWN) << a;
        EXPECT_EQ(Kept(), 0u);
        ExpectAtBaseline();
        Sent();

        ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0) << "the ASP comes up again";
        EXPECT_EQ(Sent(), std::vector<Bytes>{m3test::Aspup(0xabcd)});
        ASSERT_EQ(Feed(m3test::AspupAck()), 0);
        EXPECT_EQ(AspStates(), (States{{-1, M3_ASP_INACTIVE}}));
        for (int tick = 0; tick < 60; tick++) m3timer_ckexpiry();
        EXPECT_TRUE(AspStates().empty()) << "nothing was left to give up";
        EXPECT_TRUE(Sent().empty());
        ExpectAtBaseline();
    }
}

// Between two ASPs the peer's ASPIA is not mirrored into our AS while our ASP is down (an
// ASPIA given up in ASP-INACTIVE took it there): the AS stays down, with no ASP-STATE, and an
// ASP that is not up registers nothing.
TEST_F(LocalTM, AnASPDownRegistersNothingWhateverAMirroredAspiaLeft) {
    Provision(0);
    PeerServesRAS0();
    ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
    ASSERT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
    for (int tick = 0; tick < 58; tick++) m3timer_ckexpiry();
    ASSERT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
    ASSERT_EQ(Conn().raspm_state, M3_RASPM_ACTIVE);
    Sent();
    m3test::DrainMgmt();
    ASSERT_EQ(Feed(m3test::Aspia({kRC[0]})), 0);
    const std::vector<Bytes> answer = Sent(); // the ACK, then the remote AS's NTFY
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], m3test::AspiaAck({kRC[0]}));
    EXPECT_EQ(Conn().as_state[0], M3_ASP_DOWN);
    EXPECT_TRUE(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE).empty());

    for (uint16_t event : {M3_LRKM_EREGISTER, M3_LRKM_EDEREGISTER}) {
        m3_asp_table[kASP].rasp_peer[0].lrk[0] = {
            0x4000, event == M3_LRKM_EREGISTER ? M3_LRK_UNREGISTERED : M3_LRK_REGISTERED};
        m3_lrk_req_t req{};
        req.as_ids[req.as_count++] = 0;
        m3errno = 10000;
        EXPECT_EQ(m3ua_L_RKM(&Conn(), event, &req), -1) << event;
        EXPECT_EQ(m3errno, M3_E_INVALID_ASP_STATE) << event;
        EXPECT_TRUE(Sent().empty()) << event;
        EXPECT_TRUE(m3test::DrainMgmt().empty()) << event;
    }
    m3_asp_table[kASP].rasp_peer[0].lrk[0] = {-1, M3_LRK_UNREGISTERED};
    m3ua_r_as(0, M3_OP_DELETE, nullptr); // its pending timer with it
}

// An ASPIA given up in ASP-INACTIVE took our ASP down while the peer stayed up; the peer then
// goes inactive and active again in the shared AS. Its ASPAC is acknowledged, but our ASP, down
// or sending its ASPUP, comes up only by its ASPUP: the mirroring used to make it ASP-ACTIVE
// there, DATA going, and a kept ASPUP then went on as if it were an ASPAC.
TEST_F(LocalTM, ThePeersAspacMakesNoASPActiveThatIsNotUp) {
    for (bool aspup_sent : {false, true}) {
        SCOPED_TRACE(aspup_sent);
        SetUp();
        ProvisionSharedAS();
        ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
        ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
        ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
        Tick(58);
        ASSERT_EQ(Conn().aspm_state, M3_ASPM_DOWN);
        Sent();
        auto ask_up = [this] {
            ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
            EXPECT_EQ(Sent(), std::vector<Bytes>{m3test::Aspup(0xabcd)});
        };
        if (aspup_sent) ask_up();
        const uint8_t before = Conn().aspm_state;
        ASSERT_EQ(Feed(m3test::Aspia({kRC[0]})), 0);
        ASSERT_EQ(Conn().ras_state[0], M3_ASP_INACTIVE);
        m3test::DrainMgmt();
        Sent();

        ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
        const std::vector<Bytes> answer = Sent();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}));
        EXPECT_EQ(Conn().ras_state[0], M3_ASP_ACTIVE) << "the peer is active";
        EXPECT_TRUE(AspStates().empty());
        EXPECT_EQ(Conn().aspm_state, before);
        EXPECT_NE(Conn().as_state[0], M3_ASP_ACTIVE);
        size_t data = 0;
        EXPECT_EQ(SendData(&data), -1);
        EXPECT_EQ(m3errno, M3_E_R_AS_UNAVAILABLE);

        if (!aspup_sent) ask_up();
        ASSERT_EQ(Feed(m3test::AspupAck()), 0);
        EXPECT_EQ(AspStates(), (States{{-1, M3_ASP_INACTIVE}}));
        EXPECT_EQ(Kept(), 0u) << "the ASPUP answered";
        m3ua_r_as(0, M3_OP_DELETE, nullptr); // active: the connection's end would start its timer
        ExpectAtBaseline();
    }
}

// A maximum lowered below the retransmissions made ends the request in either state.
TEST_F(LocalTM, LoweredMaximumEndsAKeptRequestInASPActiveToo) {
    Provision();
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
    ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC[1]})), 0);
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0}), 0); // kept in ASP-ACTIVE
    for (int tick = 0; tick < 6; tick++) m3timer_ckexpiry(); // 3 retransmissions
    m3test::DrainMgmt();
    Sent();
    ASSERT_EQ(m3test::SetAspmTimers(2, 8, 2, 5), 0);
    m3timer_ckexpiry();
    m3timer_ckexpiry();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(AspStates(), (States{{0, M3_ASP_INACTIVE}}));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE) << "AS 1 is still active";
    EXPECT_EQ(Kept(), 0u);
}

// An ASPIA still pending when an Alternate ASP Active took the ASP to ASP-INACTIVE: its ACK
// ends it.
TEST_F(LocalTM, AspiaAckInASPInactiveClosesTheRequestItAnswers) {
    Provision();
    ASSERT_NO_FATAL_FAILURE(ActiveIn0And2());
    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
    // Another ASP takes over AS 2, the last active one: ASP-INACTIVE, the ASPIA still pending.
    ASSERT_EQ(Feed(m3test::Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                               {m3test::Param(M3_TAG_STATUS, m3test::U32(0x00020002)),
                                m3test::U32ListParam(M3_TAG_ROUTING_CONTEXT, {kRC[2]})})),
              0);
    ASSERT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE);
    ASSERT_EQ(Conn().as_state[0], M3_ASP_IA_PENDING);
    m3test::DrainMgmt();
    Sent();
    ASSERT_EQ(Feed(m3test::AspiaAck({kRC[0]})), 0);
    EXPECT_EQ(Kept(), 0u);
    EXPECT_EQ(AspStates(), (States{{0, M3_ASP_INACTIVE}})) << "no ASP-wide notification";
    for (int tick = 0; tick < 60; tick++) m3timer_ckexpiry();
    EXPECT_TRUE(Sent().empty()) << "nothing is re-sent";
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_INACTIVE) << "and the ASP is not taken down";
}

// Found by fuzzing: an ASPIA asked for while no timer could start used to be kept without one.
// Given-up requests then took the ASP down, where nothing ends a session, and its 512-octet
// buffer outlived the connection. The ASPACs are for another AS than the ASPIAs, so that none
// ends another's wait and gives its timer back.
TEST_F(LocalTM, RequestsMadeWhileTimersRunShortLeaveNothingBehind) {
    Provision();
    ASSERT_EQ(Ask(M3_ASP_ACTIVE), 0);
    ASSERT_EQ(Feed(m3test::AspacAck(kAbsent, {kRC[0], 7})), 0);
    ASSERT_EQ(Conn().as_state[0], M3_ASP_ACTIVE);
    ASSERT_EQ(Ask(M3_ASP_INACTIVE), 0);
    std::vector<uint32_t> taken;
    for (uint32_t id; m3test::TimersActive() < M3_MAX_TIMERS - 3 &&
                      m3uaStartTimer(1000, nullptr, &id) == 0;)
        taken.push_back(id);
    EXPECT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
    EXPECT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
    EXPECT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
    m3errno = 10000;
    EXPECT_EQ(Ask(M3_ASP_INACTIVE), -1);
    EXPECT_EQ(m3errno, M3_E_NO_TIMER);
    for (int tick = 0; tick < 122; tick++) m3timer_ckexpiry();
    ASSERT_EQ(m3test::SetConnState(kASP, kSGP, M3_CONN_STATE_NOT_ESTB), 0);
    for (int tick = 0; tick < 600; tick++) m3timer_ckexpiry();
    for (uint32_t id : taken) ASSERT_EQ(m3uaStopTimer(id, nullptr), 0);
    EXPECT_EQ(Kept(), 0u);
    ExpectAtBaseline();
}

// Between two ASPs: the peer activated the remote AS itself (no mirrored count), then our
// ASPIA-ACK deactivates it; the peer is active in no remote AS, so it is inactive as a whole.
TEST_F(LocalTM, MirroredAspiaAckDecidesOnTheMembersNotOnACount) {
    Provision(0);
    ASSERT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    PeerServesRAS0();
    EXPECT_EQ(Conn().ras_state[0], M3_ASP_INACTIVE) << "joins as inactive";
    ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE) << "mirrored, without an ASPAC of ours";
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_ACTIVE);
    EXPECT_EQ(m3_asp_table[0].ras_view[0].active_asps, 0);
    m3test::DrainMgmt();
    Sent();

    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0}), 0);
    ASSERT_EQ(Feed(m3test::AspiaAck({kRC[0]})), 0);
    std::vector<std::string> got;
    for (const m3_mgmt_ntfy_t &n : m3test::DrainMgmt()) {
        if (n.kind == M3_MNTFY_RASP_STATE)
            got.push_back("RASP " + std::to_string((int32_t)n.u.rasp_state.ras_id) + " " +
                          std::to_string(n.u.rasp_state.state));
        if (n.kind == M3_MNTFY_ASP_STATE)
            got.push_back("ASP " + std::to_string((int32_t)n.u.asp_state.as_id) + " " +
                          std::to_string(n.u.asp_state.state));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ASP 0 1", "RASP 0 1", "RASP -1 1", "ASP -1 1"}));
    EXPECT_EQ(Conn().raspm_state, M3_RASPM_INACTIVE);
    EXPECT_EQ(m3_asp_table[0].ras_view[0].active_asps, 0) << "no count wraps";
    EXPECT_EQ(m3_asp_table[0].ras_view[0].state, M3_AS_PENDING);
    m3ua_r_as(0, M3_OP_DELETE, nullptr); // its pending timer with it
}

// ---- the peer's own request for a shared AS ----

// The peer never answers our request for the shared AS but sends its own, which we acknowledge
// and which moves the AS here as our ACK would have: our request ends there, is not sent
// again, and its give-up (58 ticks after it was first sent) changes nothing. The ACK that
// would have answered it, coming late, changes nothing either. An ASPAC given up used to take
// the AS inactive here while the peer kept it active, and an ASPIA given up in ASP-INACTIVE the
// ASP down.
TEST_F(LocalTM, ThePeersOwnRequestForASharedASEndsOurs) {
    const struct {
        const char *what;
        uint8_t target;
        Bytes ours, peers, ack; // ack: ours to the peer's request, and the one ours missed
        States at_peers;
        uint8_t as_after, aspm_after;
        bool data_goes;
    } cases[] = {
        {"ASPAC", M3_ASP_ACTIVE, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}),
         m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}),
         m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}), States{{0, M3_ASP_ACTIVE}},
         M3_ASP_ACTIVE, M3_ASPM_ACTIVE, true},
        {"ASPIA", M3_ASP_INACTIVE, m3test::Aspia({kRC[0]}), m3test::Aspia({kRC[0]}),
         m3test::AspiaAck({kRC[0]}), States{{0, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}},
         M3_ASP_INACTIVE, M3_ASPM_INACTIVE, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        ProvisionSharedAS();
        if (k.target == M3_ASP_INACTIVE) {
            // Active by the peer's ASPAC alone, mirrored.
            ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
            ASSERT_EQ(Conn().as_state[0], M3_ASP_ACTIVE);
            ASSERT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
            Sent();
            m3test::DrainMgmt();
        }
        ASSERT_EQ(Ask(k.target, {0}), 0);
        Tick(2);
        EXPECT_EQ(Sent(), (std::vector<Bytes>{k.ours, k.ours})) << "sent, then once again";

        ASSERT_EQ(Feed(k.peers), 0);
        const std::vector<Bytes> answer = Sent(); // our ACK, then the remote AS's NTFY
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], k.ack);
        EXPECT_EQ(AspStates(), k.at_peers);
        EXPECT_EQ(Kept(), 0u);

        Tick(58);
        // Only the remote AS's NTFY may go (ASPIA: its pending timer has run out).
        size_t again = 0;
        for (const Bytes &m : Sent()) again += m[2] == M3_CLASS_ASPTM;
        EXPECT_EQ(again, 0u) << "not sent again";
        EXPECT_TRUE(AspStates().empty()) << "the give-up changes nothing";
        EXPECT_EQ(Conn().as_state[0], k.as_after);
        EXPECT_EQ(Conn().aspm_state, k.aspm_after);
        size_t data = 0;
        if (k.data_goes) {
            EXPECT_EQ(SendData(&data), 0);
            EXPECT_EQ(data, 1u);
        } else {
            EXPECT_EQ(SendData(&data), -1);
            EXPECT_EQ(m3errno, M3_E_R_AS_UNAVAILABLE);
        }

        ASSERT_EQ(Feed(k.ack), 0);
        EXPECT_TRUE(m3test::DrainMgmt().empty()) << "the late ACK changes nothing";
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Conn().as_state[0], k.as_after);
        EXPECT_EQ(Conn().aspm_state, k.aspm_after);
        ExpectAtBaseline();
    }
}

// The peer's ASPAC covers one of the ASs of ours: the other is still asked for alone, and only
// it goes inactive when ours is given up. Without RCs our ASPAC names no AS: it goes on, the
// same, while an AS still waits for it, and ends when none does.
TEST_F(LocalTM, ThePeersAspacForOneASOfOursLeavesOursForTheOthers) {
    const struct {
        const char *what;
        uint32_t options;
        std::initializer_list<uint32_t> asked;
        Bytes ours, peers;
        Bytes again; // what each re-send after the peer's ASPAC carries; none when it ended
        States given_up;
    } cases[] = {
        {"RCs", 0, {0, 2}, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0], kRC[2]}),
         m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}),
         m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[2]}), States{{2, M3_ASP_INACTIVE}}},
        {"no RC, two ASs", M3_CONN_OPT_NO_RC, {0, 2}, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE),
         m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE), m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE),
         States{{2, M3_ASP_INACTIVE}}},
        {"no RC, the shared AS alone", M3_CONN_OPT_NO_RC, {0},
         m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE), m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE), {},
         States{}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        ProvisionSharedAS(k.options);
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, k.asked), 0);
        EXPECT_EQ(Sent(), std::vector<Bytes>{k.ours});
        ASSERT_EQ(Feed(k.peers), 0);
        Sent();
        EXPECT_EQ(AspStates(), (States{{0, M3_ASP_ACTIVE}}));
        EXPECT_EQ(Kept(), k.again.empty() ? 0u : 1u);

        std::vector<Bytes> again;
        for (int tick = 0; tick < 60; tick++) {
            m3timer_ckexpiry();
            for (const Bytes &m : Sent()) again.push_back(m);
        }
        EXPECT_EQ(again, std::vector<Bytes>(k.again.empty() ? 0 : 16, k.again))
            << "16 re-sends, then given up";
        EXPECT_EQ(AspStates(), k.given_up);
        EXPECT_EQ(Conn().as_state[0], M3_ASP_ACTIVE);
        EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
        size_t data = 0;
        EXPECT_EQ(SendData(&data), 0);
        EXPECT_EQ(data, 1u);
        ExpectAtBaseline();
    }
    m3ua_r_as(0, M3_OP_DELETE, nullptr); // active: the connection's end would start its timer
}

// A request for an AS ends the wait of an older one of the other kind for it: that one, sent
// again after this one, would undo it at the peer, and given up would undo it here. The older
// request's ACK then changes nothing for that AS.
TEST_F(LocalTM, ANewerRequestOfTheOtherKindEndsTheOlderOnesWaitForItsASs) {
    Provision();
    ASSERT_NO_FATAL_FAILURE(ActiveIn0And2());
    m3test::DrainMgmt();
    Sent();

    // ASPAC after ASPIA: the ASPIA goes on for AS 2 alone.
    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {0, 2}), 0);
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0}), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::Aspia({kRC[0], kRC[2]}),
                                          m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})}));
    Tick(2);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{m3test::Aspia({kRC[2]}),
                                          m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})}));
    ASSERT_EQ(Feed(m3test::AspiaAck({kRC[0], kRC[2]})), 0);
    EXPECT_EQ(AspStates(), (States{{2, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}}));
    EXPECT_EQ(Conn().as_state[0], M3_ASP_AC_PENDING) << "waiting for the ASPAC";
    ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
    EXPECT_EQ(AspStates(), (States{{0, M3_ASP_ACTIVE}}));
    EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
    EXPECT_EQ(Kept(), 0u);

    // ASPIA after ASPAC: the ASPAC ends, the ASPIA alone is sent again and given up.
    ASSERT_EQ(Ask(M3_ASP_ACTIVE, {2}), 0);
    ASSERT_EQ(Ask(M3_ASP_INACTIVE, {2}), 0);
    Sent();
    EXPECT_EQ(Kept(), 1u);
    size_t sends = 0;
    for (int tick = 0; tick < 60; tick++) {
        m3timer_ckexpiry();
        for (const Bytes &m : Sent()) {
            EXPECT_EQ(m, m3test::Aspia({kRC[2]})) << tick;
            sends++;
        }
    }
    EXPECT_EQ(sends, 16u);
    EXPECT_EQ(AspStates(), (States{{2, M3_ASP_INACTIVE}})) << "once";
    EXPECT_EQ(Conn().as_state[0], M3_ASP_ACTIVE);
    EXPECT_EQ(Kept(), 0u);
    ExpectAtBaseline();
}

// The peer's request finds our AS where it would put it: asked again (our ACK lost, say), or
// for an AS our own ASPAC made active before the peer served it. We acknowledge, and our AS is
// not told of it again.
TEST_F(LocalTM, ThePeersRequestForAnASAlreadyThereTellsNothingNew) {
    const struct {
        const char *what;
        bool ours_first; // our ASPAC acknowledged before remote AS 0 was provisioned
        Bytes peers, ack;
        States first; // what the peer's first request tells
        uint8_t as_after, aspm_after;
    } cases[] = {
        {"ASPAC again", false, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}),
         m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}), States{{0, M3_ASP_ACTIVE}},
         M3_ASP_ACTIVE, M3_ASPM_ACTIVE},
        {"ASPIA again", false, m3test::Aspia({kRC[0]}), m3test::AspiaAck({kRC[0]}),
         States{{0, M3_ASP_INACTIVE}, {-1, M3_ASP_INACTIVE}}, M3_ASP_INACTIVE, M3_ASPM_INACTIVE},
        {"ASPAC for our active AS", true, m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}),
         m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}), States{}, M3_ASP_ACTIVE,
         M3_ASPM_ACTIVE},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        if (k.ours_first) {
            Provision(0);
            ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0}), 0);
            ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
            PeerServesRAS0();
            ASSERT_EQ(Conn().ras_state[0], M3_ASP_INACTIVE) << "the peer is not active in it";
        } else {
            ProvisionSharedAS();
            if (k.as_after == M3_ASP_INACTIVE) {
                ASSERT_EQ(Feed(m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
            }
        }
        Sent();
        m3test::DrainMgmt();
        for (const States &told : {k.first, States{}}) {
            ASSERT_EQ(Feed(k.peers), 0);
            const std::vector<Bytes> answer = Sent();
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(answer[0], k.ack);
            EXPECT_EQ(AspStates(), told);
            EXPECT_EQ(Conn().as_state[0], k.as_after);
            EXPECT_EQ(Conn().aspm_state, k.aspm_after);
        }
        EXPECT_EQ(Kept(), 0u);
        m3ua_r_as(0, M3_OP_DELETE, nullptr); // active: the connection's end would start its timer
        ExpectAtBaseline();
    }
}

// The same request made twice for AS 0 is kept twice, and the ACK answers one of them. The
// other, given up, leaves AS 0 where the ACK put it: active (the peer has it so), or inactive
// without telling it again.
TEST_F(LocalTM, ARequestGivenUpLeavesAnASItNoLongerWaitsFor) {
    const struct {
        const char *what;
        uint8_t target;
        Bytes ack;
        States answered;
        uint8_t as_after;
    } cases[] = {
        {"ASPAC", M3_ASP_ACTIVE, m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]}),
         States{{0, M3_ASP_ACTIVE}}, M3_ASP_ACTIVE},
        {"ASPIA", M3_ASP_INACTIVE, m3test::AspiaAck({kRC[0]}), States{{0, M3_ASP_INACTIVE}},
         M3_ASP_INACTIVE},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        Provision();
        // AS 1 keeps the ASP active throughout.
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
        ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC[1]})), 0);
        if (k.target == M3_ASP_INACTIVE) {
            ASSERT_EQ(Ask(M3_ASP_ACTIVE, {0}), 0);
            ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0]})), 0);
        }
        Sent();
        m3test::DrainMgmt();
        ASSERT_EQ(Ask(k.target, {0}), 0);
        ASSERT_EQ(Ask(k.target, {0}), 0);
        EXPECT_EQ(Sent().size(), 2u);
        EXPECT_EQ(Kept(), 2u);
        ASSERT_EQ(Feed(k.ack), 0);
        EXPECT_EQ(AspStates(), k.answered);
        EXPECT_EQ(Kept(), 1u);
        size_t sends = 0;
        for (int tick = 0; tick < 60; tick++) {
            m3timer_ckexpiry();
            sends += Sent().size();
        }
        EXPECT_EQ(sends, 16u);
        EXPECT_TRUE(AspStates().empty()) << "the give-up changes nothing";
        EXPECT_EQ(Conn().as_state[0], k.as_after);
        EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
        EXPECT_EQ(Kept(), 0u);
        ExpectAtBaseline();
    }
}

// A newer request for two ASs ends the older one of the other kind for both of them: that one
// is not sent again, and only the newer one's ACK moves them.
TEST_F(LocalTM, ARequestForTwoASsEndsTheOlderOnesWaitForBoth) {
    const struct {
        const char *what;
        uint8_t older, newer;
        Bytes again, ack;
        States moved;
    } cases[] = {
        {"ASPAC after ASPIA", M3_ASP_INACTIVE, M3_ASP_ACTIVE,
         m3test::Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0], kRC[2]}),
         m3test::AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {kRC[0], kRC[2]}),
         States{{0, M3_ASP_ACTIVE}, {2, M3_ASP_ACTIVE}}},
        {"ASPIA after ASPAC", M3_ASP_ACTIVE, M3_ASP_INACTIVE, m3test::Aspia({kRC[0], kRC[2]}),
         m3test::AspiaAck({kRC[0], kRC[2]}), States{{0, M3_ASP_INACTIVE}, {2, M3_ASP_INACTIVE}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        Provision();
        // AS 1 keeps the ASP active; for an older ASPIA, ASs 0 and 2 are active too.
        ASSERT_EQ(Ask(M3_ASP_ACTIVE, {1}), 0);
        ASSERT_EQ(Feed(m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {kRC[1]})), 0);
        if (k.older == M3_ASP_INACTIVE) {
            ASSERT_NO_FATAL_FAILURE(ActiveIn0And2());
        }
        Sent();
        m3test::DrainMgmt();
        ASSERT_EQ(Ask(k.older, {0, 2}), 0);
        ASSERT_EQ(Ask(k.newer, {0, 2}), 0);
        Sent();
        EXPECT_EQ(Kept(), 1u) << "the older request ended";
        Tick(2);
        EXPECT_EQ(Sent(), std::vector<Bytes>{k.again});
        ASSERT_EQ(Feed(k.ack), 0);
        EXPECT_EQ(AspStates(), k.moved);
        EXPECT_EQ(Conn().aspm_state, M3_ASPM_ACTIVE);
        EXPECT_EQ(Kept(), 0u);
        ExpectAtBaseline();
    }
}

} // namespace
