// The fixed capabilities document, and the limits it shares with the rest of
// the program.
#include <gtest/gtest.h>

#include <string>

#include "bridge/capabilities.h"
#include "mcp/tool_catalogue.h"

namespace kst {
namespace {

TEST(CapabilitiesText, IsTheFixedDocument) {
    const std::string expected =
        "{\"apiVersion\":1,\"features\":[\"inspect\",\"propose\",\"build\",\"revert\","
        "\"operate\",\"ai_audio\"],\"limits\":{\"requestBytes\":262144,"
        "\"operationsPerPlan\":64,\"meterRequestsPerSecond\":5,\"planSeconds\":60}}";
    ASSERT_EQ(sizeof capabilitiesText - 1, 187u);
    EXPECT_EQ(capabilitiesText, expected);
    // The local answer is built by parsing it; it must come back unchanged.
    bool ok = false;
    Json value = Json::parse(capabilitiesText, sizeof capabilitiesText - 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(value.dump(), expected);
}

TEST(CapabilitiesText, ThePlanLimitIsTheCataloguesLimitOfOperations) {
    const Json capabilities = Json::parse(capabilitiesText, sizeof capabilitiesText - 1);
    const Json* operations = nullptr;
    for (const Json& tool : mcp::toolCatalogue().itemsOrEmpty()) {
        if (tool.get("name").textOrEmpty() == "propose_patch") {
            operations = &tool.get("inputSchema").get("properties").get("operations");
        }
    }
    ASSERT_NE(operations, nullptr);
    EXPECT_EQ(operations->get("maxItems").dump(), capabilities.get("limits").get("operationsPerPlan").dump());
    EXPECT_EQ(limitIn(capabilitiesText, "\"operationsPerPlan\""), 64u);
}

}  // namespace
}  // namespace kst
