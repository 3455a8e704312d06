#include <spawn.h>

#include "platform/linux/bundle.h"
#include "platform/platform.h"
#include "platform/spawn.h"

namespace kst::platform {

namespace {

// Every descriptor past the standard three is closed in the child: the
// application outlives the program, and must not hold open what the
// assistant's app let the program inherit (a pipe held by it would never
// reach its end), just as an application started by the system's launcher
// inherits nothing.
bool closeFromThree(posix_spawn_file_actions_t& actions) {
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
}

}  // namespace

void launchApplication(const std::string& bundlePath) {
    std::string executable = applicationExecutablePath(bundlePath);
    if (executable.empty()) return;
    // The path itself, in a session of its own, so that the application
    // outlives the program.
    char* arguments[] = {executable.data(), nullptr};
    spawnUnwaited(executable.c_str(), arguments, SpawnCloseOthers{closeFromThree, POSIX_SPAWN_SETSID});
}

}  // namespace kst::platform
