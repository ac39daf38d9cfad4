// Routing key comparisons: lists, circuit ranges, DPC entries and whole keys, and the list
// split that takes answered ASs out of a kept request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"

namespace {

using U32s = std::vector<uint32_t>;

// The result depends on how many items of A are found in B. None found is no match; all found with
// equal counts is exact; other finds are an overlap. For {5, 5} against {5, 7} both items are
// found and the counts are 2 and 2, so the answer is exact although 7 was not asked for.
TEST(RkMatch, ListsFoundMissedAndCounted) {
    struct Case {
        U32s a, b;
        int want;
    } cases[] = {
        {{5}, {5}, M3_RK_EXACT},         {{5, 7}, {7, 5}, M3_RK_EXACT}, // order does not count
        {{5}, {5, 7}, M3_RK_OVERLAP},                                   // all found, counts differ
        {{5, 9}, {5, 7}, M3_RK_OVERLAP},                                // found and missed
        {{9}, {5, 7}, M3_RK_NO_MATCH},                                  // missed only
        {{5, 5}, {5, 7}, M3_RK_EXACT}, // duplicates are not looked at
        {{}, {5}, M3_RK_NO_MATCH},     // A empty
        {{}, {}, M3_RK_NO_MATCH},        {{5}, {}, M3_RK_NO_MATCH},
    };
    for (const Case &k : cases) {
        // For an empty vector data() may be null, so the rows with an empty list also cover a null
        // pointer with count 0.
        EXPECT_EQ(m3uaU32ListMatch(k.a.size(), k.a.data(), k.b.size(), k.b.data()), k.want)
            << ::testing::PrintToString(k.a) << " vs " << ::testing::PrintToString(k.b);
        // The values are all below 256, so narrowing keeps them and the byte version must give the
        // same answers.
        std::vector<uint8_t> a8(k.a.begin(), k.a.end()), b8(k.b.begin(), k.b.end());
        EXPECT_EQ(m3uaU8ListMatch(a8.size(), a8.data(), b8.size(), b8.data()), k.want);
    }
}

// A range is written as OPC, lower and upper circuit. A range of A that is not equal counts as
// found when it holds a bound of B's range: 5 to 12 holds 10, and 15 to 25 holds 20. The range 12
// to 15 holds neither 10 nor 20, so it is missed though it lies within. Swapping A and B can
// therefore change the answer.
TEST(RkMatch, CircuitRangesForTheSameOpc) {
    using Ranges = std::vector<m3_ckt_range_t>;
    struct Case {
        const char *what;
        Ranges a, b;
        int want;
    } cases[] = {
        {"equal", {{1, 10, 20}}, {{1, 10, 20}}, M3_RK_EXACT},
        {"covers the lower bound", {{1, 5, 12}}, {{1, 10, 20}}, M3_RK_OVERLAP},
        {"covers the upper bound", {{1, 15, 25}}, {{1, 10, 20}}, M3_RK_OVERLAP},
        {"strictly inside", {{1, 12, 15}}, {{1, 10, 20}}, M3_RK_NO_MATCH},
        {"disjoint", {{1, 30, 40}}, {{1, 10, 20}}, M3_RK_NO_MATCH},
        {"other OPC skipped", {{2, 10, 20}}, {{1, 10, 20}}, M3_RK_NO_MATCH},
        {"equal one of two", {{1, 10, 20}}, {{2, 0, 5}, {1, 10, 20}}, M3_RK_OVERLAP},
        {"both equal", {{1, 10, 20}, {2, 0, 5}}, {{2, 0, 5}, {1, 10, 20}}, M3_RK_EXACT},
        {"found and missed", {{1, 10, 20}, {1, 30, 40}}, {{1, 10, 20}}, M3_RK_OVERLAP},
        {"A empty", {}, {{1, 10, 20}}, M3_RK_NO_MATCH},
    };
    for (const Case &k : cases)
        EXPECT_EQ(m3uaCktRangeListMatch(k.a.size(), k.a.data(), k.b.size(), k.b.data()), k.want)
            << k.what;
}

// The provisioned remote AS of the examples: NA 7, DPC 100, SIs {3}, no OPCs, no ranges.
m3_routing_key_t Provisioned() {
    m3_routing_key_t rk = m3test::Key(100, 7);
    // The count decides whether the list exists: the "no SI list" row sets it to 0 and leaves the
    // 3 in the array.
    rk.alias[0].si_count = 1;
    rk.alias[0].si_list[0] = 3;
    return rk;
}

// Each row changes one part of the stored key. A different NA or DPC, or SI lists with nothing in
// common, rules out a match. A list present in just one of the two keys gives an overlap,
// whichever key has it.
TEST(RkMatch, KeysAgainstAProvisionedKey) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the rows cannot capture and work on the key
        // passed in.
        void (*change)(m3_routing_key_t &);
        int want;
    } cases[] = {
        {"same key", [](m3_routing_key_t &) {}, M3_RK_EXACT},
        {"another traffic mode is not compared",
         [](m3_routing_key_t &k) { k.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE; }, M3_RK_EXACT},
        {"SIs {3, 5}",
         [](m3_routing_key_t &k) {
             k.alias[0].si_count = 2;
             k.alias[0].si_list[1] = 5;
         },
         M3_RK_OVERLAP},
        {"no SI list", [](m3_routing_key_t &k) { k.alias[0].si_count = 0; }, M3_RK_OVERLAP},
        {"SIs {4}", [](m3_routing_key_t &k) { k.alias[0].si_list[0] = 4; }, M3_RK_NO_MATCH},
        {"an OPC list the stored key lacks",
         [](m3_routing_key_t &k) {
             k.alias[0].opc_count = 1;
             k.alias[0].opc_list[0] = 9;
         },
         M3_RK_OVERLAP},
        {"NA 8", [](m3_routing_key_t &k) { k.na = 8; }, M3_RK_NO_MATCH},
        {"no NA", [](m3_routing_key_t &k) { k.na = M3_NWAPP_NONE; }, M3_RK_NO_MATCH},
        {"DPC 101", [](m3_routing_key_t &k) { k.alias[0].dpc = 101; }, M3_RK_NO_MATCH},
    };
    const m3_routing_key_t stored = Provisioned();
    for (const Case &k : cases) {
        // A fresh key for each row, so that one row's change does not carry into the next.
        m3_routing_key_t asked = Provisioned();
        k.change(asked);
        EXPECT_EQ(m3uaRKMatch(&asked, &stored), k.want) << k.what;
    }
}

// A circuit range strictly inside the stored one makes its DPC entry, and so the key, disjoint.
TEST(RkMatch, CircuitRangesDecideTheDpcEntryAndTheKey) {
    struct Case {
        uint16_t lo, hi;
        int want;
    } cases[] = {{10, 20, M3_RK_EXACT}, {5, 12, M3_RK_OVERLAP}, {12, 15, M3_RK_NO_MATCH}};
    m3_routing_key_t stored = m3test::Key(100);
    stored.alias[0].ckt_count = 1;
    stored.alias[0].ckt_list[0] = {50, 10, 20};
    for (const Case &k : cases) {
        // Copying the stored key keeps everything else equal, so the circuit range alone decides
        // the result. The entry comparison and the whole-key comparison must then agree.
        m3_routing_key_t asked = stored;
        asked.alias[0].ckt_list[0] = {50, k.lo, k.hi};
        EXPECT_EQ(m3uaRKAliasParamMatch(&asked.alias[0], &stored.alias[0]), k.want) << k.lo;
        EXPECT_EQ(m3uaRKMatch(&asked, &stored), k.want) << k.lo;
    }
}

// Items found in both lists leave both and go to the common list, in the order of the answered
// one: {3, 1} against {1, 3} gives {3, 1}. In the last row every removal moves a neighbour into
// the freed place, and stepping past it would leave an item behind.
TEST(RkMatch, AnsweredASsLeaveTheKeptList) {
    struct Case {
        U32s answered, kept;
        U32s want_answered, want_kept, want_common;
    } cases[] = {
        {{3}, {1, 3}, {}, {1}, {3}},
        {{3, 1}, {1, 3}, {}, {}, {3, 1}},
        {{5, 1, 6}, {1, 3}, {5, 6}, {3}, {1}}, // ASs of other sessions stay in a
        {{2, 4}, {1, 3}, {2, 4}, {1, 3}, {}},
        {{}, {1, 3}, {}, {1, 3}, {}},
        {{1, 2, 3}, {3, 2, 1}, {}, {}, {1, 2, 3}}, // neighbours that move into place
    };
    for (const Case &k : cases) {
        // The buffers are made 8 long, more than any row needs, so the common list has room and
        // empty lists still have storage.
        U32s a = k.answered, b = k.kept, c(8);
        a.resize(8);
        b.resize(8);
        // The counts go in by pointer and come back changed; the common count starts at 0.
        uint16_t na = k.answered.size(), nb = k.kept.size(), nc = 0;
        m3uaCreateCommonLRKList(&na, a.data(), &nb, b.data(), &nc, c.data());
        // Just the first na items are compared, since what lies behind the new count is no longer
        // part of the list.
        EXPECT_EQ(U32s(a.begin(), a.begin() + na), k.want_answered);
        EXPECT_EQ(U32s(b.begin(), b.begin() + nb), k.want_kept);
        EXPECT_EQ(U32s(c.begin(), c.begin() + nc), k.want_common);
    }
}

} // namespace
