// tools/list in both modes: the whole catalogue, byte for byte, and the
// refusal of every cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp/tool_catalogue.h"
#include "session.h"

namespace {

using kst::mcp::testing::errorLine;
using kst::mcp::testing::initializeLine;
using kst::mcp::testing::perRequestExtras;
using kst::mcp::testing::perRequestMeta;
using kst::mcp::testing::resultLine;
using kst::mcp::testing::Session;

using kst::mcp::testing::catalogueOnOneLine;

std::string listRequest(const std::string& id, const std::string& params) {
    return kst::mcp::testing::requestLine(id, "tools/list", params);
}

TEST(ToolsList, ConnectionMode) {
    Session session;
    session.send(initializeLine());
    const std::string expected = resultLine("1", R"({"tools":)" + catalogueOnOneLine() + "}");
    for (const char* params : {"", "{}", R"({"cursor":null})", R"({"other":"x"})"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(session.send(listRequest("1", params)), std::vector<std::string>{expected});
    }
}

TEST(ToolsList, PerRequestMode) {
    Session session;  // no initialize needed
    const std::string expected =
        resultLine("\"L\"", R"({"tools":)" + catalogueOnOneLine() +
                                R"(,"ttlMs":3600000,"cacheScope":"public",)" + perRequestExtras() + "}");
    EXPECT_EQ(session.send(listRequest("\"L\"", "{" + perRequestMeta() + "}")),
              std::vector<std::string>{expected});
    // The catalogue itself is untouched by the extras of the reply.
    EXPECT_EQ(kst::mcp::toolCatalogue().dump(), catalogueOnOneLine());
}

TEST(ToolsList, EveryCursorIsInvalid) {
    Session session;
    session.send(initializeLine());
    for (const char* cursor : {R"("")", R"("abc")", "0", "false", "[]", "{}"}) {
        SCOPED_TRACE(cursor);
        EXPECT_EQ(session.send(listRequest("6", std::string(R"({"cursor":)") + cursor + "}")),
                  std::vector<std::string>{errorLine("6", -32602, "Invalid cursor")});
    }
    EXPECT_EQ(session.send(listRequest("6", R"({"cursor":"x",)" + perRequestMeta() + "}")),
              std::vector<std::string>{errorLine("6", -32602, "Invalid cursor")});
}

}  // namespace
