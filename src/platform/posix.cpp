#include "platform/posix.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/platform.h"

namespace kst::platform {

std::string resolvedProgramPath(std::string path) {
    if (path.empty()) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isReadablePreferenceDomain(const std::string& domain) {
    return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}

bool homeDirectory(std::string& home) {
    // The password database, not HOME: the environment is the caller's to
    // set, and the socket and preferences must be the real user's own.
    const struct passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return false;
    home = entry->pw_dir;
    return true;
}

// Every rule timed on this clock (the stall of a connection, the deadline of
// a start, the beat) means time the program was awake to act. On Linux
// CLOCK_MONOTONIC stops while the system is suspended and is never set.
// On Apple systems Libc makes CLOCK_MONOTONIC of the calendar clock
// (gettimeofday) less the boot time, so it runs on through sleep and follows
// the calendar's corrections: after a wake every deadline would have passed
// at once, and a healthy connection with bytes waiting would count as
// stalled. CLOCK_UPTIME_RAW is mach_absolute_time(), which does not advance
// while the system sleeps and is never adjusted.
#ifdef __APPLE__
constexpr clockid_t awakeClock = CLOCK_UPTIME_RAW;
#else
constexpr clockid_t awakeClock = CLOCK_MONOTONIC;
#endif

double monotonicSeconds() {
    struct timespec now {};
    ::clock_gettime(awakeClock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kst::platform
