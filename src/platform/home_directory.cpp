#include <pwd.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kst::platform {

bool homeDirectory(std::string& home) {
    // The password database, not HOME: the environment is the caller's to
    // set, and the socket and preferences must be the real user's own.
    const struct passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return false;
    home = entry->pw_dir;
    return true;
}

}  // namespace kst::platform
