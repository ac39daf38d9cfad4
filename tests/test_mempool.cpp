// Buffer pools: pool selection, exhaustion, freeing, order of reuse, statistics texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "m3ua_test.h"

using m3test::BeginCapture;
using m3test::EndCapture;
using m3test::PoolFree;

namespace {

// Both warnings are compared with the whole captured output, so a refused free prints exactly one
// line. The first is for a pool buffer that is not in use, the second for an address at which no
// pool buffer starts.
const char kWarn[] = "WARNING: Freeing already freed/non-allocated buffer\n";
const char kWarnForeign[] = "WARNING: Freeing buffer of no pool\n";

// Each test begins with the pools initialised anew and fresh_ holding the free count of every slot
// at that moment. The pool list is global, so a test shows that it leaked nothing, and took
// nothing from a neighbouring pool, by comparing PoolFree() with fresh_ once it has given its
// buffers back.
class MemPool : public testing::Test {
  protected:
    void SetUp() override {
        // Success is 1 here, whereas m3uaMemPoolCreate reports it as 0.
        ASSERT_EQ(m3uaMemInit(), 1);
        fresh_ = PoolFree();
    }
    // Takes every buffer of a pool; they are handed back by the caller.
    static std::vector<void *> Drain(uint32_t pool, uint32_t size) {
        std::vector<void *> bufs;
        // The loop watches the pool's own count and not a null return, because an empty pool falls
        // through to a larger one and counts a failure. The size must be one this pool can serve:
        // with pool 0 and size 40 its count would never drop and the loop would not end.
        while (m3MemPoolsList.pools[pool].free_bufs > 0)
            bufs.push_back(m3uaMemAlloc(size));
        return bufs;
    }
    static void FreeAll(const std::vector<void *> &bufs) {
        for (void *b : bufs)
            m3uaMemFree(b);
    }

    std::array<uint32_t, M3_MAX_MEM_POOLS> fresh_{};
};

TEST_F(MemPool, InitMakesNinePools) {
    const uint32_t bufs[] = {64, 256, 256, 256, 128, 64, 32, 16, 16};
    EXPECT_EQ(m3MemPoolsList.count, 9u);
    for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++) {
        const m3_mem_pool_t &p = m3MemPoolsList.pools[id];
        // The nine pools double in size, from 32 << 0 = 32 to 32 << 8 = 8192 octets. The id < 9
        // test also keeps the read inside bufs, as the table has 16 slots and the last seven stay
        // zero.
        EXPECT_EQ(p.num_bufs, id < 9 ? bufs[id] : 0u) << id;
        EXPECT_EQ(p.free_bufs, p.num_bufs) << id;
        EXPECT_EQ(p.buf_size, id < 9 ? 32u << id : 0u) << id;
    }
}

TEST_F(MemPool, SizeSelectsTheNextLargerPool) {
    // A size equal to a pool's buffer size goes one pool up: 31 is served by pool 0 but 32 by pool
    // 1, 255 by pool 3 but 256 by pool 4. Only 8192 stays in the pool of its own size, since no
    // larger one exists.
    struct Case {
        uint32_t size, pool;
    } cases[] = {{1, 0},    {10, 0},   {15, 0},   {16, 0},   {24, 0},  {31, 0},   {32, 1},
                 {63, 1},   {64, 2},   {255, 3},  {256, 4},  {356, 4}, {1023, 5}, {1024, 6},
                 {2047, 6}, {4095, 7}, {4096, 8}, {8191, 8}, {8192, 8}};
    for (const Case &c : cases) {
        auto before = PoolFree();
        uint32_t allocs = m3MemPoolsList.pools[c.pool].allocs;
        uint8_t *p = static_cast<uint8_t *>(m3uaMemAlloc(c.size));
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ((uintptr_t)p % 8, 0u) << c.size;
        // The whole requested size is written before the free, so a buffer shorter than asked for
        // could damage what follows it and upset the counts checked below.
        std::memset(p, 0xA5, c.size);
        auto after = PoolFree();
        // Lowering just the expected slot makes the comparison cover all the others too: no other
        // pool may have given a buffer.
        before[c.pool]--;
        EXPECT_EQ(after, before) << "size " << c.size;
        EXPECT_EQ(m3MemPoolsList.pools[c.pool].allocs, allocs + 1) << c.size;
        m3uaMemFree(p);
        EXPECT_EQ(PoolFree(), fresh_) << c.size;
    }
    for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++)
        EXPECT_EQ(m3MemPoolsList.pools[id].failures, 0u) << id;
}

TEST_F(MemPool, EmptyPoolFallsThroughAndCountsFailures) {
    // Size 24 belongs to pool 0, so its 64 buffers go first. The 65th request counts a failure
    // there and takes one of the 256 buffers of pool 1.
    auto pool0 = Drain(0, 24);
    ASSERT_EQ(pool0.size(), 64u);
    void *p = m3uaMemAlloc(24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m3MemPoolsList.pools[0].failures, 1u);
    EXPECT_EQ(m3MemPoolsList.pools[1].free_bufs, 255u) << "served by pool 1";
    m3uaMemFree(p);
    EXPECT_EQ(m3MemPoolsList.pools[1].free_bufs, 256u) << "returned to the pool it came from";
    FreeAll(pool0);
    EXPECT_EQ(PoolFree(), fresh_);

    // Nothing left from pool 8 upwards: null, a failure for every slot tried, no code.
    auto pool8 = Drain(8, 4096);
    m3errno = 10000;
    EXPECT_EQ(m3uaMemAlloc(4096), nullptr);
    EXPECT_EQ(m3errno, 10000);
    // Pool 0 still shows its failure from the first half. The failed search adds one to slot 8 and
    // to each slot above it, even those without a pool.
    for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++)
        EXPECT_EQ(m3MemPoolsList.pools[id].failures, id == 0 || id >= 8 ? 1u : 0u) << id;
    FreeAll(pool8);
}

// The shortage helper of the tests and the road fuzzer holds every buffer of at least its size,
// the 32-octet pool's included, and none smaller; it gives them all back at its end.
TEST_F(MemPool, DryPoolsTakeEveryPoolOfTheirSizeAndUp) {
    for (uint32_t from : {1u, 16u, 32u, 33u, 64u, 100u, 8192u}) {
        {
            // The inner block ends the helper's life before the counts are compared with fresh_.
            // With 33 the 32-octet pool keeps its 64 buffers and all larger pools are empty; with
            // 32 that pool is empty too.
            m3test::DryPools dry(from);
            for (uint32_t id = 0; id < m3MemPoolsList.count; id++) {
                const m3_mem_pool_t &p = m3MemPoolsList.pools[id];
                EXPECT_EQ(p.free_bufs, p.buf_size >= from ? 0u : p.num_bufs)
                    << "from " << from << ", pool " << id;
            }
        }
        EXPECT_EQ(PoolFree(), fresh_) << from;
    }
}

TEST_F(MemPool, PoolOfSmallerBuffersIsPassedOver) {
    // Slot 9 lies above pool 8, so the upward search reaches it, but its buffers hold 16 octets.
    // Handing one out for 4096 would overrun it, so the request must fail with all four still
    // free.
    ASSERT_EQ(m3uaMemPoolCreate(4, 16, 9), 0);
    EXPECT_EQ(m3MemPoolsList.count, 10u);
    auto pool8 = Drain(8, 4096);
    EXPECT_EQ(m3uaMemAlloc(4096), nullptr);
    EXPECT_EQ(m3MemPoolsList.pools[9].free_bufs, 4u);
    FreeAll(pool8);
}

TEST_F(MemPool, SizeOutOfRangeIsRefused) {
    m3ua_set_trace_map(M3_TRACE_ERROR);
    // 0 and 8193 lie just outside the accepted range of 1 to 8192, and the largest value would
    // expose a size sum that wraps. Unlike exhaustion, a bad size does set an error code.
    for (uint32_t size : {0u, 8193u, 0xFFFFFFFFu}) {
        m3errno = 10000;
        BeginCapture();
        EXPECT_EQ(m3uaMemAlloc(size), nullptr) << size;
        EXPECT_EQ(EndCapture(), "[M3UA@../src/m3uaMemMgr:N]ErrorNo:10092\n") << size;
        EXPECT_EQ(m3errno, M3_E_MEM_SIZE) << size;
    }
    EXPECT_EQ(PoolFree(), fresh_);
}

TEST_F(MemPool, FreeRefusesWhatItDoesNotHold) {
    void *p = m3uaMemAlloc(100);
    // The second buffer stays held so that pool 2 is not full: its count goes from 254 to 255 with
    // the first free of p and must stay there on the second.
    void *q = m3uaMemAlloc(100);
    m3uaMemFree(p);
    auto after_first = PoolFree();
    BeginCapture();
    m3uaMemFree(p);
    EXPECT_EQ(EndCapture(), kWarn) << "printed whatever the trace map";
    EXPECT_EQ(PoolFree(), after_first);
    m3uaMemFree(q);

    BeginCapture();
    m3uaMemFree(nullptr);
    EXPECT_EQ(EndCapture(), "");

    // Memory no pool made is refused without a look at what lies in front of it, even where
    // that looks like the header of a buffer in use: a stack block, a pointer into a buffer.
    alignas(8) unsigned char fake[sizeof(m3_mem_buf_hdr_t) + 32] = {};
    auto *hdr = reinterpret_cast<m3_mem_buf_hdr_t *>(fake);
    auto *inside = static_cast<unsigned char *>(m3uaMemAlloc(100));
    // This forged header lies in the payload of a buffer that is held, so writing it leaves the
    // pool's own bookkeeping alone.
    auto *inner = reinterpret_cast<m3_mem_buf_hdr_t *>(inside + 16);
    auto held = PoolFree();
    for (m3_mem_buf_hdr_t *h : {hdr, inner}) {
        // Pool 2 exists and is the one the held buffer came from, slot 12 has no pool, and 16 and
        // the largest value lie beyond the table. None of them may be believed or used as an
        // index.
        for (uint32_t pool : {2u, 16u, 12u, 0xFFFFFFFFu}) {
            *h = {pool, 1, nullptr, nullptr};
            BeginCapture();
            m3uaMemFree(h + 1);
            EXPECT_EQ(EndCapture(), kWarnForeign) << pool;
            EXPECT_EQ(m3uaMemPoolOf(h + 1), -1) << pool;
        }
        BeginCapture();
        m3uaMemFree(reinterpret_cast<unsigned char *>(h + 1) + 3);
        EXPECT_EQ(EndCapture(), kWarnForeign);
        EXPECT_EQ(PoolFree(), held);
    }
    EXPECT_EQ(m3uaMemPoolOf(inside), 2);
    m3uaMemFree(inside);
    EXPECT_EQ(PoolFree(), fresh_);
}

TEST_F(MemPool, BuffersComeBackInTheOrderFreed) {
    auto all = Drain(0, 20);
    ASSERT_EQ(all.size(), 64u);
    // With pool 0 drained, its free list holds just these four. Their mixed order tells first-in
    // first-out from other schemes: last-in first-out would return 0, 63, 2, 5.
    std::vector<void *> order = {all[5], all[2], all[63], all[0]};
    for (void *b : order)
        m3uaMemFree(b);
    std::vector<void *> again;
    for (size_t i = 0; i < order.size(); i++)
        again.push_back(m3uaMemAlloc(20));
    EXPECT_EQ(again, order);
    // The four buffers are held again and are also in all, so this frees each of the 64 once.
    FreeAll(all);
    EXPECT_EQ(PoolFree(), fresh_);
}

TEST_F(MemPool, PoolCreateRefusesTakenOrInvalidSlots) {
    m3ua_set_trace_map(M3_TRACE_ERROR);
    struct Case {
        // Slots 0 and 8 are taken, while 16 and the largest value are past the last slot, 15. Both
        // kinds give the same error code.
        uint32_t num, size, id;
    } cases[] = {{1, 32, 0}, {8, 8192, 8}, {1, 32, 16}, {1, 32, 0xFFFFFFFF}};
    for (const Case &c : cases) {
        m3errno = 10000;
        BeginCapture();
        EXPECT_EQ(m3uaMemPoolCreate(c.num, c.size, c.id), -1) << c.id;
        EXPECT_EQ(EndCapture(), "[M3UA@../src/m3uaMemMgr:N]ErrorNo:10094\n") << c.id;
        EXPECT_EQ(m3errno, M3_E_POOL_EXISTS) << c.id;
    }
    EXPECT_EQ(m3MemPoolsList.count, 9u);
    EXPECT_EQ(PoolFree(), fresh_);
}

TEST_F(MemPool, DiagnosticsText) {
    void *p = m3uaMemAlloc(40);
    char text[4096];
    uint32_t len = m3uaMemMgrDiag(text, sizeof text);
    ASSERT_LT(len, sizeof text);
    std::string diag(text, len);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(diag.rfind("--MEMORY DIAGNOSTICS--\n"
                         "----------------------\n"
                         "Pool id:0, Buffer Size:32\n"
                         "Number of Buffers:64, Free Buffers:64\n"
                         "Total Allocations:0, Total Failures:0\n"
                         "----------------------\n"
                         "Pool id:1, Buffer Size:64\n"
                         "Number of Buffers:256, Free Buffers:255\n"
                         "Total Allocations:1, Total Failures:0\n",
                         0),
              0u)
        << diag;
    EXPECT_NE(diag.find("Pool id:8, Buffer Size:8192\n"
                        "Number of Buffers:16, Free Buffers:16\n"
                        "Total Allocations:0, Total Failures:0\n"
                        "----------------------\n"),
              std::string::npos);
    EXPECT_EQ(diag.find("Pool id:9"), std::string::npos);
    // The last separator is 22 dashes and a newline, so a distance of 23 from the end means
    // nothing follows it.
    EXPECT_EQ(diag.size() - diag.rfind("----------------------\n"), 23u) << "closing line";

    // The text ends after the pool that leaves 256 bytes or less, without the closing line.
    auto before = [&diag](char pool) {
        return diag.substr(0, diag.find(std::string("----------------------\nPool id:") + pool));
    };
    std::memset(text, 0, sizeof text);
    // The heading and pool 0 take 148 octets, which leaves 252 of the 400. That is not more than
    // 256, so pool 1 is not begun.
    len = m3uaMemMgrDiag(text, 400);
    EXPECT_EQ(std::string(text, len), before('1'));
    EXPECT_EQ(std::strlen(text), len);
    // At the bound: 256 octets left after pool 0 end the text there, 257 take in pool 1.
    const uint32_t bound = (uint32_t)before('1').size() + 256;
    len = m3uaMemMgrDiag(text, bound);
    EXPECT_EQ(std::string(text, len), before('1'));
    len = m3uaMemMgrDiag(text, bound + 1);
    EXPECT_EQ(std::string(text, len), before('2'));

    std::memset(text, 'x', sizeof text);
    // With no more than 256 octets to begin with, nothing is written, not even a terminator.
    EXPECT_EQ(m3uaMemMgrDiag(text, 256), 0u);
    EXPECT_EQ(std::string(text, 256), std::string(256, 'x'));
    m3uaMemFree(p);
}

TEST_F(MemPool, StatisticsListEverySlot) {
    void *p = m3uaMemAlloc(24);
    BeginCapture();
    m3uaMemMgrStats();
    auto lines = m3test::CapturedLines(EndCapture());
    // Each of the 16 slots prints seven lines, its separator first, and one closing separator
    // follows: 113 in all. Slot 15 therefore starts at index 105 and its id is at 106.
    ASSERT_EQ(lines.size(), 16u * 7 + 1);
    const std::vector<std::string> first = {
        "----------------------", "Pool id:\t\t0",    "Number of Buffers:64",
        "Free Buffers:\t63",      "Buffer Size:\t32", "Total Allocations:1",
        "Total Failures:\t0",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), first);
    EXPECT_EQ(lines[15 * 7 + 1], "Pool id:\t\t15");
    EXPECT_EQ(lines[15 * 7 + 2], "Number of Buffers:0");
    EXPECT_EQ(lines.back(), "----------------------");
    m3uaMemFree(p);
}

TEST_F(MemPool, InitAgainTakesEveryBufferBack) {
    std::vector<void *> held = {m3uaMemAlloc(24), m3uaMemAlloc(300), m3uaMemAlloc(5000)};
    auto pool0 = Drain(0, 24);
    // Pool 0 is empty here, so this counts a failure and takes a buffer of pool 1. Its address is
    // dropped, and only the next init can recover it.
    m3uaMemAlloc(24);
    ASSERT_EQ(m3MemPoolsList.pools[0].failures, 1u);

    ASSERT_EQ(m3uaMemInit(), 1);
    EXPECT_EQ(m3MemPoolsList.count, 9u);
    EXPECT_EQ(PoolFree(), fresh_);
    for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++) {
        EXPECT_EQ(m3MemPoolsList.pools[id].allocs, 0u) << id;
        EXPECT_EQ(m3MemPoolsList.pools[id].failures, 0u) << id;
    }
    // A buffer held across the init is free now: giving it back is a double free.
    BeginCapture();
    // The warning is the one for a free pool buffer and not for a foreign one, so the address
    // still belongs to a pool after the second init.
    m3uaMemFree(held[1]);
    EXPECT_EQ(EndCapture(), kWarn);
    EXPECT_EQ(PoolFree(), fresh_);
    // Every buffer of pool 0 was out at the init, so getting 64 again shows that its free list was
    // rebuilt whole and not just its count.
    EXPECT_EQ(Drain(0, 24).size(), 64u);
}

} // namespace
