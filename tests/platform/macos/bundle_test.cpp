// readBundle with Core Foundation: XML and binary Info.plist files, the
// 255-byte limit, and values that are not strings.
#include <gtest/gtest.h>

#include <string>

#include "macos_test_support.h"
#include "platform/platform.h"
#include "test_files.h"

namespace kst {
namespace {

struct BundleCase {
    const char* name;
    bool binary;
    std::string members;
    std::string identifier;
    std::string version;
};

class ReadBundle : public ::testing::TestWithParam<BundleCase> {};

TEST_P(ReadBundle, GivesTheStringValuesWithinTheLimit) {
    const BundleCase& c = GetParam();
    // A folder of its own for every case: Core Foundation keeps bundles it
    // has opened by their path.
    test::TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    test::writeBundle(bundle, test::xmlPlist(c.members));
    if (c.binary) {
        ASSERT_EQ(test::runCommand({"plutil", "-convert", "binary1", bundle + "/Contents/Info.plist"}), 0);
        ASSERT_EQ(test::readFile(bundle + "/Contents/Info.plist").rfind("bplist00", 0), 0u);
    }
    const platform::BundleInfo info = platform::readBundle(bundle);
    EXPECT_EQ(info.identifier, c.identifier);
    EXPECT_EQ(info.version, c.version);
}

const std::string id255(255, 'a');
const std::string id256(256, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBundle,
    ::testing::Values(
        BundleCase {"Xml", false,
                    test::xmlString("CFBundleIdentifier", "app.kestrum.Kestrum") +
                        test::xmlString("CFBundleShortVersionString", "2.1"),
                    "app.kestrum.Kestrum", "2.1"},
        BundleCase {"Binary", true,
                    test::xmlString("CFBundleIdentifier", "app.kestrum.Kestrum") +
                        test::xmlString("CFBundleShortVersionString", "2.1"),
                    "app.kestrum.Kestrum", "2.1"},
        BundleCase {"Identifier255Bytes", false, test::xmlString("CFBundleIdentifier", id255), id255, ""},
        BundleCase {"Identifier256BytesIsEmpty", true, test::xmlString("CFBundleIdentifier", id256), "", ""},
        BundleCase {"ValuesThatAreNotStrings", false,
                    "<key>CFBundleIdentifier</key><integer>7</integer>\n"
                    "<key>CFBundleShortVersionString</key><true/>\n",
                    "", ""}),
    [](const ::testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kst
