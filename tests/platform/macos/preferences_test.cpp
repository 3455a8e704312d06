// Boolean preferences as `defaults write` stores them, read afresh at every
// call.
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST_F(BooleanPreference, ReadsWhatDefaultsWrote) {
    write("on", "-bool", "true");
    write("off", "-bool", "false");
    struct Case {
        const char* key;
        bool expected;
    };
    for (const Case& c : {Case {"on", true}, Case {"off", false}, Case {"missing", false}}) {
        EXPECT_EQ(platform::readBooleanPreference(domain_, c.key), c.expected) << c.key;
    }
    EXPECT_FALSE(platform::readBooleanPreference(domain_ + ".unknown", "on"));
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
