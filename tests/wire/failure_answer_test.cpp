// The failure answer: its shape as built, and its summary as read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_canonical.h"
#include "wire/answer_text.h"
#include "wire/failure_answer.h"

namespace kst::wire {
namespace {

TEST(FailureAnswer, HoldsCodeThenMessage) {
    EXPECT_EQ(errorAnswer("APP_NOT_RUNNING", "Kestrum was closed.").dump(),
              "{\"error\":{\"code\":\"APP_NOT_RUNNING\",\"message\":\"Kestrum was closed.\"}}");
    EXPECT_EQ(errorAnswer("X", "say \"hi\"\n").dump(),
              "{\"error\":{\"code\":\"X\",\"message\":\"say \\\"hi\\\"\\n\"}}");
}

TEST(FailureAnswer, OnlyAnErrorObjectIsAFailureAndItsSummaryToleratesOddParts) {
    struct Case {
        const char* answer;
        bool failure;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {R"({"error":{"code":"E","message":"M"}})", true, "E: M"},
        {R"({"error":{"message":"M"}})", true, ": M"},
        {R"({"error":{"code":5,"message":null}})", true, ": "},
        {R"({"error":"E"})", false, ""},
        {R"({"ok":true})", false, ""},
        {R"([{"error":{}}])", false, ""},
        {"null", false, ""},
        {R"({"error":{"code":"first","code":"second","message":"\u0041"},"error":{}})", true, "first: A"},
        {R"({"error":{"code":{"code":"inner"},"message":["M"]}})", true, ": "},
        {R"({"error": {} })", true, ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The error's text as the answer's reading marks it in its own text.
        ValueReading reading = AnswerText::reading();
        ASSERT_TRUE(readJsonText(c.answer, std::strlen(c.answer), reading));
        const std::string_view errorText =
            reading.inner.found ? std::string_view(c.answer).substr(reading.inner.span.offset, reading.inner.span.length)
                                : std::string_view();
        std::string summary;
        EXPECT_EQ(readFailure(errorText, summary), c.failure);
        EXPECT_EQ(summary, c.summary);
        // An answer reads the same, in its line and made from its value.
        const AnswerText inLine = AnswerText::inLine(c.answer, reading);
        const AnswerText made = AnswerText::made(Json::parse(c.answer, std::strlen(c.answer)));
        for (const AnswerText* answer : {&inLine, &made}) {
            EXPECT_EQ(answer->failed(), c.failure);
            EXPECT_EQ(answer->failureSummary(), c.summary);
        }
    }
}

// An answer in its line is a view of it; a made one holds its own text,
// which moves with it.
TEST(FailureAnswer, AnAnswerSaysWhatItHolds) {
    const std::string line = R"({"call":1,"answer":{"ok":true}})";
    ValueReading reading = AnswerText::reading();
    const std::string_view text = std::string_view(line).substr(19, 11);
    ASSERT_TRUE(readJsonText(text.data(), text.size(), reading));
    const AnswerText inLine = AnswerText::inLine(text, reading);
    EXPECT_EQ(inLine.text().data(), line.data() + 19);
    EXPECT_TRUE(inLine.canonical());

    AnswerText made = AnswerText::made(errorAnswer("APP_NOT_RUNNING", "Kestrum was closed."));
    const AnswerText moved = std::move(made);
    EXPECT_EQ(moved.text(), R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum was closed."}})");
    EXPECT_TRUE(moved.canonical());
    EXPECT_TRUE(moved.failed());
    EXPECT_EQ(moved.failureSummary(), "APP_NOT_RUNNING: Kestrum was closed.");
}

}  // namespace
}  // namespace kst::wire
