// The bridge's routing of tool calls over a fake operating system: whether
// the application answers at its socket (and is genuine), the two
// preferences and the clock are the test's; the application's end of the
// connection is one end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bridge/bridge.h"

namespace kst {
namespace {

struct Completed {
    std::int64_t callId;
    std::string answer;  // dumped
    std::string text;
};

constexpr char closedAnswer[] = R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum was closed."}})";
constexpr char unknownAnswer[] =
    R"({"error":{"code":"OUTCOME_UNKNOWN","message":"Kestrum was closed before it answered. )"
    R"(Read the project again before you repeat this."}})";
constexpr char notRunningAnswer[] =
    R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum is not running. Ask the user to open it."}})";
constexpr char disabledAnswer[] =
    R"({"error":{"code":"MCP_DISABLED","message":"Assistant access is off. The user switches it on in Kestrum: )"
    R"(Assistant > Allow Assistants."}})";
constexpr char timedOutAnswer[] = R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum did not open in time."}})";

std::string localCapabilities(const char* state) {
    return R"({"apiVersion":1,"features":["inspect","propose","build","revert","operate","ai_audio"],)"
           R"("limits":{"requestBytes":262144,"operationsPerPlan":64,"meterRequestsPerSecond":5,"planSeconds":60},)"
           R"("app":")" + std::string(state) + R"(","appVersion":"4.2","endpointRevision":null})";
}

class Routing : public ::testing::Test {
protected:
    Routing() : bridge(App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"}) {
        bridge.system.socketPath = [this](const std::string& name) {
            socketNames.push_back(name);
            return std::string("/fake/socket");
        };
        bridge.system.connect = [this](const std::string&) {
            if (!appUp) return -1;
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
            if (appEnd >= 0) ::close(appEnd);
            appEnd = pair[1];
            // The real connect gives up a send after 5 s without progress;
            // a wedged application here gives up after 20 ms.
            const timeval limit{0, 20000};
            ::setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (wedgedFromTheStart) fillToTheBrim(pair[0]);
            return pair[0];
        };
        bridge.system.checkPeer = [this](int, std::string& reason) {
            if (!genuine) reason = "another program";
            return genuine;
        };
        bridge.system.readPreference = [this](const std::string& domain, const char* key) {
            EXPECT_EQ(domain, "com.example.routing");
            const std::string name = key;
            if (name == "McpEnabled") return enabled;
            if (name == "McpLaunch") return launchAllowed;
            ADD_FAILURE() << "unknown preference " << name;
            return false;
        };
        bridge.system.launch = [this](const std::string& bundlePath) {
            EXPECT_EQ(bundlePath, "/nowhere/Kestrum.app");
            ++launches;
        };
        bridge.system.clock = [this] { return now; };
        bridge.completeCall = [this](std::int64_t callId, mcp::AnswerText&& answer, const std::string& text) {
            completed.push_back(
                Completed{callId, Json::parse(answer.holder.data() + answer.offset, answer.length).dump(), text});
        };
    }

    ~Routing() override {
        if (appEnd >= 0) ::close(appEnd);
    }

    void call(std::int64_t callId, const std::string& tool) {
        bridge.handleToolCall(callId, tool, Json(Json::Object), mcp::Protocol::Client{"desk", "1.0"});
    }

    // What the application has been sent so far; "<closed>" at the end once
    // the bridge let go of the connection.
    std::string received() {
        std::string bytes;
        if (appEnd < 0) return bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(appEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) bytes += "<closed>";
            return bytes;
        }
    }

    // Sends without waiting until the socket takes no more: the application
    // has stopped reading.
    static void fillToTheBrim(int fd) {
        const std::string block(65536, 'x');
        while (::send(fd, block.data(), block.size(), MSG_DONTWAIT) > 0) {
        }
    }

    static std::string forwarded(std::int64_t callId, const std::string& tool) {
        return R"({"call":)" + std::to_string(callId) + R"(,"tool":")" + tool +
               R"(","arguments":{},"client":{"name":"desk","version":"1.0"}})" + "\n";
    }

    Bridge bridge;
    bool appUp = false;
    bool genuine = true;
    bool enabled = true;
    bool launchAllowed = false;
    // The application takes no bytes at all, not even the greeting.
    bool wedgedFromTheStart = false;
    int launches = 0;
    double now = 100;
    int appEnd = -1;
    std::vector<std::string> socketNames;
    std::vector<Completed> completed;
};

TEST_F(Routing, EachStateOfTheApplicationAndThePreferencesGivesItsOutcome) {
    struct Case {
        const char* name;
        bool appUp, genuine, enabled, launchAllowed;
        const char* tool;
        std::string answer;  // "" when the call is not answered at once
        std::string text;
        std::string sent;    // what the application receives
        int launches;
    };
    const std::string hello = "{\"hello\":1}\n";
    const std::vector<Case> cases = {
        {"connected, even while switched off", true, true, false, false, "get_status", "", "",
         hello + forwarded(1, "get_status"), 0},
        {"connected, get_capabilities goes to the application", true, true, true, true, "get_capabilities", "", "",
         hello + forwarded(1, "get_capabilities"), 0},
        {"away, capabilities while on", false, true, true, false, "get_capabilities", localCapabilities("not_running"),
         "Kestrum is not running.", "", 0},
        {"away, capabilities while off", false, true, false, true, "get_capabilities", localCapabilities("disabled"),
         "Assistant access is switched off in Kestrum.", "", 0},
        {"away and off", false, true, false, false, "get_status", disabledAnswer, "", "", 0},
        {"away and off, launching allowed", false, true, false, true, "apply_patch", disabledAnswer, "", "", 0},
        {"away, no launching", false, true, true, false, "get_graph", notRunningAnswer, "", "", 0},
        {"away, launching", false, true, true, true, "set_control", "", "", "", 1},
        {"an impostor at the socket", true, false, true, false, "get_status", notRunningAnswer, "", "<closed>", 0},
        {"an impostor, launching", true, false, true, true, "get_status", "", "", "<closed>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge fresh(App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"});
        fresh.system = bridge.system;
        fresh.completeCall = bridge.completeCall;
        completed.clear();
        launches = 0;
        appUp = c.appUp;
        genuine = c.genuine;
        enabled = c.enabled;
        launchAllowed = c.launchAllowed;

        fresh.handleToolCall(1, c.tool, Json(Json::Object), mcp::Protocol::Client{"desk", "1.0"});
        if (c.answer.empty()) {
            EXPECT_TRUE(completed.empty());
        } else {
            ASSERT_EQ(completed.size(), 1u);
            EXPECT_EQ(completed[0].callId, 1);
            EXPECT_EQ(completed[0].answer, c.answer);
            EXPECT_EQ(completed[0].text, c.text);
        }
        EXPECT_EQ(received(), c.sent);
        EXPECT_EQ(launches, c.launches);
        EXPECT_EQ(fresh.callsInFlight(), c.sent.find("\"call\"") != std::string::npos ? 1u : 0u);
        EXPECT_EQ(fresh.callsWaitingForLaunch(), static_cast<std::size_t>(c.launches));
        EXPECT_EQ(fresh.descriptor() >= 0, c.appUp && c.genuine);
        if (appEnd >= 0) ::close(appEnd);
        appEnd = -1;
    }
    EXPECT_EQ(socketNames.front(), "com.example.routing");
}

TEST_F(Routing, ALaunchStartsOnceAndForwardsTheQueueInOrderOnceTheApplicationAnswers) {
    launchAllowed = true;
    call(1, "get_status");
    now += 5;
    call(2, "get_graph");
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(bridge.callsWaitingForLaunch(), 2u);

    bridge.tick(now + 1);  // not up yet, not late yet
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(bridge.callsWaitingForLaunch(), 2u);

    appUp = true;
    bridge.tick(now + 2);
    EXPECT_EQ(received(), "{\"hello\":1}\n" + forwarded(1, "get_status") + forwarded(2, "get_graph"));
    EXPECT_EQ(bridge.callsWaitingForLaunch(), 0u);
    EXPECT_EQ(bridge.callsInFlight(), 2u);
    EXPECT_TRUE(completed.empty());

    // Connected now: a later call goes straight out, and nothing is launched.
    call(3, "get_status");
    EXPECT_EQ(received(), forwarded(3, "get_status"));
    EXPECT_EQ(launches, 1);
}

TEST_F(Routing, TheLaunchDeadlineFailsTheWholeQueueOnceAndALaterCallLaunchesAgain) {
    launchAllowed = true;
    const double start = now;
    call(1, "get_status");
    call(2, "apply_patch");
    bridge.tick(start + 20);  // the deadline itself is not past it
    EXPECT_TRUE(completed.empty());
    bridge.tick(start + 20.01);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[1].callId, 2);
    for (const Completed& c : completed) EXPECT_EQ(c.answer, timedOutAnswer);
    EXPECT_EQ(bridge.callsWaitingForLaunch(), 0u);

    bridge.tick(start + 40);
    EXPECT_EQ(completed.size(), 2u);
    now = start + 50;
    call(3, "get_status");
    EXPECT_EQ(launches, 2);
}

TEST_F(Routing, ALostConnectionFailsEveryCallInFlightWithItsReason) {
    appUp = true;
    call(1, "get_graph");
    call(2, "apply_patch");
    call(3, "set_control");
    call(4, "get_status");
    bridge.cancelCall(4);
    received();
    bridge.takeAppBytes("{\"call\":1,\"answ", 15);

    bridge.dropConnection();
    EXPECT_EQ(received(), "<closed>");
    EXPECT_EQ(bridge.descriptor(), -1);
    EXPECT_EQ(bridge.bufferedBytes(), 0u);
    EXPECT_EQ(bridge.callsInFlight(), 0u);
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].answer, closedAnswer);
    EXPECT_EQ(completed[1].answer, unknownAnswer);
    EXPECT_EQ(completed[2].answer, unknownAnswer);
    EXPECT_EQ(completed[2].callId, 3);
}

// The application stops reading: the send that cannot finish ends the
// connection as a close does, answering every call in flight once, the one
// being sent included, and a later call connects afresh.
TEST_F(Routing, ASendThatStallsEndsTheConnectionAsIfTheApplicationHadClosedIt) {
    appUp = true;
    call(1, "get_status");
    call(2, "apply_patch");
    const std::uint64_t firstConnection = bridge.connectionChanges();
    EXPECT_TRUE(completed.empty());

    Json arguments;
    arguments.set("filler", Json(std::string(4 << 20, 'a')));
    bridge.handleToolCall(3, "set_control", arguments, mcp::Protocol::Client{"desk", "1.0"});
    EXPECT_EQ(bridge.descriptor(), -1);
    EXPECT_NE(bridge.connectionChanges(), firstConnection);
    EXPECT_EQ(bridge.callsInFlight(), 0u);
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[0].answer, closedAnswer);
    EXPECT_EQ(completed[1].answer, unknownAnswer);
    EXPECT_EQ(completed[2].callId, 3);
    EXPECT_EQ(completed[2].answer, unknownAnswer);
    const std::string sent = received();
    EXPECT_EQ(sent.substr(sent.size() - 8), "<closed>");

    const std::uint64_t dropped = bridge.connectionChanges();
    call(4, "get_status");
    EXPECT_EQ(received(), "{\"hello\":1}\n" + forwarded(4, "get_status"));
    EXPECT_NE(bridge.connectionChanges(), dropped);
    EXPECT_EQ(completed.size(), 3u);

    // A stalled beat ends it the same way.
    fillToTheBrim(bridge.descriptor());
    bridge.tick(now + 1);
    EXPECT_EQ(bridge.descriptor(), -1);
    ASSERT_EQ(completed.size(), 4u);
    EXPECT_EQ(completed[3].callId, 4);
    EXPECT_EQ(completed[3].answer, closedAnswer);
}

// A connection whose greeting stalls is no connection: the call is routed as
// when the application is away, and answered once.
TEST_F(Routing, AConnectionThatCannotTakeItsGreetingCountsAsNone) {
    appUp = true;
    wedgedFromTheStart = true;
    call(1, "get_status");
    EXPECT_EQ(bridge.descriptor(), -1);
    EXPECT_EQ(bridge.callsInFlight(), 0u);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].answer, notRunningAnswer);
}

TEST_F(Routing, AnswersCompleteTheirCallsOnceAndACancelledCallIsForgotten) {
    appUp = true;
    call(1, "get_status");
    call(2, "get_graph");
    bridge.cancelCall(2);
    EXPECT_NE(received().find("{\"cancel\":2}\n"), std::string::npos);

    const std::string answers =
        "{\"call\":2,\"answer\":{}}\n{\"call\":1,\"text\":\"t\",\"answer\":{\"ok\":true}}\n{\"call\":1,\"answer\":5}\n";
    bridge.takeAppBytes(answers.data(), answers.size());
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[0].answer, "{\"ok\":true}");
    EXPECT_EQ(completed[0].text, "t");
    EXPECT_EQ(bridge.callsInFlight(), 0u);
}

TEST_F(Routing, TheBeatGoesOutEveryHalfSecondWhileConnectedOnly) {
    bridge.tick(now);
    EXPECT_EQ(received(), "");
    appUp = true;
    call(1, "get_status");
    received();
    bridge.tick(now);
    bridge.tick(now + 0.4);
    EXPECT_EQ(received(), "{\"beat\":true}\n");
    bridge.tick(now + 0.5);
    EXPECT_EQ(received(), "{\"beat\":true}\n");
}

}  // namespace
}  // namespace kst
