// An answer line from the application goes into the reply as text, never as
// a tree of values: the reply must be byte for byte the one the tree gives
// (parse the line, take its first "answer" and "text", build the result
// value and dump it), for every kind of line, including those ignored.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/router.h"
#include "json/json.h"
#include "mcp/protocol.h"
#include "mcp/replies.h"
#include "memory_app_system.h"

namespace kst {
namespace {

const std::string initializeLine =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("clientInfo":{"name":"Desk","version":"9.1"}}})";

std::string toolCallLine(bool perRequest) {
    std::string params = R"({"name":"get_status","arguments":{})";
    if (perRequest) {
        params += R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                  R"("io.modelcontextprotocol/clientCapabilities":{}})";
    }
    return R"({"jsonrpc":"2.0","id":"c7","method":"tools/call","params":)" + params + "}}";
}

// The protocol and the router wired as the program wires them, the router
// connected to the kit's application in memory.
struct Wired {
    kit::MemoryAppSystem application;
    std::vector<std::string> written;
    std::string open;  // the reply under way, up to its line feed
    mcp::Protocol protocol{"2.0",
                           [this](const char* bytes, std::size_t size) {
                               for (std::size_t i = 0; i < size; ++i) {
                                   if (bytes[i] != '\n') {
                                       open.push_back(bytes[i]);
                                       continue;
                                   }
                                   written.push_back(std::move(open));
                                   open.clear();
                               }
                           },
                           [this](wire::ToolCall&& call) { router.handleToolCall(std::move(call)); }, nullptr};
    Router router{App{"/nowhere/Kestrum.app", "com.example.answer-line", "2.0"}, application.system(),
                  [this](std::int64_t callId, wire::AnswerText&& answer, const std::string& text) {
                      protocol.completeCall(callId, std::move(answer), text);
                  }};

    // Bytes from the application, taken in as many receives as they fill.
    void fromApplication(const std::string& bytes) {
        application.incoming = bytes;
        while (!application.incoming.empty()) router.connection().receive();
    }
};

const char closedReplyPart[] = "Kestrum was closed.";

// The reply of the tree: what the program wrote before answers went on as
// text. Empty when the line completes no call.
std::string treeReply(const std::string& line, bool perRequest) {
    bool parsed = false;
    const Json value = Json::parse(line.data(), line.size(), &parsed);
    if (!parsed || value.get("call").numberOr(-1) < 1 || value.get("call").numberOr(-1) >= 2) return "";
    const Json& answer = value.get("answer");
    const Json& error = answer.get("error");
    const bool failed = error.kind() == Json::Object;
    std::string text = failed ? std::string(error.get("code").textOrEmpty()) + ": " + std::string(error.get("message").textOrEmpty())
                              : std::string(value.get("text").textOrEmpty());
    if (!text.empty()) text += '\n';
    text += answer.dump();

    Json item(Json::Object);
    item.set("type", Json("text"));
    item.set("text", Json(text));
    Json content(Json::Array);
    content.push(std::move(item));
    Json result(Json::Object);
    result.set("content", std::move(content));
    result.set("structuredContent", answer);
    result.set("isError", Json(failed));
    if (perRequest) {
        Json meta(Json::Object);
        meta.set("io.modelcontextprotocol/serverInfo", mcp::serverInfo("2.0"));
        result.set("resultType", Json("complete"));
        result.set("_meta", std::move(meta));
    }
    Json reply(Json::Object);
    reply.set("jsonrpc", Json("2.0"));
    reply.set("id", Json("c7"));
    reply.set("result", std::move(result));
    return reply.dump();
}

// A string of 3 MiB made of `words` again and again, and 20,000 records
// ending in `rest`: in forms the writer writes otherwise, and in its own,
// which is written from the answer's own bytes.
std::string hugeString(const char* words) {
    std::string text = R"(")";
    for (int i = 0; text.size() < (3 << 20); ++i) {
        text += words;
        text += std::to_string(i);
    }
    return text + R"(")";
}
const char wordsToTranscode[] =
    "plain words for a while, then \\\"quotes\\\", \\\\ and \\n\\t\\u0001 \\u00e9 \xC3\xA9 ";
const char canonicalWords[] =
    "plain words for a while, then \\\"quotes\\\", \\\\ and \\n\\t\\u0001 \xC3\xA9 \xF0\x9F\x98\x80 ";

std::string manyRecords(const char* rest) {
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) {
        if (i > 0) text += ",";
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"track )" + std::to_string(i) + rest;
    }
    return text + "]";
}
const char recordRestToTranscode[] = R"(","gain":-3.25e0,"muted":false,"sends":[0.5,1E2,null]})";
const char canonicalRecordRest[] = R"(","gain":-3.25,"muted":false,"sends":[0.5,100,null],"error":null})";

TEST(AnswerLine, TheReplyIsTheOneTheParsedLineGives) {
    const std::vector<std::string> lines = {
        R"({"call":1,"answer":{"ok":true},"text":"done"})",
        R"({"call":1,"answer":{"a":1},"answer":{"b":2},"text":"first","text":"second"})",
        R"({"call":1,"call":2,"answer":[1]})",
        R"({"answer":"before the call","call":1})",
        R"({"call":1,"answer":{"error":{"code":"E","message":"M","error":{"code":"X"}}},"text":"unused"})",
        R"({"call":1,"answer":{"error":{"code":"E","code":"F","message":"M","message":"N"}}})",
        R"({"call":1,"answer":{"error":"not an object"},"text":"t"})",
        R"({"call":1,"answer":{"error":"no","error":{"code":"C","message":"M"}}})",
        R"({"call":1,"answer":{"error":{"code":5,"message":["m"]}}})",
        R"({"call":1,"answer":{"error":{}}})",
        R"({"call":1,"answer":{"error":[]}})",
        R"({"call":1,"answer":[{"error":{"code":"E"}}]})",
        R"({"call":1,"answer":{"deep":{"error":{"code":"E"}}}})",
        R"({"call":1,"answer":{"s":"a\"b\\c\n\u0001\u00e9\ud83d\ude00 \/ \u2028"},"text":"line\nbreak \"q\""})",
        R"({"call":1,"answer":"\u0000\u001f\"\\"})",
        R"({"call":1,"answer":[0,-0,1e300,1.5e-7,123456789012345678901234567890,0.1,-1E+2,5e-324,2.5]})",
        R"({"call":1,"answer":1e400})",
        R"({"call":1,"text":"only text"})",
        R"({"call":1,"answer":null,"text":5})",
        R"({"call":1,"answer":true,"text":{"t":"x"}})",
        R"({"call":1,"answer":{},"text":""})",
        " \t{ \"call\" : 1 , \"answer\" : { \"a\" : [ 1 , 2 ] , \"b\" : { } } , \"text\" : \"w\" } \r",
        R"({"call":"1","answer":"a string call number"})",
        R"({"call":true,"answer":"a true call number"})",
        R"({"call":1.9,"answer":"cut toward zero"})",
        R"({"call":[1],"answer":"an array"})",
        R"({"call":{"n":1},"answer":"an object"})",
        R"({"call":null,"answer":"null"})",
        R"({"call":1,"answer":1} {"x":2})",
        R"({"call":1,"answer":1}x)",
        R"({"call":1,"answer":[1,]})",
        R"({"call":1,"answer":"\ud800"})",
        R"({"call":1,"answer":"\x"})",
        R"([{"call":1,"answer":1}])",
        R"("call")",
        "",
        R"({"call":1,"answer":)" + hugeString(wordsToTranscode) + R"(,"text":"a long one"})",
        R"({"call":1,"answer":)" + manyRecords(recordRestToTranscode) + "}",
        // Canonical answers, the last ones large.
        "{\"call\":1,\"answer\":{\"s\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\xF0\x9F\x98\x80\\u001f\",\"n\":[-3.5,1e+300,0],"
        "\"error\":{\"code\":\"E\",\"message\":\"m\"}},\"text\":\"x\"}",
        R"({"call":1,"answer":{"ok":true,"error":{"code":"E","message":"M"},"error":5}})",
        R"({"call":1,"answer":"\ud800","text":"a lone surrogate's escape"})",
        R"( {"text":"t", "answer":[1,{"a":"b"}], "call":1} )",
        R"({"call":1,"answer":)" + hugeString(canonicalWords) + R"(,"text":"a long one"})",
        R"({"call":1,"answer":{"records":)" + manyRecords(canonicalRecordRest) + "}}",
    };
    for (bool perRequest : {false, true}) {
        for (const std::string& line : lines) {
            SCOPED_TRACE(line.substr(0, 120) + (perRequest ? " / per request" : ""));
            Wired wired;
            const std::string callLine = toolCallLine(perRequest);
            wired.protocol.handleLine(initializeLine.data(), initializeLine.size());
            wired.protocol.handleLine(callLine.data(), callLine.size());
            ASSERT_EQ(wired.written.size(), 1u);
            wired.written.clear();
            ASSERT_NE(wired.application.sent.find(R"({"call":1,"tool":"get_status")"), std::string::npos);

            wired.fromApplication(line + "\n");
            const std::string expected = treeReply(line, perRequest);
            if (expected.empty()) {
                EXPECT_TRUE(wired.written.empty());
                // An ignored line completes nothing: the call is still in
                // flight when the connection goes.
                wired.application.ended = true;
                wired.router.connection().receive();
                ASSERT_EQ(wired.written.size(), 1u);
                EXPECT_NE(wired.written[0].find(closedReplyPart), std::string::npos) << wired.written[0];
            } else {
                ASSERT_EQ(wired.written.size(), 1u);
                EXPECT_TRUE(wired.written[0] == expected)
                    << wired.written[0].substr(0, 400) << "\nexpected\n" << expected.substr(0, 400);
            }
        }
    }
}

}  // namespace
}  // namespace kst
