// tools/call from intake to result: lookup, callId numbering, the shapes of
// tool results, cancellation, and callbacks that call back in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace {

using kst::Json;
using kst::mcp::Protocol;
using kst::mcp::testing::canonical;
using kst::mcp::testing::errorLine;
using kst::mcp::testing::initializeLine;
using kst::mcp::testing::perRequestExtras;
using kst::mcp::testing::requestLine;
using kst::mcp::testing::Session;
using kst::mcp::testing::toolCallLine;
using kst::mcp::testing::toolResultLine;

using Lines = std::vector<std::string>;

using kst::mcp::testing::parsed;

std::string cancelLine(const std::string& params) {
    return kst::mcp::testing::notificationLine("notifications/cancelled", params);
}

class ToolCall : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(session.send(initializeLine()).size(), 1u); }
    Session session;
};

TEST_F(ToolCall, InvalidArgumentReplyExactly) {
    const std::string expected =
        R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"INVALID_ARGUMENT: arguments.limit must be at least 1\n{\"error\":{\"code\":\"INVALID_ARGUMENT\",\"message\":\"arguments.limit must be at least 1\"}}"}],"structuredContent":{"error":{"code":"INVALID_ARGUMENT","message":"arguments.limit must be at least 1"}},"isError":true}})";
    EXPECT_EQ(session.send(toolCallLine("7", "list_devices", R"({"limit":0})")), Lines{expected});
    EXPECT_TRUE(session.calls.empty());
    // The refused call ran no further: its id is free at once.
    EXPECT_EQ(session.send(toolCallLine("7", "list_devices", R"({"limit":0})")), Lines{expected});

    // In per-request mode the same result goes on with the extras.
    const std::string perRequest = expected.substr(0, expected.size() - 2) + "," + perRequestExtras() + "}}";
    EXPECT_EQ(session.send(toolCallLine("7", "list_devices", R"({"limit":0})", true)), Lines{perRequest});
}

TEST_F(ToolCall, ResultShapes) {
    struct Case {
        const char* name;
        std::string answer;
        std::string text;
        std::string escapedResultText;
        bool isError;
    };
    const std::vector<Case> cases = {
        {"success without text", R"({"devices":[]})", "", R"({\"devices\":[]})", false},
        {"success with text", R"({"app":"not_running"})", "Kestrum is not running.",
         R"(Kestrum is not running.\n{\"app\":\"not_running\"})", false},
        {"failure ignores the text", R"({"error":{"code":"APP_NOT_RUNNING","message":"Start it."}})", "ignored",
         R"(APP_NOT_RUNNING: Start it.\n{\"error\":{\"code\":\"APP_NOT_RUNNING\",\"message\":\"Start it.\"}})", true},
        {"failure with a code only", R"({"error":{"code":"X"}})", "", R"(X: \n{\"error\":{\"code\":\"X\"}})", true},
        {"failure with neither", R"({"error":{},"more":1})", "", R"(: \n{\"error\":{},\"more\":1})", true},
        {"failure with a non-string code", R"({"error":{"code":5,"message":"m"}})", "",
         R"(: m\n{\"error\":{\"code\":5,\"message\":\"m\"}})", true},
        {"error that is a string is no failure", R"({"error":"bad"})", "t", R"(t\n{\"error\":\"bad\"})", false},
        {"null answer", "null", "", "null", false},
        {"null answer with text", "null", "t", R"(t\nnull)", false},
        {"an array answer", "[1,2]", "", "[1,2]", false},
        {"control bytes inside", R"({"s":"a\nb\u0001"})", "line\none",
         R"(line\none\n{\"s\":\"a\\nb\\u0001\"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.send(toolCallLine("\"c\"", "get_status", "")).empty());
        const std::int64_t callId = session.calls.back().callId;
        EXPECT_EQ(session.complete(callId, parsed(c.answer), c.text),
                  Lines{toolResultLine("\"c\"", c.escapedResultText, canonical(c.answer), c.isError)});
        EXPECT_TRUE(session.complete(callId, parsed(c.answer), c.text).empty()) << "answered twice";
    }
}

TEST_F(ToolCall, LookupAndCallIdNumbering) {
    const std::string longName(100, 't');
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", "name is missing"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":5}})", "name is missing"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{}}})", "name is missing"},
        {toolCallLine("1", "nope", "{}"), "Unknown tool: nope"},
        {toolCallLine("1", "", "{}"), "Unknown tool: "},
        {toolCallLine("1", "Get_Status", "{}"), "Unknown tool: Get_Status"},
        {toolCallLine("1", "get_status ", "{}"), "Unknown tool: get_status "},
        {toolCallLine("1", longName, "{}"), "Unknown tool: " + std::string(60, 't') + "…"},
    };
    for (const auto& [line, message] : refused) {
        SCOPED_TRACE(line);
        EXPECT_EQ(session.send(line), Lines{errorLine("1", -32602, message)});
    }

    EXPECT_TRUE(session.send(toolCallLine("1", "get_status", "")).empty());
    EXPECT_EQ(session.send(toolCallLine("2", "get_meters", "")).size(), 1u);  // refused: uses up 2
    EXPECT_TRUE(session.send(toolCallLine("3", "get_capabilities", "null")).empty());
    EXPECT_TRUE(session.send(toolCallLine("4", "list_devices", R"({"scope":"placed","limit":5.0})")).empty());
    ASSERT_EQ(session.calls.size(), 3u);
    EXPECT_EQ(session.calls[0].callId, 1);
    EXPECT_EQ(session.calls[0].tool, "get_status");
    EXPECT_EQ(session.calls[0].arguments, "{}");
    EXPECT_EQ(session.calls[1].callId, 3);
    EXPECT_EQ(session.calls[1].arguments, "{}");
    EXPECT_EQ(session.calls[2].callId, 4);
    EXPECT_EQ(session.calls[2].arguments, R"({"scope":"placed","limit":5})");
    // The three run on: their ids are taken, the refused call's is not.
    for (const char* id : {"1", "3", "4"}) {
        EXPECT_EQ(session.send(requestLine(id, "ping")), Lines{errorLine(id, -32600, "A request with this id is still running")});
    }
    EXPECT_EQ(session.send(requestLine("2", "ping")), Lines{R"({"jsonrpc":"2.0","id":2,"result":{}})"});
    EXPECT_TRUE(session.send(toolCallLine("5", "get_status", "")).empty());
    EXPECT_EQ(session.calls.back().callId, 5);
}

// Which calls end OUTCOME_UNKNOWN when lost travels with each call.
TEST_F(ToolCall, CallsThatChangeTheProjectAreMarked) {
    const std::vector<std::pair<std::string, std::string>> tools = {
        {"apply_patch", R"({"projectId":"p","planId":"q","expectedRevision":1,"requestId":"r"})"},
        {"set_control", R"({"projectId":"p","node":"n","parameter":"x","value":1,"requestId":"r"})"},
        {"get_status", "{}"},
        {"set_ai_mute", R"({"direction":"toAi","muted":true})"},
        {"leave_audio", "{}"},
    };
    for (std::size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(tools[i].first);
        ASSERT_TRUE(session.send(toolCallLine(std::to_string(i + 1), tools[i].first, tools[i].second)).empty());
        EXPECT_EQ(session.calls.back().tool, tools[i].first);
        EXPECT_EQ(session.calls.back().outcomeUnknownWhenLost, i < 2);
    }
}

TEST_F(ToolCall, ArgumentsOfTheWrongKind) {
    const std::string message = "arguments must be an object";
    const std::string answer = R"({"error":{"code":"INVALID_ARGUMENT","message":")" + message + "\"}}";
    const std::string text = "INVALID_ARGUMENT: " + message + R"(\n{\"error\":{\"code\":\"INVALID_ARGUMENT\",\"message\":\")" +
                             message + R"(\"}})";
    EXPECT_EQ(session.send(toolCallLine("1", "get_status", "[]")), Lines{toolResultLine("1", text, answer, true)});
    EXPECT_EQ(session.send(toolCallLine("1", "get_status", "\"x\"")), Lines{toolResultLine("1", text, answer, true)});
    EXPECT_TRUE(session.calls.empty());
}

TEST_F(ToolCall, CallsCompleteInAnyOrder) {
    session.send(toolCallLine("1", "get_status", ""));
    session.send(toolCallLine("\"two\"", "get_status", "", true));
    session.send(toolCallLine("3", "get_status", ""));
    ASSERT_EQ(session.calls.size(), 3u);
    const Json answer = parsed(R"({"ok":true})");
    const std::string text = R"({\"ok\":true})";
    EXPECT_EQ(session.complete(3, answer), Lines{toolResultLine("3", text, answer.dump(), false)});
    EXPECT_EQ(session.complete(2, answer), Lines{toolResultLine("\"two\"", text, answer.dump(), false, true)});
    EXPECT_EQ(session.complete(1, answer), Lines{toolResultLine("1", text, answer.dump(), false)});
    EXPECT_TRUE(session.complete(99, answer).empty());
    EXPECT_TRUE(session.complete(1, answer).empty());
}

TEST_F(ToolCall, Cancellation) {
    session.send(toolCallLine("7", "get_status", ""));
    session.send(toolCallLine("8", "get_status", ""));
    for (const char* params : {"", "[]", "7", R"({"requestId":"7"})", R"({"requestId":null})", R"({"id":7})"}) {
        SCOPED_TRACE(params);
        EXPECT_TRUE(session.send(cancelLine(params)).empty());
    }
    EXPECT_TRUE(session.cancels.empty());

    EXPECT_TRUE(session.send(cancelLine(R"({"requestId":7.0,"reason":"user"})")).empty());
    EXPECT_EQ(session.cancels, std::vector<std::int64_t>{1});
    // The answer that comes anyway writes nothing, and the id is free again.
    EXPECT_TRUE(session.complete(1, Json(Json::Object)).empty());
    EXPECT_TRUE(session.send(toolCallLine("7", "get_status", "")).empty());
    EXPECT_EQ(session.calls.back().callId, 3);

    // A call that was answered before its cancellation keeps its answer.
    EXPECT_EQ(session.complete(2, Json(Json::Object)).size(), 1u);
    EXPECT_TRUE(session.send(cancelLine(R"({"requestId":8})")).empty());
    EXPECT_EQ(session.cancels, std::vector<std::int64_t>{1});
}

TEST(ToolCallSinks, WithoutOnCancelACancellationStillEndsTheCall) {
    std::vector<std::string> written;
    Protocol protocol(
        "1", [&](const char* bytes, std::size_t size) { written.emplace_back(bytes, size); },
        [](kst::wire::ToolCall&&) {}, nullptr);
    for (const std::string& line : {initializeLine(), toolCallLine("7", "get_status", ""),
                                    cancelLine(R"({"requestId":7})"), requestLine("7", "ping")}) {
        protocol.handleLine(line.data(), line.size());
    }
    protocol.completeCall(1, Json(Json::Object), "");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
}

TEST(ToolCallSinks, AProtocolWithoutOutputOrOnToolCallIsNeverMade) {
    const auto reply = [](const char*, std::size_t) {};
    const auto call = [](kst::wire::ToolCall&&) {};
    EXPECT_DEATH(Protocol("1", nullptr, call, nullptr), "");
    EXPECT_DEATH(Protocol("1", reply, nullptr, nullptr), "");
}

TEST_F(ToolCall, CompletionFromInsideOnToolCall) {
    const Json answer = parsed(R"({"apiVersion":1})");
    session.whenCalled = [&](const kst::mcp::testing::RecordedCall& call) {
        // The id is taken while the call runs, even for a line handled from
        // inside the callback.
        const std::string again = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
        EXPECT_EQ(session.send(again),
                  Lines{errorLine("5", -32600, "A request with this id is still running")});
        session.protocol.completeCall(call.callId, answer, "");
        session.protocol.completeCall(call.callId, answer, "");
    };
    const Lines out = session.send(toolCallLine("5", "get_capabilities", "{}"));
    EXPECT_EQ(out, (Lines{errorLine("5", -32600, "A request with this id is still running"),
                          toolResultLine("5", R"({\"apiVersion\":1})", answer.dump(), false)}));
    EXPECT_EQ(session.send(requestLine("5", "ping")), Lines{R"({"jsonrpc":"2.0","id":5,"result":{}})"});
}

// A call is answered with its request's id as it was given, though the id
// is kept only as its text while the call runs: the result carries the same
// id as an error reply to that id does.
TEST_F(ToolCall, ResultCarriesTheIdAsGiven) {
    const auto idOf = [](const std::string& line) {
        const std::size_t start = line.find("\"id\":") + 5;
        return line.substr(start, line.find(",\"", start) - start);
    };
    for (const std::string id : {R"(1.0)", R"(-0)", R"(1e300)", R"(-9007199254740993)", R"("")",
                                 R"("\u0000\"\\\/\t")", R"("\ud800")", R"("\udc00\ud83d\ude00")",
                                 "\"caf\xC3\xA9\""}) {
        SCOPED_TRACE(id);
        const Lines refused = session.send(requestLine(id, "no/such"));
        ASSERT_EQ(refused.size(), 1u);
        ASSERT_TRUE(session.send(toolCallLine(id, "get_status", "{}")).empty());
        const Lines answered = session.complete(session.calls.back().callId, parsed(R"({"ok":true})"));
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(idOf(answered[0]), idOf(refused[0]));
    }
}

// The ids of running calls are bounded together. A call past the bound is
// refused at once with a JSON-RPC error, the calls that run go on, and the
// room comes back as calls end, whether answered or cancelled.
TEST_F(ToolCall, RunningIdsAreBoundedTogether) {
    const std::size_t idBytes = kst::limits::maxLineBytes - 1024;
    const auto longId = [&](std::size_t n) {
        std::string id = "\"" + std::to_string(n) + ":";
        id.append(idBytes - id.size() - 1, 'x');
        return id + "\"";
    };
    const std::size_t fitting = kst::limits::runningIdMaxBytes / idBytes;
    for (std::size_t n = 0; n < fitting; ++n) {
        ASSERT_TRUE(session.send(toolCallLine(longId(n), "get_status", "{}")).empty()) << n;
    }

    const std::string refusal =
        "The running calls hold the most their ids may take together (16 MiB): send this call again once "
        "others have been answered, or with a shorter id";
    EXPECT_EQ(session.send(toolCallLine(longId(fitting), "get_status", "{}")),
              Lines{errorLine(longId(fitting), -32603, refusal)});
    EXPECT_EQ(session.calls.size(), fitting);
    // A short id still fits in what is left.
    EXPECT_TRUE(session.send(toolCallLine("9", "get_status", "{}")).empty());

    // One answered and one cancelled: two long ids fit again, a third does not.
    EXPECT_EQ(session.complete(session.calls[0].callId, parsed("{}")).size(), 1u);
    EXPECT_TRUE(session.send(cancelLine(R"({"requestId":)" + longId(1) + "}")).empty());
    EXPECT_TRUE(session.send(toolCallLine(longId(fitting), "get_status", "{}")).empty());
    EXPECT_TRUE(session.send(toolCallLine(longId(fitting + 1), "get_status", "{}")).empty());
    EXPECT_EQ(session.send(toolCallLine(longId(fitting + 2), "get_status", "{}")),
              Lines{errorLine(longId(fitting + 2), -32603, refusal)});

    // Every call that runs is answered, and no room stays taken.
    for (const auto& call : std::vector<kst::mcp::testing::RecordedCall>(session.calls)) {
        session.complete(call.callId, parsed("{}"));
    }
    for (std::size_t n = 0; n < fitting; ++n) {
        ASSERT_TRUE(session.send(toolCallLine(longId(n), "get_status", "{}")).empty()) << n;
    }
}

// So are their number. A call past the bound is refused at once, and
// costs nothing after: the next call is refused alike, and one call ended
// makes room for exactly one.
TEST_F(ToolCall, RunningCallsAreBoundedInNumber) {
    const std::string call = toolCallLine("0", "get_status", "{}");
    const std::string prefix = call.substr(0, call.find("0,"));
    const std::string rest = call.substr(call.find("0,") + 1);
    for (std::size_t n = 1; n <= kst::limits::runningCallsMax; ++n) {
        const std::string line = prefix + std::to_string(n) + rest;
        session.protocol.handleLine(line.data(), line.size());
    }
    ASSERT_EQ(session.calls.size(), kst::limits::runningCallsMax);
    ASSERT_EQ(session.written.size(), 1u);  // the initialize

    const std::string refusal = std::to_string(kst::limits::runningCallsMax) +
                                " calls are running, the most the server runs at once: send this call again "
                                "once others have been answered";
    EXPECT_EQ(session.send(toolCallLine("\"over\"", "get_status", "{}")),
              Lines{errorLine("\"over\"", -32603, refusal)});
    EXPECT_EQ(session.send(toolCallLine("\"over\"", "get_status", "{}")),
              Lines{errorLine("\"over\"", -32603, refusal)});
    // Other requests are answered as ever.
    EXPECT_EQ(session.send(requestLine("\"p\"", "ping")), Lines{R"({"jsonrpc":"2.0","id":"p","result":{}})"});

    EXPECT_TRUE(session.send(cancelLine(R"({"requestId":5})")).empty());
    EXPECT_TRUE(session.send(toolCallLine("\"in\"", "get_status", "{}")).empty());
    EXPECT_EQ(session.send(toolCallLine("\"over\"", "get_status", "{}")),
              Lines{errorLine("\"over\"", -32603, refusal)});
    EXPECT_EQ(session.complete(1, parsed("{}")).size(), 1u);
    EXPECT_TRUE(session.send(toolCallLine("\"over\"", "get_status", "{}")).empty());
    EXPECT_EQ(session.calls.size(), kst::limits::runningCallsMax + 2);
}

}  // namespace
