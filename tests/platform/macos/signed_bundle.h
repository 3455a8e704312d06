// A Kestrum.app laid out and signed as it ships: the probe as the
// application's executable, the helper in Contents/Helpers, signed from the
// inside out, ad hoc, with the hardened runtime. LSUIElement keeps a launched
// probe out of the Dock.
#pragma once

#include <string>

#include "macos_test_support.h"
#include "test_files.h"

namespace kst::test {

inline std::string bundleExecutable(const std::string& bundle) {
    return bundle + "/Contents/MacOS/Kestrum";
}

// False when a step fails (codesign among them).
inline bool writeSignedBundle(const std::string& bundle, const std::string& identifier) {
    writeBundle(bundle, xmlPlist(xmlString("CFBundleExecutable", "Kestrum") +
                                 xmlString("CFBundleIdentifier", identifier) +
                                 xmlString("CFBundlePackageType", "APPL") +
                                 "<key>LSUIElement</key>\n<true/>\n" +
                                 xmlString("CFBundleShortVersionString", "1.0")));
    copyExecutable(KST_MACOS_PROBE, bundleExecutable(bundle));
    const std::string helper = bundle + "/Contents/Helpers/kestrum-mcp";
    copyExecutable(KST_HELPER, helper);
    return runCommand({"codesign", "--force", "--sign", "-", "--options", "runtime", "--identifier",
                       identifier + ".mcp", helper}) == 0 &&
           runCommand({"codesign", "--force", "--sign", "-", "--options", "runtime", bundle}) == 0;
}

}  // namespace kst::test
