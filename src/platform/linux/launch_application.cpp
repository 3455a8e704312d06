#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/linux/bundle.h"
#include "platform/platform.h"

extern char** environ;

namespace kst::platform {

namespace {

// The child's standard output and then its standard input on /dev/null; its
// standard error stays the program's. Every other descriptor is closed in
// the child: the application outlives the program, and must not hold open
// what the assistant's app let the program inherit (a pipe held by it would
// never reach its end), just as an application started by the system's
// launcher inherits nothing. False when the actions could not be recorded:
// the child would then get the program's protocol channel.
bool addNullStreams(posix_spawn_file_actions_t& actions) {
    return posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
}

// A session of its own, so that the application outlives the program, and
// the clean signal state of a process the system starts afresh: every signal
// at its default and none blocked. Both would otherwise carry over from
// whoever started the program (the program itself ignores SIGPIPE and
// SIGCHLD; an assistant's app may ignore SIGHUP or block others). SIGKILL
// and SIGSTOP cannot be set, so they stay out of the set, and the full set
// leaves out the few signals the C library keeps for itself.
bool setDetachedAttributes(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &noneBlocked) == 0 &&
           posix_spawnattr_setflags(&attributes,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

}  // namespace

void launchApplication(const std::string& bundlePath) {
    std::string executable = applicationExecutablePath(bundlePath);
    if (executable.empty()) return;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    if (addNullStreams(actions) && setDetachedAttributes(attributes)) {
        // The path itself, no shell and no PATH search; the child is never
        // waited for (the program ignores SIGCHLD).
        char* arguments[] = {executable.data(), nullptr};
        pid_t child = 0;
        posix_spawn(&child, executable.c_str(), &actions, &attributes, arguments, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace kst::platform
