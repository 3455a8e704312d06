// The reply writers write their text in pieces, and completeCall may move the
// answer instead of copying it: the bytes must be those of the plain way,
// dumping the whole envelope value, whatever the id, data or answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/json_canonical.h"
#include "json/json_grammar.h"
#include "wire/answer_text.h"
#include "mcp/replies.h"
#include "mcp/tool_catalogue.h"
#include "session.h"

namespace {

using kst::Json;
using kst::mcp::testing::initializeLine;
using kst::mcp::testing::perRequestMeta;
using kst::mcp::testing::Session;
using kst::mcp::testing::toolCallLine;

using kst::mcp::testing::parsed;

Json envelope(const Json& id, const char* member, const Json& value) {
    Json reply(Json::Object);
    reply.set("jsonrpc", Json("2.0"));
    reply.set("id", id);
    reply.set(member, value);
    return reply;
}

const std::vector<std::string> ids = {"null", "0", "-7", "1e300", R"("s\"\\\n\u0001é")", R"("")"};

TEST(ReplyWriters, ErrorsAndResultsAreTheDumpOfTheirEnvelope) {
    using Extras = kst::mcp::ReplyWriter::Extras;
    const std::vector<std::string> values = {"null", "{}", R"({"a":[1,2.5,"x\ty"],"b":{"c":null}})"};
    std::string written;
    kst::mcp::ReplyWriter writer("3.2.1", [&](const char* bytes, std::size_t size) { written.append(bytes, size); });
    const auto reply = [&](const auto& write) {
        written.clear();
        write();
        return written;
    };
    for (const std::string& idText : ids) {
        for (const std::string& valueText : values) {
            SCOPED_TRACE(idText + " " + valueText);
            const Json id = parsed(idText);
            const Json value = parsed(valueText);
            Json error(Json::Object);
            error.set("code", Json(-32602.0));
            error.set("message", Json("a \"message\"\n"));
            if (value.kind() != Json::Null) error.set("data", value);
            EXPECT_EQ(reply([&] { writer.error(id, -32602, "a \"message\"\n", value); }),
                      envelope(id, "error", error).dump() + "\n");

            if (value.kind() != Json::Object) continue;
            for (const Extras extras : {Extras::none, Extras::perRequest, Extras::perRequestCacheable}) {
                Json expected = value;
                if (extras == Extras::perRequestCacheable) {
                    expected.set("ttlMs", Json(3600000.0));
                    expected.set("cacheScope", Json("public"));
                }
                if (extras != Extras::none) {
                    Json meta(Json::Object);
                    meta.set("io.modelcontextprotocol/serverInfo", kst::mcp::serverInfo("3.2.1"));
                    expected.set("resultType", Json("complete"));
                    expected.set("_meta", std::move(meta));
                }
                EXPECT_EQ(reply([&] { writer.result(id, value, extras); }),
                          envelope(id, "result", expected).dump() + "\n");
            }
        }
    }
}

// Sessions with the same history, each with one running call, completed with
// a copy of the answer, by moving it, and with its text as it came in a
// line: an answer the program made (escaped once, when made) and one from
// the application write the same bytes.
TEST(ReplyWriters, MovingTheAnswerIntoTheResultWritesTheSameBytesAsCopyingIt) {
    const std::vector<std::string> answers = {
        "null",
        R"({"error":{"code":"E","message":"m \"q\""}})",
        R"({"error":{}})",
        R"({"error":"not an object"})",
        R"({"ok":true,"n":[1,-0,1e15,0.1],"s":"a\u0000b\r\n"})",
        R"(["x",{"y":[]}])",
    };
    for (bool perRequest : {false, true}) {
        for (const std::string& answerText : answers) {
            for (const std::string text : {"", "summary\nline"}) {
                SCOPED_TRACE(answerText + " / " + text + (perRequest ? " / per request" : ""));
                Session copying, moving, fromLine;
                for (Session* session : {&copying, &moving, &fromLine}) {
                    session->send(initializeLine());
                    session->send(toolCallLine("\"c\"", "get_status", "{}", perRequest));
                    ASSERT_EQ(session->calls.size(), 1u);
                }
                const Json answer = parsed(answerText);
                const std::vector<std::string> copied = copying.complete(1, answer, text);
                ASSERT_EQ(copied.size(), 1u);

                kst::ValueReading reading = kst::wire::AnswerText::reading();
                ASSERT_TRUE(kst::readJsonText(answerText.data(), answerText.size(), reading));
                fromLine.written.clear();
                fromLine.protocol.completeCall(1, kst::wire::AnswerText::inLine(answerText, reading), text);
                EXPECT_EQ(fromLine.written, copied);

                Json moved = answer;
                moving.written.clear();
                moving.protocol.completeCall(1, std::move(moved), text);
                EXPECT_EQ(moving.written, copied);

                // A second completion, in either form, writes nothing.
                moving.written.clear();
                moving.protocol.completeCall(1, Json(answer), text);
                moving.protocol.completeCall(1, answer, text);
                EXPECT_TRUE(moving.written.empty());
            }
        }
    }
}

// A value that code nested deeper than the reader reads goes out as no
// answer at all (null), not as a reply no reader of ours would take; one
// just within the depth goes out whole.
TEST(ReplyWriters, AnAnswerTooDeepToReadBackIsNoAnswer) {
    // Arrays nested one in another, the innermost at the depth given.
    for (int innermost : {kst::json_grammar::maxDepth, kst::json_grammar::maxDepth + 1}) {
        SCOPED_TRACE(innermost);
        Json answer(Json::Array);
        for (int depth = 0; depth < innermost; ++depth) {
            Json outer(Json::Array);
            outer.push(std::move(answer));
            answer = std::move(outer);
        }
        const std::string text = innermost == kst::json_grammar::maxDepth ? answer.dump() : "null";
        Session session;
        session.send(initializeLine());
        session.send(toolCallLine("4", "get_status", "{}"));
        EXPECT_EQ(session.complete(1, answer, ""),
                  std::vector<std::string>{kst::mcp::testing::toolResultLine("4", text, text, false)});
    }
}

TEST(ReplyWriters, TheTextMayLieInsideTheAnswerThatIsMoved) {
    // A short String answer keeps its bytes inside the value itself, so they
    // move with it; a member's bytes stay where they are.
    for (const std::string answerText : {R"("short")", R"({"note":"from the answer","rest":[1,2]})"}) {
        SCOPED_TRACE(answerText);
        const Json answer = parsed(answerText);
        Session copying, moving;
        for (Session* session : {&copying, &moving}) {
            session->send(initializeLine());
            session->send(toolCallLine("9", "get_status", "{}"));
        }
        Json moved = answer;
        const std::string text(moved.kind() == Json::String ? moved.textOrEmpty() : moved.get("note").textOrEmpty());
        const std::vector<std::string> copied = copying.complete(1, answer, std::string(text));

        moving.written.clear();
        moving.protocol.completeCall(1, std::move(moved), text);
        EXPECT_EQ(moving.written, copied);
    }
}

TEST(ReplyWriters, PerRequestToolListsAreTheDumpOfTheirEnvelope) {
    for (const std::string& idText : ids) {
        if (idText == "null") continue;
        SCOPED_TRACE(idText);
        Session session;
        const std::vector<std::string> lines = session.send(
            R"({"jsonrpc":"2.0","id":)" + idText + R"(,"method":"tools/list","params":{)" + perRequestMeta() + "}}");

        Json result(Json::Object);
        result.set("tools", kst::mcp::toolCatalogue());
        result.set("ttlMs", Json(3600000.0));
        result.set("cacheScope", Json("public"));
        Json meta(Json::Object);
        meta.set("io.modelcontextprotocol/serverInfo", kst::mcp::serverInfo("3.2.1"));
        result.set("resultType", Json("complete"));
        result.set("_meta", std::move(meta));
        EXPECT_EQ(lines, std::vector<std::string>{envelope(parsed(idText), "result", result).dump()});
    }
}

}  // namespace
