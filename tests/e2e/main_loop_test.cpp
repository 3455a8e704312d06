// The main loop: how standard input is cut into lines, and the three ways a
// run ends (end of input, a reader that went away, a parent that went away).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "child_process.h"
#include "linux_only.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "system_support.h"
#include "waiting.h"

namespace kst::e2e {
namespace {

constexpr char oversizedReply[] =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"A request may have at most 256 KiB"}})";
constexpr std::size_t lineLimit = 262144;

std::string pongReply(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})"; }

// A ping padded with trailing blanks (which the intake trims) to `bytes`.
std::string paddedPing(int id, std::size_t bytes) {
    std::string line = pingRequest(id);
    line.resize(bytes, ' ');
    return line;
}

TEST(MainLoop, EndOfInputEndsWithStatusZeroAndDropsTheUnfinishedLine) {
    PeerBundle bundle;
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    ASSERT_TRUE(session.process().write(pingRequest(2)));  // no line feed
    session.process().closeStdin();

    int status = -1;
    ASSERT_TRUE(session.process().waitForExit(status, 3));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(session.process().readAllOutput(1), "");
    EXPECT_EQ(session.process().readAllErrors(1), "");
}

TEST(MainLoop, AStandardInputThatIsNotOpenEndsTheRunAtOnce) {
    PeerBundle bundle;
    kit::ChildProcess helper("/bin/sh", {"-c", "exec \"$0\" <&-", bundle.helperPath()});
    int status = -1;
    ASSERT_TRUE(helper.waitForExit(status, 2)) << "it must not wait on a descriptor that is not open";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(helper.readAllErrors(1), "");
}

TEST(MainLoop, AClosedStandardOutputEndsTheRunAtTheNextReply) {
    PeerBundle bundle;
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    session.process().closeStdout();
    ASSERT_TRUE(session.send(pingRequest(2)));

    int status = -1;
    ASSERT_TRUE(session.process().waitForExit(status, 3));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(session.process().readAllErrors(1), "");
}

TEST(MainLoop, LinesAreCutAtLineFeedsWhateverTheReads) {
    PeerBundle bundle;
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());

    // Three lines in one write, with an empty line and a "\r\n" among them.
    ASSERT_TRUE(session.process().write(pingRequest(2) + "\n\n" + pingRequest(3) + "\r\n" + pingRequest(4) + "\n"));
    EXPECT_EQ(session.nextLine(), pongReply(2));
    EXPECT_EQ(session.nextLine(), pongReply(3));
    EXPECT_EQ(session.nextLine(), pongReply(4));

    // One line in many writes is handled once, whole.
    const std::string line = pingRequest(5) + "\n";
    for (char c : line) {
        ASSERT_TRUE(session.process().write(std::string(1, c)));
        kit::sleepSeconds(0.002);
    }
    EXPECT_EQ(session.nextLine(), pongReply(5));
    EXPECT_TRUE(session.process().quietFor(0.3));
}

TEST(MainLoop, ALineOverTheLimitIsAnsweredOnceAndTheNextOneNormally) {
    PeerBundle bundle;
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());

    ASSERT_TRUE(session.send(paddedPing(2, lineLimit)));
    EXPECT_EQ(session.nextLine(), pongReply(2));

    ASSERT_TRUE(session.send(paddedPing(3, lineLimit + 1)));
    EXPECT_EQ(session.nextLine(), oversizedReply);
    ASSERT_TRUE(session.send(pingRequest(4)));
    EXPECT_EQ(session.nextLine(), pongReply(4));

    // Far over the limit, written in pieces: still a single answer.
    ASSERT_TRUE(session.send(paddedPing(5, 4 * lineLimit + 17)));
    ASSERT_TRUE(session.send(pingRequest(6)));
    EXPECT_EQ(session.nextLine(), oversizedReply);
    EXPECT_EQ(session.nextLine(), pongReply(6));
    EXPECT_TRUE(session.process().quietFor(0.3));
}

TEST(MainLoop, TheRunEndsSoonAfterItsParentWentAwayEvenWhileLaunching) {
    KST_NEEDS_LAUNCHING();
    // Reaps the orphaned helper where the system allows it; elsewhere its
    // end is seen without its status.
    ChildSubreaper subreaper;

    PeerBundle bundle;
    bundle.setPreferences(true, true);
    bundle.setScenario("exit-at-start");
    kit::ChildProcess helper = kit::ChildProcess::withMiddleProcess(bundle.helperPath());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.writeLine(initializeRequest(1)));
    std::string line;
    ASSERT_TRUE(helper.readLine(line, 5));
    // A launch under way: the application ends at once, the call waits.
    ASSERT_TRUE(helper.writeLine(toolCallRequest(2, "get_status")));
    ASSERT_TRUE(kit::waitUntil([&] { return bundle.peerStarts().size() == 1; }, kit::firstStartSeconds));

    const double start = kit::secondsNow();
    helper.endMiddleProcess();
    int status = -1;
    ASSERT_TRUE(helper.waitForEnd(status, 3));
    const double took = kit::secondsNow() - start;
    if (subreaper.active()) {
        EXPECT_EQ(status, 0);
    }
    EXPECT_LT(took, 2.0) << "the parent test runs at least four times a second";
}

}  // namespace
}  // namespace kst::e2e
