// The failure answer: its shape as built, and its summary as read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/failure_answer.h"
#include "session.h"

namespace kst::mcp {
namespace {

using testing::parsed;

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const Json answer = parsed(c.answer);
        EXPECT_EQ(isFailure(answer), c.failure);
        EXPECT_EQ(failureSummary(answer), c.summary);
    }
}

}  // namespace
}  // namespace kst::mcp
