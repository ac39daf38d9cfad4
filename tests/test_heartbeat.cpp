// Heartbeat: BEAT answered by BEAT ACK on any connection, the probe started and ended by layer
// management or by any received message, its retransmission every twice the interval, and the
// give-up that takes the connection down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_twostack.h"

using m3test::Bytes;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kLocalSGP = M3_SPID_SGP | 0, kRemoteASP = 0;
constexpr uint32_t kLocalASP = 0, kRemoteSGP = M3_SPID_SGP | 0;
constexpr uint32_t kSgpAssoc = 3, kAspAssoc = 4;

const Bytes kBeat = m3test::Hex("01 00 03 03 00 00 00 08");

std::string Line(const std::string &text) {
    return "[M3UA@../src/m3ua_aspsm:N]" + text;
}

Bytes BeatWith(uint8_t type, const Bytes &data) {
    if (data.empty()) return m3test::Msg(M3_CLASS_ASPSM, type);
    return m3test::Msg(M3_CLASS_ASPSM, type, {m3test::Param(M3_TAG_HEARTBEAT_DATA, data)});
}

Bytes Data(size_t n) {
    Bytes d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = (uint8_t)(0x80 + i * 7);
    return d;
}

int SetHbeatTimers(uint16_t max_retx, uint16_t interval) {
    m3_timer_req_t req{};
    req.timer_group = M3_TIMER_HBEAT;
    req.new_values[0] = max_retx;
    req.new_values[1] = interval;
    return m3ua_timer(M3_OP_MODIFY, &req);
}

// One stack with two established connections: local SGP 0 to remote ASP 0 over association 3,
// and local ASP 0 (serving AS 0) to remote SGP 0 over association 4.
class Heartbeat : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddSGP(kLocalSGP), 0);
        ASSERT_EQ(m3test::AddRASP(kRemoteASP), 0);
        ASSERT_EQ(m3test::AddAS(0, 0x100), 0);
        ASSERT_EQ(m3test::AddASP(kLocalASP, 0xabcd, {0}), 0);
        ASSERT_EQ(m3test::AddRemote(kRemoteSGP), 0);
        sgp_ = &m3_conn_table[m3test::Establish(kLocalSGP, kRemoteASP, kSgpAssoc)];
        asp_ = &m3_conn_table[m3test::Establish(kLocalASP, kRemoteSGP, kAspAssoc)];
        TakeBaseline();
    }

    static int Start(const m3_conn_t *c) {
        return m3ua_heartbeat(c->local_sp, c->remote_sp, M3_OP_START);
    }
    static int Stop(const m3_conn_t *c) {
        return m3ua_heartbeat(c->local_sp, c->remote_sp, M3_OP_STOP);
    }

    // Ticks until tick `until`, one line per message sent ("16 SENT 3/3 8") and notification
    // ("144 CONN-STATE ..."), counted from the tick the probe started at 0.
    static Lines Run(int until) {
        Lines got;
        Collect(0, &got);
        for (int tick = 1; tick <= until; tick++) {
            m3timer_ckexpiry();
            Collect(tick, &got);
        }
        return got;
    }
    static void Collect(int tick, Lines *got) {
        const std::string at = std::to_string(tick) + " ";
        for (const m3test::SentMsg &m : m3test::TakeSent())
            got->push_back(at + "SENT " + std::to_string(m.bytes[2]) + "/" +
                           std::to_string(m.bytes[3]) + " " + std::to_string(m.stream_id) + " " +
                           std::to_string(m.bytes.size()));
        for (const m3_mgmt_ntfy_t &n : m3test::DrainMgmt())
            got->push_back(at + m3test::FormatMgmtNtfy(n));
    }

    m3_conn_t *sgp_ = nullptr;
    m3_conn_t *asp_ = nullptr;
};

// In either role, the Heartbeat Data comes back unchanged, padded with zeros whatever padding the
// BEAT had; no Heartbeat Data (or an empty one) gives the 8-octet BEAT ACK.
TEST_F(Heartbeat, BeatIsAnsweredOctetForOctet) {
    struct Case {
        const char *what;
        Bytes beat;
        Bytes ack;
    };
    Bytes odd = BeatWith(M3_MSG_BEAT, Data(5));
    odd[odd.size() - 3] = odd[odd.size() - 2] = odd[odd.size() - 1] = 0xEE;
    const Case cases[] = {
        {"no Heartbeat Data", kBeat, m3test::Hex("01 00 03 06 00 00 00 08")},
        {"empty Heartbeat Data", m3test::Hex("01 00 03 03 00 00 00 0c 00 09 00 04"),
         m3test::Hex("01 00 03 06 00 00 00 08")},
        {"4 octets", BeatWith(M3_MSG_BEAT, Data(4)),
         m3test::Hex("01 00 03 06 00 00 00 10 00 09 00 08 80 87 8e 95")},
        {"5 octets, foreign padding", odd, BeatWith(M3_MSG_BEAT_ACK, Data(5))},
        {"1000 octets", BeatWith(M3_MSG_BEAT, Data(1000)), BeatWith(M3_MSG_BEAT_ACK, Data(1000))},
    };
    for (const Case &k : cases) {
        for (uint32_t assoc : {kSgpAssoc, kAspAssoc}) {
            const std::string out = m3test::TraceOf(M3_TRACE_STATE | M3_TRACE_ERROR, [&] {
                EXPECT_EQ(m3test::Feed(assoc, k.beat), 0) << k.what;
            });
            const m3_conn_t *c = assoc == kSgpAssoc ? sgp_ : asp_;
            EXPECT_EQ(m3test::OfModule(m3test::CapturedLines(out), "m3ua_aspsm"),
                      (Lines{Line("Hearbeat received: RSP:" + std::to_string(c->remote_sp) +
                                  " LSP:" + std::to_string(c->local_sp)),
                             Line("Hearbeat-Ack sent")}))
                << k.what;
            const auto sent = m3test::TakeSent();
            ASSERT_EQ(sent.size(), 1u) << k.what;
            EXPECT_EQ(sent[0].assoc_id, assoc);
            EXPECT_EQ(sent[0].stream_id, 0);
            EXPECT_EQ(sent[0].bytes, k.ack) << k.what;
        }
    }
    EXPECT_TRUE(m3test::DrainMgmt().empty()) << "no state changes";
    EXPECT_EQ(sgp_->hbeat_sess.in_use, 0) << "the probe of this side is not involved";
}

// No buffer for the answer, or none as large as it: no BEAT ACK, 10035.
TEST_F(Heartbeat, BeatWithoutBufferForTheAnswerGoesUnanswered) {
    const Bytes big = BeatWith(M3_MSG_BEAT, Data(8181)); // the answer would need 8196 octets
    m3errno = 0;
    EXPECT_EQ(m3test::Feed(kSgpAssoc, big), 0);
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    {
        m3test::DryPools dry;
        m3errno = 0;
        EXPECT_EQ(m3test::Feed(kSgpAssoc, kBeat), 0);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// Start sends a BEAT without Heartbeat Data and waits twice the interval; any message that
// arrives ends the probe with CONN-STATE 6, its timer stopped and its BEAT freed.
TEST_F(Heartbeat, AnyReceivedMessageEndsTheProbe) {
    const struct {
        const char *what;
        Bytes msg;
    } cases[] = {
        {"BEAT ACK", BeatWith(M3_MSG_BEAT_ACK, {})},
        {"BEAT", kBeat},
        {"a message of an unknown class", m3test::Msg(99, 1)},
    };
    for (const auto &k : cases) {
        const m3test::TracedCall start =
            m3test::TraceCall(M3_TRACE_STATE | M3_TRACE_ERROR, [&] { return Start(sgp_); });
        EXPECT_EQ(start.rc, 0);
        EXPECT_EQ(m3test::OfModule(m3test::CapturedLines(start.out), "m3ua_aspsm"),
                  (Lines{Line("Starting hearbeat between LSP:65536 RSP:0"),
                         Line("Heartbeat message sent")}));
        auto sent = m3test::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].stream_id, 0);
        EXPECT_EQ(sent[0].bytes, kBeat);
        EXPECT_EQ(sgp_->hbeat_sess.in_use, 1);
        EXPECT_EQ(sgp_->hbeat_sess.retx_count, 0u);
        EXPECT_EQ(m3test::TimersActive(), timers_ + 1);
        EXPECT_EQ(Start(sgp_), -1);
        EXPECT_EQ(m3errno, M3_E_HBEAT_ACTIVE);

        for (int tick = 1; tick < 16; tick++)
            m3timer_ckexpiry();
        EXPECT_TRUE(m3test::TakeSent().empty()) << "the first wait is 16 ticks";

        EXPECT_EQ(m3test::Feed(kSgpAssoc, k.msg), 0) << k.what;
        m3test::TakeSent(); // what the message itself was answered with
        EXPECT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_CONN_STATE).size(), 1u);
        EXPECT_EQ(sgp_->hbeat_sess.in_use, 0);
        EXPECT_EQ(sgp_->hbeat_sess.timer.timer_id, M3_TIMER_ID_NONE);
        ExpectAtBaseline();
        EXPECT_EQ(Stop(sgp_), -1);
        EXPECT_EQ(m3errno, M3_E_HBEAT_NOT_ACTIVE);
        m3timer_ckexpiry();
        EXPECT_TRUE(m3test::TakeSent().empty()) << k.what;
    }

    EXPECT_EQ(Start(asp_), 0);
    EXPECT_EQ(Stop(asp_), 0);
    EXPECT_TRUE(m3test::DrainMgmt().empty()) << "a stop notifies nothing";
}

TEST_F(Heartbeat, NoMemoryAtStartSendsNothing) {
    {
        m3test::DryPools dry;
        m3errno = 0;
        EXPECT_EQ(Start(sgp_), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(sgp_->hbeat_sess.in_use, 0);
}

// A silent peer gets a BEAT at every expiry until the retries are used up; then the connection
// is given up. At an SGP: ASP-STATE DOWN for the whole ASP, RASP-STATE DOWN, CONN-STATE 0.
TEST_F(Heartbeat, SilentPeerIsGivenUpAfterTheRetries) {
    struct Case {
        uint16_t retries, interval;
        std::vector<int> beats;
        int give_up;
    } cases[] = {
        {8, 8, {0, 16, 32, 48, 64, 80, 96, 112, 128}, 144}, // the defaults
        {0, 8, {0}, 16},
        {3, 10, {0, 20, 40, 60}, 80},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(SetHbeatTimers(k.retries, k.interval), 0);
        ASSERT_EQ(m3test::SetConnState(kLocalSGP, kRemoteASP, M3_CONN_STATE_ESTB), 0);
        m3test::DrainMgmt();
        sgp_->raspm_state = M3_RASPM_INACTIVE;
        for (uint8_t &s : sgp_->ras_state)
            s = M3_ASP_INACTIVE;

        ASSERT_EQ(Start(sgp_), 0);
        Lines want;
        for (int t : k.beats)
            want.push_back(std::to_string(t) + " SENT 3/3 0 8");
        const std::string at = std::to_string(k.give_up) + " ";
        want.push_back(at + "ASP-STATE lsp=65536 rsp=0 as=-1 state=0");
        want.push_back(at + "RASP-STATE lsp=65536 rsp=0 ras=-1 state=0");
        want.push_back(at + "CONN-STATE lsp=65536 rsp=0 state=0");
        EXPECT_EQ(Run(k.give_up + 40), want) << k.retries;

        EXPECT_EQ(sgp_->state, (uint32_t)M3_CONN_STATE_NOT_ESTB);
        EXPECT_EQ(sgp_->aspm_state, M3_ASPM_DOWN);
        EXPECT_EQ(sgp_->raspm_state, M3_RASPM_DOWN);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(sgp_->as_state[i], M3_ASP_DOWN);
            EXPECT_EQ(sgp_->ras_state[i], M3_ASP_DOWN);
        }
        EXPECT_EQ(sgp_->hbeat_sess.in_use, 0);
        EXPECT_EQ(sgp_->hbeat_sess.retx_count, 0u);
        ExpectAtBaseline();
    }
}

// A connection set not established, or deleted, ends its heartbeat at once: no CONN-STATE 6
// (nothing arrived), no more BEATs, and no give-up at tick 144 to take down the connection that
// layer management establishes again meanwhile, with the ASPUP it asks for there.
TEST_F(Heartbeat, EndsWithItsConnection) {
    struct Case {
        const char *what;
        bool at_asp, deleted;
        Lines down; // what the way down itself notifies
    } cases[] = {
        {"ASP, lost", true, false, {"0 ASP-STATE lsp=0 rsp=65536 as=-1 state=0"}},
        {"ASP, deleted", true, true, {"0 ASP-STATE lsp=0 rsp=65536 as=-1 state=0"}},
        {"SGP, lost", false, false, {"0 RASP-STATE lsp=65536 rsp=0 ras=-1 state=0"}},
        {"SGP, deleted", false, true, {"0 RASP-STATE lsp=65536 rsp=0 ras=-1 state=0"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t local = k.at_asp ? kLocalASP : kLocalSGP;
        const uint32_t remote = k.at_asp ? kRemoteSGP : kRemoteASP;
        const uint32_t assoc = k.at_asp ? kAspAssoc : kSgpAssoc;
        // The ASP comes up; at the SGP its peer does.
        auto up = [&] {
            if (k.at_asp) {
                ASSERT_EQ(m3test::AskState(local, remote, M3_ASP_INACTIVE), 0);
            }
            ASSERT_EQ(m3test::Feed(assoc, k.at_asp ? m3test::AspupAck() : m3test::Aspup()), 0);
        };
        up();
        m3test::TakeSent();
        m3test::DrainMgmt();
        m3_conn_t *c = k.at_asp ? asp_ : sgp_;
        ASSERT_EQ(Start(c), 0);
        m3test::TakeSent();

        if (k.deleted)
            ASSERT_EQ(m3ua_conn(local, remote, M3_OP_DELETE, nullptr), 0);
        else
            ASSERT_EQ(m3test::SetConnState(local, remote, M3_CONN_STATE_NOT_ESTB), 0);
        EXPECT_EQ(Run(0), k.down);
        EXPECT_EQ(c->hbeat_sess.in_use, 0);
        ExpectAtBaseline(); // the BEAT and the timer with its block are back
        EXPECT_EQ(Run(20), Lines{}) << "no BEAT on the lost association";

        const int id = k.deleted ? m3test::Establish(local, remote, assoc)
                                 : m3test::SetConnState(local, remote, M3_CONN_STATE_ESTB);
        ASSERT_GE(id, 0);
        if (k.deleted) (k.at_asp ? asp_ : sgp_) = &m3_conn_table[id];
        up();
        m3test::TakeSent();
        m3test::DrainMgmt();
        EXPECT_EQ(Run(200), Lines{}) << "nothing of the old probe is left to give up";
        c = k.at_asp ? asp_ : sgp_;
        EXPECT_EQ(c->state, (uint32_t)M3_CONN_STATE_ESTB);
        if (k.at_asp)
            EXPECT_EQ(c->aspm_state, M3_ASPM_INACTIVE) << "the fresh ASPUP was answered";
        else
            EXPECT_EQ(c->raspm_state, M3_RASPM_INACTIVE);
        ExpectAtBaseline();
        // Down again for the next case.
        ASSERT_EQ(m3test::SetConnState(local, remote, M3_CONN_STATE_NOT_ESTB), 0);
        ASSERT_EQ(m3test::SetConnState(local, remote, M3_CONN_STATE_ESTB), 0);
        m3test::DrainMgmt();
    }

    // A heartbeat asks nothing of a connection that is not established.
    ASSERT_EQ(m3test::SetConnState(kLocalASP, kRemoteSGP, M3_CONN_STATE_NOT_ESTB), 0);
    m3test::DrainMgmt();
    m3errno = 10000;
    EXPECT_EQ(Start(asp_), -1);
    EXPECT_EQ(m3errno, M3_E_CONN_STATE);
    EXPECT_EQ(Run(20), Lines{});
    EXPECT_EQ(asp_->hbeat_sess.in_use, 0);
}

// The dead peer leaves the remote ASs it is a member of, as after its ASPDN: the AS it alone
// served goes DOWN, after the peer's own RASP-STATE and before the connection's CONN-STATE.
TEST_F(Heartbeat, GiveUpTakesThePeerOutOfItsRemoteASs) {
    m3test::ProvisionRAS(1, 0x1001);
    m3_sgp_table[0].ras_view[1].member[kRemoteASP] = 1;
    ASSERT_EQ(m3test::Feed(kSgpAssoc, m3test::Aspup()), 0);
    m3test::TakeSent();
    const auto up = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_RAS_STATE);
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(up[0].u.ras_state.state, M3_AS_INACTIVE);

    ASSERT_EQ(SetHbeatTimers(0, 8), 0);
    ASSERT_EQ(Start(sgp_), 0);
    EXPECT_EQ(Run(16), (Lines{
                           "0 SENT 3/3 0 8",
                           "16 ASP-STATE lsp=65536 rsp=0 as=-1 state=0",
                           "16 RASP-STATE lsp=65536 rsp=0 ras=-1 state=0",
                           "16 RAS-STATE ras=1 lsp=65536 state=1",
                           "16 CONN-STATE lsp=65536 rsp=0 state=0",
                       }));
    uint8_t state = 0;
    ASSERT_EQ(m3uaGetRASState(1, kLocalSGP, &state), 0);
    EXPECT_EQ(state, M3_AS_DOWN);
}

// The give-up traces, and a new start once the connection is established again begins with
// retransmission count 0; before that it is refused.
TEST_F(Heartbeat, GiveUpTracesAndANewStartBeginsAgain) {
    ASSERT_EQ(SetHbeatTimers(1, 1), 0);
    ASSERT_EQ(Start(asp_), 0);
    const Lines traced = m3test::OfModule(m3test::Traced(M3_TRACE_STATE,
                                                         [] {
                                                             m3timer_ckexpiry();
                                                             m3timer_ckexpiry();
                                                             m3timer_ckexpiry();
                                                             m3timer_ckexpiry();
                                                         }),
                                          "m3ua_aspsm");
    EXPECT_EQ(traced, (Lines{
                          Line("Hearbeat Timer expired"),
                          Line("Re-sending Heartbeat message"),
                          Line("Hearbeat Timer expired"),
                          Line("All retries:1 done, stopping heartbeat procedure"),
                          Line("Moving Connection to the Not-Established state"),
                      }));
    // Towards an SGP there is no remote ASP machine to take down.
    EXPECT_EQ(Run(0), (Lines{"0 SENT 3/3 0 8", "0 SENT 3/3 0 8",
                             "0 ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                             "0 CONN-STATE lsp=0 rsp=65536 state=0"}));

    m3errno = 10000;
    EXPECT_EQ(Start(asp_), -1);
    EXPECT_EQ(m3errno, M3_E_CONN_STATE);
    ASSERT_EQ(m3test::SetConnState(asp_->local_sp, asp_->remote_sp, M3_CONN_STATE_ESTB), 0);
    ASSERT_EQ(Start(asp_), 0);
    EXPECT_EQ(asp_->hbeat_sess.retx_count, 0u);
    EXPECT_EQ(Run(4), (Lines{"0 SENT 3/3 0 8", "2 SENT 3/3 0 8",
                             "4 ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                             "4 CONN-STATE lsp=0 rsp=65536 state=0"}));
}

// At a local ASP the give-up takes the ASP down in every AS it serves, the one it was active in
// too: once the connection is established again, each reads DOWN.
TEST_F(Heartbeat, GiveUpLeavesTheLocalAspDownInEveryAS) {
    ASSERT_EQ(m3test::AddAS(1, 0x101), 0);
    m3_asp_modify_t add{};
    add.conf_name = M3_ASP_CONF_ADD_AS;
    add.as_id = 1;
    ASSERT_EQ(m3ua_asp(kLocalASP, M3_OP_MODIFY, &add), 0);
    ASSERT_EQ(m3test::AskState(kLocalASP, kRemoteSGP, M3_ASP_INACTIVE, {0}), 0);
    ASSERT_EQ(m3test::Feed(kAspAssoc, m3test::AspupAck()), 0);
    ASSERT_EQ(m3test::AskState(kLocalASP, kRemoteSGP, M3_ASP_ACTIVE, {0}), 0);
    ASSERT_EQ(m3test::Feed(kAspAssoc, m3test::AspacAck(M3_TRAFFIC_MODE_LOADSHARE, {0x100})), 0);
    ASSERT_EQ(asp_->as_state[0], M3_ASP_ACTIVE);
    ASSERT_EQ(asp_->as_state[1], M3_ASP_INACTIVE);
    m3test::TakeSent();
    m3test::DrainMgmt();

    ASSERT_EQ(SetHbeatTimers(0, 8), 0);
    ASSERT_EQ(Start(asp_), 0);
    EXPECT_EQ(Run(16), (Lines{"0 SENT 3/3 0 8", "16 ASP-STATE lsp=0 rsp=65536 as=-1 state=0",
                              "16 CONN-STATE lsp=0 rsp=65536 state=0"}));
    ASSERT_EQ(m3test::SetConnState(kLocalASP, kRemoteSGP, M3_CONN_STATE_ESTB), 0);
    m3test::DrainMgmt();
    for (uint32_t as : {0u, 1u}) {
        m3_asp_state_get_t get{as, 0xEE};
        ASSERT_EQ(m3ua_asp_state(kLocalASP, kRemoteSGP, M3_OP_GET, &get), 0) << as;
        EXPECT_EQ(get.asp_state, M3_ASP_DOWN) << as;
    }
    EXPECT_EQ(asp_->aspm_state, M3_ASPM_DOWN);
    EXPECT_TRUE(m3test::TakeSent().empty());
    ExpectAtBaseline();
}

// The give-up ends pending ASPM requests with their timers: no ASPUP follows it.
TEST_F(Heartbeat, GiveUpEndsPendingAspmRequests) {
    ASSERT_EQ(SetHbeatTimers(0, 8), 0);
    ASSERT_EQ(m3test::AskState(kLocalASP, kRemoteSGP, M3_ASP_INACTIVE, {0}), 0);
    ASSERT_EQ(Start(asp_), 0);
    // The ASPUP is re-sent every 2 ticks until the heartbeat, whose timer is due first at 16,
    // gives up.
    Lines want = {"0 SENT 3/1 0 16", "0 SENT 3/3 0 8"};
    for (int t = 2; t < 16; t += 2)
        want.push_back(std::to_string(t) + " SENT 3/1 0 16");
    want.push_back("16 ASP-STATE lsp=0 rsp=65536 as=-1 state=0");
    want.push_back("16 CONN-STATE lsp=0 rsp=65536 state=0");
    EXPECT_EQ(Run(16), want);
    EXPECT_TRUE(Run(60).empty());
    for (const m3_sess_t &s : asp_->aspm_sess)
        EXPECT_EQ(s.in_use, 0);
}

// Without a timer the probe would never detect a dead peer: it is refused with 10049, no BEAT
// goes and it does not count as running, so a start once a timer is free begins it.
TEST_F(Heartbeat, StartWithoutATimerIsRefusedUnsentAndCanBeMadeAgain) {
    std::vector<uint32_t> fillers;
    for (uint32_t id = 0; m3uaStartTimer(1000, nullptr, &id) == 0;)
        fillers.push_back(id);
    m3errno = 10000;
    EXPECT_EQ(Start(sgp_), -1);
    EXPECT_EQ(m3errno, M3_E_NO_TIMER);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(sgp_->hbeat_sess.in_use, 0);
    EXPECT_EQ(sgp_->hbeat_sess.timer.timer_id, M3_TIMER_ID_NONE);
    EXPECT_EQ(m3test::PoolFree(), pools_);
    EXPECT_EQ(Stop(sgp_), -1);
    EXPECT_EQ(m3errno, M3_E_HBEAT_NOT_ACTIVE);

    for (uint32_t id : fillers)
        ASSERT_EQ(m3uaStopTimer(id, nullptr), 0);
    ASSERT_EQ(SetHbeatTimers(0, 8), 0);
    ASSERT_EQ(Start(sgp_), 0);
    EXPECT_EQ(Run(16), (Lines{"0 SENT 3/3 0 8", "16 ASP-STATE lsp=65536 rsp=0 as=-1 state=0",
                              "16 RASP-STATE lsp=65536 rsp=0 ras=-1 state=0",
                              "16 CONN-STATE lsp=65536 rsp=0 state=0"}))
        << "timed: a dead peer is found";
}

// The re-sent BEAT goes before the restart; a restart that fails (here the send itself takes
// the last timer) leaves the probe running without timer until a stop.
uint32_t g_taken = M3_TIMER_ID_NONE;
int TakeLastTimer(uint32_t, int32_t, uint32_t bytes, const uint8_t *) {
    if (g_taken == M3_TIMER_ID_NONE) m3uaStartTimer(1000, nullptr, &g_taken);
    return (int)bytes;
}

TEST_F(Heartbeat, FailedRestartLeavesTheProbeRunningWithoutTimer) {
    ASSERT_EQ(Start(sgp_), 0);
    std::vector<uint32_t> fillers;
    for (uint32_t id = 0; m3uaStartTimer(1000, nullptr, &id) == 0;)
        fillers.push_back(id);
    m3test::TakeSent();
    m3test::SetSendHook(TakeLastTimer);
    for (int tick = 0; tick < 16; tick++)
        m3timer_ckexpiry();
    m3test::SetSendHook(nullptr);
    EXPECT_NE(g_taken, M3_TIMER_ID_NONE) << "the BEAT was re-sent";
    EXPECT_EQ(sgp_->hbeat_sess.retx_count, 1u);
    EXPECT_EQ(sgp_->hbeat_sess.timer.timer_id, M3_TIMER_ID_NONE);
    for (int tick = 0; tick < 200; tick++)
        m3timer_ckexpiry();
    EXPECT_EQ(sgp_->hbeat_sess.in_use, 1) << "no give-up without a timer";
    EXPECT_EQ(Stop(sgp_), 0);
    EXPECT_EQ(m3test::TimersActive(), (uint32_t)M3_MAX_TIMERS) << "the stop stopped nothing";
    fillers.push_back(g_taken);
    for (uint32_t id : fillers)
        ASSERT_EQ(m3uaStopTimer(id, nullptr), 0);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
}

} // namespace
