// Calls forwarded to a running application and its answers coming back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_fixture.h"
#include "socket_folder.h"
#include "waiting.h"

namespace kst::e2e {
namespace {

using Wire = PeerTest;

TEST_F(Wire, ForwardsTheExactCallMessageAndReturnsTheAnswer) {
    startBoth("echo");
    // In the raw string \n is a backslash and an n, a JSON escape; it must come out as the same
    // escape in the reply and in the peer's log.
    ASSERT_TRUE(session->call(3, "list_devices", R"({"scope":"placed","query":"two\nlines"})"));
    const ToolReply reply = session->nextToolReply();

    const std::string answer = R"({"tool":"list_devices","arguments":{"scope":"placed","query":"two\nlines"}})";
    EXPECT_FALSE(reply.isError);
    EXPECT_EQ(reply.id.dump(), "3");
    EXPECT_EQ(reply.structured.dump(), answer);
    EXPECT_EQ(reply.text, "peer answered list_devices\n" + answer);

    const std::vector<std::string> lines = bundle->peerLines();
    // At least three rather than exactly three, because beats may already have followed the call
    // in the log.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#accept");
    EXPECT_EQ(lines[1], R"({"hello":1})");
    // The call number is the helper's own count and not the request id: request 3 goes out as call
    // 1.
    EXPECT_EQ(lines[2], R"({"call":1,"tool":"list_devices","arguments":{"scope":"placed","query":"two\nlines"},)"
                        R"("client":{"name":"e2e-client","version":"1.0"}})");

    // While connected even get_capabilities is the application's to answer.
    ASSERT_TRUE(session->call(4, "get_capabilities"));
    EXPECT_EQ(session->nextToolReply().structured.dump(), R"({"tool":"get_capabilities","arguments":{}})");
    EXPECT_EQ(session->process().errorsSoFar(), "");
}

TEST_F(Wire, AnswersOutOfOrderTwiceOrAmidGarbageEachCompleteTheirCallOnce) {
    startBoth("reverse 2 twice garbage");
    ASSERT_TRUE(session->call(1, "get_status"));
    ASSERT_TRUE(session->call(2, "get_graph"));

    // The replies are read in arrival order, so the later request coming first shows that answers
    // are matched by number and not by sequence.
    const ToolReply first = session->nextToolReply();
    const ToolReply second = session->nextToolReply();
    EXPECT_EQ(first.id.dump(), "2");
    EXPECT_EQ(first.structured.get("tool").textOrEmpty(), "get_graph");
    EXPECT_EQ(second.id.dump(), "1");
    EXPECT_EQ(second.structured.get("tool").textOrEmpty(), "get_status");
    // Both replies have been read by now, so further output could only come from the repeated
    // answers or the garbage.
    EXPECT_TRUE(session->process().quietFor(0.5)) << "a second answer or a garbage line wrote a reply";

    // The connection survives all that.
    ASSERT_TRUE(session->call(3, "get_status"));
    ASSERT_TRUE(session->call(4, "get_status"));
    // The second pair is swapped like the first: 4 comes before 3.
    EXPECT_EQ(session->nextToolReply().id.dump(), "4");
    EXPECT_EQ(session->nextToolReply().id.dump(), "3");
}

TEST_F(Wire, AnAnswerSentOneByteAtATimeArrivesWhole) {
    startBoth("split");
    ASSERT_TRUE(session->call(1, "get_status"));
    const ToolReply reply = session->nextToolReply();
    EXPECT_EQ(reply.structured.dump(), R"({"tool":"get_status","arguments":{}})");
    EXPECT_EQ(reply.text, "peer answered get_status\n" + reply.structured.dump());
}

TEST_F(Wire, ALargeAnswerArrivesInGoodTime) {
    // 8 << 20 is 8,388,608 bytes of padding, which the reply must return in full.
    constexpr std::size_t padding = 8 << 20;
    startBoth("big " + std::to_string(padding));
    // The clock starts after both programs are up, but the helper connects at its first tool call,
    // so the time includes connecting.
    const double start = kit::secondsNow();
    ASSERT_TRUE(session->call(1, "get_graph"));
    const ToolReply reply = session->nextToolReply(20);
    EXPECT_EQ(reply.structured.get("padding").textOrEmpty().size(), padding);
    EXPECT_LT(kit::secondsNow() - start, 10.0);
}

// The assistant's client may decode the helper's output strictly, so no
// byte it cannot decode may reach it: an application's ill-formed bytes
// arrive as U+FFFD, a lone surrogate as its escape, in the structured answer
// and in the text alike.
TEST_F(Wire, IllFormedBytesInAnAnswerReachTheAssistantAsWellFormedText) {
    startBoth("ill-formed");
    ASSERT_TRUE(session->call(1, "get_status"));
    const ToolReply reply = session->nextToolReply();
    // The checks below search the raw line, since parsing would turn escapes into characters and
    // hide which form was sent.
    ASSERT_TRUE(reply.parsed) << reply.line;
    EXPECT_TRUE(reply.isError);

    const std::string fffd = "\xEF\xBF\xBD";
    const std::string answer = R"({"error":{"code":"E)" + fffd + R"(","message":"\ud800 )" + fffd +
                               R"("},"bytes":"a)" + fffd + R"(b","over":")" + fffd + fffd + R"(","cut":")" + fffd +
                               fffd + fffd + fffd + R"("})";
    std::string quoted;
    for (const char c : answer) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    const std::string text = "E" + fffd + R"(: \ud800 )" + fffd + R"(\n)" + quoted;
    EXPECT_NE(reply.line.find(R"("text":")" + text + R"("}])"), std::string::npos) << reply.line;
    EXPECT_NE(reply.line.find(R"("structuredContent":)" + answer + R"(,"isError":true)"), std::string::npos)
        << reply.line;
}

// A client's lone surrogate escape in a tool name comes back in the error
// as the same escape, not as the bytes the reader made of it.
TEST_F(Wire, AClientsLoneSurrogateEscapeIsEchoedAsThatEscape) {
    startBoth("echo");
    ASSERT_TRUE(session->call(7, R"(no\uD800such)"));
    const std::string line = session->nextLine();
    EXPECT_NE(line.find(R"(Unknown tool: no\ud800such")"), std::string::npos) << line;
    // 0xED is the lead byte that a surrogate written as UTF-8 would have (U+D800 gives ED A0 80),
    // so its absence rules out raw surrogate bytes.
    EXPECT_EQ(line.find('\xED'), std::string::npos) << line;
    // The unknown name is refused by the helper itself; no call gets as far as the application.
    EXPECT_TRUE(receivedCalls().empty());
}

TEST(WireForms, TheCallNumberMayComeInOtherForms) {
    std::string whyNot;
    if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    struct Case {
        const char* scenario;
        const char* structured;
        const char* text;
    };
    // The first three vary how the call number is written and expect the usual answer; "bare"
    // expects no structured value, so its text is "" + "null".
    const std::vector<Case> cases = {
        {"call-as fraction", R"({"tool":"get_status","arguments":{}})", "peer answered get_status\n"},
        {"call-as string", R"({"tool":"get_status","arguments":{}})", "peer answered get_status\n"},
        {"call-as bool", R"({"tool":"get_status","arguments":{}})", "peer answered get_status\n"},
        {"bare", "null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Each case needs a bundle and session of its own, because the peer reads its scenario
        // when it starts; setScenario therefore comes before startPeer.
        PeerBundle bundle;
        bundle.setScenario(c.scenario);
        ASSERT_TRUE(bundle.startPeer());
        HelperSession session(bundle);
        ASSERT_TRUE(session.initialize());
        ASSERT_TRUE(session.call(1, "get_status"));  // call number 1, so true names it too
        const ToolReply reply = session.nextToolReply();
        EXPECT_FALSE(reply.isError);
        EXPECT_EQ(reply.structured.dump(), c.structured);
        EXPECT_EQ(reply.text, std::string(c.text) + c.structured);
    }
}

TEST_F(Wire, HelloComesFirstAndBeatsFollowEveryHalfSecond) {
    // The chatter wakes the loop far more often than its time-out would.
    startBoth("chatter 40");
    // Longer than one beat interval, so a helper that had connected early would have left at least
    // an #accept in the log.
    kit::sleepSeconds(0.6);
    ASSERT_TRUE(bundle->peerLines().empty()) << "connected before the first tool call";

    ASSERT_TRUE(session->call(1, "get_status"));
    session->nextToolReply();
    // At one beat every half second this leaves room for about four; three are required below,
    // which allows for a slow start.
    kit::sleepSeconds(2.4);

    const std::vector<kit::PeerLogLine> log = bundle->peerLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].text, "#accept");
    EXPECT_EQ(log[1].text, R"({"hello":1})");
    std::vector<double> beats;
    for (const kit::PeerLogLine& line : log) {
        if (line.text == R"({"beat":true})") beats.push_back(line.seconds);
    }
    // Also guards the average, which divides by the number of gaps, beats.size() - 1.
    ASSERT_GE(beats.size(), 3u);
    // The times are those at which the peer read the beats, so one late read
    // shortens one gap and lengthens the next: the interval is judged on the
    // average, each gap only loosely.
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const double gap = beats[i] - beats[i - 1];
        EXPECT_GE(gap, 0.3) << "beat " << i;
        EXPECT_LE(gap, 1.2) << "beat " << i;
    }
    // The gaps in between cancel out: beats at 0.5, 1.0, 1.6 and 2.0 give 1.5 / 3 = 0.5 despite
    // the late third one. The lower bound of 0.48 would catch beats sent at each wake-up by the
    // chatter.
    const double average = (beats.back() - beats.front()) / static_cast<double>(beats.size() - 1);
    EXPECT_GE(average, 0.48);
    EXPECT_LE(average, 0.8);
}

TEST_F(Wire, ALostConnectionFailsTheCallsInFlightAndTheNextCallReconnects) {
    startBoth("silent close-after 2");
    ASSERT_TRUE(session->call(10, "get_graph"));
    ASSERT_TRUE(session->call(11, "apply_patch", applyPatchArguments));

    const ToolReply graph = session->nextToolReply();
    const ToolReply patch = session->nextToolReply();
    EXPECT_EQ(graph.id.dump(), "10");
    EXPECT_TRUE(graph.isError);
    // A lost get_graph is reported simply as closed, while apply_patch may have taken effect
    // before the loss, so its answer below says the outcome is unknown.
    EXPECT_EQ(graph.text, "APP_NOT_RUNNING: Kestrum was closed.\n" + graph.structured.dump());
    EXPECT_EQ(patch.id.dump(), "11");
    EXPECT_EQ(patch.structured.dump(),
              R"({"error":{"code":"OUTCOME_UNKNOWN","message":"Kestrum was closed before it answered. )"
              R"(Read the project again before you repeat this."}})");

    // A new connection with a new hello; this one then ends with the peer.
    ASSERT_TRUE(session->call(12, "set_control", setControlArguments));
    // Three counts the calls of both connections: the two that were lost and this one.
    ASSERT_TRUE(kit::waitUntil([&] { return receivedCalls().size() == 3; }, 3));
    const std::vector<std::string> lines = bundle->peerLines();
    std::vector<std::string> connection;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each #accept overwrites the earlier copy, so what remains are the lines from the latest
        // connection on.
        if (lines[i] == "#accept") connection.assign(lines.begin() + i, lines.end());
    }
    ASSERT_GE(connection.size(), 3u);
    EXPECT_EQ(connection[1], R"({"hello":1})");
    // rfind from position 0 is a prefix test. Call numbers run on across connections, so the third
    // call is 3 although it is the first on this one.
    EXPECT_EQ(connection[2].rfind(R"({"call":3,"tool":"set_control",)", 0), 0u) << connection[2];

    // set_control is still unanswered here, so ending the peer must yield its reply, with the same
    // unknown outcome as apply_patch.
    bundle->stopPeer();
    const ToolReply control = session->nextToolReply();
    EXPECT_EQ(control.id.dump(), "12");
    EXPECT_EQ(control.structured.get("error").get("code").textOrEmpty(), "OUTCOME_UNKNOWN");
    EXPECT_TRUE(session->process().quietFor(0.3));
}

TEST_F(Wire, ACancelReachesTheApplicationAndItsLateAnswerWritesNothing) {
    startBoth("answer-cancelled delay 500");
    ASSERT_TRUE(session->call(5, "get_status"));
    // The cancel is held back until the peer has logged the call, so that it concerns a call
    // already with the application.
    ASSERT_TRUE(bundle->waitForPeerLine(R"({"call":1,"tool":"get_status","arguments":{},)"
                                        R"("client":{"name":"e2e-client","version":"1.0"}})",
                                        3));
    ASSERT_TRUE(session->send(cancelNotification(5)));
    // The cancel is translated on the way: the client names request 5, the application is told
    // call 1.
    EXPECT_TRUE(bundle->waitForPeerLine(R"({"cancel":1})", 3));

    // The peer's delay of 500 is meant to elapse inside this 0.9 second window, so a late answer
    // that got through would show up here.
    EXPECT_TRUE(session->process().quietFor(0.9)) << "the late answer reached the client";
    ASSERT_TRUE(session->send(pingRequest(6)));
    // The ping's reply being the very next line shows that the helper still serves the client and
    // wrote nothing for request 5 before it.
    EXPECT_EQ(session->nextLine(), R"({"jsonrpc":"2.0","id":6,"result":{}})");
}

}  // namespace
}  // namespace kst::e2e
