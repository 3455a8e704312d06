// readBundle with Core Foundation: XML and binary Info.plist files, the
// 255-byte limit, values that are not strings, and a value with U+0000.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <string>

#include "macos_test_support.h"
#include "platform/macos/cf_ref.h"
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

// A binary Info.plist whose identifier is `identifier`, written by Core
// Foundation itself, since a string with U+0000 has no XML form that every
// reader takes.
std::string binaryInfoPlist(const std::string& identifier) {
    using platform::CfRef;
    CfRef<CFStringRef> value(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                     reinterpret_cast<const UInt8*>(identifier.data()),
                                                     static_cast<CFIndex>(identifier.size()),
                                                     kCFStringEncodingUTF8, false));
    if (!value) return {};
    const void* keys[] = {CFSTR("CFBundleIdentifier"), CFSTR("CFBundleShortVersionString")};
    const void* values[] = {value.get(), CFSTR("2.1")};
    CfRef<CFDictionaryRef> root(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CfRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, root.get(),
                                                   kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                       static_cast<std::size_t>(CFDataGetLength(data.get())));
}

TEST(ReadBundleNul, RefusesAnIdentifierWithUPlus0000AsLinuxDoes) {
    // Cut at the NUL, it would name the socket and the preferences of
    // "app.kestrum.Kestrum".
    const std::string withNul = std::string("app.kestrum.Kestrum") + '\0' + ".other";
    test::TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    const std::string plist = binaryInfoPlist(withNul);
    ASSERT_FALSE(plist.empty());
    test::writeBundle(bundle, plist);
    const platform::BundleInfo info = platform::readBundle(bundle);
    EXPECT_EQ(info.identifier, "");
    EXPECT_EQ(info.version, "2.1") << "a refused value must not spoil the other";
}

}  // namespace
}  // namespace kst
