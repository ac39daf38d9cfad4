// The ASP test program in one process: its cycle over a scripted wire up to the first DATA, and
// each step of the cycle from the notification it reacts to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confcommon.h"
#include "fake_sctp.h"
#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"
#include "m3ua_test.h"
#include "sctp.h"
#include "timer.h"

using Bytes = std::vector<uint8_t>;

// The program's own calls and state (confasp1).
int um3_m3ua_init();
void um3_m3ua_provision();
int um3_m3ua_asp_state(uint8_t op, uint8_t target);
// Number of DATA sent in the current burst. The tests set it to place the program at a chosen
// point, and pass its address to um3_timer_expiry as the timer's argument.
extern int num_packets_sent;

namespace {

// Printed in two bases: TRANSFER shows it in hex as 1abcdef, while PAUSE, RESUME and STATUS show
// the same value in decimal as 28036591.
constexpr uint32_t kNa = 0x1abcdef;
constexpr uint32_t kRc = 0x11223344;
const std::string kAskActive = "<---- Initiating ASPM procedure to make ASP ACTIVE ---->\n";
const std::string kAskInactive = "<---- Initiating ASPM procedure to make ASP INACTIVE ---->\n";
const std::string kAskDown = "<---- Initiating ASPM procedure to make ASP DOWN ---->\n";

// Substring check, for output where other notifications or failure lines may surround the expected
// text.
bool Has(const std::string &out, const std::string &text) {
    return out.find(text) != std::string::npos;
}

// Runs the program's own init and provisioning against the fake wire. The transport tables, the
// timer and num_packets_sent are globals, so SetUp puts them back before each test. Tests then
// enter either through the wire (Receive) or straight at a hook (Mgmt, User, Expire).
class AspProgram : public testing::Test {
  protected:
    void SetUp() override {
        init_transport();
        um3fake::Reset();
        // Zero ticks disarms the timer, so one left armed by an earlier test cannot fire in this
        // one.
        um3_timer_start(0, nullptr);
        num_packets_sent = 0;
        sock_ = um3fake::OpenEndpoint(0, "127.0.0.1", 2906);
        // The peer entry has to be in place before make_assoc(0, 0, 1), which ties endpoint 0 to
        // peer 0 and prints the peer's address.
        to[0] = {1, sgp_};
        // The capture spans association, init and provisioning, so an extra line from any of them
        // breaks the exact comparison below.
        m3test::BeginCapture();
        make_assoc(0, 0, 1); // the association without connect
        m3ua_set_trace_map(0);
        um3_m3ua_init();
        um3_m3ua_provision();
        EXPECT_EQ(m3test::EndCapture(), "\nConnected to [127.0.0.3]\n") << "no failure line";
    }
    void TearDown() override { um3fake::Reset(); }

    // Queues one message as if sent by the SGP and runs one pass of the loop. The result is what
    // the program printed; what it sent in reply stays behind for TakeSent.
    std::string Receive(const Bytes &msg) {
        um3fake::Queue(sock_, msg, sgp_);
        return um3fake::Pass();
    }
    // Calls the management hook directly, so a test can present combinations of remote SP, AS and
    // state without bringing the stack there first.
    std::string Mgmt(uint32_t remote_sp, uint32_t as_id, uint8_t state) {
        m3_mgmt_ntfy_t n{};
        n.kind = M3_MNTFY_ASP_STATE;
        n.u.asp_state = {0, remote_sp, as_id, state};
        m3test::BeginCapture();
        um3_process_mgmt_ntfy(&n);
        return m3test::EndCapture();
    }
    std::string User(m3_user_ntfy_t n) {
        m3test::BeginCapture();
        um3_process_user_ntfy(&n);
        return m3test::EndCapture();
    }
    // One tick of the test timer, without the loop. A timer armed with 2 stays silent on the first
    // call and fires on the second.
    std::string Expire() {
        m3test::BeginCapture();
        um3_timer_ckexpiry();
        return m3test::EndCapture();
    }
    static m3_user_ntfy_t Resume(uint16_t user, uint32_t pc) {
        m3_user_ntfy_t n{};
        n.kind = M3_UNTFY_RESUME;
        n.user_id = user;
        n.u.resume.na = kNa;
        n.u.resume.pc = pc;
        return n;
    }
    // The label is given as OPC, DPC, SI, NI, MP, SLS. The record keeps a pointer into data, so
    // the caller's vector must outlive the hook call.
    static m3_user_ntfy_t Transfer(uint32_t opc, uint8_t sls, const Bytes &data) {
        m3_user_ntfy_t n{};
        n.kind = M3_UNTFY_TRANSFER;
        n.user_id = 1;
        n.u.transfer = {kNa, kRc, 0xfcdc1298, {opc, 0x10101, 3, 2, 4, sls},
                        static_cast<uint16_t>(data.size()), data.data()};
        return n;
    }

    // The same address goes into to[0] and into each queued message; the harness drops input from
    // a sender it does not know.
    const sockaddr_in sgp_ = um3fake::Addr("127.0.0.3", 2905);
    int sock_ = -1;
};

} // namespace

TEST_F(AspProgram, TheCycleUpToTheFirstData) {
    m3test::BeginCapture();
    // Asking for INACTIVE while the ASP is down is what puts the ASPUP on the wire.
    um3_m3ua_asp_state(M3_OP_MODIFY, M3_ASP_INACTIVE);
    EXPECT_EQ(m3test::EndCapture(), kAskInactive);
    std::vector<um3fake::Sent> sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // An 8-octet header with total length 0x10, then one parameter of 8 octets: tag 0x11 with the
    // value 0xabcd.
    EXPECT_EQ(sent[0].bytes, m3test::Hex("01 00 03 01 00 00 00 10 00 11 00 08 00 00 ab cd"));
    EXPECT_EQ(sent[0].stream, 0);

    // One pass carries the whole chain: the ack raises ASP-STATE 1, the program's hook asks for
    // ACTIVE, and the ASPAC is already sent when Receive returns.
    std::string out = Receive(um3fake::Encoded(m3uaEncodeASPUPACK, m3test::MinAspup()));
    EXPECT_TRUE(Has(out, "\n<---- ASP-STATE Notification ---->\n"
                         "ASP:0, RSP:10000, AS:ffffffff, STATE:1\n" +
                             kAskActive))
        << out;
    sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    m3_aspac_inf_t ac{};
    // The decoders take the body alone, hence the 8 header octets are taken off both the length
    // and the pointer.
    ASSERT_EQ(m3uaDecodeASPAC(static_cast<uint32_t>(sent[0].bytes.size() - 8),
                              sent[0].bytes.data() + 8, &ac),
              0);
    ASSERT_EQ(ac.rc_count, 1);
    EXPECT_EQ(ac.rc_list[0], kRc);

    m3_aspac_inf_t ack = m3test::MinAspac();
    ack.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    ack.rc_count = 1;
    ack.rc_list[0] = kRc;
    out = Receive(um3fake::Encoded(m3uaEncodeASPACACK, ack));
    // The state now comes for AS 0, where the ASPUP ack reported it for ffffffff, all of them.
    EXPECT_TRUE(Has(out, "ASP:0, RSP:10000, AS:0, STATE:2\n")) << out;
    sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "the audit";
    const Bytes &daud = sent[0].bytes;
    EXPECT_EQ(daud[2], M3_CLASS_SSNM);
    EXPECT_EQ(daud[3], M3_MSG_DAUD);
    m3_ssnm_inf_t audited{};
    // DAUD has the same parameters as DUNA, so the DUNA decoder reads it.
    ASSERT_EQ(m3uaDecodeDUNA(static_cast<uint32_t>(daud.size() - 8), daud.data() + 8, &audited), 0);
    ASSERT_EQ(audited.apc_count, 3);
    EXPECT_EQ(audited.apc_list[0], 0x10203u);
    EXPECT_EQ(audited.apc_list[1], 0x10304u);
    EXPECT_EQ(audited.apc_list[2], 0x10305u);
    EXPECT_EQ(audited.na, kNa);

    // Reports as available exactly the point codes the program audited.
    m3_ssnm_inf_t dava{};
    dava.na = kNa;
    dava.apc_count = 3;
    for (int i = 0; i < 3; i++) dava.apc_list[i] = audited.apc_list[i];
    out = Receive(um3fake::Encoded(m3uaEncodeDAVA, dava));
    // Both users hear about each point code, 2 x 3 = 6 notifications. The point codes are in
    // decimal here: 66051 is 0x10203, 66308 is 0x10304, 66309 is 0x10305.
    for (int user : {0, 1})
        for (int pc : {66051, 66308, 66309})
            EXPECT_EQ(m3test::CountLines(out, "USER-ID:" + std::to_string(user) +
                                                  ", NW-APP:28036591, PTCODE:" + std::to_string(pc)),
                      1u)
                << out;
    // The total rules out further RESUMEs beyond the six matched above.
    EXPECT_EQ(m3test::CountLines(out, "<---- RESUME Notification ---->"), 6u);

    // With nothing queued the microsecond runs out and the pass counts as one tick. The last
    // RESUME armed the timer with 2, so the DATA comes with the second pass.
    EXPECT_EQ(um3fake::Pass({0, 1}), "") << "the first tick";
    out = um3fake::Pass({0, 1});
    EXPECT_EQ(out, "<---- Sending Data Message with DPC:10304, OPC:10101, SI:3 ---->\n");
    sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].stream, 0);
    m3_data_inf_t data{};
    ASSERT_EQ(m3uaDecodeDATA(static_cast<uint32_t>(sent[0].bytes.size() - 8),
                             sent[0].bytes.data() + 8, &data),
              0);
    EXPECT_EQ(data.rc, kRc);
    EXPECT_EQ(data.label.dpc, 0x10304u);
    EXPECT_EQ(data.label.sls, 6);
    EXPECT_EQ(data.data_len, UM3_TEST_MSG_LEN);
}

TEST_F(AspProgram, AspStatesFromTheSgpDriveTheCycleOthersAreOnlyPrinted) {
    struct Case {
        uint32_t remote_sp, as_id;
        uint8_t state;
        std::string asks; // "" = only printed
    };
    // The program reacts only when the remote SP is exactly the SGP and the AS is M3_AS_ID_ALL.
    // The second, third and fifth rows each break one of these conditions and must give no
    // request.
    const Case cases[] = {
        {M3_SPID_SGP, M3_AS_ID_ALL, M3_ASP_INACTIVE, kAskActive},
        {M3_SPID_SGP | 1, M3_AS_ID_ALL, M3_ASP_INACTIVE, ""},
        {M3_SPID_SGP, 0, M3_ASP_INACTIVE, ""},
        {M3_SPID_SGP, M3_AS_ID_ALL, M3_ASP_DOWN, kAskInactive},
        {0, M3_AS_ID_ALL, M3_ASP_DOWN, ""},
    };
    for (const Case &c : cases) {
        std::string out = Mgmt(c.remote_sp, c.as_id, c.state);
        char detail[80];
        snprintf(detail, sizeof detail, "ASP:0, RSP:%x, AS:%x, STATE:%d\n", c.remote_sp, c.as_id,
                 c.state);
        // rfind with position 0 is a prefix test: the notification must come first, and a request
        // may follow it.
        EXPECT_EQ(out.rfind("\n<---- ASP-STATE Notification ---->\n" + std::string(detail), 0), 0u)
            << out;
        // Looks for the word common to the three request lines, so a wrong request in a print-only
        // case is caught too.
        EXPECT_EQ(Has(out, "Initiating"), !c.asks.empty()) << out;
        if (!c.asks.empty()) {
            EXPECT_TRUE(Has(out, c.asks)) << out;
        }
    }
}

TEST_F(AspProgram, EveryResumeRestartsTheBurstTwoTicksLater) {
    User(Resume(0, 0x10304));
    // Stands for a burst under way; the RESUME for the other user must set it back to 0.
    num_packets_sent = 7;
    User(Resume(1, 0x10304));
    EXPECT_EQ(num_packets_sent, 0);
    EXPECT_EQ(Expire(), "");
    // The routes are not available here: the send fails, the burst goes on.
    EXPECT_EQ(Expire().rfind("<---- Sending Data Message with DPC:10304, OPC:10101, SI:3 ---->\n", 0),
              0u);
    // The count goes up even though the send failed, so a burst without routes still comes to its
    // end.
    EXPECT_EQ(num_packets_sent, 1);
}

TEST_F(AspProgram, TheBurstsLabelsAndTheDownAfterTheTwentieth) {
    // Each row is the count before the expiry and the line it must print. A count of 9 still goes
    // to 10304, 10 moves on to 10305, and 20 asks for DOWN and leaves the count at 20.
    const std::pair<int, std::string> steps[] = {
        {9, "<---- Sending Data Message with DPC:10304, OPC:10101, SI:3 ---->\n"},
        {10, "<---- Sending Data Message with DPC:10305, OPC:10101, SI:3 ---->\n"},
        {19, "<---- Sending Data Message with DPC:10305, OPC:10101, SI:3 ---->\n"},
        {20, kAskDown},
    };
    for (const auto &[sent, line] : steps) {
        num_packets_sent = sent;
        m3test::BeginCapture();
        um3_timer_expiry(&num_packets_sent);
        std::string out = m3test::EndCapture();
        EXPECT_EQ(out.rfind(line, 0), 0u) << sent << ": " << out;
        EXPECT_EQ(num_packets_sent, sent < 20 ? sent + 1 : 20);
    }
    // Re-armed with 2 ticks after each DATA, not after the down.
    for (int sent : {3, 20}) {
        // Disarms what the previous expiry armed, so the ticks below measure only this one.
        um3_timer_start(0, nullptr);
        num_packets_sent = sent;
        m3test::BeginCapture();
        um3_timer_expiry(&num_packets_sent);
        m3test::EndCapture();
        EXPECT_EQ(Expire(), "");
        // Only the expiry at 3 armed the timer again, so only there does the second tick print.
        // The third tick is silent in both cases: after 3 the timer has just been given 2 new
        // ticks.
        EXPECT_EQ(Expire() != "", sent == 3);
        EXPECT_EQ(Expire(), "");
    }
}

TEST_F(AspProgram, ATransferFrom10202IsAnsweredBackOthersAreOnlyPrinted) {
    Bytes data(17);
    // The modulo brings the 17th octet back to 0xf0, and 17 octets are one more than a dump line
    // holds.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(0xf0 + i % 16);
    std::string out = User(Transfer(0x10304, 6, data));
    // The exact match also proves that no sending line follows for OPC 10304.
    EXPECT_EQ(out, "\n<---- TRANSFER Notification ---->\n"
                   "USER-ID:1, NW-APP:1abcdef, RTCTX:11223344, CRN-ID-4242281112\n"
                   "ROUTE-LABEL -- DPC:10101, OPC:10304, SI:3, NI:2, MP:4, SLS:6\n"
                   "PROTOCOL-DATA-LEN:17\nPROTOCOL-DATA\n"
                   "0xf0 0xf1 0xf2 0xf3 0xf4 0xf5 0xf6 0xf7 0xf8 0xf9 0xfa 0xfb 0xfc 0xfd 0xfe "
                   "0xff \n0xf0 \n");
    // The answer goes to the OPC of the message, 10202, and its line comes after the complete
    // dump.
    out = User(Transfer(0x10202, 9, data));
    EXPECT_TRUE(Has(out, "0xf0 \n<---- Sending Data Message with DPC:10202, OPC:10101, SI:3 ---->\n"))
        << out;
}

TEST_F(AspProgram, PauseAndStatusPrintouts) {
    m3_user_ntfy_t n{};
    n.kind = M3_UNTFY_PAUSE;
    n.u.pause.na = kNa;
    n.u.pause.pc = 0x10203;
    // USER-ID:0 comes from the zeroed record.
    EXPECT_EQ(User(n), "\n<---- PAUSE Notification ---->\n\nUSER-ID:0, NW-APP:28036591, "
                       "PTCODE:66051\n");
    n = {};
    n.kind = M3_UNTFY_STATUS;
    n.user_id = 1;
    // The third field is printed signed, so 0xffffffff shows as -1 after the dash of CRND-DPC-.
    n.u.status = {kNa, 0x10304, 0xffffffff, 3, 2, 0, 0};
    EXPECT_EQ(User(n), "\n<---- STATUS Notification ---->\nUSER-ID:1, NW-APP:28036591, "
                       "PTCODE:66308\nCRND-DPC--1, CAUSE-3, INFO-2\n");
    // The ASP program prints nothing for an AUDIT, even with the fields of the STATUS still in the
    // record.
    n.kind = M3_UNTFY_AUDIT;
    EXPECT_EQ(User(n), "");
}
