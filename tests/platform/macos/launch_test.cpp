// launchApplication starts the bundle through `open -g`: launchd is the
// application's parent, and it holds nothing of the program beyond the
// three standard descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "macos_test_support.h"
#include "platform/platform.h"
#include "signed_bundle.h"
#include "test_files.h"

namespace kst {
namespace {

TEST(LaunchApplication, StartsTheBundleUnderLaunchdWithOnlyTheStandardDescriptors) {
    test::TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    ASSERT_TRUE(test::writeSignedBundle(
        bundle, "app.kestrum.tests.launch." + std::to_string(::getpid())));
    // A descriptor the program holds and would pass on if it could.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);

    platform::launchApplication(bundle);

    const std::string record = test::bundleExecutable(bundle) + ".started";
    ASSERT_TRUE(test::waitForFile(record, std::chrono::seconds(30)));
    // The record is complete once the probe has ended; give it a moment.
    std::string text;
    for (int i = 0; i < 100 && text.find("fd ") == std::string::npos; ++i) {
        ::usleep(20'000);
        text = test::readFile(record);
    }
    std::istringstream lines(text);
    std::string word;
    int number = 0;
    int parent = -1;
    std::vector<int> descriptors;
    while (lines >> word >> number) {
        if (word == "parent") parent = number;
        if (word == "fd") descriptors.push_back(number);
    }
    EXPECT_EQ(parent, 1) << text;
    EXPECT_EQ(descriptors, (std::vector<int> {0, 1, 2})) << text;
    ::close(held[0]);
    ::close(held[1]);
}

}  // namespace
}  // namespace kst
