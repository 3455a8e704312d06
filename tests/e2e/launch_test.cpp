// Starting the application when a call needs it: the queue, the single
// start, and the 20-second deadline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_only.h"
#include "peer_fixture.h"
#include "waiting.h"

namespace kst::e2e {
namespace {

using Launch = PeerTest;

TEST_F(Launch, CallsWaitForOneStartAndGoOutInOrder) {
    KST_NEEDS_LAUNCHING();
    bundle->setPreferences(true, true);
    // The application listens only 4 s after it started: switching the
    // preference off below runs `defaults` twice on a Mac, and the call
    // refused after that must still come while the first three wait, with
    // about 3 s to spare on a slow runner.
    bundle->setScenario("start-delay 4000");
    startHelper();

    ASSERT_TRUE(session->call(1, "get_status"));
    ASSERT_TRUE(session->call(2, "get_graph"));
    ASSERT_TRUE(session->call(3, "list_devices"));
    // Input lines are handled in order: once this ping is answered, the
    // three calls above were read (and queued) with the preferences on.
    ASSERT_TRUE(session->send(pingRequest(9)));
    ASSERT_EQ(session->nextLine(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
    // Switched off meanwhile: new calls are refused, the queued ones wait on.
    ASSERT_TRUE(kit::waitUntil([&] { return bundle->peerStarts().size() == 1; }, kit::firstStartSeconds));
    bundle->setPreferences(false, true);
    ASSERT_TRUE(session->call(4, "get_status"));
    const ToolReply refused = session->nextToolReply(1);
    EXPECT_EQ(refused.id.dump(), "4");
    EXPECT_EQ(refused.structured.get("error").get("code").textOrEmpty(), "MCP_DISABLED");

    for (const char* expected : {"1", "2", "3"}) {
        const ToolReply reply = session->nextToolReply(kit::firstStartSeconds);
        EXPECT_EQ(reply.id.dump(), expected);
        EXPECT_FALSE(reply.isError) << reply.line;
    }
    EXPECT_EQ(bundle->peerStarts().size(), 1u);
    const std::vector<std::string> calls = receivedCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].rfind(R"({"call":1,"tool":"get_status",)", 0), 0u);
    EXPECT_EQ(calls[1].rfind(R"({"call":2,"tool":"get_graph",)", 0), 0u);
    EXPECT_EQ(calls[2].rfind(R"({"call":3,"tool":"list_devices",)", 0), 0u);
    const std::vector<std::string> lines = bundle->peerLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"hello":1})");
}

TEST_F(Launch, QueuedCallsFailTwentySecondsAfterAStartThatCameToNothing) {
    KST_NEEDS_LAUNCHING();
    bundle->setPreferences(true, true);
    bundle->setScenario("exit-at-start");
    startHelper();

    const double start = kit::secondsNow();
    ASSERT_TRUE(session->call(1, "get_status"));
    kit::sleepSeconds(1);
    ASSERT_TRUE(session->call(2, "apply_patch", applyPatchArguments));
    EXPECT_TRUE(session->process().quietFor(18.5));
    EXPECT_EQ(bundle->peerStarts().size(), 1u) << "a second call must not start it again";

    const std::string timedOut =
        R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum did not open in time."}})";
    const ToolReply first = session->nextToolReply(3);
    const double took = kit::secondsNow() - start;
    const ToolReply second = session->nextToolReply(1);
    EXPECT_EQ(first.id.dump(), "1");
    EXPECT_EQ(first.structured.dump(), timedOut);
    EXPECT_EQ(second.id.dump(), "2");
    EXPECT_EQ(second.structured.dump(), timedOut);
    EXPECT_GE(took, 20.0);
    EXPECT_LT(took, 22.5);

    // The next call starts the application again.
    ASSERT_TRUE(session->call(3, "get_status"));
    EXPECT_TRUE(kit::waitUntil([&] { return bundle->peerStarts().size() == 2; }, 3));
}

}  // namespace
}  // namespace kst::e2e
