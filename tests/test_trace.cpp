// Trace map, trace lines, the error store and the message dump.
#define M3_MODULE "../tests/test_trace"
#include <gtest/gtest.h>

#include <numeric>

#include "m3ua_priv.h"
#include "m3ua_test.h"

using m3test::BeginCapture;
using m3test::EndCapture;

TEST(Trace, MapCallsSetAddAndDeleteBits) {
    EXPECT_EQ(m3ua_get_trace_map(), 0u);
    m3ua_set_trace_map(0x795);
    m3ua_del_trace(M3_TRACE_TIMER);
    EXPECT_EQ(m3ua_get_trace_map(), 0x395u);
    m3ua_add_trace(M3_TRACE_TIMER);
    EXPECT_EQ(m3ua_get_trace_map(), 0x795u);

    // Bits without a meaning are stored, and gate only lines traced under them.
    m3ua_set_trace_map(0);
    m3ua_add_trace(0x28);
    EXPECT_EQ(m3ua_get_trace_map(), 0x28u);
    BeginCapture();
    M3_TRACE(M3_TRACE_ERROR, "error line");
    M3_TRACE(M3_TRACE_STATE | M3_TRACE_TIMER, "state line");
    EXPECT_EQ(EndCapture(), "");
}

TEST(Trace, LineCarriesModuleAndLineOfTheStatement) {
    m3ua_set_trace_map(M3_TRACE_STATE);
    testing::internal::CaptureStdout();
    int line = __LINE__ + 1;
    M3_TRACE(M3_TRACE_STATE, "state %d of %s", 3, "conn");
    std::string raw = testing::internal::GetCapturedStdout();
    EXPECT_EQ(raw, "[M3UA@../tests/test_trace:" + std::to_string(line) + "]state 3 of conn\n");

    // A text with its own newline leaves an empty line behind.
    BeginCapture();
    M3_TRACE(M3_TRACE_STATE, "Received TXR message\n");
    EXPECT_EQ(EndCapture(), "[M3UA@../tests/test_trace:N]Received TXR message\n\n");
}

TEST(Trace, ErrorStoreTracesThenStoresAndSticks) {
    EXPECT_EQ(m3errno, 10000);

    m3ua_set_trace_map(M3_TRACE_ERROR);
    BeginCapture();
    M3_TRACE(M3_TRACE_ERROR, "Failed to start timer");
    M3_SET_ERR(M3_E_NO_TIMER);
    EXPECT_EQ(EndCapture(), "[M3UA@../tests/test_trace:N]Failed to start timer\n"
                            "[M3UA@../tests/test_trace:N]ErrorNo:10049\n");
    EXPECT_EQ(m3errno, M3_E_NO_TIMER);

    // Without the error bit the code is still stored; only the lines are missing.
    m3ua_set_trace_map(0x7FE);
    BeginCapture();
    M3_SET_ERR(M3_E_TIMER_ID);
    EXPECT_EQ(EndCapture(), "");
    EXPECT_EQ(m3errno, M3_E_TIMER_ID);

    // Successful calls leave the last failure in place.
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3ua_add_trace(M3_TRACE_STATE);
    EXPECT_EQ(m3errno, M3_E_TIMER_ID);

    // The empty-queue results are stored without a line.
    BeginCapture();
    M3_SET_ERR_SILENT(M3_E_MGMT_NTFY_EMPTY);
    EXPECT_EQ(EndCapture(), "");
    EXPECT_EQ(m3errno, M3_E_MGMT_NTFY_EMPTY);
}

TEST(Trace, DumpRowsOfSixteenOctets) {
    struct Case {
        uint32_t len;
        const char *out;
    } cases[] = {
        {0, "\n"},
        {4, "00 01 02 03 \n"},
        {16, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n\n"},
        {20, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10 11 12 13 \n"},
    };
    uint8_t msg[32];
    std::iota(msg, msg + sizeof msg, uint8_t{0});
    for (const Case &c : cases) {
        BeginCapture();
        m3uaTraceDump(msg, c.len);
        EXPECT_EQ(EndCapture(), c.out) << "length " << c.len;
    }
}
