// Time for the programs that drive other programs: the monotonic clock,
// sleeping, and polling a condition with a bound.
#pragma once

namespace kst::kit {

// Seconds on the monotonic clock.
double secondsNow();

void sleepSeconds(double seconds);

// Polls `condition` every 10 ms until it holds or `timeoutSeconds` pass.
template <typename Condition>
bool waitUntil(Condition condition, double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        if (condition()) return true;
        if (secondsNow() >= end) return false;
        sleepSeconds(0.01);
    }
}

}  // namespace kst::kit
