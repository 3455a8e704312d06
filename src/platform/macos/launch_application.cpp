#include "platform/macos/launch_application.h"

#include <spawn.h>

#include "platform/platform.h"
#include "platform/spawn.h"

namespace kst::platform {

namespace {

// With POSIX_SPAWN_CLOEXEC_DEFAULT every descriptor the actions do not name
// is closed in the child: the application outlives the program, and must
// not hold open what the assistant's app let the program inherit (a pipe
// held by it would never reach its end). Standard error is named to stay.
bool inheritOnlyStandardError(posix_spawn_file_actions_t& actions) {
    return posix_spawn_file_actions_addinherit_np(&actions, 2) == 0;
}

}  // namespace

void launchApplication(const std::string& bundlePath) {
    // `open -g` asks launchd to start the application in the background, as
    // a double click would, so it is no child of this program.
    spawnOpener("/usr/bin/open", bundlePath);
}

void spawnOpener(const char* opener, const std::string& bundlePath) {
    char program[] = "open";
    char background[] = "-g";
    std::string bundle = bundlePath;
    char* arguments[] = {program, background, bundle.data(), nullptr};
    spawnUnwaited(opener, arguments, SpawnCloseOthers{inheritOnlyStandardError, POSIX_SPAWN_CLOEXEC_DEFAULT});
}

}  // namespace kst::platform
