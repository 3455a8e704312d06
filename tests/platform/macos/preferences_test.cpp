// Boolean preferences as `defaults write` stores them, read afresh at every
// call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "macos_test_support.h"
#include "platform/platform.h"

namespace kst {
namespace {

class BooleanPreference : public ::testing::Test {
protected:
    // A domain of its own for every run, removed afterwards.
    const std::string domain_ = "app.kestrum.tests." + std::to_string(::getpid()) + "." +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ~BooleanPreference() override { test::runCommand({"defaults", "delete", domain_}); }

    void write(const char* key, const char* type, const char* value) {
        ASSERT_EQ(test::runCommand({"defaults", "write", domain_, key, type, value}), 0);
    }
};

TEST_F(BooleanPreference, OnlyAStoredBooleanTrueReadsAsTrue) {
    // Core Foundation's own boolean reading would take the strings and the
    // number below for true; only a real boolean counts.
    write("on", "-bool", "true");
    write("off", "-bool", "false");
    write("yes text", "-string", "YES");
    write("true text", "-string", "true");
    write("one", "-int", "1");
    struct Case {
        const char* key;
        bool expected;
    };
    for (const Case& c : {Case {"on", true}, Case {"off", false}, Case {"missing", false},
                          Case {"yes text", false}, Case {"true text", false}, Case {"one", false}}) {
        EXPECT_EQ(platform::readBooleanPreference(domain_, c.key), c.expected) << c.key;
    }
    EXPECT_FALSE(platform::readBooleanPreference(domain_ + ".unknown", "on"));
}

TEST_F(BooleanPreference, DomainsThatNameOtherFilesReadAsFalse) {
    // A preference file beside the preference folder, which "../name" would
    // reach, and the domain that a cut at the NUL byte would read.
    std::string home;
    ASSERT_TRUE(platform::homeDirectory(home));
    const std::string beside = "kst-beside." + std::to_string(::getpid());
    ASSERT_EQ(test::runCommand({"defaults", "write", home + "/Library/" + beside, "on", "-bool", "true"}), 0);
    write("on", "-bool", "true");
    ASSERT_TRUE(platform::readBooleanPreference(domain_, "on"));
    for (const std::string& domain : {std::string(), std::string("."), std::string(".."), "../" + beside,
                                      domain_ + "/x", domain_ + std::string(1, '\0') + "x"}) {
        EXPECT_FALSE(platform::readBooleanPreference(domain, "on")) << domain;
    }
    test::runCommand({"defaults", "delete", home + "/Library/" + beside});
    std::remove((home + "/Library/" + beside + ".plist").c_str());
}

TEST_F(BooleanPreference, SeesAChangeBetweenTwoReadsAtOnce) {
    write("allowed", "-bool", "true");
    EXPECT_TRUE(platform::readBooleanPreference(domain_, "allowed"));
    write("allowed", "-bool", "false");
    EXPECT_FALSE(platform::readBooleanPreference(domain_, "allowed"));
    write("allowed", "-bool", "true");
    EXPECT_TRUE(platform::readBooleanPreference(domain_, "allowed"));
}

}  // namespace
}  // namespace kst
