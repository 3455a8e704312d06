#include <cstdio>
#include <fstream>

#include "preference_store.h"

namespace kst::kit {

bool writePreferenceFile(const std::string& file, std::optional<bool> enabled, std::optional<bool> launch) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    auto add = [&](const char* key, std::optional<bool> value) {
        if (value) xml += std::string("\t<key>") + key + "</key>\n\t<" + (*value ? "true" : "false") + "/>\n";
    };
    add(enabledPreference, enabled);
    add(launchPreference, launch);
    xml += "</dict>\n</plist>\n";
    // Renamed into place, so that a reader never meets half a file.
    const std::string partial = file + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc | std::ios::binary);
        out << xml;
        if (!out) return false;
    }
    return std::rename(partial.c_str(), file.c_str()) == 0;
}

}  // namespace kst::kit
