// One-shot test timer of the test programs, ticked by the harness's loop once a second.
#pragma once

#include <cstdint>

// Arms the timer for ticks ticks (0 disarms it); a running timer is replaced.
int um3_timer_start(uint32_t ticks, void *data);
// One tick: calls um3_timer_expiry(data) when the timer runs out.
int um3_timer_ckexpiry();
// Defined by each test program; may re-arm the timer.
void um3_timer_expiry(void *data);
