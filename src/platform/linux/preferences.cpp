#include "platform/linux/preferences.h"

#include "platform/linux/property_list.h"
#include "platform/platform.h"
#include "platform/posix.h"

namespace kst::platform {

void keepToPasswordDatabaseHome() {}

bool readBooleanPreferenceUnder(const std::string& home, const std::string& domain,
                                const char* key) {
    if (!isReadablePreferenceDomain(domain) || key == nullptr || home.empty()) return false;
    PropertyList root = readDictionaryFile(home + "/Library/Preferences/" + domain + ".plist");
    return dictionaryBoolean(root, key);
}

bool readBooleanPreference(const std::string& domain, const char* key) {
    if (!isReadablePreferenceDomain(domain)) return false;
    std::string home;
    if (!homeDirectory(home)) return false;
    return readBooleanPreferenceUnder(home, domain, key);
}

}  // namespace kst::platform
