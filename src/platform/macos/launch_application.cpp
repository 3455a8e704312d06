#include <fcntl.h>
#include <spawn.h>

#include "platform/platform.h"

extern char** environ;

namespace kst::platform {

void launchApplication(const std::string& bundlePath) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    // Standard output, then standard input, on /dev/null: the child must not
    // write into or read from the program's protocol channel. Without both
    // actions nothing is started.
    if (posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0) {
        char program[] = "open";
        char background[] = "-g";
        std::string bundle = bundlePath;
        char* arguments[] = {program, background, bundle.data(), nullptr};
        pid_t child = 0;
        posix_spawn(&child, "/usr/bin/open", &actions, nullptr, arguments, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace kst::platform
