// Which preference domains the program reads at all, on every platform.
#pragma once

#include <string>

namespace kst::platform {

// Whether `domain` may be read: not empty, not "." or "..", and without "/"
// or a NUL byte. The domain comes from the bundle's Info.plist, and each
// platform keeps a domain's values in a file named after it in the user's
// preference folder, so a slash or a dot-dot could lead to a file elsewhere,
// and a NUL would cut the name short into another domain's (C strings end
// there). Both backends refuse such a domain before asking anything, so a
// bundle reads the same on each: false.
bool isReadablePreferenceDomain(const std::string& domain);

}  // namespace kst::platform
