// What both test programs share: the address arguments, the printers' line breaks and bounds,
// and the octets of the test message.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "confcommon.h"
#include "m3ua_test.h"

namespace {

// blank chooses whether an empty line precedes the RAS-STATE heading, the one point where the two
// programs' printouts differ in these tests.
std::string Printed(const m3_mgmt_ntfy_t &n, bool blank = true) {
    m3test::BeginCapture();
    um3_print_mgmt_ntfy(&n, blank);
    return m3test::EndCapture();
}

// An empty vector may hand over a null pointer with length 0; the printer must then give just the
// line end.
std::string Dumped(const std::vector<uint8_t> &data) {
    m3test::BeginCapture();
    um3_print_data(data.data(), static_cast<uint32_t>(data.size()));
    return m3test::EndCapture();
}

} // namespace

// The hooks the harness objects refer to; these tests do not run the loop.
void um3_process_mgmt_ntfy(m3_mgmt_ntfy_t *) {}
void um3_process_user_ntfy(m3_user_ntfy_t *) {}
void um3_timer_expiry(void *) {}

TEST(TestProgramArgs, AWellFormedAddressGivesPortAndNetworkOrderAddress) {
    um3_addr_t a{};
    ASSERT_EQ(um3_parse_addr("sgp=127.0.0.1:2905", "sgp", &a), 0);
    // The port is compared as a plain number, while the address is in network order, as inet_addr
    // returns it.
    EXPECT_EQ(a.port, 2905u);
    EXPECT_EQ(a.addr, inet_addr("127.0.0.1"));
    // The same record is used again, so each successful parse must overwrite the earlier values.
    // 65535 and 1 are the ends of the accepted port range.
    ASSERT_EQ(um3_parse_addr("asp=10.1.2.3:65535", "asp", &a), 0);
    EXPECT_EQ(a.port, 65535u);
    ASSERT_EQ(um3_parse_addr("asp=10.1.2.3:1", "asp", &a), 0);
    EXPECT_EQ(a.port, 1u);
}

TEST(TestProgramArgs, AnArgumentThatDoesNotParseIsRefusedTouchingNothing) {
    // Several of these would pass a looser parser: 65536 and 70000 cut to 16 bits become 0 and
    // 4464, 127.0.0 is a short form inet_addr takes, and 000002905 has a value in range but too
    // many digits.
    const char *bad[] = {
        "asp=127.0.0.1:2905", // the other prefix
        "sg=127.0.0.1:2905",  "sgp127.0.0.1:2905", "sgp=",       "sgp=127.0.0.1",
        "sgp=:2905",          "sgp=127.0.0:2905",  "sgp=127.0.0.1.1:2905", "sgp=localhost:2905",
        "sgp=127.0.0.1:",     "sgp=127.0.0.1:0",   "sgp=127.0.0.1:65536",  "sgp=127.0.0.1:70000",
        "sgp=127.0.0.1:-1",   "sgp=127.0.0.1:+5",  "sgp=127.0.0.1:29x",    "sgp=127.0.0.1:000002905",
        "",
    };
    for (const char *arg : bad) {
        // The 7s are markers: if the parser stored the address before it refused the port, the
        // checks below would see it.
        um3_addr_t a{7, 7};
        EXPECT_EQ(um3_parse_addr(arg, "sgp", &a), -1) << arg;
        EXPECT_EQ(a.port, 7u) << arg;
        EXPECT_EQ(a.addr, 7u) << arg;
    }
    um3_addr_t a{};
    EXPECT_EQ(um3_parse_addr(nullptr, "sgp", &a), -1);
}

TEST(TestProgramPrint, StateNotificationsAndTheRasHeadingOfEachProgram) {
    m3_mgmt_ntfy_t n{};
    n.kind = M3_MNTFY_ASP_STATE;
    n.u.asp_state = {0, 0x10000, 0xffffffff, 1};
    EXPECT_EQ(Printed(n), "\n<---- ASP-STATE Notification ---->\nASP:0, RSP:10000, AS:ffffffff, "
                          "STATE:1\n");
    n = {};
    n.kind = M3_MNTFY_RAS_STATE;
    n.u.ras_state = {0, 0x10000, 2};
    EXPECT_EQ(Printed(n, true), "\n<---- RAS-STATE Notification ---->\nRAS:0,LSP:10000, STATE:2\n");
    EXPECT_EQ(Printed(n, false), "<---- RAS-STATE Notification ---->\nRAS:0,LSP:10000, STATE:2\n");
    // A kind the printer has no text for gives no output at all, not even a heading.
    n.kind = 8;
    EXPECT_EQ(Printed(n), "");
}

// The break comes before the 17th octet, not after the 16th. um3_print_data does it the other way
// round, so the two layouts are checked separately.
TEST(TestProgramPrint, ErrorDiagnosticsBreakBeforeEvery17thOctet) {
    std::vector<uint8_t> diag(20);
    // Values 1 to 20 make each position recognisable and show the padding: one-digit values get a
    // leading space, as in " 1", and the last is 14 hex.
    for (size_t i = 0; i < diag.size(); i++) diag[i] = static_cast<uint8_t>(i + 1);
    m3_mgmt_ntfy_t n{};
    n.kind = M3_MNTFY_ERROR;
    n.u.error.err_code = 6;
    n.u.error.rc_count = 1;
    n.u.error.rc_list[0] = 0x11223344;
    n.u.error.diag_len = 20;
    n.u.error.diag = diag.data();
    EXPECT_EQ(Printed(n), "\n<---- ERROR Notification ---->\nERR-CODE:6\nNUM-RC:1\nRC[0] = "
                          "11223344\nNUM-PC:0\nDIAG-LEN:20\nDIAG-INFO\n"
                          " 1  2  3  4  5  6  7  8  9  a  b  c  d  e  f 10 \n11 12 13 14 \n");
    // The diag pointer is still set, so this shows that the length alone decides how much is
    // dumped.
    n.u.error.diag_len = 0;
    EXPECT_NE(Printed(n).find("DIAG-LEN:0\nDIAG-INFO\n\n"), std::string::npos);
}

TEST(TestProgramPrint, ListsArePrintedNoFurtherThanTheRecordHolds) {
    m3_mgmt_ntfy_t n{};
    n.kind = M3_MNTFY_NOTIFY;
    // The count is printed as received, 65535, but the entries stop at AS[15], the last of the 16
    // the record has room for.
    n.u.notify.count = 0xffff;
    std::string out = Printed(n);
    EXPECT_NE(out.find("NUM-AS:65535\n"), std::string::npos);
    EXPECT_EQ(m3test::CountLines(out, "AS[15] = 0"), 1u);
    EXPECT_EQ(out.find("AS[16]"), std::string::npos);
    n = {};
    n.kind = M3_MNTFY_ERROR;
    // Each count is one past its array: 17 against 16 routing contexts, 65 against 64 point codes.
    // The last valid index must appear and the next must not.
    n.u.error.rc_count = 17;
    n.u.error.apc_count = 65;
    n.u.error.diag_len = 4; // no diagnostic octets behind it
    out = Printed(n);
    EXPECT_EQ(out.find("RC[16]"), std::string::npos);
    EXPECT_EQ(m3test::CountLines(out, "PC[63] = 0"), 1u);
    EXPECT_EQ(out.find("PC[64]"), std::string::npos);
    // With a length of 4 but a null diag pointer, the dump is left empty instead of reading
    // through the pointer.
    EXPECT_NE(out.find("DIAG-INFO\n\n"), std::string::npos);
}

TEST(TestProgramPrint, UserDataBreaksAfterEvery16thOctet) {
    EXPECT_EQ(Dumped({}), "\n");
    std::string line16;
    for (int i = 0; i < 16; i++) line16 += "0x00 ";
    // 33 octets are two full lines and one octet over. Each octet is followed by a space, also at
    // the end of a line.
    EXPECT_EQ(Dumped(std::vector<uint8_t>(33, 0)), line16 + "\n" + line16 + "\n0x00 \n");
    // Sixteen octets of five characters, "0xab ", fill positions 0 to 79, so the break after the
    // 16th is at 80.
    EXPECT_EQ(Dumped(std::vector<uint8_t>(17, 0xab)).substr(80), "\n0xab \n");
}

TEST(TestProgramMessage, TheTestMessageOctetByOctet) {
    // The rows join without a space between them, "20 20" and "5a 62" giving "20 205a 62", so Hex
    // has to read digit pairs with or without separators.
    const std::vector<uint8_t> expected = m3test::Hex(
        "09 01 03 0e 19 0b 92 06 00 12 04 99 09 00 00 10 10 0b 12 08 00 12 04 99 09 00 00 20 20"
        "5a 62 58 48 04 86 12 05 72 6b 1a 28 18 06 07 00 11 86 05 01 01 01 a0 0d 60 0b a1 09 06"
        "07 04 00 00 01 00 05 03 6c 34 a1 32 02 01 80 02 01 16 30 2a 80 07 91 99 09 00 00 10 10"
        "83 01 00 85 01 01 86 07 91 99 09 00 00 20 20 87 08 9b ac 03 b9 08 10 ae 7d ab 06 03 02"
        "06 c0 05 00");
    // Checks the table typed here first, so that a dropped octet in it is not taken for a fault in
    // um3_test_msg.
    ASSERT_EQ(expected.size(), 120u);
    EXPECT_EQ(std::vector<uint8_t>(um3_test_msg, um3_test_msg + UM3_TEST_MSG_LEN), expected);
}
