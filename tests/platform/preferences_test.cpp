// Boolean preferences on Linux, read from a property list under a temporary
// home folder.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/preferences.h"
#include "platform/platform.h"
#include "test_files.h"

namespace kst::platform {
namespace {

using test::TempDir;
using test::writeFile;
using test::xmlPlist;

const char* const kDomain = "com.example.kestrum";

std::string preferencesFile(const std::string& home, const std::string& domain) {
    return home + "/Library/Preferences/" + domain + ".plist";
}

std::string trueFor(const char* key) {
    return xmlPlist(std::string("<key>") + key + "</key><true/>\n");
}

TEST(BooleanPreference, OnlyTheBooleanTrueReadsAsTrue) {
    struct Case {
        const char* what;
        std::string content;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"true", trueFor("McpEnabled"), true},
        {"false", xmlPlist("<key>McpEnabled</key><false/>\n"), false},
        {"the integer 1", xmlPlist("<key>McpEnabled</key><integer>1</integer>\n"), false},
        {"the string true", xmlPlist("<key>McpEnabled</key><string>true</string>\n"), false},
        {"another key", trueFor("McpLaunch"), false},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>",
         false},
        {"not a property list", "McpEnabled = true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        writeFile(preferencesFile(home.path(), kDomain), c.content);
        EXPECT_EQ(readBooleanPreferenceUnder(home.path(), kDomain, "McpEnabled"), c.expected);
    }
    TempDir empty;
    EXPECT_FALSE(readBooleanPreferenceUnder(empty.path(), kDomain, "McpEnabled"));
}

TEST(BooleanPreference, ReadsBinaryPropertyLists) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "McpLaunch", plist_new_bool(1));
    plist_dict_set_item(root, "McpEnabled", plist_new_bool(0));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    TempDir home;
    writeFile(preferencesFile(home.path(), kDomain), std::string(bytes, length));
    plist_to_bin_free(bytes);
    plist_free(root);

    EXPECT_TRUE(readBooleanPreferenceUnder(home.path(), kDomain, "McpLaunch"));
    EXPECT_FALSE(readBooleanPreferenceUnder(home.path(), kDomain, "McpEnabled"));
}

TEST(BooleanPreference, IsReadAfreshAtEveryCall) {
    TempDir home;
    const std::string file = preferencesFile(home.path(), kDomain);
    writeFile(file, xmlPlist("<key>McpEnabled</key><false/>\n"));
    EXPECT_FALSE(readBooleanPreferenceUnder(home.path(), kDomain, "McpEnabled"));
    writeFile(file, trueFor("McpEnabled"));
    EXPECT_TRUE(readBooleanPreferenceUnder(home.path(), kDomain, "McpEnabled"));
    std::filesystem::remove(file);
    EXPECT_FALSE(readBooleanPreferenceUnder(home.path(), kDomain, "McpEnabled"));
}

TEST(BooleanPreference, DomainsThatNameOtherFilesReadAsFalse) {
    // Each domain would reach a file holding true if it were used as a path.
    TempDir home;
    const std::string preferences = home.path() + "/Library/Preferences";
    writeFile(preferences + "/.plist", trueFor("McpEnabled"));
    writeFile(preferences + "/..plist", trueFor("McpEnabled"));
    writeFile(preferences + "/...plist", trueFor("McpEnabled"));
    writeFile(home.path() + "/Library/x.plist", trueFor("McpEnabled"));
    writeFile(preferences + "/x", trueFor("McpEnabled"));
    const std::vector<std::string> domains = {"", ".", "..", "../x", std::string("x\0y", 3)};
    for (const std::string& domain : domains) {
        SCOPED_TRACE(domain);
        EXPECT_FALSE(readBooleanPreferenceUnder(home.path(), domain, "McpEnabled"));
        EXPECT_FALSE(readBooleanPreference(domain, "McpEnabled"));
    }
    EXPECT_FALSE(readBooleanPreferenceUnder(home.path(), "x", nullptr));
}

}  // namespace
}  // namespace kst::platform
