// The lines of the application's socket: each line written is the compact
// dump of the value it stands for, and an answer line is read for the call
// it names, its summary and its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "wire/app_lines.h"

namespace kst::wire {
namespace {

TEST(AppLines, EachLineWrittenIsTheDumpOfItsValueAndOneLine) {
    Json arguments(Json::Object);
    arguments.set("query", Json("two\nlines \"quoted\" \xC3\xA9"));
    arguments.set("n", Json(-12.5));
    const ToolCall call{9007199254740993, "list_devices", arguments, Client{"Desk \xE2\x80\xA6", "1.0\t"}, true};
    std::string line;
    appendCallLine(call, line);

    Json value(Json::Object);
    value.set("call", Json(static_cast<double>(call.callId)));
    value.set("tool", Json(call.tool));
    value.set("arguments", arguments);
    Json client(Json::Object);
    client.set("name", Json(call.client.name));
    client.set("version", Json(call.client.version));
    value.set("client", std::move(client));
    EXPECT_EQ(line, value.dump() + "\n");

    std::string cancel = "kept ";
    appendCancelLine(42, cancel);
    EXPECT_EQ(cancel, "kept {\"cancel\":42}\n");
    EXPECT_EQ(helloLine, "{\"hello\":1}\n");
    EXPECT_EQ(beatLine, "{\"beat\":true}\n");
}

TEST(AppLines, AnAnswerLineNamesItsCallAsTheValuesNumberDoes) {
    struct Case {
        const char* line;
        std::int64_t callId;
    };
    const std::vector<Case> cases = {
        {R"({"call":7,"answer":1})", 7},
        {R"({"call":"12","answer":1})", 12},
        {R"({"call":true})", 1},
        {R"({"call":false})", 0},
        {R"({"call":2.9})", 2},
        {R"({"call":-0.5})", 0},
        {R"({"call":-1})", -1},
        {R"({"call":9223372036854775807})", -1},  // 2^63 once a double
        {R"({"call":9223372036854774784})", 9223372036854774784},
        {R"({"call":[3]})", -1},
        {R"({"call":{"n":3}})", -1},
        {R"({"call":null})", -1},
        {R"({"call":"x"})", -1},
        {R"({"call":3,"call":4})", 3},
        {R"({"answer":1})", -1},
        {R"([{"call":1}])", -1},
        {R"({"call":1)", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AnswerLine(c.line).callId(), c.callId);
    }
}

TEST(AppLines, AnAnswerLineGivesItsSummaryAndItsAnswerAsTheyAre) {
    struct Case {
        const char* line;
        const char* summary;
        const char* answer;
        bool canonical, failed;
    };
    const std::vector<Case> cases = {
        {R"({"call":1,"answer":{"ok":true},"text":"done \u00e9"})", "done \xC3\xA9", R"({"ok":true})", true, false},
        {R"({"call":1,"text":5})", "", "null", true, false},
        {R"({ "answer" : [ 1, 2 ] , "call":1 })", "", "[ 1, 2 ]", false, false},
        {R"({"call":1,"answer":{"error":{"code":"E","message":"M"}},"text":"t"})", "t",
         R"({"error":{"code":"E","message":"M"}})", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const AnswerLine line(c.line);
        EXPECT_EQ(line.summary(), c.summary);
        const AnswerText answer = line.answer();
        EXPECT_EQ(answer.text(), c.answer);
        EXPECT_EQ(answer.canonical(), c.canonical);
        EXPECT_EQ(answer.failed(), c.failed);
    }
}

}  // namespace
}  // namespace kst::wire
