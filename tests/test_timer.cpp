// Timer manager: ids, the sorted active list, ticks and expiries, stops and diagnostics.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using m3test::BeginCapture;
using m3test::EndCapture;

// The timer manager's clock, two 64-bit words with the upper one first. C linkage matches the
// library's definition. The tests read it, and one sets it just below the wrap of the lower word.
extern "C" m3_timer_stamp_t m3clock;

namespace {

using Ids = std::vector<uint32_t>;

// One tick; the ids that expired in it, in order.
Ids Tick() {
    // Expired ids are seen only through the timer trace, so the tick runs with that bit alone. The
    // caller's map is put back afterwards, which lets a test call this under any map.
    uint32_t map = m3ua_get_trace_map();
    m3ua_set_trace_map(M3_TRACE_TIMER);
    BeginCapture();
    EXPECT_EQ(m3timer_ckexpiry(), 0);
    std::string out = EndCapture();
    m3ua_set_trace_map(map);
    Ids ids;
    for (const std::string &line : m3test::CapturedLines(out)) {
        unsigned id;
        // Captured text has N in place of the source line number. Other lines traced under the
        // timer bit convert nothing and are skipped.
        if (std::sscanf(line.c_str(), "[M3UA@../src/m3uaTimerMgr:N]Timer Expired. Timer Id:%u",
                        &id) == 1)
            ids.push_back(id);
    }
    return ids;
}

class Timer : public testing::Test {
  protected:
    void SetUp() override {
        m3uaMemInit();
        m3uaPfmInit();
        ASSERT_EQ(m3uaTimerInit(), 0);
        // Read after timer init, so that whatever init takes from the pool is already outside the
        // count that later checks compare with.
        free0_ = m3test::PoolFree()[0];
    }

    // A user information block from the pools; the expiry handler returns it.
    static void *Block(uint32_t kind = M3_TIMER_ASPM) {
        void *b = m3uaMemAlloc(sizeof(m3_timer_user_inf_t));
        // The kind sits in the first four octets of the block; the counters test below relies on
        // it being found there.
        std::memcpy(b, &kind, sizeof kind);
        return b;
    }
    // The default argument is evaluated on each call, so every timer started without an explicit
    // block owns a fresh one. If the start fails, the returned id stays 0xDEAD.
    static uint32_t Start(uint32_t duration, void *user_inf = Block()) {
        uint32_t id = 0xDEAD;
        EXPECT_EQ(m3uaStartTimer(duration, user_inf, &id), 0);
        return id;
    }
    uint32_t free0_ = 0;
};

TEST_F(Timer, IdsComeFromTheFreeListInOrder) {
    EXPECT_EQ(Start(5), 0u);
    EXPECT_EQ(Start(5), 1u);
    EXPECT_EQ(Start(5), 2u);
    void *inf = nullptr;
    ASSERT_EQ(m3uaStopTimer(0, &inf), 0);
    ASSERT_NE(inf, nullptr);
    // Stopping hands the block back to the caller, and no expiry will return it, so it is freed
    // here.
    m3uaMemFree(inf);
    EXPECT_EQ(Start(5), 3u) << "a stopped id goes to the back of the free list";
    EXPECT_EQ(m3test::TimersActive(), 3u);
}

TEST_F(Timer, AllRunningRefusesThenReusesTheStoppedId) {
    // Null user information keeps the block pool out of the test, so only the supply of timer
    // nodes can run out.
    for (uint32_t i = 0; i < M3_MAX_TIMERS; i++)
        ASSERT_EQ(Start(10, nullptr), i);

    m3ua_set_trace_map(M3_TRACE_ERROR);
    uint32_t id = 0xDEAD;
    BeginCapture();
    EXPECT_EQ(m3uaStartTimer(10, nullptr, &id), -1);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3uaTimerMgr:N]Failed to start timer\n"
                            "[M3UA@../src/m3uaTimerMgr:N]ErrorNo:10049\n");
    EXPECT_EQ(m3errno, M3_E_NO_TIMER);
    EXPECT_EQ(id, 0xDEADu) << "the id is not written";

    // Preset to a non-null address, so that the null below proves the stop wrote the stored
    // pointer.
    void *inf = &id;
    ASSERT_EQ(m3uaStopTimer(100, &inf), 0);
    EXPECT_EQ(inf, nullptr);
    EXPECT_EQ(Start(10, nullptr), 100u);
}

TEST_F(Timer, ExpiresAfterItsDuration) {
    struct Case {
        uint32_t duration;
        int expiry_tick;
    } cases[] = {{1, 1}, {3, 3}, {7, 7}};
    for (const Case &c : cases) {
        uint32_t id = Start(c.duration);
        // Runs one tick past the expiry to show that the timer fires once: duration 3 gives
        // nothing, nothing, the id, nothing.
        for (int t = 1; t <= c.expiry_tick + 1; t++)
            EXPECT_EQ(Tick(), t == c.expiry_tick ? Ids{id} : Ids{})
                << "duration " << c.duration << " tick " << t;
        EXPECT_EQ(m3test::TimersActive(), 0u);
        EXPECT_EQ(m3test::PoolFree()[0], free0_) << "the handler got the block";
    }
}

TEST_F(Timer, ListKeepsStopOrderAndStartOrderAmongEquals) {
    // Sorted by stop time, with equals in start order, the list is c, e, a, b, f, d.
    uint32_t a = Start(2), b = Start(2), c = Start(1), d = Start(3), e = Start(1), f = Start(2);
    EXPECT_EQ(Tick(), (Ids{c, e}));
    EXPECT_EQ(Tick(), (Ids{a, b, f}));
    // Started after two ticks with duration 1, g is due at tick 3 like d, and goes behind it
    // because d was started first.
    uint32_t g = Start(1);
    EXPECT_EQ(Tick(), (Ids{d, g}));
    EXPECT_EQ(Tick(), Ids{});
    EXPECT_EQ(m3test::PoolFree()[0], free0_);
}

TEST_F(Timer, StopOfAnIdOutOfRangeOrNotRunningIsRefused) {
    uint32_t running = Start(2);
    uint32_t expired = Start(1);
    EXPECT_EQ(Tick(), Ids{expired});
    uint32_t later = Start(3);

    m3ua_set_trace_map(M3_TRACE_ERROR);
    // In turn: the first id past the range, the largest value, an id already back on the free
    // list, and one that was never started.
    for (uint32_t id : {256u, 0xFFFFFFFFu, expired, 200u}) {
        int dummy;
        void *inf = &dummy;
        // Reset on each pass, so that the code left by the previous refusal cannot satisfy the
        // check.
        m3errno = 10000;
        BeginCapture();
        EXPECT_EQ(m3uaStopTimer(id, &inf), -1) << id;
        EXPECT_EQ(EndCapture(), "[M3UA@../src/m3uaTimerMgr:N]ErrorNo:10048\n") << id;
        EXPECT_EQ(m3errno, M3_E_TIMER_ID) << id;
        EXPECT_EQ(inf, nullptr) << "no stale pointer is handed back for " << id;
    }
    void *inf = &inf;
    EXPECT_EQ(m3uaGetTimerBuf(256, &inf), -1);
    EXPECT_EQ(m3errno, M3_E_TIMER_ID);

    // Both lists are intact: the running timers still expire, and every other id can start.
    EXPECT_EQ(m3test::TimersActive(), 2u);
    EXPECT_EQ(Tick(), Ids{running});
    // Only the timer called later still runs, so 255 of the 256 nodes must start. Their duration
    // of 50 keeps them out of the two ticks that follow.
    uint32_t started = 0, id = 0;
    while (m3uaStartTimer(50, nullptr, &id) == 0)
        started++;
    EXPECT_EQ(started, M3_MAX_TIMERS - 1);
    EXPECT_EQ(Tick(), Ids{});
    EXPECT_EQ(Tick(), Ids{later});
}

TEST_F(Timer, ZeroDurationComesDueAtTheNextTick) {
    uint32_t two = Start(2);
    // Its stop time equals the current clock, which the next tick has already passed. An expiry
    // check for equality alone would leave it at the head, blocking the others.
    uint32_t zero = Start(0);
    uint32_t one = Start(1);
    EXPECT_EQ(Tick(), (Ids{zero, one}));
    EXPECT_EQ(Tick(), Ids{two}) << "a zero-duration timer must not hold back the list";
    EXPECT_EQ(m3test::PoolFree()[0], free0_);
}

// An expiry handler that starts a timer of duration 0 has it expire in the same tick, once the
// handler has returned: an ASPUP retried at interval 0 goes out three times by the first tick.
class ZeroFromHandler : public m3test::StackTest {};

TEST_F(ZeroFromHandler, ExpiresInTheSameTick) {
    ASSERT_EQ(m3test::AddAS(0, 0x100), 0);
    ASSERT_EQ(m3test::AddASP(0, 0xabcd, {0}), 0);
    ASSERT_EQ(m3test::AddRemote(M3_SPID_SGP | 0), 0);
    ASSERT_GE(m3test::Establish(0, M3_SPID_SGP | 0, 1), 0);
    TakeBaseline();
    ASSERT_EQ(m3test::SetAspmTimers(2, 8, 0, 0), 0);

    ASSERT_EQ(m3test::AskState(0, M3_SPID_SGP | 0, M3_ASP_INACTIVE, {0}), 0);
    // The first ASPUP goes out with the request itself; the expiries of ids 0 and 1 send the other
    // two, and id 2 sends none.
    EXPECT_EQ(m3test::TakeSent().size(), 1u);
    // Each restart takes the next free id; the third expiry gives the request up.
    EXPECT_EQ(Tick(), (Ids{0, 1, 2}));
    EXPECT_EQ(m3test::TakeSent().size(), 2u);
    EXPECT_EQ(m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE).size(), 1u);
    EXPECT_EQ(Tick(), Ids{});
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(Timer, StampCarriesIntoTheUpperWord) {
    // Two below the wrap: adding 3 gives upper 1, lower 1. Comparing lower words alone would find
    // 1 already passed and expire the timer on the first tick.
    m3clock = {0, UINT64_MAX - 1};
    m3ua_set_trace_map(M3_TRACE_TIMER);
    void *inf = Block();
    BeginCapture();
    uint32_t id = Start(3, inf);
    std::string out = EndCapture();
    char start_line[128];
    std::snprintf(start_line, sizeof start_line,
                  "[M3UA@../src/m3uaTimerMgr:N]Start Timer: TimerId:%u, Duration:3, pUserInf:%x\n",
                  id, (unsigned)(uintptr_t)inf);
    // The dash in UNumTicks-1 and LNumTicks-1 is a separator, not a sign: both words of the stop
    // time are 1.
    EXPECT_NE(out.find("[M3UA@../src/m3uaTimerMgr:N]Stop Time: UNumTicks-1, LNumTicks-1\n" +
                       std::string(start_line) +
                       "[M3UA@../src/m3uaTimerMgr:N]No. of Active Timers:1\n"),
              std::string::npos)
        << out;
    // The longest duration also carries into the upper word, and must sort behind the first timer
    // although it starts later.
    uint32_t before = Start(UINT32_MAX);
    m3ua_set_trace_map(0);
    EXPECT_EQ(Tick(), Ids{});
    EXPECT_EQ(Tick(), Ids{}) << "the clock wraps its lower word here";
    EXPECT_EQ(Tick(), Ids{id});
    EXPECT_EQ(m3clock.upper, 1u);
    EXPECT_EQ(m3clock.lower, 1u);
    void *held = nullptr;
    EXPECT_EQ(m3uaStopTimer(before, &held), 0);
    m3uaMemFree(held);
}

TEST_F(Timer, BufferOfAnExpiredTimerIsStillReadable) {
    void *inf = Block();
    uint32_t id = Start(1, inf);
    void *held = nullptr;
    EXPECT_EQ(m3uaGetTimerBuf(id, &held), 0);
    EXPECT_EQ(held, inf);
    EXPECT_EQ(Tick(), Ids{id});
    held = nullptr;
    // Only the pointer is compared. The expiry handler has already returned the block to the pool,
    // so its contents must not be read.
    EXPECT_EQ(m3uaGetTimerBuf(id, &held), 0);
    EXPECT_EQ(held, inf);
}

TEST_F(Timer, StartsAndExpiriesAreCountedByKind) {
    m3ua_pfm(M3_PFM_ENABLE, M3_PFM_TIMER, nullptr);
    Start(1, Block(M3_TIMER_HBEAT));
    Start(2, Block(M3_TIMER_RKM));
    Tick();
    m3_pfm_t rec{};
    ASSERT_EQ(m3ua_pfm(M3_PFM_GET, M3_PFM_TIMER, &rec), 0);
    // Offsets 4 and 5 belong to the heartbeat timer, started and expired; 6 and 7 to the RKM
    // timer, which has started but is not due after one tick.
    EXPECT_EQ(rec.counters[46 + 4], 1u);
    EXPECT_EQ(rec.counters[46 + 5], 1u);
    EXPECT_EQ(rec.counters[46 + 6], 1u);
    EXPECT_EQ(rec.counters[46 + 7], 0u);
}

TEST_F(Timer, DiagnosticsText) {
    Start(4);
    Start(4);
    Start(4);
    char text[512];
    uint32_t len = m3uaTimerMgrDiag(text, sizeof text);
    EXPECT_EQ(std::string(text, len), "--TIMER  DIAGNOSTICS--\n"
                                      "--ACTIVE ---- TIMERS--\n"
                                      "Number of Active Timers:3\n"
                                      "--FREE ------ TIMERS--\n"
                                      "Number of Free Timers:253\n"
                                      "----------------------\n");
    std::memset(text, 'x', sizeof text);
    // The text above is only 144 octets, so the refusal depends on the size passed in, not on
    // whether the text would fit. The buffer stays untouched.
    EXPECT_EQ(m3uaTimerMgrDiag(text, 256), 0u);
    EXPECT_EQ(std::string(text, 256), std::string(256, 'x'));
}

TEST_F(Timer, InitAgainPutsEveryNodeBackWithoutAllocating) {
    m3_timer_stamp_t clock = m3clock;
    Start(1);
    Start(2);
    m3ua_set_trace_map(M3_TRACE_TIMER);
    BeginCapture();
    ASSERT_EQ(m3uaTimerInit(), 0);
    auto lines = m3test::CapturedLines(EndCapture());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("[M3UA@../src/m3uaTimerMgr:N]Free List: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("[M3UA@../src/m3uaTimerMgr:N]Active List: ", 0), 0u);
    EXPECT_EQ(lines[2], "[M3UA@../src/m3uaTimerMgr:N]Initializing M3UA-Timer-Lib with 256 timers");
    // Two list lines, the initializing line and one line for each of the 256 nodes.
    EXPECT_EQ(lines.size(), 3u + M3_MAX_TIMERS);
    m3ua_set_trace_map(0);

    EXPECT_EQ(m3test::TimersActive(), 0u);
    EXPECT_EQ(m3clock.lower, clock.lower) << "init leaves the clock";
    EXPECT_EQ(Start(1, nullptr), 0u);
    EXPECT_EQ(Start(1, nullptr), 1u);
    uint32_t id = 0;
    // Counts the two starts just above. Reaching exactly 256 shows that the nodes running at the
    // second init were neither lost nor listed twice.
    uint32_t started = 2;
    while (m3uaStartTimer(9, nullptr, &id) == 0)
        started++;
    EXPECT_EQ(started, M3_MAX_TIMERS);
}

} // namespace
