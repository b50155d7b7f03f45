// A wall clock pinned by the tests (through the clock seam), read by the "TIMER" thread as well.
#ifndef TESTS_INFRA_UTILS_PINNED_CLOCK_H
#define TESTS_INFRA_UTILS_PINNED_CLOCK_H

#include "utils/oxi_timer_internal.h"

inline CodDate gPinned = 0;

inline CodDate pinnedClock()
{
    return __atomic_load_n(&gPinned, __ATOMIC_RELAXED);
}

inline void pin(CodDate utc)
{
    __atomic_store_n(&gPinned, utc, __ATOMIC_RELAXED);
}

// Puts the pinned clock in place for one scope.
class PinnedClock {
public:
    explicit PinnedClock(CodDate utc)
    {
        pin(utc);
        previous_ = codSetClockReader(pinnedClock);
    }
    ~PinnedClock() { codSetClockReader(previous_); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

private:
    CodClockReader previous_;
};

#endif  // TESTS_INFRA_UTILS_PINNED_CLOCK_H
