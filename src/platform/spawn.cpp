/*
 * Prepares file actions and attributes for posix_spawn, then starts the child only if each
 * preparation succeeded. The backend's action follows the two null streams, and once initialised
 * both objects are destroyed whether or not a child was started.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>

extern char** environ;

namespace kst::platform {

namespace {

bool addNullStreams(posix_spawn_file_actions_t& actions) {
    // Neither open creates a file, so the mode of 0 goes unused.
    return posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
}

bool setCleanSignals(posix_spawnattr_t& attributes, short flag) {
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    // Each signal set takes effect only with its flag; setflags replaces the whole value, so the
    // backend's flag is merged in here.
    return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &noneBlocked) == 0 &&
           posix_spawnattr_setflags(&attributes,
                                    static_cast<short>(flag | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) == 0;
}

}  // namespace

void spawnUnwaited(const char* program, char* const arguments[], SpawnCloseOthers closeOthers) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        // The actions are already initialised and would leak on this early return.
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    if (addNullStreams(actions) && closeOthers.addAction(actions) && setCleanSignals(attributes, closeOthers.flag)) {
        // Never waited for: the program ignores SIGCHLD, so the system reaps
        // it.
        pid_t child = 0;
        posix_spawn(&child, program, &actions, &attributes, arguments, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace kst::platform
