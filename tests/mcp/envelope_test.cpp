// The envelope reader against the tree it stands in for: over the intake's
// edge cases, each member must be exactly what the parsed message gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "mcp/envelope.h"

namespace {

using kst::Json;
using kst::mcp::Envelope;
using kst::mcp::readEnvelope;

bool hasMember(const Json& object, const std::string& key) {
    for (const std::string_view name : object.keysOrEmpty()) {
        if (name == key) return true;
    }
    return false;
}

// Kind and dump: a dump alone would not tell a string "null" from null.
void expectSame(const Json& fromEnvelope, const Json& fromTree, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fromEnvelope.kind(), fromTree.kind());
    EXPECT_EQ(fromEnvelope.dump(), fromTree.dump());
}

TEST(Envelope, GivesWhatTheParsedMessageGives) {
    const std::vector<std::string> lines = {
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":"a\"b","method":"tools/list","params":{}})",
        R"(  { "jsonrpc" : "2.0" , "id" : -7.0 , "method" : "ping" }  )",
        // Repeated names: the first counts, later ones are passed over.
        R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping","method":"x","params":{"a":1},"params":[]})",
        R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":null,"method":"ping"})",
        // Names written with escapes, and names that only begin like one.
        R"({"\u006asonrpc":"2.0","\u0069d":3,"meth\u006fd":"p\u0069ng"})",
        R"({"jsonrpcx":"2.0","i":1,"ids":2,"methods":"ping","param":{},"paramsandmore":1})",
        R"({"a_name_longer_than_any_looked_for":{"id":5,"method":"deep"},"jsonrpc":"2.0"})",
        // Members below the top are not the envelope's.
        R"({"params":{"id":1,"jsonrpc":"2.0","method":"inner","params":{"x":[{"id":2}]}}})",
        // Containers and literals where scalars are expected.
        R"({"jsonrpc":["2.0"],"id":{"x":[1,2,{"y":null}]},"method":[],"result":{},"error":[null]})",
        R"({"jsonrpc":"2.0","id":true,"method":false,"result":null,"error":0})",
        R"({"jsonrpc":"2.0","result":"ok","id":"r1"})",
        R"({"jsonrpc":"2.0","error":{"code":-1,"message":"m"},"id":9e300})",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_graph","arguments":{"s":"\ud83d\ude00\n"}}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4,"reason":"r"}})",
        R"({"method":"a string long enough to leave the small buffer of a std::string behind it"})",
        R"({"id":"x\u0000y"})",
        R"({})",
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
        R"("just a string")",
        R"(12)",
        R"(null)",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        bool parsed = false;
        const Json tree = Json::parse(line.data(), line.size(), &parsed);
        ASSERT_TRUE(parsed);
        Envelope envelope;
        ASSERT_TRUE(readEnvelope(line.data(), line.size(), envelope));
        EXPECT_EQ(envelope.isObject, tree.kind() == Json::Object);
        EXPECT_EQ(envelope.hasId, hasMember(tree, "id"));
        expectSame(envelope.jsonrpc, tree.get("jsonrpc"), "jsonrpc");
        expectSame(envelope.id, tree.get("id"), "id");
        expectSame(envelope.method, tree.get("method"), "method");
        expectSame(envelope.params, tree.get("params"), "params");
        expectSame(envelope.result, tree.get("result"), "result");
        expectSame(envelope.error, tree.get("error"), "error");
    }
}

TEST(Envelope, RefusesWhatTheReaderRefuses) {
    const std::vector<std::string> lines = {
        "",
        " ",
        R"({"jsonrpc":"2.0","id":1,"method":"ping")",
        R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)",
        R"({"jsonrpc":"2.0","id":1,"method":"ping",})",
        R"({"jsonrpc":"2.0","id":01x,"method":"ping"})",
        R"({"jsonrpc":"2.0","params":{"a":[1,2}})",
        R"({"jsonrpc":"2.0","id":"unterminated})",
        R"({"jsonrpc" "2.0"})",
        R"({jsonrpc:"2.0"})",
        R"({"s":"\u12"})",
        std::string(201, '[') + std::string(201, ']'),
        "{\"params\":" + std::string(200, '[') + std::string(200, ']') + "}",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 80));
        bool parsed = true;
        Json::parse(line.data(), line.size(), &parsed);
        Envelope envelope;
        EXPECT_EQ(readEnvelope(line.data(), line.size(), envelope), parsed);
    }
}

}  // namespace
