// One-shot test timer: a down-counter independent of the stack's timer manager.
#include "timer.h"

namespace {
uint32_t remaining_dur; // ticks left; 0 = not armed
void *timer_data;
} // namespace

int um3_timer_start(uint32_t ticks, void *data) {
    remaining_dur = ticks;
    timer_data = data;
    return 0;
}

int um3_timer_ckexpiry() {
    if (remaining_dur == 0) return 0;
    // The hook may re-arm, so it runs after the counter has reached 0.
    if (--remaining_dur == 0) um3_timer_expiry(timer_data);
    return 0;
}
