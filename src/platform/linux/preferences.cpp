#include "platform/linux/preferences.h"

#include "platform/linux/property_list.h"
#include "platform/platform.h"

namespace kst::platform {

namespace {

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

bool readBooleanPreferenceUnder(const std::string& home, const std::string& domain,
                                const char* key) {
    if (!isPlainFileName(domain) || key == nullptr || home.empty()) return false;
    PropertyList root = readDictionaryFile(home + "/Library/Preferences/" + domain + ".plist");
    return dictionaryBoolean(root, key);
}

bool readBooleanPreference(const std::string& domain, const char* key) {
    if (!isPlainFileName(domain)) return false;
    std::string home;
    if (!homeDirectory(home)) return false;
    return readBooleanPreferenceUnder(home, domain, key);
}

}  // namespace kst::platform
