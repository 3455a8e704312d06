// Whether the system can start an application here the way the helper asks
// it to. On macOS the helper starts the application through `open -g`, which
// hands the bundle to LaunchServices; in a session without a logged-in user
// (a daemon's, a remote shell on a Mac nobody logged in to, a runner outside
// the user's session) that fails, and no test of launching can mean
// anything there. On Linux the helper spawns the application itself, which
// always works.
#pragma once

#include <cstdlib>
#include <string>

namespace kst::kit {

// How long a test waits for the first start of an application: a cold
// LaunchServices, asked about a bundle it has never seen, may take several
// seconds before the process runs.
inline constexpr double firstStartSeconds = 10;

// Empty when an application can be started here; else why not. The answer
// is found once per process, by asking `open -g` to start a bundle of its
// own (its application stays up a few seconds and ends with status 0).
const std::string& launchingWhyNot();

// Whether a test that needs launching must fail, not skip, where launching
// is not possible: set (KST_REQUIRE_LAUNCH=1) where the session is known to
// serve LaunchServices, such as the continuous integration's Mac, so that a
// run that could not launch says so in red instead of passing untested.
inline bool launchingRequired() {
    const char* value = std::getenv("KST_REQUIRE_LAUNCH");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace kst::kit

// Skips the current test, with the reason, where the system cannot start an
// application in this session (on macOS: LaunchServices outside a logged-in
// user's session), since the test needs the helper to start one; fails it
// instead where launching is required. For a GoogleTest test body.
#define KST_NEEDS_LAUNCHING()                                                          \
    if (const std::string& whyNotLaunching = ::kst::kit::launchingWhyNot();          \
        whyNotLaunching.empty()) {                                                   \
    } else if (::kst::kit::launchingRequired())                                      \
        GTEST_FAIL() << "launching is required here (KST_REQUIRE_LAUNCH=1): "        \
                     << whyNotLaunching;                                             \
    else                                                                             \
        GTEST_SKIP() << whyNotLaunching
