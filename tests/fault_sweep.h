// Failure at every point an operation can fail, in the manner of a countdown fault simulator:
// the operation runs with its first, second, third ... allocation (or read, or whatever the
// switch arms) failing, until a run in which the armed fault is never reached.
#pragma once

#include <gtest/gtest.h>

#include "w16.h"
#include "w16_test.h"

namespace lptest {

// `setup` runs before each run, with no fault armed; `check(n, result)` after each run in
// which the n-th call failed, to look at the invariants. Returns the number of points of
// failure found (the run after the last of them succeeded, and its effects stay).
template <typename Setup, typename Operation, typename Check>
int SweepFaults(void (*arm)(int), Setup setup, Operation operation, Check check, int limit = 64) {
    for (int n = 1; n <= limit; ++n) {
        setup();
        arm(n);
        const auto result = operation();
        const bool reached = w16ArmedFaults() == 0;
        arm(0);
        if (!reached) return n - 1;
        check(n, result);
    }
    ADD_FAILURE() << "more than " << limit << " points of failure";
    return limit;
}

} // namespace lptest
