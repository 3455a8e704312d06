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
        const AnswerText answer(c.answer, reading);
        const std::string_view errorText = answer.errorText();
        std::string summary;
        EXPECT_EQ(readFailure(errorText, summary), c.failure);
        EXPECT_EQ(summary, c.summary);
        std::string room;
        std::string_view asked;
        EXPECT_EQ(answer.failure(room, asked), c.failure);
        EXPECT_EQ(asked, c.summary);
    }
}

// An answer the program made reads its failure once, and every view of it
// (one for each call lost with a connection) says the same.
TEST(FailureAnswer, AMadeAnswerKeepsItsFailureInItsViews) {
    const AnswerText made(errorAnswer("APP_NOT_RUNNING", "Kestrum was closed."));
    AnswerText viewed = made.view();
    const AnswerText moved = std::move(viewed);
    for (const AnswerText* answer : {&made, &moved}) {
        std::string room;
        std::string_view summary = "left as it was";
        EXPECT_TRUE(answer->failure(room, summary));
        EXPECT_EQ(summary, "APP_NOT_RUNNING: Kestrum was closed.");
        EXPECT_EQ(answer->text(), made.text());
        EXPECT_EQ(answer->errorText(), made.errorText());
    }
    std::string room;
    std::string_view summary = "left as it was";
    EXPECT_FALSE(AnswerText(Json::parse(R"({"error":"E"})", 13)).failure(room, summary));
    EXPECT_EQ(summary, "left as it was");
}

}  // namespace
}  // namespace kst::wire
