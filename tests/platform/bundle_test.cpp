// readBundle and the bundle's application executable on Linux.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/bundle.h"
#include "platform/platform.h"
#include "test_files.h"

namespace kst::platform {
namespace {

using test::TempDir;
using test::writeBundle;
using test::xmlPlist;
using test::xmlString;

std::string binaryPlist(const std::string& identifier, const std::string& version) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string(version.c_str()));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

TEST(ReadBundle, ReadsXmlAndBinaryInfoPlist) {
    TempDir dir;
    const std::string xmlBundle = dir.path() + "/Xml.app";
    writeBundle(xmlBundle, xmlPlist(xmlString("CFBundleIdentifier", "com.example.kestrum") +
                                    xmlString("CFBundleShortVersionString", "2.3.1")));
    const std::string binaryBundle = dir.path() + "/Binary.app";
    writeBundle(binaryBundle, binaryPlist("com.example.binary", "9.0"));
    ASSERT_EQ(test::readFile(binaryBundle + "/Contents/Info.plist").rfind("bplist00", 0), 0u);

    BundleInfo xml = readBundle(xmlBundle);
    EXPECT_EQ(xml.identifier, "com.example.kestrum");
    EXPECT_EQ(xml.version, "2.3.1");
    BundleInfo binary = readBundle(binaryBundle);
    EXPECT_EQ(binary.identifier, "com.example.binary");
    EXPECT_EQ(binary.version, "9.0");
}

TEST(ReadBundle, UsesOnlyStringsOfAtMost255Bytes) {
    std::string twoByteText;
    for (int i = 0; i < 127; ++i) twoByteText += "\xc3\xa9";  // é
    struct Case {
        const char* what;
        std::string identifierXml;
        std::string expectedIdentifier;
    };
    const std::vector<Case> cases = {
        {"255 bytes", xmlString("CFBundleIdentifier", std::string(255, 'a')), std::string(255, 'a')},
        {"256 bytes", xmlString("CFBundleIdentifier", std::string(256, 'a')), ""},
        {"255 bytes of UTF-8", xmlString("CFBundleIdentifier", twoByteText + "x"), twoByteText + "x"},
        {"256 bytes of UTF-8", xmlString("CFBundleIdentifier", twoByteText + "xy"), ""},
        {"an integer", "<key>CFBundleIdentifier</key><integer>5</integer>\n", ""},
        {"missing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bundle = dir.path() + "/Kestrum.app";
        writeBundle(bundle, xmlPlist(c.identifierXml + xmlString("CFBundleShortVersionString", "1.0")));
        BundleInfo info = readBundle(bundle);
        EXPECT_EQ(info.identifier, c.expectedIdentifier);
        // A bad identifier does not spoil the other field.
        EXPECT_EQ(info.version, "1.0");
    }
}

TEST(ReadBundle, UnusableBundlesGiveTwoEmptyFields) {
    struct Case {
        const char* what;
        void (*arrange)(const std::string& bundle);
    };
    const std::vector<Case> cases = {
        {"no Info.plist", [](const std::string& bundle) {
             std::filesystem::create_directories(bundle + "/Contents");
         }},
        {"bundle path is a regular file", [](const std::string& bundle) {
             test::writeFile(bundle, "not a folder");
         }},
        {"not a property list", [](const std::string& bundle) {
             writeBundle(bundle, "CFBundleIdentifier = com.example.kestrum");
         }},
        {"empty file", [](const std::string& bundle) { writeBundle(bundle, ""); }},
        {"array root", [](const std::string& bundle) {
             writeBundle(bundle, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                 "<string>com.example.kestrum</string></array></plist>");
         }},
        {"Info.plist is a folder", [](const std::string& bundle) {
             std::filesystem::create_directories(bundle + "/Contents/Info.plist");
         }},
        {"Info.plist is a FIFO", [](const std::string& bundle) {
             // Reading it must neither block nor take its content.
             std::filesystem::create_directories(bundle + "/Contents");
             ASSERT_EQ(::mkfifo((bundle + "/Contents/Info.plist").c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bundle = dir.path() + "/Kestrum.app";
        c.arrange(bundle);
        BundleInfo info = readBundle(bundle);
        EXPECT_EQ(info.identifier, "");
        EXPECT_EQ(info.version, "");
    }
    BundleInfo none = readBundle("");
    EXPECT_EQ(none.identifier, "");
}

TEST(ApplicationExecutable, IsTheNamedFileInsideContentsMacOS) {
    struct Case {
        const char* what;
        std::string members;
        bool expectPath;
    };
    const std::vector<Case> cases = {
        {"a plain name", xmlString("CFBundleExecutable", "Kestrum"), true},
        {"missing", "", false},
        {"empty", xmlString("CFBundleExecutable", ""), false},
        {"a name with a slash", xmlString("CFBundleExecutable", "../MacOS/Kestrum"), false},
        {"an absolute path", xmlString("CFBundleExecutable", "/bin/sh"), false},
        {"not a string", "<key>CFBundleExecutable</key><true/>\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bundle = dir.path() + "/Kestrum.app";
        writeBundle(bundle, xmlPlist(c.members));
        EXPECT_EQ(applicationExecutablePath(bundle),
                  c.expectPath ? bundle + "/Contents/MacOS/Kestrum" : "");
    }
}

}  // namespace
}  // namespace kst::platform
