// The intake of one line: trimming, size, encoding, JSON, envelope, ids,
// notifications and stray responses, with every reply compared byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace {

using kst::mcp::Protocol;
using kst::mcp::testing::errorLine;
using kst::mcp::testing::initializeLine;
using kst::mcp::testing::resultLine;
using kst::mcp::testing::Session;
using kst::mcp::testing::toolCallLine;

struct ExchangeCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
};

void runAfterInitialize(const std::vector<ExchangeCase>& cases) {
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        ASSERT_EQ(session.send(initializeLine()).size(), 1u);
        EXPECT_EQ(session.sendAll(c.lines), c.expected);
    }
}

const std::string kParseError = errorLine("null", -32700, "Parse error");
const std::string kNotJsonRpc = errorLine("null", -32600, "Not a JSON-RPC 2.0 request");
const std::string kBadId = errorLine("null", -32600, "The id must be a string or an integer");
const std::string kTooLong = errorLine("null", -32600, "A request may have at most 256 KiB");

std::string ping(const std::string& id) { return kst::mcp::testing::requestLine(id, "ping"); }

TEST(Intake, TrimmingAndEmptyLines) {
    runAfterInitialize({
        {"empty line", {""}, {}},
        {"spaces and carriage returns only", {"  \r \r\r  "}, {}},
        {"trailing carriage return", {ping("1") + "\r"}, {resultLine("1", "{}")}},
        {"trailing spaces and carriage returns", {ping("1") + " \r \r"}, {resultLine("1", "{}")}},
        {"trailing tab is the reader's white space", {ping("1") + "\t"}, {resultLine("1", "{}")}},
        {"tabs are not trimmed", {"\t \r"}, {kParseError}},
        {"a line feed is not trimmed", {"\n"}, {kParseError}},
        {"leading white space", {" \t" + ping("1")}, {resultLine("1", "{}")}},
        {"trailing form feed is not white space", {ping("1") + "\f"}, {kParseError}},
    });
}

TEST(Intake, EncodingAndJson) {
    runAfterInitialize({
        {"overlong NUL in a string",
         {R"({"jsonrpc":"2.0","id":1,"method":"p)" + std::string("\xC0\x80") + R"("})"},
         {kParseError}},
        {"encoded surrogate", {R"({"jsonrpc":"2.0","id":1,"method":")" + std::string("\xED\xA0\x80") + "\"}"},
         {kParseError}},
        {"sequence cut short at the end", {ping("1") + "\xE2\x80"}, {kParseError}},
        {"not JSON", {"hello"}, {kParseError}},
        {"two JSON texts", {ping("1") + " " + ping("2")}, {kParseError}},
        {"unfinished object", {R"({"jsonrpc":"2.0",)"}, {kParseError}},
        {"an escaped lone surrogate is echoed as that escape",
         {R"({"jsonrpc":"2.0","id":1,"method":"\ud800"})"},
         {errorLine("1", -32601, R"(Method not found: \ud800)")}},
    });
}

TEST(Intake, Envelope) {
    runAfterInitialize({
        {"batch", {"[" + ping("1") + "]"}, {kNotJsonRpc}},
        {"a string", {R"("ping")"}, {kNotJsonRpc}},
        {"version 1.0 keeps id null", {R"({"jsonrpc":"1.0","id":5,"method":"ping"})"}, {kNotJsonRpc}},
        {"version as a number", {R"({"jsonrpc":2.0,"id":5,"method":"ping"})"}, {kNotJsonRpc}},
        {"no version", {R"({"id":5,"method":"ping"})"}, {kNotJsonRpc}},
        {"id without method", {R"({"jsonrpc":"2.0","id":5})"},
         {errorLine("5", -32600, "Not a JSON-RPC 2.0 request")}},
        {"method not a string keeps a good id", {R"({"jsonrpc":"2.0","id":"x","method":7})"},
         {errorLine(R"("x")", -32600, "Not a JSON-RPC 2.0 request")}},
        {"no method and a bad id", {R"({"jsonrpc":"2.0","id":1.5})"}, {kNotJsonRpc}},
        {"response with result", {R"({"jsonrpc":"2.0","id":5,"result":{}})"}, {}},
        {"response with error", {R"({"jsonrpc":"2.0","id":5,"error":{"code":1}})"}, {}},
        {"result null is no response", {R"({"jsonrpc":"2.0","id":5,"result":null})"},
         {errorLine("5", -32600, "Not a JSON-RPC 2.0 request")}},
    });
}

// Of members repeated, the first counts; names written with escapes are the
// names they spell; members below the top are not the message's.
TEST(Intake, WhichMembersCount) {
    runAfterInitialize({
        {"the first id and method",
         {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping","method":"x","params":{},"params":[]})"},
         {resultLine("1", "{}")}},
        {"the first version", {R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":1,"method":"ping"})"}, {kNotJsonRpc}},
        {"escaped names", {R"({"\u006asonrpc":"2.0","\u0069d":3,"meth\u006fd":"p\u0069ng"})"},
         {resultLine("3", "{}")}},
        {"names that only begin like one",
         {R"({"jsonrpcx":"2.0","jsonrpc":"2.0","ids":2,"methods":"ping","method":"ping","params":{},"id":4})"},
         {resultLine("4", "{}")}},
        {"an id below the top makes no request",
         {R"({"jsonrpc":"2.0","method":"ping","params":{"id":1,"jsonrpc":"2.0","method":"inner"}})"}, {}},
        {"a cancellation's own params",
         {toolCallLine("8", "get_status", ""),
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8},"params":{"requestId":9}})",
          ping("8")},
         {resultLine("8", "{}")}},
    });
}

TEST(Intake, IdRules) {
    std::vector<ExchangeCase> cases;
    for (const char* bad : {"null", "true", "1.5", "1e999", "[]", "{}", "[1]"}) {
        cases.push_back({bad, {ping(bad)}, {kBadId}});
    }
    cases.push_back({"negative", {ping("-3")}, {resultLine("-3", "{}")}});
    cases.push_back({"huge but finite", {ping("1e300")}, {resultLine("1e+300", "{}")}});
    cases.push_back({"integral written with a fraction", {ping("4.0")}, {resultLine("4", "{}")}});
    cases.push_back({"empty string", {ping(R"("")")}, {resultLine(R"("")", "{}")}});
    // The id test comes before the params test.
    cases.push_back({"bad id and bad params", {R"({"jsonrpc":"2.0","id":null,"method":"ping","params":[]})"},
                     {kBadId}});
    runAfterInitialize(cases);
}

TEST(Intake, ParamsMustBeAnObject) {
    runAfterInitialize({
        {"array", {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[]})"},
         {errorLine("3", -32602, "params must be an object")}},
        {"number", {R"({"jsonrpc":"2.0","id":"q","method":"tools/list","params":1})"},
         {errorLine(R"("q")", -32602, "params must be an object")}},
        {"null is accepted", {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":null})"},
         {resultLine("3", "{}")}},
    });
}

TEST(Intake, Notifications) {
    runAfterInitialize({
        {"initialized", {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"}, {}},
        {"unknown method", {R"({"jsonrpc":"2.0","method":"nothing/here","params":[1]})"}, {}},
        {"cancel of nothing", {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"}, {}},
        {"cancelled sent as a request",
         {R"({"jsonrpc":"2.0","id":2,"method":"notifications/cancelled","params":{"requestId":1}})"},
         {errorLine("2", -32601, "Method not found: notifications/cancelled")}},
    });
    Session fresh;  // no initialize: a notification is still never answered
    EXPECT_TRUE(fresh.send(R"({"jsonrpc":"2.0","method":"ping"})").empty());
}

TEST(Intake, LineSize) {
    // A ping padded with an ignored params member to exactly `size` bytes.
    const auto paddedPing = [](std::size_t size) {
        const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
        const std::string tail = "\"}}";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    runAfterInitialize({
        {"exactly the limit", {paddedPing(262144)}, {resultLine("1", "{}")}},
        {"the limit plus trailing spaces", {paddedPing(262144) + "   \r"}, {resultLine("1", "{}")}},
        {"one byte over, id not echoed", {paddedPing(262145)}, {kTooLong}},
    });
    Session session;
    session.protocol.rejectOversizedLine();
    EXPECT_EQ(session.written, std::vector<std::string>{kTooLong});
}

TEST(Intake, RunningIdIsRefused) {
    Session session;
    session.send(initializeLine());
    ASSERT_TRUE(session.send(toolCallLine("7", "get_status", "{}")).empty());
    const std::string stillRunning = errorLine("7", -32600, "A request with this id is still running");
    EXPECT_EQ(session.send(ping("7")), std::vector<std::string>{stillRunning});
    EXPECT_EQ(session.send(ping("7.0")), std::vector<std::string>{stillRunning});
    EXPECT_EQ(session.send(initializeLine("7")), std::vector<std::string>{stillRunning});
    EXPECT_EQ(session.send(toolCallLine("7", "get_status", "{}")), std::vector<std::string>{stillRunning});
    EXPECT_EQ(session.send(ping(R"("7")")), std::vector<std::string>{resultLine(R"("7")", "{}")});
    ASSERT_EQ(session.calls.size(), 1u);

    ASSERT_EQ(session.complete(session.calls[0].callId, kst::Json(kst::Json::Object)).size(), 1u);
    EXPECT_EQ(session.send(ping("7")), std::vector<std::string>{resultLine("7", "{}")});
}

TEST(Intake, ControlCharactersAreEscaped) {
    runAfterInitialize({
        {"line feed and a control byte in a method",
         {R"({"jsonrpc":"2.0","id":1,"method":"a\nb)" "\x01" R"(c	d"})"},
         {errorLine("1", -32601, R"(Method not found: a\nb\u0001c\td)")}},
    });
}

}  // namespace
