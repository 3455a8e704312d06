// Marks the cases that only Linux can run, as they are, with the reason:
// elsewhere they are skipped and say why, so that a run on a Mac never
// fails on what it cannot mean there.
#pragma once

#include <gtest/gtest.h>

#include "launching.h"

namespace kst::e2e {

#ifdef __linux__
inline constexpr bool onLinux = true;
#else
inline constexpr bool onLinux = false;
#endif

}  // namespace kst::e2e

// Skips the current test, with `reason`, where it is not Linux.
#define KST_LINUX_ONLY(reason) \
    if (!::kst::e2e::onLinux) GTEST_SKIP() << "Linux only: " << reason

