#include "platform/linux/bundle.h"

#include <sys/stat.h>

#include "platform/platform.h"

namespace kst::platform {

PropertyList readInfoPlist(const std::string& bundlePath) {
    struct stat info {};
    if (bundlePath.empty() || ::stat(bundlePath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return nullptr;
    }
    return readDictionaryFile(bundlePath + "/Contents/Info.plist");
}

BundleInfo readBundle(const std::string& bundlePath) {
    BundleInfo bundle;
    PropertyList infoPlist = readInfoPlist(bundlePath);
    if (!infoPlist) return bundle;
    bundle.identifier = dictionaryString(infoPlist, "CFBundleIdentifier");
    bundle.version = dictionaryString(infoPlist, "CFBundleShortVersionString");
    return bundle;
}

std::string applicationExecutablePath(const std::string& bundlePath) {
    PropertyList infoPlist = readInfoPlist(bundlePath);
    std::string name = dictionaryString(infoPlist, "CFBundleExecutable");
    if (name.empty() || name.find('/') != std::string::npos) return {};
    return bundlePath + "/Contents/MacOS/" + name;
}

}  // namespace kst::platform
