// Every success answer against the output schema that the helper publishes
// for its tool: types of members (integers integral), enums, item types, and
// every member given somewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "mcp/tool_catalogue.h"
#include "studio_session.h"

namespace kst::standin::testing {
namespace {

// Holds real answers against the output schemas in the helper's tool catalogue. The test first
// runs a script of calls in one StudioSession and keeps every answer under its tool's name. It
// then walks the catalogue, where expectFits descends through an answer and its schema side by
// side and hasType judges the single values. The top-level members seen over all answers of a tool
// are gathered too, so a member that the schema lists but no call gives is reported. The script's
// order matters, because later calls use plan and transaction ids from earlier ones.
bool hasType(const Json& value, const std::string& type) {
    switch (value.kind()) {
        case Json::Null: return type == "null";
        case Json::Boolean: return type == "boolean";
        // A whole number fits both names: 3 is a "number" and an "integer", while 2.5 is only a
        // "number".
        case Json::Number: return type == "number" || (type == "integer" && std::floor(value.number()) == value.number());
        case Json::String: return type == "string";
        case Json::Array: return type == "array";
        case Json::Object: return type == "object";
    }
    return false;
}

// Looks at type, enum, items and properties alone; a keyword that the schema lacks is not checked.
// where grows on the way down, for example to "get_graph.cables[0]", so that a failure names the
// exact value. Failures are recorded without stopping, so one run shows them all.
void expectFits(const Json& value, const Json& schema, const std::string& where) {
    const Json& type = schema.get("type");
    if (type.kind() == Json::String) {
        EXPECT_TRUE(hasType(value, std::string(type.textOrEmpty()))) << where << " should be " << type.textOrEmpty() << ": " << value.dump();
    } else if (type.kind() == Json::Array) {
        bool any = false;
        // A list of types, such as number and null, is met as soon as one of them fits.
        for (const Json& t : type.itemsOrEmpty()) any |= hasType(value, std::string(t.textOrEmpty()));
        EXPECT_TRUE(any) << where << " should be one of " << type.dump() << ": " << value.dump();
    }
    if (schema.get("enum").kind() == Json::Array) {
        bool listed = false;
        // Values are compared by their JSON text, which keeps the string "1" apart from the number
        // 1.
        for (const Json& e : schema.get("enum").itemsOrEmpty()) listed |= e.dump() == value.dump();
        EXPECT_TRUE(listed) << where << " is not in " << schema.get("enum").dump();
    }
    if (value.kind() == Json::Array && schema.get("items").kind() == Json::Object) {
        for (std::size_t i = 0; i < value.itemsOrEmpty().size(); ++i) {
            expectFits(value.itemsOrEmpty()[i], schema.get("items"), where + "[" + std::to_string(i) + "]");
        }
    }
    if (value.kind() == Json::Object && schema.get("properties").kind() == Json::Object) {
        const Json& properties = schema.get("properties");
        for (const Json::Member& given : value.membersOrEmpty()) {
            const Json& member = properties.get(given.key());
            // A member that the schema does not describe is passed over without a failure, so this
            // finds wrong members but not surplus ones.
            if (member.kind() == Json::Object) expectFits(given.value(), member, where + "." + std::string(given.key()));
        }
    }
}

TEST(StudioOutputSchemas, EverySuccessAnswerFitsItsToolsOutputSchema) {
    bool ok = false;
    Json catalogue = Json::parse(kst::mcp::toolCatalogueText, kst::mcp::toolCatalogueLength, &ok);
    ASSERT_TRUE(ok);

    StudioSession s;
    std::map<std::string, std::vector<Json>> answers;
    // The answer is recorded and also returned, because later calls need ids out of it. An error
    // answer is recorded as well, after its failure has been noted.
    auto run = [&](const std::string& tool, const std::string& arguments) {
        Json a = s.call(tool, arguments);
        EXPECT_EQ(StudioSession::code(a), "") << tool << " " << arguments << " -> " << a.dump();
        answers[tool].push_back(a);
        return a;
    };
    run("get_capabilities", "{}");
    run("get_status", "{}");
    // Five devices are placed, so a limit of 2 leaves more to list and nextCursor has something to
    // carry.
    run("list_devices", R"({"limit":2})");
    run("list_devices", R"({"scope":"catalog","query":"eq"})");
    run("get_graph", R"({"limit":2})");
    run("get_device_schema", R"({"node":"dev-2","limit":3})");
    run("get_presets", R"({"template":"mixer.64","limit":2})");
    run("get_meters", R"({"taps":[["dev-1","o0"],["dev-1","o7"],["dev-2","o0"]],"minAppliedRevision":1})");
    run("get_latency", R"({"source":["dev-1","o0"],"sink":["dev-5","i0"]})");
    run("get_latency", R"({"source":["dev-1","o6"],"sink":["dev-5","i0"]})");
    run("get_ai_status", "{}");
    // The second operation uses the name $l that the first one gives, so the plan also covers a
    // device that does not exist yet.
    Json plan = run("propose_patch", R"({"projectId":"prj-7f3a","baseRevision":1,"intent":"more",
        "operations":[{"op":"add_device","template":"dyn.limiter","as":"$l"},
                      {"op":"connect","from":["dev-1","o4"],"to":["$l","i0"]},
                      {"op":"set_parameter","node":"dev-2","parameter":"ch2.eq.on","value":true}]})");
    Json receipt = run("apply_patch", R"({"projectId":"prj-7f3a","planId":")" + std::string(plan.get("planId").textOrEmpty()) +
                                          R"(","expectedRevision":1,"requestId":"r"})");
    // The same operation is looked up both ways, by its plan and by the requestId it was applied
    // under.
    run("get_operation", "{\"planId\":\"" + std::string(plan.get("planId").textOrEmpty()) + "\"}");
    run("get_operation", R"({"requestId":"r"})");
    // This needs the transactionId from the receipt, so it can only run after the apply.
    run("revert_patch", "{\"projectId\":\"prj-7f3a\",\"transactionId\":\"" + std::string(receipt.get("transactionId").textOrEmpty()) + "\"}");
    run("set_control", R"({"projectId":"prj-7f3a","node":"dev-1","parameter":"phones.level","value":-14.5,"requestId":"c"})");
    run("request_participation", R"({"projectId":"prj-7f3a","role":"voice","destinations":[["dev-2","i20"]],"intent":"speak"})");
    run("set_ai_mute", R"({"direction":"fromAi","muted":true})");
    run("leave_audio", "{}");

    // The script above calls 17 different tools. A tool added to the catalogue needs a call there
    // and a new number here.
    ASSERT_EQ(catalogue.itemsOrEmpty().size(), 17u);
    for (const Json& tool : catalogue.itemsOrEmpty()) {
        const std::string name(tool.get("name").textOrEmpty());
        const Json& schema = tool.get("outputSchema");
        // Indexing the map makes an empty list for a tool that was never run, which is what this
        // catches; otherwise the loops below would pass with nothing checked.
        ASSERT_FALSE(answers[name].empty()) << name << " was not exercised";
        // Gathered over all answers of the tool, since a member may appear in only one kind of
        // answer. Nested members are not counted.
        std::set<std::string> given;
        for (const Json& a : answers[name]) {
            expectFits(a, schema, name);
            for (const std::string_view k : a.keysOrEmpty()) given.insert(std::string(k));
        }
        for (const std::string_view member : schema.get("properties").keysOrEmpty()) {
            EXPECT_TRUE(given.count(std::string(member))) << name << " never gives " << member;
        }
    }
}

}  // namespace
}  // namespace kst::standin::testing
