// The SGP test program in one process over a scripted wire: provisioned as its main does, its
// remote ASP brought up and active, then what it prints and answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confcommon.h"
#include "fake_sctp.h"
#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"
#include "m3ua_test.h"
#include "sctp.h"

using Bytes = std::vector<uint8_t>;

// The program's own calls (confsgp1).
int um3_m3ua_init();
void um3_m3ua_provision();

namespace {

// In hex in the TRANSFER printout, 1abcdef, and in decimal in the AUDIT printout, 28036591.
constexpr uint32_t kNa = 0x1abcdef;
constexpr uint32_t kRc = 0x11223344;

// Each test starts with the remote ASP active for kRc. What the program printed on the way there
// is kept in up_out_ and ac_out_, since the bring-up happens only in SetUp.
class SgpProgram : public testing::Test {
  protected:
    void SetUp() override {
        init_transport();
        um3fake::Reset();
        sock_ = um3fake::OpenEndpoint(0, "127.0.0.1", 2905);
        // The peer must be entered before make_assoc uses it, and with the address Receive sends
        // from, or the harness would drop the messages as coming from an unknown sender.
        to[0] = {1, asp_};
        m3test::BeginCapture();
        make_assoc(0, 0, 1);
        m3ua_set_trace_map(0);
        um3_m3ua_init();
        um3_m3ua_provision();
        EXPECT_EQ(m3test::EndCapture(), "\nConnected to [127.0.0.2]\n") << "no failure line";
        // The order is the protocol's: ASPUP takes the remote ASP from down to inactive, and only
        // then can ASPAC make it active.
        m3_aspup_inf_t up = m3test::MinAspup();
        up.asp_id = 0xabcd;
        up_out_ = Receive(um3fake::Encoded(m3uaEncodeASPUP, up));
        m3_aspac_inf_t ac = m3test::MinAspac();
        ac.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
        ac.rc_count = 1;
        ac.rc_list[0] = kRc;
        ac_out_ = Receive(um3fake::Encoded(m3uaEncodeASPAC, ac));
        // Throws away the replies to the bring-up, so that a test's own TakeSent holds just what
        // its message caused.
        um3fake::TakeSent();
        // Taken after the bring-up, because the active ASP may hold pool entries for as long as
        // the test runs. The baseline is therefore the active state, not an empty stack.
        pools_ = m3test::PoolFree();
    }
    void TearDown() override {
        // Handling a message must give back whatever it took from the pools; a leak in a test
        // shows up here as a lower free count.
        EXPECT_EQ(m3test::PoolFree(), pools_);
        um3fake::Reset();
    }
    // Returns the text printed during one pass; replies wait in the fake until TakeSent.
    std::string Receive(const Bytes &msg) {
        um3fake::Queue(sock_, msg, asp_);
        return um3fake::Pass();
    }

    const sockaddr_in asp_ = um3fake::Addr("127.0.0.2", 2906);
    int sock_ = -1;
    std::string up_out_, ac_out_;
    std::array<uint32_t, M3_MAX_MEM_POOLS> pools_{};
};

} // namespace

TEST_F(SgpProgram, RemoteAspStatesArePrintedAndTheRasHeadingHasNoEmptyLine) {
    // The full match shows the RAS heading directly after the RASP line. The RASP heading itself
    // does have an empty line before it.
    EXPECT_EQ(up_out_, "\n<---- RASP-STATE Notification ---->\n"
                       "RASP:0, LSP:10000, AS:ffffffff, STATE:1\n"
                       "<---- RAS-STATE Notification ---->\nRAS:0,LSP:10000, STATE:2\n");
    EXPECT_NE(ac_out_.find("RASP:0, LSP:10000, AS:0, STATE:2\n"), std::string::npos) << ac_out_;
    // The leading newline here is just the end of the line before; the check after it makes sure
    // there are not two in a row.
    EXPECT_NE(ac_out_.find("\n<---- RAS-STATE Notification ---->\nRAS:0,LSP:10000, STATE:3\n"),
              std::string::npos)
        << ac_out_;
    EXPECT_EQ(ac_out_.find("\n\n<---- RAS-STATE"), std::string::npos) << ac_out_;
}

TEST_F(SgpProgram, ADataIsPrintedAndAnsweredToItsOriginWithTheTestMessage) {
    // Two full dump lines of 16 and one octet on a third.
    Bytes data(33);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
    // The label is OPC 10101, DPC 10304. The correlation id is left out of the message, and the
    // printout shows that as ffffffff.
    m3_data_inf_t in{kNa, kRc, m3test::kAbsent, {0x10101, 0x10304, 3, 2, 4, 6}, 33, data.data()};
    std::string out = Receive(um3fake::Encoded(m3uaEncodeDATA, in));
    EXPECT_EQ(out, "\n<---- TRANSFER Notification ---->\n"
                   "USER-ID:0, NW-APP:1abcdef, RTCTX:11223344, CRN-ID-ffffffff\n"
                   "ROUTE-LABEL -- DPC:10304, OPC:10101, SI:3, NI:2, MP:4, SLS:6\n"
                   "PROTOCOL-DATA-LEN:33\nPROTOCOL-DATA\n"
                   "0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d 0x0e "
                   "0x0f \n0x10 0x11 0x12 0x13 0x14 0x15 0x16 0x17 0x18 0x19 0x1a 0x1b 0x1c 0x1d "
                   "0x1e 0x1f \n0x20 \n"
                   "<---- Sending Data Message with DPC:10101, OPC:10304, SI:3 ---->\n");
    std::vector<um3fake::Sent> sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes &msg = sent[0].bytes;
    // Must hold before the type octets are read and before 8 is subtracted from the unsigned size,
    // which would wrap for a shorter message.
    ASSERT_GT(msg.size(), 8u);
    EXPECT_EQ(msg[2], M3_CLASS_TXR);
    EXPECT_EQ(msg[3], M3_MSG_DATA);
    EXPECT_NE(sent[0].stream, 0) << "DATA never on stream 0";
    EXPECT_EQ(sent[0].ppid, 3u);
    m3_data_inf_t back{};
    ASSERT_EQ(m3uaDecodeDATA(static_cast<uint32_t>(msg.size() - 8), msg.data() + 8, &back), 0);
    EXPECT_EQ(back.na, kNa);
    EXPECT_EQ(back.rc, kRc);
    // The answer carries a correlation id of its own, although the incoming DATA had none.
    EXPECT_EQ(back.correlation_id, 0xfcdc1298u);
    // OPC and DPC have changed places against the incoming label: the answer leaves from 10304,
    // where the DATA was addressed, and goes to 10101.
    EXPECT_EQ(back.label.opc, 0x10304u);
    EXPECT_EQ(back.label.dpc, 0x10101u);
    EXPECT_EQ(back.label.si, 3);
    EXPECT_EQ(back.label.ni, 2);
    EXPECT_EQ(back.label.mp, 4);
    EXPECT_EQ(back.label.sls, 6);
    ASSERT_EQ(back.data_len, UM3_TEST_MSG_LEN);
    // The 33 octets received are not echoed; the payload is the fixed test message.
    EXPECT_EQ(Bytes(back.data, back.data + back.data_len),
              Bytes(um3_test_msg, um3_test_msg + UM3_TEST_MSG_LEN));
}

TEST_F(SgpProgram, AnAuditIsPrintedAndAnsweredWithAResumeOfThatPointCode) {
    m3_ssnm_inf_t daud{};
    daud.na = kNa;
    daud.apc_count = 1;
    daud.apc_list[0] = 0x10203;
    // The program's answer to the AUDIT is a resume request, which the stack turns into a DAVA
    // within the same pass.
    std::string out = Receive(um3fake::Encoded(m3uaEncodeDAUD, daud));
    EXPECT_EQ(out, "\n<---- AUDIT Notification ---->\n"
                   "USER-ID:0, NW-APP:28036591, MASK:0, PTCODE:66051\n");
    std::vector<um3fake::Sent> sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes &msg = sent[0].bytes;
    ASSERT_GT(msg.size(), 8u);
    EXPECT_EQ(msg[2], M3_CLASS_SSNM);
    EXPECT_EQ(msg[3], M3_MSG_DAVA);
    // Network management goes on stream 0, unlike the DATA in the test above.
    EXPECT_EQ(sent[0].stream, 0);
    m3_ssnm_inf_t dava{};
    // DAVA shares its layout with DUNA, so the same decoder serves. The list must hold the audited
    // 0x10203 and nothing else.
    ASSERT_EQ(m3uaDecodeDUNA(static_cast<uint32_t>(msg.size() - 8), msg.data() + 8, &dava), 0);
    ASSERT_EQ(dava.apc_count, 1);
    EXPECT_EQ(dava.apc_list[0], 0x10203u);
}
