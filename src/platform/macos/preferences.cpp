#include <CoreFoundation/CoreFoundation.h>

#include "platform/platform.h"

namespace kst::platform {

bool readBooleanPreference(const std::string& domain, const char* key) {
    if (key == nullptr) return false;
    CFStringRef domainName =
        CFStringCreateWithCString(kCFAllocatorDefault, domain.c_str(), kCFStringEncodingUTF8);
    CFStringRef keyName = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    bool value = false;
    if (domainName != nullptr && keyName != nullptr) {
        // Synchronising first makes a value the application changed since
        // the last call visible now.
        CFPreferencesAppSynchronize(domainName);
        value = CFPreferencesGetAppBooleanValue(keyName, domainName, nullptr);
    }
    if (keyName != nullptr) CFRelease(keyName);
    if (domainName != nullptr) CFRelease(domainName);
    return value;
}

}  // namespace kst::platform
