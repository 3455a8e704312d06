#include "platform/macos/launch_application.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/platform.h"

extern char** environ;

namespace kst::platform {

namespace {

// Standard output, then standard input, on /dev/null: the child must not
// write into or read from the program's protocol channel; standard error
// stays the program's. With POSIX_SPAWN_CLOEXEC_DEFAULT every descriptor the
// actions do not name is closed in the child: the application outlives the
// program, and must not hold open what the assistant's app let the program
// inherit (a pipe held by it would never reach its end). False when the
// actions could not be recorded: the child would then get the program's
// protocol channel.
bool addNullStreams(posix_spawn_file_actions_t& actions) {
    return posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addinherit_np(&actions, 2) == 0;
}

// Only the three standard descriptors carry over, and `open` starts with the
// clean signal state of a process the system starts afresh: every signal at
// its default and none blocked. Ignored and blocked signals carry over
// through a spawn (the program ignores SIGPIPE and SIGCHLD; an assistant's
// app may ignore or block others). SIGKILL and SIGSTOP cannot be set, so
// they stay out of the set.
bool setCleanAttributes(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &noneBlocked) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGDEF |
                                                     POSIX_SPAWN_SETSIGMASK) == 0;
}

}  // namespace

void launchApplication(const std::string& bundlePath) {
    // `open -g` asks launchd to start the application in the background, as
    // a double click would, so it is no child of this program.
    spawnOpener("/usr/bin/open", bundlePath);
}

void spawnOpener(const char* opener, const std::string& bundlePath) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    if (addNullStreams(actions) && setCleanAttributes(attributes)) {
        // Never waited for: the program ignores SIGCHLD, so the system reaps
        // it.
        char program[] = "open";
        char background[] = "-g";
        std::string bundle = bundlePath;
        char* arguments[] = {program, background, bundle.data(), nullptr};
        pid_t child = 0;
        posix_spawn(&child, opener, &actions, &attributes, arguments, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace kst::platform
