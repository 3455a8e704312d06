// Boolean preferences on Linux: the property list
// <home>/Library/Preferences/<domain>.plist, read afresh at every call.
#pragma once

#include <string>

namespace kst::platform {

// The boolean `key` of `domain` under the home folder `home`: true only when
// the file holds a dictionary whose `key` is the boolean true. A domain that
// isReadablePreferenceDomain refuses reads as false without touching the
// disk, so that no domain can name a file outside the folder.
bool readBooleanPreferenceUnder(const std::string& home, const std::string& domain,
                                const char* key);

}  // namespace kst::platform
