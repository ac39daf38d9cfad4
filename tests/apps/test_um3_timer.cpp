// The one-shot test timer: fires once at the tick it was armed for, and can be re-armed from
// its own hook.
#include <gtest/gtest.h>

#include <vector>

#include "timer.h"

namespace {

std::vector<int> fired; // the tick of every expiry
void *fired_with = nullptr;
int tick_no = 0;
uint32_t rearm = 0; // the hook re-arms with this many ticks

void Ticks(int n) {
    for (int i = 0; i < n; i++) {
        tick_no++;
        um3_timer_ckexpiry();
    }
}

class TestTimer : public testing::Test {
  protected:
    void SetUp() override {
        um3_timer_start(0, nullptr);
        fired.clear();
        fired_with = nullptr;
        tick_no = 0;
        rearm = 0;
    }
};

} // namespace

void um3_timer_expiry(void *data) {
    fired.push_back(tick_no);
    fired_with = data;
    if (rearm != 0) um3_timer_start(rearm, data);
}

TEST_F(TestTimer, FiresOnceAtTheArmedTickWithItsData) {
    int payload = 0;
    EXPECT_EQ(um3_timer_start(2, &payload), 0);
    Ticks(5);
    EXPECT_EQ(fired, std::vector<int>{2});
    EXPECT_EQ(fired_with, &payload);
}

TEST_F(TestTimer, ZeroTicksNeverFires) {
    um3_timer_start(0, &fired);
    Ticks(3);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TestTimer, StartReplacesARunningTimerAndZeroDisarmsIt) {
    um3_timer_start(2, nullptr);
    Ticks(1);
    um3_timer_start(3, nullptr); // counts from here
    Ticks(4);
    EXPECT_EQ(fired, std::vector<int>{4});
    um3_timer_start(1, nullptr);
    um3_timer_start(0, nullptr);
    Ticks(2);
    EXPECT_EQ(fired, std::vector<int>{4});
}

TEST_F(TestTimer, ReArmedInItsHookFiresEverySecondTick) {
    rearm = 2;
    um3_timer_start(2, nullptr);
    Ticks(7);
    EXPECT_EQ(fired, (std::vector<int>{2, 4, 6}));
}
