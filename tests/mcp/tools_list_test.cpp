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

// With an empty params text the request has no params member at all, which differs from an empty
// object.
std::string listRequest(const std::string& id, const std::string& params) {
    return kst::mcp::testing::requestLine(id, "tools/list", params);
}

TEST(ToolsList, ConnectionMode) {
    Session session;
    session.send(initializeLine());
    const std::string expected = resultLine("1", R"({"tools":)" + catalogueOnOneLine() + "}");
    // A null cursor counts as no cursor and an unlisted member is ignored, so all four requests
    // must get the same bytes.
    for (const char* params : {"", "{}", R"({"cursor":null})", R"({"other":"x"})"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(session.send(listRequest("1", params)), std::vector<std::string>{expected});
    }
}

TEST(ToolsList, PerRequestMode) {
    Session session;  // no initialize needed
    // Per-request replies add the two cache members after the tools and then the extras;
    // connection mode has none of these.
    const std::string expected =
        resultLine("\"L\"", R"({"tools":)" + catalogueOnOneLine() +
                                R"(,"ttlMs":3600000,"cacheScope":"public",)" + perRequestExtras() + "}");
    EXPECT_EQ(session.send(listRequest("\"L\"", "{" + perRequestMeta() + "}")),
              std::vector<std::string>{expected});
    // The catalogue itself is untouched by the extras of the reply.
    EXPECT_EQ(kst::mcp::toolCatalogue().dump(), catalogueOnOneLine());
}

// The text after the id is made once and reused: replies of both modes, in
// any order, each carry their own id and their own mode's members, and the
// catalogue goes out as a piece of its own, never copied into a line.
TEST(ToolsList, RepliesOfBothModesStayApart) {
    const std::string catalogue = R"({"tools":)" + catalogueOnOneLine();
    const std::string perRequest =
        catalogue + R"(,"ttlMs":3600000,"cacheScope":"public",)" + perRequestExtras("9.9") + "}";
    const std::string meta = "{" + perRequestMeta() + "}";
    Session session("9.9");
    session.keepPieces = true;
    const std::string& compact = kst::mcp::toolCatalogueCompactText();
    const auto reply = [&](const std::string& line) {
        session.pieces.clear();
        const std::vector<std::string> lines = session.send(line);
        EXPECT_EQ(std::count(session.pieces.begin(), session.pieces.end(), compact), 1);
        return lines;
    };
    EXPECT_EQ(reply(listRequest("1", meta)), std::vector<std::string>{resultLine("1", perRequest)});
    EXPECT_EQ(reply(listRequest("\"b\"", meta)), std::vector<std::string>{resultLine("\"b\"", perRequest)});
    session.send(initializeLine());
    EXPECT_EQ(reply(listRequest("\"a\"", "")), std::vector<std::string>{resultLine("\"a\"", catalogue + "}")});
    EXPECT_EQ(reply(listRequest("3", meta)), std::vector<std::string>{resultLine("3", perRequest)});
    EXPECT_EQ(reply(listRequest("-4.0", R"({"cursor":null})")),
              std::vector<std::string>{resultLine("-4", catalogue + "}")});
}

TEST(ToolsList, EveryCursorIsInvalid) {
    Session session;
    session.send(initializeLine());
    // Even an empty string or a false value counts as a cursor here; null is left out because it
    // means that none was given.
    for (const char* cursor : {R"("")", R"("abc")", "0", "false", "[]", "{}"}) {
        SCOPED_TRACE(cursor);
        EXPECT_EQ(session.send(listRequest("6", std::string(R"({"cursor":)") + cursor + "}")),
                  std::vector<std::string>{errorLine("6", -32602, "Invalid cursor")});
    }
    // The cursor is refused in per-request mode as well, with a plain error that has no extras.
    EXPECT_EQ(session.send(listRequest("6", R"({"cursor":"x",)" + perRequestMeta() + "}")),
              std::vector<std::string>{errorLine("6", -32602, "Invalid cursor")});
}

}  // namespace
