/*
 * Reads and changes the application's settings in its property list. Reading turns the file into a
 * plain struct. Writing loads the existing dictionary, sets the requested keys in it and replaces
 * the file as a whole, which is how keys unknown to this code survive. The consent policy is
 * stored by name, and the same name table serves both directions.
 */
#include "system/preferences.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "system/property_list.h"

namespace kst::standin {

namespace {

const char* const consentKey = "StandinConsent";

// stat follows links, so a symbolic link to a directory is accepted. When something else holds the
// name, the message says "not a directory" rather than "file exists".
bool ensureFolder(const std::string& path, mode_t mode, std::string& error) {
    if (mkdir(path.c_str(), mode) == 0) return true;
    struct stat st {};
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error = "cannot create the folder " + path + ": " + std::strerror(errno == EEXIST ? ENOTDIR : errno);
    return false;
}

}  // namespace

const char* consentPolicyName(ConsentPolicy policy) {
    switch (policy) {
        case ConsentPolicy::Approve: return "approve";
        case ConsentPolicy::Deny: return "deny";
        case ConsentPolicy::PairOnly: return "pair-only";
    }
    // Reached only by a value outside the enumeration, which then counts as the strictest policy.
    return "deny";
}

bool parseConsentPolicy(std::string_view text, ConsentPolicy& policy) {
    // A new policy has to be added to this list as well as to the switch, or its name will not
    // parse. On failure `policy` keeps its value.
    for (ConsentPolicy p : {ConsentPolicy::Approve, ConsentPolicy::Deny, ConsentPolicy::PairOnly}) {
        if (text == consentPolicyName(p)) {
            policy = p;
            return true;
        }
    }
    return false;
}

std::string preferencesPath(const std::string& home, const std::string& identifier) {
    return home + "/Library/Preferences/" + identifier + ".plist";
}

Preferences readPreferences(const std::string& path) {
    Preferences prefs;
    PlistNode root;
    bool binary = false;
    if (readPlistDictionary(path, root, binary) != PlistFileState::Dictionary) return prefs;
    prefs.mcpEnabled = dictionaryBoolean(root.get(), "McpEnabled");
    prefs.mcpLaunch = dictionaryBoolean(root.get(), "McpLaunch");
    // Presence is tested separately because dictionaryString gives "" both for a missing key and
    // for a value that is not a string. Missing keeps the default; a number, or "Approve" with a
    // capital, ends as Deny.
    if (plist_dict_get_item(root.get(), consentKey) != nullptr &&
        !parseConsentPolicy(dictionaryString(root.get(), consentKey), prefs.consent)) {
        prefs.consent = ConsentPolicy::Deny;
    }
    return prefs;
}

bool writePreferences(const std::string& home, const std::string& identifier,
                      const PreferenceChanges& changes, std::string& error) {
    if (!ensureFolder(home + "/Library", 0700, error) ||
        !ensureFolder(home + "/Library/Preferences", 0700, error)) {
        return false;
    }
    const std::string path = preferencesPath(home, identifier);
    PlistNode root;
    bool binary = false;
    switch (readPlistDictionary(path, root, binary)) {
        case PlistFileState::Missing:
            // `binary` is still false here, so a new file is written as XML; an existing one keeps
            // its format.
            root = PlistNode(plist_new_dict());
            break;
        case PlistFileState::Dictionary:
            break;
        case PlistFileState::Other:
            error = path + " is not a readable property list dictionary; it was left as it is";
            return false;
    }
    // The dictionary takes over the new node and frees the one it replaces. A change without a
    // value leaves its key alone.
    if (changes.mcpEnabled) plist_dict_set_item(root.get(), "McpEnabled", plist_new_bool(*changes.mcpEnabled));
    if (changes.mcpLaunch) plist_dict_set_item(root.get(), "McpLaunch", plist_new_bool(*changes.mcpLaunch));
    if (changes.consent) {
        plist_dict_set_item(root.get(), consentKey, plist_new_string(consentPolicyName(*changes.consent)));
    }
    return writePlistAtomically(path, root.get(), binary, error);
}

}  // namespace kst::standin
