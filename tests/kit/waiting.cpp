/*
 * Clock readings and interruptible-safe sleeping through POSIX calls, on which waitUntil builds
 * its bounded polling.
 */
#include "waiting.h"

#include <time.h>

#include <cerrno>

namespace kst::kit {

double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleepSeconds(double seconds) {
    if (seconds <= 0) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    // After a signal, nanosleep has stored the unslept time in left, so the loop sleeps only the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace kst::kit
