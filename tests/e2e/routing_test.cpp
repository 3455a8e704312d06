// Calls while the application is not reachable: the two preferences decide,
// and get_capabilities is answered by the program itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp_session.h"
#include "peer_bundle.h"

namespace kst::e2e {
namespace {

// The part of the answer that is the same in every state. It is compared as dumped text, so the
// order of the keys matters.
constexpr char capabilitiesText[] =
    R"({"apiVersion":1,"features":["inspect","propose","build","revert","operate","ai_audio"],)"
    R"("limits":{"requestBytes":262144,"operationsPerPlan":64,"meterRequestsPerSecond":5,"planSeconds":60}})";

std::string localCapabilities(const std::string& app) {
    std::string text = capabilitiesText;
    // Drops the closing brace so that three more fields fit into the same object: the text ending
    // in "planSeconds":60}} loses its last brace, gains ,"app":"disabled" and the rest, and is
    // closed again.
    text.pop_back();
    return text + R"(,"app":")" + app + R"(","appVersion":"9.8.7","endpointRevision":null})";
}

// Both parts are pasted in unescaped, so they must hold no quotes or backslashes.
std::string failure(const std::string& code, const std::string& message) {
    return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

TEST(Routing, PreferencesDecideWhileTheApplicationIsAway) {
    PeerBundle bundle;
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());

    const std::string disabled = failure(
        "MCP_DISABLED", "Assistant access is off. The user switches it on in Kestrum: Assistant > Allow Assistants.");
    const std::string notRunning = failure("APP_NOT_RUNNING", "Kestrum is not running. Ask the user to open it.");
    struct Case {
        const char* name;
        bool writeFile;
        // An empty optional stands for a preference that is not set, which must act like false: no
        // row with an unset value expects anything else.
        std::optional<bool> enabled;
        std::optional<bool> launch;
        std::string capabilitiesApp;
        std::string capabilitiesSummary;
        std::string statusAnswer;
    };
    // One process for every row: the preferences are read afresh per call.
    const std::vector<Case> cases = {
        {"no preference file", false, {}, {}, "disabled", "Assistant access is switched off in Kestrum.", disabled},
        {"keys absent", true, {}, {}, "disabled", "Assistant access is switched off in Kestrum.", disabled},
        {"launch alone", true, false, true, "disabled", "Assistant access is switched off in Kestrum.", disabled},
        {"enabled, no launch", true, true, false, "not_running", "Kestrum is not running.", notRunning},
        {"enabled, launch unset", true, true, {}, "not_running", "Kestrum is not running.", notRunning},
    };
    // Raised before each call, so the first row uses ids 11 and 12 and the last 19 and 20; no id
    // comes twice in the one session.
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row without a file has to come first: the bundle is shared, and a file written by
        // one row is still there for the next.
        if (c.writeFile) bundle.setPreferences(c.enabled, c.launch);

        ASSERT_TRUE(session.call(++id, "get_capabilities"));
        const ToolReply capabilities = session.nextToolReply();
        // Being switched off or not running is a valid answer to get_capabilities, while the same
        // state makes get_status fail below.
        EXPECT_FALSE(capabilities.isError);
        EXPECT_EQ(capabilities.structured.dump(), localCapabilities(c.capabilitiesApp));
        // The text repeats the structured content after a summary line, for clients that read only
        // the text.
        EXPECT_EQ(capabilities.text, c.capabilitiesSummary + "\n" + localCapabilities(c.capabilitiesApp));

        ASSERT_TRUE(session.call(++id, "get_status"));
        const ToolReply status = session.nextToolReply();
        EXPECT_TRUE(status.isError);
        EXPECT_EQ(status.structured.dump(), c.statusAnswer);
    }
    // Looked at after all rows, so it also covers the one where launching is allowed but access is
    // off.
    EXPECT_TRUE(bundle.peerStarts().empty()) << "nothing may start the application here";
    EXPECT_EQ(session.process().errorsSoFar(), "");
}

// No preferences are written, so access counts as off. The whole line is compared as received,
// which also fixes the envelope, the field order and the escaping that a parsed reply would hide.
TEST(Routing, AFailureReplyIsExact) {
    PeerBundle bundle;
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    ASSERT_TRUE(session.call(7, "get_graph"));
    // In these raw strings \n and \" are two characters each, just as they stand in the JSON line:
    // the inner object is escaped once because it travels inside a JSON string.
    EXPECT_EQ(session.nextLine(),
              R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"MCP_DISABLED: Assistant )"
              R"(access is off. The user switches it on in Kestrum: Assistant > Allow Assistants.\n{\"error\":)"
              R"({\"code\":\"MCP_DISABLED\",\"message\":\"Assistant access is off. The user switches it on in )"
              R"(Kestrum: Assistant > Allow Assistants.\"}}"}],"structuredContent":{"error":{"code":"MCP_DISABLED",)"
              R"("message":"Assistant access is off. The user switches it on in Kestrum: Assistant > Allow )"
              R"(Assistants."}},"isError":true}})");
}

}  // namespace
}  // namespace kst::e2e
