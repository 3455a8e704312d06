// The application's own preferences, the property list
// <home>/Library/Preferences/<identifier>.plist: "McpEnabled" and "McpLaunch",
// which the helper reads, and "StandinConsent", how the stand-in answers the
// questions a real user would answer on screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kst::standin {

enum class ConsentPolicy {
    Approve,   // agree to everything (the default)
    Deny,      // refuse everything, pairing included
    PairOnly,  // pair, but refuse plans and monitor ranges
};

const char* consentPolicyName(ConsentPolicy policy);
bool parseConsentPolicy(std::string_view text, ConsentPolicy& policy);

struct Preferences {
    bool mcpEnabled = false;
    bool mcpLaunch = false;
    ConsentPolicy consent = ConsentPolicy::Approve;
};

struct PreferenceChanges {
    std::optional<bool> mcpEnabled;
    std::optional<bool> mcpLaunch;
    std::optional<ConsentPolicy> consent;
};

std::string preferencesPath(const std::string& home, const std::string& identifier);

// Read afresh at every call. Missing file or keys give the defaults; a
// consent value that is not one of the policy names reads as Deny.
Preferences readPreferences(const std::string& path);

// Sets the given keys and keeps every other key of the file, creating the
// folders when missing. Refuses to replace a file that is not a property
// list dictionary. False with a message.
bool writePreferences(const std::string& home, const std::string& identifier,
                      const PreferenceChanges& changes, std::string& error);

}  // namespace kst::standin
