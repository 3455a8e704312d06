#include <sys/stat.h>
#include <unistd.h>

#include "bridge/bridge.h"
#include "platform/platform.h"

namespace kst {

namespace {

// The path field of a Unix-domain socket address holds 104 bytes on macOS,
// the terminating NUL included; the same limit holds everywhere so that a
// path never works on one system and not on the other.
constexpr std::size_t kMaxSocketPathBytes = 103;

bool isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string socketPathUnder(const std::string& home, uid_t uid, const std::string& name) {
    if (home.empty() || home.find('\0') != std::string::npos) return {};
    if (!isPlainName(name)) return {};
    std::string supportFolder = home + "/Library/Application Support/Kestrum";
    std::string socketFolder = supportFolder + "/Assistant";

    // lstat, not stat: a symbolic link in place of the folder could lead
    // somewhere the user does not control.
    struct stat folder {};
    if (::lstat(socketFolder.c_str(), &folder) != 0) return {};
    if ((folder.st_mode & S_IFMT) != S_IFDIR || folder.st_uid != uid) return {};
    if ((folder.st_mode & 077) != 0) return {};

    std::string path = socketFolder + "/" + name;
    if (path.size() > kMaxSocketPathBytes) return {};
    return path;
}

std::string socketPath(const std::string& name) {
    std::string home;
    if (!platform::homeDirectory(home)) return {};
    return socketPathUnder(home, ::getuid(), name);
}

}  // namespace kst
