// The fixed answers of the bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge/bridge.h"

namespace kst {
namespace {

TEST(ErrorAnswer, HoldsCodeThenMessage) {
    EXPECT_EQ(errorAnswer("APP_NOT_RUNNING", "Kestrum was closed.").dump(),
              "{\"error\":{\"code\":\"APP_NOT_RUNNING\",\"message\":\"Kestrum was closed.\"}}");
    EXPECT_EQ(errorAnswer("X", "say \"hi\"\n").dump(),
              "{\"error\":{\"code\":\"X\",\"message\":\"say \\\"hi\\\"\\n\"}}");
}

TEST(CapabilitiesText, IsTheFixedDocument) {
    const std::string expected =
        "{\"apiVersion\":1,\"features\":[\"inspect\",\"propose\",\"build\",\"revert\","
        "\"operate\",\"ai_audio\"],\"limits\":{\"requestBytes\":262144,"
        "\"operationsPerPlan\":64,\"meterRequestsPerSecond\":5,\"planSeconds\":60}}";
    ASSERT_EQ(std::strlen(capabilitiesText), 187u);
    EXPECT_EQ(capabilitiesText, expected);
    // The local answer is built by parsing it; it must come back unchanged.
    bool ok = false;
    Json value = Json::parse(capabilitiesText, std::strlen(capabilitiesText), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(value.dump(), expected);
}

}  // namespace
}  // namespace kst
