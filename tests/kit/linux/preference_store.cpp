#include <unistd.h>

#include "preference_store.h"

namespace kst::kit {

void writePreferences(const std::string&, const std::string& file, std::optional<bool> enabled,
                      std::optional<bool> launch) {
    writePreferenceFile(file, enabled, launch);
}

void removePreferences(const std::string&, const std::string& file) {
    unlink(file.c_str());
    unlink((file + ".partial").c_str());
}

}  // namespace kst::kit
