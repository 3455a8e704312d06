/*
 * Works out from the running executable which bundle the program belongs to. The executable's path
 * gives the bundle path, that gives the Info.plist, and the plist gives identifier and version; a
 * step that fails ends the chain with a message. The home directory is looked up separately, by
 * user id.
 */
#include "system/bundle.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "system/property_list.h"

namespace kst::standin {

// The last marker counts, and something must stand on both sides of it:
// "/Apps/X.app/Contents/MacOS/x" gives "/Apps/X.app", while a path that starts or ends with the
// marker gives "".
std::string bundlePathOf(const std::string& executable) {
    const std::string marker = "/Contents/MacOS/";
    std::size_t at = executable.rfind(marker);
    if (at == std::string::npos || at == 0 || at + marker.size() >= executable.size()) return "";
    return executable.substr(0, at);
}

void readBundleInfo(const std::string& bundlePath, std::string& identifier, std::string& version) {
    identifier.clear();
    version.clear();
    PlistNode root;
    bool binary = false;
    if (readPlistDictionary(bundlePath + "/Contents/Info.plist", root, binary) != PlistFileState::Dictionary) {
        return;
    }
    identifier = dictionaryString(root.get(), "CFBundleIdentifier");
    version = dictionaryString(root.get(), "CFBundleShortVersionString");
}

bool isUsableIdentifier(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

bool findOwnBundle(OwnBundle& bundle, std::string& error) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        error = "cannot find its own program file";
        return false;
    }
    // readlink writes no terminator; the byte held back from its size leaves room for this one.
    buffer[n] = '\0';
    char resolved[PATH_MAX];
    // If the path cannot be resolved, the text of the link is used as it stands.
    bundle.executable = realpath(buffer, resolved) != nullptr ? resolved : buffer;
    bundle.path = bundlePathOf(bundle.executable);
    if (bundle.path.empty()) {
        error = "has to run from Kestrum.app/Contents/MacOS";
        return false;
    }
    readBundleInfo(bundle.path, bundle.identifier, bundle.version);
    if (!isUsableIdentifier(bundle.identifier)) {
        error = "finds no usable CFBundleIdentifier in " + bundle.path + "/Contents/Info.plist";
        return false;
    }
    return true;
}

bool userHome(std::string& home) {
    struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return false;
    home = entry->pw_dir;
    return true;
}

}  // namespace kst::standin
