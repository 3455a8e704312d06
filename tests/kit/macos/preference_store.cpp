#include <unistd.h>

#include <vector>

#include "child_process.h"
#include "preference_store.h"

namespace kst::kit {

namespace {

void runDefaults(const std::vector<std::string>& arguments) {
    ChildProcess tool("/usr/bin/defaults", arguments);
    tool.finish(30);
}

// A domain with a "/" is a path to `defaults` and names nothing to
// CFPreferences; such a domain's file is written as a file.
bool nameable(const std::string& domain) { return domain.find('/') == std::string::npos; }

}  // namespace

void writePreferences(const std::string& domain, const std::string& file, std::optional<bool> enabled,
                      std::optional<bool> launch) {
    if (!nameable(domain)) {
        writePreferenceFile(file, enabled, launch);
        return;
    }
    for (const auto& [key, value] : {std::pair{enabledPreference, enabled}, std::pair{launchPreference, launch}}) {
        if (value) {
            runDefaults({"write", domain, key, "-bool", *value ? "YES" : "NO"});
        } else {
            runDefaults({"delete", domain, key});  // fails harmlessly when the key is not there
        }
    }
}

void removePreferences(const std::string& domain, const std::string& file) {
    if (nameable(domain)) runDefaults({"delete", domain});
    unlink(file.c_str());
    unlink((file + ".partial").c_str());
}

}  // namespace kst::kit
