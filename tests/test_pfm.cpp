// Performance counters: categories, the message map, timer kinds and throughput.
#include <gtest/gtest.h>

#include <vector>

#include "m3ua_test.h"

using m3test::BeginCapture;
using m3test::EndCapture;

namespace {

// First counter of each category's block.
enum { ASP = 0, TRANSFER = 20, MGMT = 22, SSNM = 26, RKM = 38, TIMER = 46, THRPT = 54 };

// Every test starts from m3uaPfmInit, which leaves the counters at zero and no category enabled.
// Tests that check several cases call it again between them, so that counts from one case can't
// leak into the next.
class Pfm : public testing::Test {
  protected:
    void SetUp() override { m3uaPfmInit(); }

    // Counters read without reset.
    static std::vector<uint32_t> Read() {
        // The braces zero the record, so its reset flag is 0 and the read leaves the counters
        // alone. The ASP category only has to pass the category check, since a read copies the
        // counters of all categories.
        m3_pfm_t rec{};
        EXPECT_EQ(m3ua_pfm(M3_PFM_GET, M3_PFM_ASP, &rec), 0);
        return {rec.counters, rec.counters + M3_PFM_NUM_COUNTERS};
    }
    // The indexes of the counters that are not zero.
    static std::vector<int> NonZero() {
        std::vector<int> at;
        auto c = Read();
        for (int i = 0; i < M3_PFM_NUM_COUNTERS; i++)
            if (c[i] != 0) at.push_back(i);
        return at;
    }
};

TEST_F(Pfm, EveryMappedMessageCountsItsOwnCounter) {
    // The tx and rx fields are absolute counter indexes, block start plus offset. A request and
    // its acknowledgement share a group of four: ASPUP sent is 0, its Ack received 1, ASPUP
    // received 2 and its Ack sent 3.
    struct Row {
        const char *name;
        uint32_t msg_class, msg_type;
        int tx, rx;
    } rows[] = {
        {"ERR", 0, 0, MGMT + 2, MGMT + 3},          {"NTFY", 0, 1, MGMT + 0, MGMT + 1},
        {"DATA", 1, 1, TRANSFER + 0, TRANSFER + 1}, {"DUNA", 2, 1, SSNM + 0, SSNM + 1},
        {"DAVA", 2, 2, SSNM + 2, SSNM + 3},         {"DAUD", 2, 3, SSNM + 4, SSNM + 5},
        {"SCON", 2, 4, SSNM + 10, SSNM + 11},       {"DUPU", 2, 5, SSNM + 6, SSNM + 7},
        {"DRST", 2, 6, SSNM + 8, SSNM + 9},         {"ASPUP", 3, 1, ASP + 0, ASP + 2},
        {"ASPDN", 3, 2, ASP + 4, ASP + 6},          {"BEAT", 3, 3, ASP + 16, ASP + 18},
        {"ASPUP Ack", 3, 4, ASP + 3, ASP + 1},      {"ASPDN Ack", 3, 5, ASP + 7, ASP + 5},
        {"BEAT Ack", 3, 6, ASP + 19, ASP + 17},     {"ASPAC", 4, 1, ASP + 12, ASP + 14},
        {"ASPIA", 4, 2, ASP + 8, ASP + 10},         {"ASPAC Ack", 4, 3, ASP + 15, ASP + 13},
        {"ASPIA Ack", 4, 4, ASP + 11, ASP + 9},     {"REG REQ", 9, 1, RKM + 0, RKM + 2},
        {"REG RSP", 9, 2, RKM + 3, RKM + 1},        {"DEREG REQ", 9, 3, RKM + 4, RKM + 6},
        {"DEREG RSP", 9, 4, RKM + 7, RKM + 5},
    };
    // 127 is 1 + 2 + 4 + 8 + 16 + 32 + 64, one bit for each of the seven counter blocks.
    ASSERT_EQ(m3ua_pfm(M3_PFM_ENABLE, 127, nullptr), 0);
    EXPECT_EQ(m3uaPfmMap, 127u);
    for (const Row &r : rows) {
        // Init also clears the category map, so the enable has to follow it; in the other order
        // nothing would be counted.
        m3uaPfmInit();
        m3ua_pfm(M3_PFM_ENABLE, 127, nullptr);
        m3_incr_msg_kpi_tx(r.msg_class, r.msg_type);
        // Comparing the whole list of nonzero indexes also proves that no other counter moved.
        EXPECT_EQ(NonZero(), std::vector<int>{r.tx}) << r.name << " sent";
        m3uaPfmInit();
        m3ua_pfm(M3_PFM_ENABLE, 127, nullptr);
        m3_incr_msg_kpi_rx(r.msg_class, r.msg_type);
        EXPECT_EQ(NonZero(), std::vector<int>{r.rx}) << r.name << " received";
    }

    // Unmapped and out-of-range class and type pairs count nothing.
    m3uaPfmInit();
    m3ua_pfm(M3_PFM_ENABLE, 127, nullptr);
    // Some pairs sit just past a mapped range, such as type 7 after DRST's 6 in class 2, or type 5
    // after DEREG RSP's 4 in class 9. The large values show that neither number is used as an
    // index without a bound.
    const uint32_t unmapped[][2] = {{0, 2}, {1, 0},   {2, 7},  {3, 0},     {5, 1},         {9, 5},
                                    {0, 8}, {3, 255}, {10, 1}, {255, 255}, {0xFFFFFFFF, 1}};
    for (const auto &u : unmapped) {
        m3_incr_msg_kpi_tx(u[0], u[1]);
        m3_incr_msg_kpi_rx(u[0], u[1]);
    }
    EXPECT_EQ(NonZero(), std::vector<int>{});
}

TEST_F(Pfm, OnlyEnabledCategoriesCount) {
    m3_incr_msg_kpi_rx(M3_CLASS_ASPSM, M3_MSG_ASPUP);
    EXPECT_EQ(NonZero(), std::vector<int>{}) << "nothing is enabled after init";

    ASSERT_EQ(m3ua_pfm(M3_PFM_ENABLE, M3_PFM_SSNM | M3_PFM_MGMT, nullptr), 0);
    m3_incr_msg_kpi_rx(M3_CLASS_ASPSM, M3_MSG_ASPUP);
    m3_incr_msg_kpi_rx(M3_CLASS_SSNM, M3_MSG_DUNA);
    m3_incr_msg_kpi_tx(M3_CLASS_MGMT, M3_MSG_ERR);
    // ASPUP is absent because its category is off. The list comes in ascending order, here 24 and
    // 27, because NonZero scans the counters from 0 upwards.
    EXPECT_EQ(NonZero(), (std::vector<int>{MGMT + 2, SSNM + 1}));

    ASSERT_EQ(m3ua_pfm(M3_PFM_DISABLE, M3_PFM_SSNM, nullptr), 0);
    EXPECT_EQ(m3uaPfmMap, (uint32_t)M3_PFM_MGMT);
    m3_incr_msg_kpi_rx(M3_CLASS_SSNM, M3_MSG_DUNA);
    // The value is still 1: disabling a category stops further counting but keeps what was counted
    // before.
    EXPECT_EQ(Read()[SSNM + 1], 1u);

    // A direct hook bounds its index within the block and wants a single category bit.
    m3uaPfmInit();
    m3ua_pfm(M3_PFM_ENABLE, 127, nullptr);
    // The transfer block has only counters 20 and 21, so index 2 would land on 22, the first
    // management counter.
    m3_incr_kpi(M3_PFM_TRANSFER, 2);
    m3_incr_kpi(M3_PFM_THROUGHPUT, 4);
    m3_incr_kpi(M3_PFM_ASP | M3_PFM_MGMT, 0);
    m3_incr_kpi(128, 0);
    // Index 7 is the last of the RKM block, 38 + 7 = 45, right before the timers at 46, and is the
    // only call of the five that counts.
    m3_incr_kpi(M3_PFM_RKM, 7);
    EXPECT_EQ(NonZero(), std::vector<int>{RKM + 7});
}

TEST_F(Pfm, RefusedCallsCheckCategoryFirst) {
    // The rows fix the order of the checks: category, then operation, then record. Operation 9
    // with category 0 and a null record is wrong in all three ways and still reports the category.
    struct Case {
        uint8_t op;
        uint32_t category;
        bool null_rec;
        int32_t code;
        const char *out;
    } cases[] = {
        {M3_PFM_ENABLE, 0, false, M3_E_PFM_CATEGORY,
         "[M3UA@../src/m3uaPfmMgr:N]Invalid Performace Category:0\n\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10100\n"},
        {M3_PFM_ENABLE, 128, false, M3_E_PFM_CATEGORY,
         "[M3UA@../src/m3uaPfmMgr:N]Invalid Performace Category:128\n\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10100\n"},
        {M3_PFM_GET, 0, false, M3_E_PFM_CATEGORY,
         "[M3UA@../src/m3uaPfmMgr:N]Invalid Performace Category:0\n\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10100\n"},
        {9, 0, true, M3_E_PFM_CATEGORY,
         "[M3UA@../src/m3uaPfmMgr:N]Invalid Performace Category:0\n\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10100\n"},
        {0, M3_PFM_ASP, false, M3_E_INVALID_OP,
         "[M3UA@../src/m3uaPfmMgr:N]Invalid operation code 0 specified\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10003\n"},
        {4, M3_PFM_ASP, false, M3_E_INVALID_OP,
         "[M3UA@../src/m3uaPfmMgr:N]Invalid operation code 4 specified\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10003\n"},
        {M3_PFM_GET, M3_PFM_ASP, true, M3_E_NULL_INFO,
         "[M3UA@../src/m3uaPfmMgr:N]Null configuration information passed\n"
         "[M3UA@../src/m3uaPfmMgr:N]ErrorNo:10001\n"},
    };
    m3ua_set_trace_map(M3_TRACE_ERROR);
    for (const Case &c : cases) {
        m3_pfm_t rec{};
        // No row expects 10000, so a matching code afterwards must have been stored by this call.
        m3errno = 10000;
        BeginCapture();
        int ret = m3ua_pfm(c.op, c.category, c.null_rec ? nullptr : &rec);
        // The unary plus promotes the 8-bit operation to int, so that a failure message shows a
        // number and not a character.
        EXPECT_EQ(EndCapture(), c.out) << "op " << +c.op << " category " << c.category;
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(m3errno, c.code);
    }
    // The refused enables must not have set any bit of the map.
    EXPECT_EQ(m3uaPfmMap, 0u);
}

TEST_F(Pfm, ReadWithResetZeroesEveryCounter) {
    m3ua_pfm(M3_PFM_ENABLE, 127, nullptr);
    m3_incr_msg_kpi_tx(M3_CLASS_ASPSM, M3_MSG_ASPUP);
    m3_incr_msg_kpi_rx(M3_CLASS_SSNM, M3_MSG_DAVA);
    m3_incr_thrpt_kpi_tot_rx(40);

    m3_pfm_t rec{};
    // With the flag set, the record receives the values from before the clearing. Although only
    // SSNM is named, the counters of all blocks are copied and then zeroed.
    rec.reset = 1;
    ASSERT_EQ(m3ua_pfm(M3_PFM_GET, M3_PFM_SSNM, &rec), 0);
    EXPECT_EQ(rec.counters[ASP + 0], 1u) << "a read copies every category";
    EXPECT_EQ(rec.counters[SSNM + 3], 1u);
    EXPECT_EQ(rec.counters[THRPT + 1], 40u);
    EXPECT_EQ(NonZero(), std::vector<int>{});
    EXPECT_EQ(m3uaPfmMap, 127u) << "a reset leaves the enabled categories";
}

// DATA with user data of 100 octets: 8 header + 4 + 12 label + 100 = 124 octets.
std::vector<uint8_t> Data100(bool with_na_rc) {
    std::string hex = "01 00 01 01 00 00 00 ";
    // The last octet of the message length is 0x7c = 124, or 0x8c = 140 when two more parameters
    // of 8 octets each come first.
    hex += with_na_rc ? "8c" : "7c";
    if (with_na_rc) hex += "0200 0008 00000001  0006 0008 00000007";
    // The parameter length 0x74 = 116 covers its own 4-octet header, the 12-octet label and the
    // 100 octets of user data appended below.
    hex += "0210 0074  00000001 00000002 03 02 00 05";
    auto msg = m3test::Hex(hex);
    msg.resize(msg.size() + 100, 0xAA);
    return msg;
}

TEST_F(Pfm, ThroughputCountsWhateverTheMap) {
    auto data = Data100(false);
    ASSERT_EQ(data.size(), 124u);
    m3_incr_thrpt_kpi_tx(data.data(), data.data(), 124);
    m3_incr_thrpt_kpi_tot_rx(124);
    m3_incr_thrpt_kpi_prt_data_rx(100);
    auto c = Read();
    EXPECT_EQ(c[THRPT + 0], 124u);
    EXPECT_EQ(c[THRPT + 1], 124u);
    // The sending side finds 116 in the message, parameter header and label included, while the
    // receiving hook adds just the number it is given, here 100.
    EXPECT_EQ(c[THRPT + 2], 116u);
    EXPECT_EQ(c[THRPT + 3], 100u);

    // Disabling the category changes nothing either.
    m3uaPfmInit();
    m3ua_pfm(M3_PFM_ENABLE, 127, nullptr);
    m3ua_pfm(M3_PFM_DISABLE, M3_PFM_THROUGHPUT, nullptr);
    auto na_rc = Data100(true);
    m3_incr_thrpt_kpi_tx(na_rc.data(), na_rc.data(), (uint32_t)na_rc.size());
    c = Read();
    // The two extra parameters raise the message total from 124 to 140 but leave the Protocol Data
    // count at 116.
    EXPECT_EQ(c[THRPT + 0], 140u);
    EXPECT_EQ(c[THRPT + 2], 116u) << "Protocol Data found behind NA and RC";
}

TEST_F(Pfm, ProtocolDataIsCountedOnlyFromDataThatHoldsIt) {
    auto data = Data100(false);
    auto aspup = m3test::Hex("01 00 03 01 00 00 00 10  0011 0008 00000001");
    // Each message counts its bytes but no Protocol Data. The cut vectors hold only the octets
    // listed while their header still claims 124, so the parameter walk must go by the byte count
    // passed in. A parameter length of zero must end the walk, as it would never advance.
    struct Case {
        const char *name;
        std::vector<uint8_t> msg;
        uint32_t bytes;
        uint32_t pd;
    } cases[] = {
        {"ASPUP", aspup, 16, 0},
        {"DATA header only", {data.begin(), data.begin() + 8}, 8, 0},
        {"DATA cut inside the parameter header", {data.begin(), data.begin() + 10}, 10, 0},
        {"DATA cut inside Protocol Data", {data.begin(), data.begin() + 60}, 60, 0},
        {"DATA shorter than a header", {data.begin(), data.begin() + 4}, 4, 0},
        {"DATA with a zero-length parameter",
         m3test::Hex("01 00 01 01 00 00 00 10 0006 0000 0000 0000"), 16, 0},
    };
    for (const Case &c : cases) {
        m3uaPfmInit();
        m3_incr_thrpt_kpi_tx(c.msg.data(), c.msg.data(), c.bytes);
        auto counters = Read();
        EXPECT_EQ(counters[THRPT + 0], c.bytes) << c.name;
        EXPECT_EQ(counters[THRPT + 2], c.pd) << c.name;
    }
}

TEST_F(Pfm, TimerKindsCountStartsAndExpiries) {
    m3ua_pfm(M3_PFM_ENABLE, M3_PFM_TIMER, nullptr);
    for (uint32_t kind = M3_TIMER_ASPM; kind <= M3_TIMER_RKM; kind++) {
        m3uaPfmInit();
        m3ua_pfm(M3_PFM_ENABLE, M3_PFM_TIMER, nullptr);
        // Two starts against one expiry make the counts differ, so swapped counters would show.
        // Kind k uses 46 + 2k for starts and 47 + 2k for expiries.
        m3_incr_kpi_timer_init(&kind);
        m3_incr_kpi_timer_init(&kind);
        m3_incr_kpi_timer_expr(&kind);
        auto c = Read();
        EXPECT_EQ(NonZero(), (std::vector<int>{TIMER + 2 * (int)kind, TIMER + 2 * (int)kind + 1}));
        EXPECT_EQ(c[TIMER + 2 * kind], 2u);
        EXPECT_EQ(c[TIMER + 2 * kind + 1], 1u);
    }

    m3uaPfmInit();
    m3ua_pfm(M3_PFM_ENABLE, M3_PFM_TIMER, nullptr);
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3errno = 10000;
    // Unchecked, kind 4 would give 46 + 8 = 54, which is the first throughput counter.
    uint32_t bad = 4;
    BeginCapture();
    m3_incr_kpi_timer_init(&bad);
    m3_incr_kpi_timer_expr(&bad);
    // A null kind is ignored silently: three calls, but only two trace lines are expected.
    m3_incr_kpi_timer_init(nullptr);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3uaPfmMgr:N]Invalid Timer Type:4\n\n"
                            "[M3UA@../src/m3uaPfmMgr:N]Invalid Timer Type:4\n\n");
    EXPECT_EQ(NonZero(), std::vector<int>{});
    EXPECT_EQ(m3errno, 10000) << "an invalid kind stores no code";
}

} // namespace
