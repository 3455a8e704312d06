// The router of tool calls and its connection to the application over a
// fake operating system: whether the application answers at its socket (and is
// genuine, and still the same process when it speaks), the two preferences
// and the clock are the test's; the application's end of the connection is
// one end of a socket pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/router.h"
#include "mcp/tool_catalogue.h"
#include "socket_pair_system.h"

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
    // The fake system of the kit, with the socket name, the preference
    // domain and the bundle launched checked, and an application that may
    // take no bytes at all from the start.
    BridgeSystem makeSystem() {
        BridgeSystem system = application.system();
        system.socketPath = [this](const std::string& name) {
            socketNames.push_back(name);
            return std::string("/fake/socket");
        };
        system.connect = [this, connect = system.connect](const std::string& path) {
            platform::UniqueFd fd = connect(path);
            if (fd.valid() && wedgedFromTheStart) fillToTheBrim(fd.get());
            return fd;
        };
        system.readPreference = [read = system.readPreference](const std::string& domain, const char* key) {
            EXPECT_EQ(domain, "com.example.routing");
            const std::string name = key;
            if (name != "McpEnabled" && name != "McpLaunch") ADD_FAILURE() << "unknown preference " << name;
            return read(domain, key);
        };
        system.unreadBytes = [this, unread = system.unreadBytes](int fd) {
            return peerUnread >= 0 ? peerUnread : unread(fd);
        };
        system.launch = [launch = system.launch](const std::string& bundlePath) {
            EXPECT_EQ(bundlePath, "/nowhere/Kestrum.app");
            launch(bundlePath);
        };
        return system;
    }

    Router::CallSink sink() {
        return [this](std::int64_t callId, wire::AnswerText&& answer, const std::string& text) {
            // As the protocol's reply to the application's own answer does
            // when the memory left cannot hold it (the answers of the test
            // are no failures; those the router makes are).
            if (repliesRunOutOfMemory && !answer.failed()) throw std::bad_alloc();
            const std::string_view answerText = answer.text();
            completed.push_back(Completed{callId, Json::parse(answerText.data(), answerText.size()).dump(), text});
        };
    }

    // A call as the protocol hands it on, with what the catalogue says of
    // its outcome once lost.
    static wire::ToolCall toolCall(std::int64_t callId, const std::string& tool,
                                   const Json& arguments = Json(Json::Object)) {
        return wire::ToolCall{callId, tool, arguments, wire::Client{"desk", "1.0"},
                              mcp::outcomeUnknownWhenLost(tool)};
    }

    void call(std::int64_t callId, const std::string& tool, const Json& arguments = Json(Json::Object)) {
        router.handleToolCall(toolCall(callId, tool, arguments));
    }

    AppConnection& connection() { return router.connection(); }

    // Moves the clock on and lets the router see it.
    void tickAt(double when) {
        application.now = when;
        router.tick();
    }

    // What the application has been sent so far; "<closed>" at the end once
    // the connection was let go.
    std::string received() {
        std::string bytes;
        if (application.appEnd < 0) return bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(application.appEnd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) bytes += "<closed>";
            return bytes;
        }
    }

    // Everything the connection (the fixture's router's, unless another
    // is named) has to send, taken by the application as it sends it.
    std::string drained() { return drained(connection()); }
    std::string drained(AppConnection& from) {
        std::string bytes = received();
        while (from.pollEvents() & POLLOUT) {
            from.flush();
            bytes += received();
        }
        return bytes;
    }

    // Bytes from the application, as one receive of the connection.
    void answer(const std::string& bytes) {
        ASSERT_EQ(::send(application.appEnd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        connection().receive();
    }

    // The application goes away: the connection sees its end.
    void closeApplication() {
        application.closeAppEnd();
        connection().receive();
    }

    // Sends without waiting until the socket takes no more: the application
    // has stopped reading.
    static void fillToTheBrim(int fd) {
        const std::string block(65536, 'x');
        while (::send(fd, block.data(), block.size(), MSG_DONTWAIT) > 0) {
        }
    }

    static std::string forwarded(std::int64_t callId, const std::string& tool, const Json& arguments = Json(Json::Object)) {
        return R"({"call":)" + std::to_string(callId) + R"(,"tool":")" + tool + R"(","arguments":)" +
               arguments.dump() + R"(,"client":{"name":"desk","version":"1.0"}})" + "\n";
    }

    static std::size_t countOf(const std::string& bytes, const std::string& what) {
        std::size_t count = 0;
        for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++count;
        return count;
    }

    static Json largeArguments(std::size_t bytes) {
        Json arguments;
        arguments.set("filler", Json(std::string(bytes, 'a')));
        return arguments;
    }

    kit::SocketPairSystem application;
    // The application takes no bytes at all, not even the greeting.
    bool wedgedFromTheStart = false;
    bool repliesRunOutOfMemory = false;
    // What the kernel is said to count as unread by the application; the
    // socket's own count while negative.
    long peerUnread = -1;
    std::vector<std::string> socketNames;
    std::vector<Completed> completed;
    Router router{App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"}, makeSystem(), sink()};

    Routing() {
        application.appUp = false;
        application.enabled = true;
    }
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
        bool peerGone = false;  // the process behind the socket has ended
    };
    const std::string hello = "{\"hello\":1}\n";
    // A connect that cannot complete at once (a full listen queue) is no
    // connection at all: the rows with the application away show it.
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
        // A peer that cannot be verified because its process has ended is
        // nobody: not running, and nothing said.
        {"a peer that has ended", true, false, true, false, "get_status", notRunningAnswer, "", "<closed>", 0, true},
        {"a peer that has ended, launching", true, false, true, true, "get_status", "", "", "<closed>", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Router fresh(App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"}, makeSystem(), sink());
        completed.clear();
        application.launches = 0;
        application.appUp = c.appUp;
        application.genuine = c.genuine;
        application.enabled = c.enabled;
        application.launchAllowed = c.launchAllowed;
        application.peerGone = c.peerGone;

        testing::internal::CaptureStderr();
        fresh.handleToolCall(toolCall(1, c.tool));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, c.appUp && !c.genuine && !c.peerGone
                              ? "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (another program)\n"
                              : "");
        if (c.answer.empty()) {
            EXPECT_TRUE(completed.empty());
        } else {
            ASSERT_EQ(completed.size(), 1u);
            EXPECT_EQ(completed[0].callId, 1);
            EXPECT_EQ(completed[0].answer, c.answer);
            EXPECT_EQ(completed[0].text, c.text);
        }
        EXPECT_EQ(received(), c.sent);
        EXPECT_EQ(application.launches, c.launches);
        EXPECT_EQ(fresh.connection().descriptor() >= 0, c.appUp && c.genuine);
        // A forwarded call is in flight until the connection ends, a queued
        // one until the launch deadline.
        application.closeAppEnd();
        application.appUp = false;
        fresh.connection().receive();
        application.now += limits::launchSeconds + 1;
        fresh.tick();
        ASSERT_EQ(completed.size(), 1u);
        if (c.answer.empty()) {
            EXPECT_EQ(completed[0].answer, c.launches > 0 ? timedOutAnswer : closedAnswer);
        }
    }
    EXPECT_EQ(socketNames.front(), "com.example.routing");
}

TEST_F(Routing, ALaunchStartsOnceAndForwardsTheQueueInOrderOnceTheApplicationAnswers) {
    application.launchAllowed = true;
    call(1, "get_status");
    application.now += 5;
    call(2, "get_graph");
    EXPECT_EQ(application.launches, 1);

    tickAt(application.now + 1);  // not up yet, not late yet
    EXPECT_TRUE(completed.empty());

    application.appUp = true;
    tickAt(application.now + 1);
    EXPECT_EQ(received(), "{\"hello\":1}\n" + forwarded(1, "get_status") + forwarded(2, "get_graph"));
    EXPECT_TRUE(completed.empty());

    // Connected now: a later call goes straight out, and nothing is launched.
    call(3, "get_status");
    EXPECT_EQ(received(), forwarded(3, "get_status"));
    EXPECT_EQ(application.launches, 1);
    // The queue is gone: the deadline fails nothing, the loss all three.
    tickAt(application.now + limits::launchSeconds + 1);
    EXPECT_TRUE(completed.empty());
    closeApplication();
    EXPECT_EQ(completed.size(), 3u);
}

TEST_F(Routing, TheLaunchDeadlineFailsTheWholeQueueOnceAndALaterCallLaunchesAgain) {
    application.launchAllowed = true;
    const double start = application.now;
    call(1, "get_status");
    call(2, "apply_patch");
    tickAt(start + 20);  // the deadline itself is not past it
    EXPECT_TRUE(completed.empty());
    tickAt(start + 20.01);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[1].callId, 2);
    for (const Completed& c : completed) EXPECT_EQ(c.answer, timedOutAnswer);

    tickAt(start + 40);
    EXPECT_EQ(completed.size(), 2u);
    application.now = start + 50;
    call(3, "get_status");
    EXPECT_EQ(application.launches, 2);
}

// A call cancelled while it waits for the launch never reaches the
// application (a patch would otherwise ask for approval on screen with
// nobody left to hear its outcome), and is not answered either.
TEST_F(Routing, ACallCancelledWhileQueuedIsNeverForwarded) {
    application.launchAllowed = true;
    call(1, "get_status");
    call(2, "apply_patch");
    call(3, "get_graph");
    router.cancelCall(2);

    application.appUp = true;
    router.cancelCall(1);  // not connected yet: nothing to tell
    tickAt(application.now + 1);
    EXPECT_EQ(received(), "{\"hello\":1}\n" + forwarded(3, "get_graph"));
    EXPECT_TRUE(completed.empty());
    closeApplication();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].callId, 3);
}

// A call past either bound of the launch queue gets the answer of an
// application that cannot be reached; the queue keeps what it had.
TEST_F(Routing, TheLaunchQueueIsBoundedInCallsAndInBytes) {
    struct Case {
        const char* name;
        std::size_t argumentBytes;
    };
    for (const Case c : {Case{"many small calls", 0}, Case{"fewer large calls", limits::maxLineBytes - 1024}}) {
        SCOPED_TRACE(c.name);
        Router fresh(App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"}, makeSystem(), sink());
        completed.clear();
        application.launchAllowed = true;
        const Json arguments = c.argumentBytes > 0 ? largeArguments(c.argumentBytes) : Json(Json::Object);
        std::int64_t callId = 0;
        while (completed.empty() && callId < 10000) fresh.handleToolCall(toolCall(++callId, "get_status", arguments));
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].callId, callId);
        EXPECT_EQ(completed[0].answer, notRunningAnswer);
        const std::size_t queued = static_cast<std::size_t>(callId - 1);
        if (c.argumentBytes == 0) {
            EXPECT_EQ(queued, limits::launchQueueMaxCalls);
        } else {
            EXPECT_LE(queued * c.argumentBytes, limits::launchQueueMaxBytes);
            EXPECT_GT((queued + 1) * (c.argumentBytes + 100), limits::launchQueueMaxBytes);
        }
        // The queue goes out whole once the application is up, and then
        // there is room again.
        application.appUp = true;
        application.now += 1;
        fresh.tick();
        const std::string sent = drained(fresh.connection());
        EXPECT_EQ(countOf(sent, R"({"call":)"), queued);
        EXPECT_EQ(sent.substr(sent.size() - forwarded(callId - 1, "get_status", arguments).size()),
                  forwarded(callId - 1, "get_status", arguments));
        fresh.handleToolCall(toolCall(++callId, "get_status", arguments));
        EXPECT_EQ(completed.size(), 1u);
        application.appUp = false;
        application.closeAppEnd();
    }
}

TEST_F(Routing, ALostConnectionFailsEveryCallInFlightWithItsReason) {
    application.appUp = true;
    call(1, "get_graph");
    call(2, "apply_patch");
    call(3, "set_control");
    call(4, "get_status");
    router.cancelCall(4);
    received();
    answer("{\"call\":1,\"answ");

    closeApplication();
    EXPECT_EQ(connection().descriptor(), -1);
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].answer, closedAnswer);
    EXPECT_EQ(completed[1].answer, unknownAnswer);
    EXPECT_EQ(completed[2].answer, unknownAnswer);
    EXPECT_EQ(completed[2].callId, 3);

    // The unfinished line went with its connection: the next one starts
    // afresh, and answers for the lost calls find nothing.
    call(5, "get_status");
    received();
    answer("{\"call\":1,\"answer\":{}}\n{\"call\":5,\"answer\":{\"ok\":true}}\n");
    ASSERT_EQ(completed.size(), 4u);
    EXPECT_EQ(completed[3].callId, 5);
    EXPECT_EQ(completed[3].answer, "{\"ok\":true}");
}

// An answer whose reply the memory left cannot hold fails that call alone,
// with the outcome-unknown rule, and the connection goes on.
TEST_F(Routing, AnAnswerThatCannotBeDeliveredFailsItsCallAlone) {
    application.appUp = true;
    call(1, "get_graph");
    call(2, "apply_patch");
    call(3, "get_status");
    received();
    repliesRunOutOfMemory = true;
    answer("{\"call\":1,\"answer\":{\"nodes\":[]},\"text\":\"t\"}\n{\"call\":2,\"answer\":{},\"text\":\"\"}\n");
    repliesRunOutOfMemory = false;
    answer("{\"call\":3,\"answer\":{\"state\":\"ok\"},\"text\":\"\"}\n");

    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[0].answer,
              R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum's answer was too large to deliver."}})");
    EXPECT_EQ(completed[1].callId, 2);
    EXPECT_EQ(completed[1].answer, R"({"error":{"code":"OUTCOME_UNKNOWN","message":"Kestrum's answer was too large )"
                                   R"(to deliver. Read the project again before you repeat this."}})");
    EXPECT_EQ(completed[2].answer, R"({"state":"ok"})");
    EXPECT_GE(connection().descriptor(), 0);
}

// The application stops reading: the bytes wait, and the connection ends as
// a close does only after five seconds in which the socket took none, with
// every call in flight answered once; any progress starts the five seconds
// afresh. A later call connects afresh.
TEST_F(Routing, AnApplicationThatTakesNothingForFiveSecondsCountsAsClosed) {
    application.appUp = true;
    call(1, "get_status");
    received();
    fillToTheBrim(connection().descriptor());
    const double stalledAt = application.now;
    call(2, "apply_patch");
    call(3, "set_control", largeArguments(1 << 20));
    EXPECT_EQ(connection().pollEvents(), POLLIN | POLLOUT);

    tickAt(stalledAt + limits::stalledSendSeconds - 0.1);
    ASSERT_GE(connection().descriptor(), 0);
    EXPECT_TRUE(completed.empty());

    // The application reads a little: the socket takes more, or the kernel
    // counts fewer bytes unread at the next look, either of which counts.
    char some[65536];
    ASSERT_GT(::recv(application.appEnd, some, sizeof some, 0), 0);
    connection().flush();
    tickAt(stalledAt + limits::stalledSendSeconds + 1);
    ASSERT_GE(connection().descriptor(), 0) << "progress did not count";
    EXPECT_TRUE(completed.empty());

    tickAt(stalledAt + 3 * limits::stalledSendSeconds);
    EXPECT_EQ(connection().descriptor(), -1);
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[0].answer, closedAnswer);
    EXPECT_EQ(completed[1].answer, unknownAnswer);
    EXPECT_EQ(completed[2].callId, 3);
    EXPECT_EQ(completed[2].answer, unknownAnswer);

    call(4, "get_status");
    EXPECT_EQ(received(), "{\"hello\":1}\n" + forwarded(4, "get_status"));
    EXPECT_EQ(completed.size(), 3u);
}

// An application that reads too slowly to free room for a send still shows
// that it reads, where the kernel counts what it has not read: it is kept
// for as long as that count falls, and counts as wedged once it stands still
// for the stall time.
TEST_F(Routing, AReaderSeenOnlyInItsUnreadCountIsKeptWhileTheCountFalls) {
    application.appUp = true;
    call(1, "get_status");
    received();
    fillToTheBrim(connection().descriptor());
    const double start = application.now;
    call(2, "set_control", largeArguments(1 << 20));
    peerUnread = 500000;
    for (int second = 1; second <= 4 * limits::stalledSendSeconds; ++second) {
        peerUnread -= static_cast<long>(limits::progressBytesPerSecond);
        tickAt(start + second);
        ASSERT_GE(connection().descriptor(), 0) << "dropped after " << second << " s";
    }
    EXPECT_TRUE(completed.empty());

    const double still = application.now;
    tickAt(still + limits::stalledSendSeconds - 0.1);
    ASSERT_GE(connection().descriptor(), 0);
    tickAt(still + limits::stalledSendSeconds);
    EXPECT_EQ(connection().descriptor(), -1);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[1].answer, unknownAnswer);
}

// A whole launch queue, forwarded at once when the application answers,
// waits within the cap even behind a buffer at its high-water mark.
TEST_F(Routing, AFullLaunchQueueForwardedBehindABackedUpBufferStaysWithinTheCap) {
    application.launchAllowed = true;
    const std::size_t lineBytes = limits::launchQueueMaxBytes / 8;
    for (int id = 1; id <= 8; ++id) call(id, "set_control", largeArguments(lineBytes - 200));
    ASSERT_EQ(application.launches, 1);
    ASSERT_TRUE(completed.empty()) << "the queue took fewer calls than its bound";

    // The application comes up taking nothing, and a call connects first:
    // the loop hands on lines until the buffer is backed up.
    application.appUp = true;
    wedgedFromTheStart = true;
    int id = 100;
    while (!connection().backedUp()) call(id++, "set_control", largeArguments(limits::maxLineBytes - 300));
    tickAt(application.now + 1);
    EXPECT_GE(connection().descriptor(), 0) << "a healthy start passed the cap";
    EXPECT_TRUE(completed.empty());
    // The application reads again: every call, the queue's too, reaches it.
    EXPECT_EQ(countOf(drained(), "{\"call\":"), static_cast<std::size_t>(8 + id - 100));
}

// An application that takes not even the greeting holds its connection no
// longer than one that stalls later, and every call is answered once.
TEST_F(Routing, AConnectionThatNeverTakesItsGreetingFailsItsCallsAsClosed) {
    application.appUp = true;
    wedgedFromTheStart = true;
    call(1, "get_status");
    EXPECT_GE(connection().descriptor(), 0);
    EXPECT_TRUE(completed.empty());
    tickAt(application.now + limits::stalledSendSeconds);
    EXPECT_EQ(connection().descriptor(), -1);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].answer, closedAnswer);
}

// Past the cap of the outgoing buffer the application counts as wedged at
// once: the call that would pass it fails with the rest, and the buffer
// never holds more than the cap.
TEST_F(Routing, TheOutgoingBufferNeverGrowsPastItsCap) {
    application.appUp = true;
    call(1, "get_status");
    fillToTheBrim(connection().descriptor());
    const Json arguments = largeArguments(limits::maxLineBytes - 1024);
    std::int64_t callId = 1;
    // The bytes waiting: every call line since the socket filled.
    std::size_t waiting = 0;
    std::size_t lastLine = 0;
    while (connection().descriptor() >= 0 && callId < 1000) {
        ++callId;
        const std::string tool = callId % 2 == 0 ? "get_graph" : "apply_patch";
        call(callId, tool, arguments);
        lastLine = forwarded(callId, tool, arguments).size();
        waiting += lastLine;
    }
    EXPECT_EQ(connection().descriptor(), -1);
    EXPECT_LE(waiting - lastLine, limits::outgoingBufferMaxBytes) << "the cap ended a connection within it";
    EXPECT_GT(waiting, limits::outgoingBufferMaxBytes);
    ASSERT_EQ(completed.size(), static_cast<std::size_t>(callId));
    for (const Completed& c : completed) {
        EXPECT_EQ(c.answer, c.callId > 1 && c.callId % 2 == 1 ? unknownAnswer : closedAnswer) << c.callId;
    }
    EXPECT_EQ(completed.back().callId, callId);
}

// A large answer is gathered across many receives and handed on whole; the
// start of a line after it waits for its line feed.
TEST_F(Routing, ALargeAnswerInManyReceivesIsHandedOnWhole) {
    application.appUp = true;
    call(1, "get_graph");
    call(2, "get_status");
    received();
    const std::string answerText = R"({"blob":")" + std::string(3 << 20, 'x') + R"("})";
    const std::string line = R"({"call":1,"answer":)" + answerText + "}\n";
    constexpr std::size_t piece = 32768;
    for (std::size_t at = 0; at < line.size(); at += piece) {
        const std::size_t size = std::min(piece, line.size() - at);
        ASSERT_EQ(::send(application.appEnd, line.data() + at, size, 0), static_cast<ssize_t>(size));
        connection().receive();
        if (at + size < line.size()) {
            ASSERT_TRUE(completed.empty());
        }
    }
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(completed[0].answer == answerText);

    call(3, "get_status");
    answer("{\"call\":2,\"answer\":{\"state\":\"ok\"}}\n{\"call\":3,");
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[1].answer, R"({"state":"ok"})");
    answer("\"answer\":3}\n");
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[2].answer, "3");
    EXPECT_GE(connection().descriptor(), 0);
}

constexpr char unknownProcessRefusal[] =
    "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (the process is not known)\n";

// The process that passed the check at connect must still be the one behind
// the socket when the application first speaks; otherwise the connection
// ends before any answer of it is taken: as for a refused peer, or, when
// that process has ended (it answered and quit), as a closed one, silently.
// Once it has spoken, neither its bytes nor the sends ask again.
TEST_F(Routing, APeerThatIsNotTheProcessVerifiedAtItsFirstBytesIsNotTaken) {
    struct Case {
        const char* name;
        std::string tokenAtFirstBytes;  // "" when none can be read
        bool peerGone;
        const char* errors;             // nullptr: the answer is taken
    };
    for (const Case& c : {Case{"the same process", "peer-1", false, nullptr},
                          Case{"another process", "peer-2", false, unknownProcessRefusal},
                          Case{"no process known", "", false, unknownProcessRefusal},
                          Case{"a process that has ended", "", true, ""}}) {
        SCOPED_TRACE(c.name);
        Router fresh(App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"}, makeSystem(), sink());
        completed.clear();
        application.appUp = true;
        application.currentToken = "peer-1";
        application.peerGone = false;
        application.tokenReads = 0;
        fresh.handleToolCall(toolCall(1, "get_graph"));
        fresh.handleToolCall(toolCall(2, "apply_patch"));
        // At most one look per line that went out (the hello, two calls).
        EXPECT_GE(application.tokenReads, 1);
        EXPECT_LE(application.tokenReads, 3);
        application.currentToken = c.tokenAtFirstBytes;
        application.peerGone = c.peerGone;

        const std::string answers = "{\"call\":1,\"answer\":{\"ok\":true}}\n";
        ASSERT_EQ(::send(application.appEnd, answers.data(), answers.size(), 0), static_cast<ssize_t>(answers.size()));
        testing::internal::CaptureStderr();
        fresh.connection().receive();
        const std::string errors = testing::internal::GetCapturedStderr();
        if (c.errors != nullptr) {
            EXPECT_EQ(errors, c.errors);
            EXPECT_EQ(fresh.connection().descriptor(), -1);
            ASSERT_EQ(completed.size(), 2u);
            EXPECT_EQ(completed[0].answer, closedAnswer) << "an answer that could not be verified was taken";
            EXPECT_EQ(completed[1].answer, unknownAnswer);
        } else {
            EXPECT_EQ(errors, "");
            EXPECT_GE(fresh.connection().descriptor(), 0);
            ASSERT_EQ(completed.size(), 1u);
            EXPECT_EQ(completed[0].answer, "{\"ok\":true}");
            // Looked at once: later bytes and later sends are not checked
            // again, and cost no look at the kernel.
            application.currentToken = "peer-3";
            const int reads = application.tokenReads;
            received();
            fresh.handleToolCall(toolCall(3, "get_status"));
            EXPECT_EQ(received(), forwarded(3, "get_status"));
            const std::string second = "{\"call\":2,\"answer\":{}}\n";
            ASSERT_EQ(::send(application.appEnd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
            fresh.connection().receive();
            EXPECT_EQ(completed.size(), 2u);
            EXPECT_EQ(application.tokenReads, reads);
        }
        application.closeAppEnd();
    }
}

// Until the application first speaks, each send asks again which process is
// behind the socket: a child that accepted the connection after the check
// is named from then on and gets nothing more, not even the lines that were
// only waiting in the outgoing buffer when it accepted. A process that has
// ended meanwhile closed the connection, and nothing is said.
TEST_F(Routing, UntilThePeerSpeaksNothingIsSentToAnotherProcessThanTheOneVerified) {
    struct Case {
        const char* name;
        std::string tokenLater;  // "" when none can be read
        bool peerGone;
        bool waiting;            // the lines wait in the buffer: the application took nothing yet
        const char* errors;
    };
    for (const Case& c : {Case{"another process", "peer-2", false, false, unknownProcessRefusal},
                          Case{"no process known", "", false, false, unknownProcessRefusal},
                          Case{"a process that has ended", "", true, false, ""},
                          Case{"another process, with lines waiting", "peer-2", false, true, unknownProcessRefusal}}) {
        SCOPED_TRACE(c.name);
        wedgedFromTheStart = c.waiting;
        Router fresh(App{"/nowhere/Kestrum.app", "com.example.routing", "4.2"}, makeSystem(), sink());
        completed.clear();
        application.appUp = true;
        application.currentToken = "peer-1";
        application.peerGone = false;
        fresh.handleToolCall(toolCall(1, "get_graph"));
        if (c.waiting) {
            fresh.handleToolCall(toolCall(2, "apply_patch"));
            ASSERT_NE(fresh.connection().pollEvents() & POLLOUT, 0) << "nothing waits in the buffer";
        } else {
            EXPECT_EQ(received(), "{\"hello\":1}\n" + forwarded(1, "get_graph"));
        }

        application.currentToken = c.tokenLater;
        application.peerGone = c.peerGone;
        testing::internal::CaptureStderr();
        if (c.waiting) {
            // The application takes what the socket held, which was none
            // of the lines; the socket could take them now.
            const std::string filler = received();
            EXPECT_EQ(filler.find('{'), std::string::npos);
            fresh.connection().flush();
        } else {
            fresh.handleToolCall(toolCall(2, "apply_patch"));
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(received(), "<closed>") << "a line reached a process that was not verified";
        EXPECT_EQ(fresh.connection().descriptor(), -1);
        ASSERT_EQ(completed.size(), 2u);
        EXPECT_EQ(completed[0].answer, closedAnswer);
        EXPECT_EQ(completed[1].answer, unknownAnswer);
        application.closeAppEnd();
        wedgedFromTheStart = false;
    }
}

TEST_F(Routing, AnswersCompleteTheirCallsOnceAndACancelledCallIsForgotten) {
    application.appUp = true;
    call(1, "get_status");
    call(2, "get_graph");
    router.cancelCall(2);
    EXPECT_NE(received().find("{\"cancel\":2}\n"), std::string::npos);

    answer("{\"call\":2,\"answer\":{}}\n{\"call\":1,\"text\":\"t\",\"answer\":{\"ok\":true}}\n{\"call\":1,\"answer\":5}\n");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].callId, 1);
    EXPECT_EQ(completed[0].answer, "{\"ok\":true}");
    EXPECT_EQ(completed[0].text, "t");
    closeApplication();
    EXPECT_EQ(completed.size(), 1u) << "an answered call was still in flight";
}

TEST_F(Routing, TheBeatGoesOutEveryHalfSecondWhileConnectedOnly) {
    const double start = application.now;
    tickAt(start);
    EXPECT_EQ(received(), "");
    application.appUp = true;
    call(1, "get_status");
    received();
    tickAt(start);
    tickAt(start + 0.4);
    EXPECT_EQ(received(), "{\"beat\":true}\n");
    tickAt(start + 0.5);
    EXPECT_EQ(received(), "{\"beat\":true}\n");
}

}  // namespace
}  // namespace kst
