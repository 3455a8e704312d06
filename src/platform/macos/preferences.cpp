#include <CoreFoundation/CoreFoundation.h>
#include <stdlib.h>

#include "platform/macos/cf_ref.h"
#include "platform/platform.h"
#include "platform/posix.h"

namespace kst::platform {

void keepToPasswordDatabaseHome() {
    // CFPlatform.c's _CFCopyHomeDirURLForUser takes this variable, unless
    // the program is set-id, before the password entry; CFPreferences finds
    // the user's domain under that home.
    ::unsetenv("CFFIXED_USER_HOME");
}

bool readBooleanPreference(const std::string& domain, const char* key) {
    if (key == nullptr || !isReadablePreferenceDomain(domain)) return false;
    CfRef<CFStringRef> domainName(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                          reinterpret_cast<const UInt8*>(domain.data()),
                                                          static_cast<CFIndex>(domain.size()),
                                                          kCFStringEncodingUTF8, false));
    CfRef<CFStringRef> keyName(
        CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    if (!domainName || !keyName) return false;
    // Synchronising first makes a value the application changed since the
    // last call visible now.
    CFPreferencesAppSynchronize(domainName.get());
    // Only a stored boolean counts. CFPreferencesGetAppBooleanValue would
    // also take the strings "YES" and "true" and any non-zero number for
    // true; the Linux substitute reads nothing but a boolean, and both
    // platforms must agree.
    // CFPreferencesCopyAppValue searches Core Foundation's standard list and
    // the first domain that holds the key wins: managed preferences (a
    // configuration profile) first, then the user's own domain, the user's
    // global domain (`defaults write -g`), and the domain and the global
    // domain of every user (/Library/Preferences). That is kept on purpose:
    // an administrator can switch assistants on or off for every user of
    // the Mac. (The Linux substitute reads the user's own file alone.)
    CfRef<CFPropertyListRef> value(CFPreferencesCopyAppValue(keyName.get(), domainName.get()));
    return value && CFGetTypeID(value.get()) == CFBooleanGetTypeID() &&
           CFBooleanGetValue(static_cast<CFBooleanRef>(value.get()));
}

}  // namespace kst::platform
