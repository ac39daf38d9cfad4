// Stack initialisation and the feature bitmap.
#include <gtest/gtest.h>

#include <string>

#include "m3ua_int.h"
#include "m3ua_test.h"

namespace {

TEST(Feature, EnableDisableAndRefusal) {
    struct Case {
        uint8_t op;
        uint32_t bitmap;
        uint32_t before;
        int rc;
        uint32_t after;
    } cases[] = {
        {M3_OP_DISABLE, 1, 0, 0, 0}, {M3_OP_ENABLE, 1, 0, 0, 1}, {M3_OP_ENABLE, 1, 1, 0, 1},
        {M3_OP_DISABLE, 1, 1, 0, 0}, {M3_OP_ENABLE, 0, 0, 0, 0}, {M3_OP_DISABLE, 0, 1, 0, 1},
        {7, 1, 0, 0, 0},             {0, 1, 1, 0, 1},           {M3_OP_ENABLE, 2, 0, -1, 0},
        {M3_OP_DISABLE, 3, 1, -1, 1}, {9, 0xFFFFFFFF, 1, -1, 1},
    };
    m3ua_set_trace_map(M3_TRACE_ERROR);
    for (const Case &c : cases) {
        m3_feature_bitmap = c.before;
        m3errno = 0;
        m3test::BeginCapture();
        EXPECT_EQ(m3ua_feature(c.op, c.bitmap), c.rc) << int(c.op) << "," << c.bitmap;
        std::string out = m3test::EndCapture();
        EXPECT_EQ(m3_feature_bitmap, c.after) << int(c.op) << "," << c.bitmap;
        if (c.rc == 0) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(m3errno, 0);
        } else {
            EXPECT_EQ(out, "[M3UA@../src/m3ua_init:N]Invalid Feature Bitmap " +
                               std::to_string(c.bitmap) +
                               "\n[M3UA@../src/m3ua_init:N]ErrorNo:10102\n");
            EXPECT_EQ(m3errno, M3_E_INVALID_FEATURE);
        }
    }
}

TEST(Feature, AnyGivenBitCounts) {
    m3_feature_bitmap = 0;
    EXPECT_FALSE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
    EXPECT_FALSE(m3uaIsFeatureEnabled(0xFFFFFFFF));
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    EXPECT_TRUE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
    EXPECT_TRUE(m3uaIsFeatureEnabled(0xFFFFFFFF));
    EXPECT_FALSE(m3uaIsFeatureEnabled(0));
    EXPECT_FALSE(m3uaIsFeatureEnabled(2));
}

TEST(Init, TraceLinesInOrder) {
    m3ua_set_trace_map(M3_TRACE_INIT);
    m3test::BeginCapture();
    EXPECT_EQ(m3ua_init(), 0);
    std::string out = m3test::EndCapture();
    m3ua_set_trace_map(0);
    const std::string p = "[M3UA@../src/";
    EXPECT_EQ(out, p + "m3ua_init:N]Initialising M3UA\n" +
                       p + "m3ua_asp:N]Initialising ASP information containers\n" +
                       p + "m3ua_sgp:N]Initialising SGP information containers\n" +
                       p + "m3ua_as:N]Initialising AS information containers\n" +
                       p + "m3ua_rasp:N]Initialising remote ASP information containers\n" +
                       p + "m3ua_rsgp:N]Initialising remote SGP information containers\n" +
                       p + "m3ua_ras:N]Initialising remote AS information containers\n" +
                       p + "m3ua_sg:N]Initialising SG information containers\n" +
                       p + "m3ua_conn:N]Initialising Connection information containers\n" +
                       p + "m3ua_nwapp:N]Initialising Network Appearance information containers\n" +
                       p + "m3ua_usr:N]Initialising M3UA user information containers\n" +
                       p + "m3ua_init:N]Initialising M3UA with default timer configuration\n");
}

TEST(Init, ResetsTablesAndKeepsWhatItMustNotTouch) {
    m3ua_init();
    m3_conn_table[3].in_use = 1;
    m3_conn_table[3].id = 77;
    for (int32_t &c : m3_assoc_conn_map) c = 3;
    m3_timer_table.aspm_short = 99;
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    m3ua_set_trace_map(M3_TRACE_STATE);
    m3errno = 4321;

    EXPECT_EQ(m3ua_init(), 0);
    for (int32_t c : m3_assoc_conn_map) ASSERT_EQ(c, -1);
    EXPECT_EQ(m3_conn_table[3].in_use, 0);
    EXPECT_EQ(m3_conn_table[3].id, 3u);
    EXPECT_EQ(m3_timer_table.aspm_short, 2);
    EXPECT_TRUE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
    EXPECT_EQ(m3ua_get_trace_map(), uint32_t(M3_TRACE_STATE));
    EXPECT_EQ(m3errno, 4321);
    EXPECT_EQ(m3test::TimersActive(), 0u);
}

TEST(Init, FeatureIsOffWhenNeverSet) {
    m3ua_init();
    EXPECT_FALSE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
}

} // namespace
