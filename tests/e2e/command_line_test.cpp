// Start-up: the command line, the bundle around the program, exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "temp_bundle.h"

namespace kst::e2e {
namespace {

// Compared byte for byte with standard error, the line end included.
constexpr char usageText[] =
    "kestrum-mcp is started by an assistant's app. In Kestrum: Assistant > Copy MCP Configuration.\n";
constexpr char refusalText[] = "kestrum-mcp has to stay inside Kestrum.app\n";

struct Outcome {
    // Stays -1 when the program does not start or does not end in time, which matches none of the
    // statuses expected below.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end with standard input closed at once.
Outcome runToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    kit::ChildProcess child(program, arguments);
    Outcome outcome;
    if (!child.started()) return outcome;
    child.closeStdin();
    // The output is read before the exit is awaited, since a program blocked on a full pipe could
    // not end. Each of the three steps has its own 5 seconds.
    outcome.out = child.readAllOutput(5);
    outcome.err = child.readAllErrors(5);
    child.waitForExit(outcome.status, 5);
    return outcome;
}

// The server version that initialize reports.
std::string servedVersion(const std::string& program) {
    HelperSession session(program);
    // The placeholder equals no version, so a failed send shows up as a readable mismatch in the
    // caller's check.
    if (!session.send(initializeRequest(1))) return "<no session>";
    const std::string line = session.nextLine();
    const Json reply = Json::parse(line.data(), line.size());
    return std::string(reply.get("result").get("serverInfo").get("version").textOrEmpty());
}

TEST(CommandLine, VersionInsideAndOutsideTheBundle) {
    PeerBundle bundle;
    const Outcome inside = runToEnd(bundle.helperPath(), {"--version"});
    EXPECT_EQ(inside.status, 0);
    EXPECT_EQ(inside.out, "kestrum-mcp 9.8.7 (API 1)\n");
    EXPECT_EQ(inside.err, "");

    // A copy with no bundle around it still answers --version with status 0. Its version is empty,
    // which leaves the two spaces before the bracket.
    const std::string loose = bundle.root() + "/loose/kestrum-mcp";
    ASSERT_TRUE(kit::copyExecutable(kit::builtHelperPath(), loose));
    const Outcome outside = runToEnd(loose, {"--version"});
    EXPECT_EQ(outside.status, 0);
    EXPECT_EQ(outside.out, "kestrum-mcp  (API 1)\n");
    EXPECT_EQ(outside.err, "");
}

TEST(CommandLine, OnlyTheFirstArgumentCounts) {
    PeerBundle bundle;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // The first two cases hold the same words in opposite order, so the outcome shows which one
    // was used. The match is exact: another case, a short form or a trailing "=" gets the usage
    // text. An empty argument still counts as an argument.
    const std::vector<Case> cases = {
        {{"--version", "--help"}, 0, "kestrum-mcp 9.8.7 (API 1)\n", ""},
        {{"--help", "--version"}, 2, "", usageText},
        {{""}, 2, "", usageText},
        {{"--VERSION"}, 2, "", usageText},
        {{"-v"}, 2, "", usageText},
        {{"--version="}, 2, "", usageText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first argument: \"" + c.arguments[0] + "\"");
        const Outcome outcome = runToEnd(bundle.helperPath(), c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
    // The 94 bytes include the line end but not the terminating zero, which the conversion to
    // std::string drops.
    EXPECT_EQ(std::string(usageText).size(), 94u);
}

TEST(CommandLine, RefusesToServeWithoutABundleIdentifier) {
    PeerBundle bundle;
    const std::string loose = bundle.root() + "/loose/kestrum-mcp";
    ASSERT_TRUE(kit::copyExecutable(kit::builtHelperPath(), loose));

    // A Helpers folder of a directory without Info.plist, and a bundle whose
    // identifier is one byte too long to be read.
    const std::string bare = bundle.root() + "/Bare.app/Contents/Helpers/kestrum-mcp";
    ASSERT_TRUE(kit::copyExecutable(kit::builtHelperPath(), bare));
    const std::string longBundle = bundle.root() + "/Long.app";
    // The version is a usable one, so the identifier is the only thing wrong with this bundle.
    kit::writeInfoPlist(longBundle, std::string(256, 'a'), std::string("1.0"));
    ASSERT_TRUE(kit::copyExecutable(kit::builtHelperPath(), longBundle + "/Contents/Helpers/kestrum-mcp"));

    // Run without arguments, because --version succeeds even for the loose copy. All three places
    // must end in the same refusal, with nothing on standard output.
    for (const std::string& program : {loose, bare, longBundle + "/Contents/Helpers/kestrum-mcp"}) {
        SCOPED_TRACE(program);
        const Outcome outcome = runToEnd(program, {});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, refusalText);
    }
    EXPECT_EQ(std::string(refusalText).size(), 43u);
}

TEST(CommandLine, ASymbolicLinkFindsTheBundleOfItsTarget) {
    PeerBundle bundle;
    // No Contents/Helpers folder lies above the link, so the version 9.8.7 can only be found by
    // way of the link's target.
    const std::string link = bundle.root() + "/bin/kestrum-mcp";
    std::filesystem::create_directories(bundle.root() + "/bin");
    ASSERT_EQ(symlink(bundle.helperPath().c_str(), link.c_str()), 0);

    EXPECT_EQ(runToEnd(link, {"--version"}).out, "kestrum-mcp 9.8.7 (API 1)\n");
    // Serving has to find the same bundle as --version does, so both ways are tried through the
    // link.
    EXPECT_EQ(servedVersion(link), "9.8.7");
}

TEST(CommandLine, TheLastHelpersFolderNamesTheBundle) {
    PeerBundle bundle;
    const std::string outer = bundle.root() + "/Outer.app";
    const std::string inner = outer + "/Contents/Helpers/Inner.app";
    kit::writeInfoPlist(outer, std::string("test.kestrum.outer"), std::string("1.0"));
    kit::writeInfoPlist(inner, std::string("test.kestrum.inner"), std::string("2.0"));
    // This path holds Contents/Helpers twice. The first would lead to Outer.app and print 1.0, the
    // last leads to Inner.app and prints 2.0.
    const std::string program = inner + "/Contents/Helpers/kestrum-mcp";
    ASSERT_TRUE(kit::copyExecutable(kit::builtHelperPath(), program));

    EXPECT_EQ(runToEnd(program, {"--version"}).out, "kestrum-mcp 2.0 (API 1)\n");
}

TEST(CommandLine, ABundleWithoutVersionServesAsVersionOnePointOne) {
    PeerBundle::Options options;
    // Leaves the version out of the bundle while the other options keep their defaults.
    options.version.reset();
    PeerBundle bundle(options);

    EXPECT_EQ(runToEnd(bundle.helperPath(), {"--version"}).out, "kestrum-mcp  (API 1)\n");
    // The same bundle prints an empty version above, so 1.1 is a substitute made for the
    // initialize answer.
    EXPECT_EQ(servedVersion(bundle.helperPath()), "1.1");

    // The capabilities answer carries the bundle's own (empty) version.
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    ASSERT_TRUE(session.call(2, "get_capabilities"));
    const ToolReply reply = session.nextToolReply();
    // The kind is checked as well as the text, so the member has to be a string that is empty.
    EXPECT_EQ(reply.structured.get("appVersion").kind(), Json::String);
    EXPECT_EQ(reply.structured.get("appVersion").textOrEmpty(), "");
}

}  // namespace
}  // namespace kst::e2e
