// macOS: `open -g` of a bundle laid out for the purpose tells whether
// LaunchServices starts applications for this session. `open` ends with a
// nonzero status, and says why on its standard error, when LaunchServices
// refuses.
#include "launching.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "child_process.h"
#include "code_signing.h"
#include "temp_bundle.h"

namespace kst::kit {

namespace {

// The folder of the bundle tried, removed when the process ends: the
// application LaunchServices starts from it may still be on its way.
struct TriedBundleFolder {
    std::string path;
    ~TriedBundleFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

std::string findWhyNot() {
    static TriedBundleFolder folder;
    char pattern[] = "/tmp/kst-launching-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "cannot make a temporary folder to try LaunchServices in";
    const std::string root = pattern;
    folder.path = root;
    const std::string bundle = root + "/Kestrum.app";
    const std::string identifier = "test.kestrum.launching." + std::to_string(getpid());
    std::string whyNot;
    if (!writeInfoPlist(bundle, identifier, std::string("1.0")) ||
        !copyExecutable(KST_KIT_LAUNCHING_PROBE, bundle + "/Contents/MacOS/Kestrum") ||
        !copyExecutable(builtHelperPath(), bundle + "/Contents/Helpers/kestrum-mcp") ||
        !signBundle(bundle, bundle + "/Contents/Helpers/kestrum-mcp", identifier, whyNot)) {
        whyNot = "cannot lay out a bundle to try LaunchServices with: " + whyNot;
    } else {
        ChildProcess opener("/usr/bin/open", {"-g", bundle});
        opener.closeStdin();
        int status = -1;
        if (!opener.started()) {
            whyNot = "cannot start /usr/bin/open";
        } else if (!opener.waitForExit(status, firstStartSeconds)) {
            whyNot = "LaunchServices did not answer `open -g` within " +
                     std::to_string(static_cast<int>(firstStartSeconds)) + " s in this session";
        } else if (status != 0) {
            whyNot = "LaunchServices cannot start applications in this session (`open -g` ended with " +
                     std::to_string(status) + "): " + opener.readAllErrors(1);
        }
    }
    return whyNot;
}

}  // namespace

const std::string& launchingWhyNot() {
    static const std::string whyNot = findWhyNot();
    return whyNot;
}

}  // namespace kst::kit
