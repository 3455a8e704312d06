#include "code_signing.h"

#include <vector>

#include "child_process.h"

namespace kst::kit {

namespace {

// Runs codesign to its end; false, with what it said, when it failed.
bool codesign(const std::vector<std::string>& arguments, std::string& whyNot) {
    ChildProcess tool("/usr/bin/codesign", arguments);
    if (!tool.started()) {
        whyNot = "cannot start /usr/bin/codesign";
        return false;
    }
    tool.closeStdin();
    int status = -1;
    if (!tool.waitForExit(status, 60) || status != 0) {
        whyNot = "codesign failed: " + tool.readAllErrors(1);
        return false;
    }
    return true;
}

}  // namespace

// Inside out and without --deep, as the application ships: --deep would
// sign the helper under the bundle's identifier.
bool signBundle(const std::string& bundlePath, const std::string& helperPath, const std::string& identifier,
                std::string& whyNot) {
    whyNot.clear();
    return codesign({"--force", "-s", "-", "--identifier", identifier + ".mcp", helperPath}, whyNot) &&
           codesign({"--force", "-s", "-", bundlePath}, whyNot);
}

bool makeAnotherProgram(const std::string& path, const std::string& identifier) {
    std::string ignored;
    return codesign({"--force", "-s", "-", "--identifier", identifier, path}, ignored);
}

}  // namespace kst::kit
