/*
 * Tests a domain as a single file name: "a.b" passes, "a/b" does not.
 */
#include "platform/preference_domain.h"

namespace kst::platform {

bool isReadablePreferenceDomain(const std::string& domain) {
    return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}

}  // namespace kst::platform
