#include "socket_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kst::kit {

std::string homeFolder() {
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

std::string socketFolderOf(const std::string& home) { return home + "/Library/Application Support/Kestrum/Assistant"; }

std::string socketFolder() { return socketFolderOf(homeFolder()); }

bool makeMissingFolders(const std::string& below, const std::string& path) {
    std::size_t slash = below.size();
    while (slash != std::string::npos) {
        slash = path.find('/', slash + 1);
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool ensureSocketFolder(std::string& whyNot) {
    const std::string home = homeFolder();
    if (home.empty()) {
        whyNot = "this user has no home folder";
        return false;
    }
    const std::string folder = socketFolderOf(home);
    if (!makeMissingFolders(home, folder)) {
        whyNot = "cannot create " + folder;
        return false;
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        whyNot = folder + " is not a directory";
        return false;
    }
    if (info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        whyNot = folder + " is not private to this user; it is left as it is";
        return false;
    }
    return true;
}

}  // namespace kst::kit
