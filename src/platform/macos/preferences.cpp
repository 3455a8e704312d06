#include <CoreFoundation/CoreFoundation.h>

#include "platform/macos/cf_ref.h"
#include "platform/platform.h"

namespace kst::platform {

bool readBooleanPreference(const std::string& domain, const char* key) {
    if (key == nullptr) return false;
    CfRef<CFStringRef> domainName(
        CFStringCreateWithCString(kCFAllocatorDefault, domain.c_str(), kCFStringEncodingUTF8));
    CfRef<CFStringRef> keyName(
        CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    bool value = false;
    if (domainName && keyName) {
        // Synchronising first makes a value the application changed since
        // the last call visible now.
        CFPreferencesAppSynchronize(domainName.get());
        value = CFPreferencesGetAppBooleanValue(keyName.get(), domainName.get(), nullptr);
    }
    return value;
}

}  // namespace kst::platform
