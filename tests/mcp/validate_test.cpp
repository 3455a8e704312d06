// The argument check: the catalogue's own schemas with the messages an
// assistant reads, then the keyword rules on small hand-made schemas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "mcp/tool_catalogue.h"
#include "mcp/validate.h"
#include "session.h"

namespace {

using kst::Json;
using kst::mcp::validateValue;

using kst::mcp::testing::parsed;

// Returns a reference into the given catalogue, which must outlive its use. An unlisted name
// records a failure and yields the shared null, so the reference stays valid and the remaining
// cases still run.
const Json& inputSchemaOf(const Json& tools, const std::string& name) {
    for (const Json& tool : tools.itemsOrEmpty()) {
        if (tool.get("name").textOrEmpty() == name) return tool.get("inputSchema");
    }
    // Not fatal, because a fatal gtest assertion needs a function that returns void.
    ADD_FAILURE() << "no tool " << name;
    return Json::sharedNull();
}

// For pieces of several bytes, which the fill constructor of std::string cannot repeat.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The comma goes before each pair but the first: a count of 2 gives [["d","p"],["d","p"]].
std::string taps(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"(["d","p"])";
    return list + "]";
}

struct CatalogueCase {
    const char* tool;
    std::string arguments;
    // The exact message expected; an empty one means that the arguments pass.
    std::string message;
};

// Runs real tool schemas, so a changed limit, enum or required list in the catalogue shows up here
// as a changed message.
TEST(Validate, CatalogueSchemas) {
    const Json& tools = kst::mcp::toolCatalogue();
    // The members that most propose_patch cases share. It ends in a comma, so a case must add at
    // least one more member after it.
    const std::string patch = R"("projectId":"p","baseRevision":3,"intent":"tidy",)";
    // Text limits count bytes: 400 letters pass as a query, and so do 100 characters of four
    // bytes, while one byte more fails. Unknown names are quoted up to 40 bytes without splitting
    // a character: 30 two-byte letters are cut to 20, and 39 letters plus a two-byte one to 39. A
    // required member that is null counts as missing, but an optional one that is null fails its
    // type. Missing members are reported before unknown ones. The second baseRevision of 2.5 fails
    // although the first was valid.
    const std::vector<CatalogueCase> cases = {
        {"list_devices", R"({"limit":0})", "arguments.limit must be at least 1"},
        {"list_devices", R"({"limit":1})", ""},
        {"list_devices", R"({"limit":100})", ""},
        {"list_devices", R"({"limit":101})", "arguments.limit must be at most 100"},
        {"list_devices", R"({"limit":100.5})", "arguments.limit must be an integer"},
        {"list_devices", R"({"limit":"5"})", "arguments.limit must be an integer"},
        {"list_devices", R"({"limit":5.0})", ""},
        {"list_devices", R"({"limit":1e999})", "arguments.limit must be an integer"},
        {"list_devices", R"({"limit":true})", "arguments.limit must be an integer"},
        {"list_devices", R"({"scope":"all"})", R"(arguments.scope must be one of "placed", "catalog")"},
        {"list_devices", R"({"scope":"catalog"})", ""},
        {"list_devices", R"({"scope":1})", "arguments.scope must be a string"},
        {"list_devices", R"({"cursor":null})", "arguments.cursor must be a string"},
        {"list_devices", R"({"query":")" + std::string(400, 'q') + "\"}", ""},
        {"list_devices", R"({"query":")" + std::string(401, 'q') + "\"}", "arguments.query is too long"},
        {"list_devices", R"({"query":")" + repeated("\xF0\x9F\x8E\xB5", 100) + "\"}", ""},
        {"list_devices", R"({"query":")" + repeated("\xF0\x9F\x8E\xB5", 100) + "x\"}", "arguments.query is too long"},
        {"get_meters", "{}", "arguments.taps is missing"},
        {"get_meters", R"({"taps":null})", "arguments.taps is missing"},
        {"get_meters", R"({"taps":[]})", "arguments.taps needs at least 1 item(s)"},
        {"get_meters", R"({"taps":[["a"]]})", "arguments.taps[0] needs at least 2 item(s)"},
        {"get_meters", R"({"taps":[["a","b","c"]]})", "arguments.taps[0] takes at most 2 items"},
        {"get_meters", R"({"taps":[["a","b"],["a",2]]})", "arguments.taps[1][1] must be a string"},
        {"get_meters", R"({"taps":)" + taps(32) + "}", ""},
        {"get_meters", R"({"taps":)" + taps(33) + "}", "arguments.taps takes at most 32 items"},
        {"get_meters", R"({"y":1})", "arguments.taps is missing"},
        {"get_meters", R"({"taps":[["a","b"]],"y":1})", "arguments.y is not known"},
        {"get_meters", R"({"taps":[["a","b"]],"windowMs":49})", "arguments.windowMs must be at least 50"},
        {"get_meters", R"({"taps":[["a","b"]],"windowMs":3000,"minAppliedRevision":-4})", ""},
        {"get_status", "{}", ""},
        {"get_status", R"({"x":1})", "arguments.x is not known"},
        {"get_status", "[]", "arguments must be an object"},
        {"get_status", "null", "arguments must be an object"},
        {"get_status", R"({")" + std::string(50, 'e') + R"(":1})", "arguments." + std::string(40, 'e') + "… is not known"},
        {"get_status", R"({")" + std::string(40, 'e') + R"(":1})", "arguments." + std::string(40, 'e') + " is not known"},
        {"get_status", R"({")" + repeated("\xC3\xA9", 30) + R"(":1})", "arguments." + repeated("\xC3\xA9", 20) + "… is not known"},
        {"get_status", R"({")" + std::string(39, 'e') + "\xC3\xA9" + R"(":1})", "arguments." + std::string(39, 'e') + "… is not known"},
        {"propose_patch", "{" + patch + R"("operations":[{"op":"connect","value":null}]})",
         "arguments.operations[0].value must be number or string or boolean"},
        {"propose_patch", "{" + patch + R"("operations":[{"op":"set_parameter","value":true}]})", ""},
        {"propose_patch", R"({"projectId":"p","baseRevision":3,"intent":"","operations":[{"op":"connect"}]})",
         "arguments.intent must not be empty"},
        {"propose_patch", R"({"projectId":"p","baseRevision":3,"intent":"x"})", "arguments.operations is missing"},
        {"propose_patch", "{" + patch + R"("operations":[{"op":"connect"},{"op":"connect"},{"op":"connect"},{"op":"connect","from":["a",1]}]})",
         "arguments.operations[3].from[1] must be a string"},
        {"propose_patch", "{" + patch + R"("operations":[{"from":["a","b"],"x":1}]})", "arguments.operations[0].op is missing"},
        {"propose_patch", "{" + patch + R"("operations":[{"op":"connect","x":1}]})", "arguments.operations[0].x is not known"},
        {"propose_patch", "{" + patch + R"("operations":[{"op":"move"}]})",
         R"(arguments.operations[0].op must be one of "add_device", "connect", "disconnect", "set_parameter", "load_preset")"},
        {"propose_patch", "{" + patch + R"("operations":[)" + repeated(R"({"op":"connect"},)", 64) + R"({"op":"connect"}]})",
         "arguments.operations takes at most 64 items"},
        {"propose_patch", "{" + patch + R"("operations":[{"op":"connect"}],"baseRevision":2.5})", "arguments.baseRevision must be an integer"},
        {"set_ai_mute", R"({"direction":"toAi","muted":"yes"})", "arguments.muted must be a boolean"},
        {"set_ai_mute", R"({"direction":"toAi","muted":false})", ""},
        {"set_control", R"({"projectId":"p","node":"n","parameter":"gain","value":"3","requestId":"r"})",
         "arguments.value must be a number"},
        {"set_control", R"({"projectId":"p","node":"n","parameter":"gain","value":-3.5,"requestId":""})",
         "arguments.requestId must not be empty"},
        {"request_participation", R"({"projectId":"p","role":"host","intent":"i"})",
         R"(arguments.role must be one of "listener", "voice", "cohost")"},
        {"get_latency", R"({"source":["a","b"]})", "arguments.sink is missing"},
    };
    for (const CatalogueCase& c : cases) {
        // The arguments are cut to 120 bytes to keep the trace readable, since some cases are very
        // long.
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.substr(0, 120));
        // The last argument is the name that messages give to the value as a whole; member names
        // and indexes are appended to it.
        EXPECT_EQ(validateValue(inputSchemaOf(tools, c.tool), parsed(c.arguments), "arguments"),
                  c.message);
    }
}

// A number too large for a double reads as an infinity; it must never pass
// as a number: the application would receive null in its place.
TEST(Validate, InfinityIsNoNumber) {
    const Json& tools = kst::mcp::toolCatalogue();
    const Json& schema = inputSchemaOf(tools, "set_control");
    // The schema asks for a number, and the infinity is refused by that type check before any
    // range matters.
    EXPECT_EQ(validateValue(schema, parsed(R"({"projectId":"p","node":"n","parameter":"gain","value":1e999,"requestId":"r"})"),
                            "arguments"),
              "arguments.value must be a number");
    // Without a type in the schema the bound alone has to catch the infinity, once at each end.
    EXPECT_EQ(validateValue(parsed(R"({"maximum":100})"), parsed("1e999"), "x"), "x must be at most 100");
    EXPECT_EQ(validateValue(parsed(R"({"minimum":-100})"), parsed("-1e999"), "x"), "x must be at least -100");
}

struct SchemaCase {
    const char* name;
    // Read as JSON by the test. Many of these schemas are malformed on purpose, to pin which
    // keywords are ignored and which still apply when their value has an odd kind.
    std::string schema;
    std::string value;
    // The whole message, with x as the name of the value; empty when the value passes.
    std::string message;
};

// The order of the checks is part of what is compared, because a value that breaks several rules
// reports the first: type before enum, maxLength before minLength, item counts before the items,
// and required members before extra ones. Keywords for another kind of value are skipped, so a
// minimum does nothing to a string.
TEST(Validate, KeywordRules) {
    // Count limits are rounded with halves going away from zero, while the message quotes the
    // number as written. A minItems of 1.5 becomes 2 and refuses one item; 2.4 becomes 2 and
    // accepts two; a maxItems of -0.5 becomes -1, which even an empty array exceeds. A maxLength
    // of 0.5 becomes 1 character, counted as 4 bytes, so "abcd" passes and "abcde" does not. Enum
    // values are compared as dumped text: 1.0 dumps as 1 and matches, but the same members in
    // another order do not.
    const std::vector<SchemaCase> cases = {
        {"schema not an object", "[1]", R"({"a":1})", ""},
        {"unknown type name", R"({"type":"thing"})", "1", "x must be a thing"},
        {"type null", R"({"type":"null"})", "0", "x must be a null"},
        {"empty type list", R"({"type":[]})", "1", "x must be "},
        {"type list", R"({"type":["integer","null"]})", "1.5", "x must be integer or null"},
        {"type list passes", R"({"type":["integer","null"]})", "null", ""},
        {"type of another kind is ignored", R"({"type":5})", "1", ""},
        {"type before enum", R"({"type":"string","enum":["a"]})", "1", "x must be a string"},
        {"empty enum", R"({"enum":[]})", "1", "x must be one of "},
        {"enum of mixed texts", R"({"enum":[1,{"a":null},"s"]})", "2", R"(x must be one of 1, {"a":null}, "s")"},
        {"enum compares texts", R"({"enum":[1,{"a":null}]})", "1.0", ""},
        {"enum object member order matters", R"({"enum":[{"a":1,"b":2}]})", R"({"b":2,"a":1})",
         R"(x must be one of {"a":1,"b":2})"},
        {"minimum quoted as written", R"({"minimum":"5"})", "4", R"(x must be at least "5")"},
        {"maximum inclusive", R"({"maximum":2.5})", "2.5", ""},
        {"minimum on a string is ignored", R"({"minimum":5})", R"("a")", ""},
        {"minItems rounds halves away", R"({"minItems":1.5})", "[1]", "x needs at least 1.5 item(s)"},
        {"minItems rounds down", R"({"minItems":2.4})", "[1,2]", ""},
        {"maxItems negative half", R"({"maxItems":-0.5})", "[]", "x takes at most -0.5 items"},
        {"maxItems negative", R"({"maxItems":-3})", "[]", "x takes at most -3 items"},
        {"minItems negative", R"({"minItems":-3})", "[]", ""},
        {"maxItems beyond 32 bits", R"({"maxItems":1e300})", "[1,2,3]", ""},
        {"minItems beyond 32 bits", R"({"minItems":1e300})", "[1,2,3]", "x needs at least 1e+300 item(s)"},
        {"minItems as a string", R"({"minItems":"2"})", "[1]", R"(x needs at least "2" item(s))"},
        {"maxLength counts four bytes a character", R"({"maxLength":0.5})", R"("abcd")", ""},
        {"maxLength over", R"({"maxLength":0.5})", R"("abcde")", "x is too long"},
        {"maxLength negative", R"({"maxLength":-1})", R"("")", "x is too long"},
        {"maxLength huge", R"({"maxLength":1e300})", R"("abc")", ""},
        {"maxLength not a number reads as 0", R"({"maxLength":[]})", R"("a")", "x is too long"},
        {"minLength value not read", R"({"minLength":0})", R"("")", "x must not be empty"},
        {"maxLength before minLength", R"({"maxLength":-1,"minLength":1})", R"("")", "x is too long"},
        {"count limits before items", R"({"maxItems":1,"items":{"type":"string"}})", "[1,2]", "x takes at most 1 items"},
        {"items only when an object", R"({"items":[{"type":"string"}]})", "[1]", ""},
        {"required not an array", R"({"required":"a"})", "{}", ""},
        {"required non-string name", R"({"required":[1]})", R"({"a":1})", "x. is missing"},
        {"required before extra", R"({"required":["a"],"additionalProperties":false})", R"({"b":1})", "x.a is missing"},
        {"additionalProperties true", R"({"additionalProperties":true})", R"({"b":1})", ""},
        {"additionalProperties schema", R"({"additionalProperties":{"type":"string"}})", R"({"b":1})", ""},
        {"properties not an object", R"({"properties":[],"additionalProperties":false})", R"({"b":1})", "x.b is not known"},
        {"names go in unescaped", R"({"properties":{"a.b[\"c\"]":{"type":"string"}}})", R"({"a.b[\"c\"]":1})",
         R"(x.a.b["c"] must be a string)"},
        {"every duplicate member is tested", R"({"properties":{"a":{"type":"string"}}})", R"({"a":"ok","a":1})",
         "x.a must be a string"},
        {"unlisted members of an open object are not walked", R"({"properties":{}})", R"({"a":[[[{}]]]})", ""},
        {"null and booleans pass their keywords", R"({"minimum":5,"minItems":3,"required":["a"]})", "true", ""},
    };
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both texts go through the reader first, so a number is judged by its parsed value and
        // not by its spelling.
        EXPECT_EQ(validateValue(parsed(c.schema), parsed(c.value), "x"), c.message);
    }
}

TEST(Validate, PathIsTheCallersAndGrowsPerLevel) {
    // Three nested levels: an array, the member k of its objects, and the strings in k. Nothing is
    // required, so the empty object at index 0 passes and the first failure is at index 1.
    const Json schema = parsed(R"({"items":{"properties":{"k":{"items":{"type":"string"}}}}})");
    // With an empty name the path starts directly at the index, with nothing put in front. The
    // number 3 is the third entry of k, hence k[2].
    EXPECT_EQ(validateValue(schema, parsed(R"([{},{"k":["a","b",3]}])"), ""), "[1].k[2] must be a string");
    EXPECT_EQ(validateValue(schema, parsed(R"([{},{"k":["a","b",3]}])"), "p"), "p[1].k[2] must be a string");
}

TEST(Validate, DeepValuesUnderShallowSchemas) {
    // The number 1 inside 200 nested arrays.
    const std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
    // The schema describes two levels and both are arrays. The levels below have no schema and are
    // not looked at, so the depth alone causes no failure.
    EXPECT_EQ(validateValue(parsed(R"({"type":"array","items":{"type":"array"}})"), parsed(deep), "x"), "");
    // A schema nearly as deep as the value (the reader allows no deeper one)
    // reaches the innermost array.
    std::string schema = R"({"type":"string"})";
    std::string path = "x";
    // Each round wraps the schema in one more items level and extends the path by one index, so
    // the string type stays innermost. After 199 steps into the value the check stands on the
    // 200th array, the one that holds the 1.
    for (int i = 0; i < 199; ++i) {
        schema = R"({"items":)" + schema + "}";
        path += "[0]";
    }
    // The innermost array is not a string, so the message must carry all 199 indexes. A check that
    // gave up early or shortened the path would not match.
    EXPECT_EQ(validateValue(parsed(schema), parsed(deep), "x"), path + " must be a string");
}

}  // namespace
