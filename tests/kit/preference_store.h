// The two boolean preferences that decide the helper's routing, written
// where the helper reads them: on Linux a property list in
// <home>/Library/Preferences, on macOS through `defaults`, so that cfprefsd
// knows of every change (a file written behind its back is not reliably
// seen) (linux/preference_store.cpp, macos/preference_store.cpp).
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge_system.h"

namespace kst::kit {

// Sets the preferences of `domain`, whose file is `file`; an absent value
// leaves its key out.
void writePreferences(const std::string& domain, const std::string& file, std::optional<bool> enabled,
                      std::optional<bool> launch);

// Removes every preference of `domain` and its file.
void removePreferences(const std::string& domain, const std::string& file);

// Writes `file` as a property list that holds the given booleans, whatever
// the platform: for domains no preference system can name, and for
// preference files placed where the helper must not look.
bool writePreferenceFile(const std::string& file, std::optional<bool> enabled, std::optional<bool> launch);

}  // namespace kst::kit
