/*
 * Joins the clock's seconds and nanoseconds: 12 s and 500000000 ns give 12.5.
 */
#include <time.h>

#include "platform/platform.h"

namespace kst::platform {

double monotonicSeconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kst::platform
