// The tool catalogue text: its exact bytes and layout, and the structure that
// tools/list, the tool-call lookup and the argument check rely on.
#include "mcp/tool_catalogue.h"
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace {

using kst::Json;
using kst::mcp::toolCatalogueLength;
using kst::mcp::toolCatalogueText;

// The view takes its size from toolCatalogueLength and does not search for the terminator, so a
// NUL inside the text would still be part of the view and fail the character test.
std::string_view catalogueText() {
    return {toolCatalogueText, toolCatalogueLength};
}


// A failed parse is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. The caller therefore carries on with whatever the parser returned, and its own ASSERTs
// have to stop it.
Json parsedCatalogue() {
    bool ok = false;
    Json tools = Json::parse(toolCatalogueText, toolCatalogueLength, &ok);
    EXPECT_TRUE(ok);
    return tools;
}

// The result refers into `tools`, so the caller must keep that Json alive for as long as it uses
// the reference. An unknown name records a failure and gives the shared null, which lets callers
// chain further get calls without a check of their own.
const Json& toolNamed(const Json& tools, std::string_view name) {
    for (const Json& tool : tools.itemsOrEmpty()) {
        if (tool.get("name").textOrEmpty() == name) return tool;
    }
    ADD_FAILURE() << "no tool named " << name;
    return Json::sharedNull();
}

// A value without items gives an empty list, which lets an absent `required` compare equal to an
// empty expectation. An item that is not a string records a failure but still takes its place in
// the result, so later positions do not shift.
std::vector<std::string> stringsOf(const Json& array) {
    std::vector<std::string> out;
    for (const Json& item : array.itemsOrEmpty()) {
        EXPECT_EQ(item.kind(), Json::String);
        out.push_back(std::string(item.textOrEmpty()));
    }
    return out;
}

// Keys come back in the order the object holds them, and callers compare whole vectors, so a
// reordered member fails a test just as a missing one does. The key list is held in a local
// because begin and end must belong to the same object.
std::vector<std::string> keysOf(const Json& object) {
    const Json::Keys keys = object.keysOrEmpty();
    return std::vector<std::string>(keys.begin(), keys.end());
}

// The order is part of the expectation: the layout and member tests pair entry t with the tool at
// position t. Adding a tool means extending this list, the table of input schemas and the fixed
// byte and line counts together.
const std::vector<std::string> kToolNames = {
    "get_capabilities", "get_status",     "list_devices",
    "get_graph",        "get_device_schema", "get_presets",
    "get_meters",       "get_latency",    "get_ai_status",
    "propose_patch",    "apply_patch",    "get_operation",
    "revert_patch",     "set_control",    "request_participation",
    "set_ai_mute",      "leave_audio",
};

// ---------------------------------------------------------------------------
// The bytes.

TEST(CatalogueText, HasThePublishedSizeAndCharacterSet) {
    std::string_view text = catalogueText();
    // The sizes are literal, so any edit to the text has to be repeated here, even one that leaves
    // the structure alone.
    EXPECT_EQ(text.size(), 14193u);
    // The length leaves out the terminator, which must still be there for code that reads the text
    // as a C string.
    EXPECT_EQ(toolCatalogueText[toolCatalogueLength], '\0');
    // 17 tools of four lines and two bracket lines make 70 lines, and 69 breaks join them. A break
    // after the closing bracket would be the seventieth.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 69);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte above 0x7f would be negative. The cast makes the failure
        // message show it as 128 to 255.
        unsigned char c = static_cast<unsigned char>(text[i]);
        ASSERT_TRUE((c >= 0x20 && c < 0x7f) || c == '\n')
            << "byte " << int(c) << " at offset " << i;
    }
}

// The opening bracket alone, four lines for each tool, the closing bracket
// alone; line breaks nowhere else, and no other whitespace outside strings.
TEST(CatalogueText, FollowsTheFourLinesPerToolLayout) {
    std::string_view text = catalogueText();
    std::vector<std::string_view> lines;
    // The piece is stored before the end is tested, so the last line is kept although no break
    // follows it. In that round `end` is npos and substr cuts the oversized length down to what
    // remains.
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 2u + 4u * kToolNames.size());
    EXPECT_EQ(lines.front(), "[");
    EXPECT_EQ(lines.back(), "]");
    for (std::size_t t = 0; t < kToolNames.size(); ++t) {
        SCOPED_TRACE(kToolNames[t]);
        std::string_view first = lines[1 + 4 * t];
        std::string_view input = lines[2 + 4 * t];
        std::string_view output = lines[3 + 4 * t];
        std::string_view hints = lines[4 + 4 * t];
        // Matching the opening as one string fixes `name` as the first member and `title` as the
        // second, and ties the line to the expected tool.
        std::string opening = "{\"name\":\"" + kToolNames[t] + "\",\"title\":";
        EXPECT_TRUE(first.starts_with(opening)) << first.substr(0, 60);
        EXPECT_NE(first.find(",\"description\":\""), std::string_view::npos);
        EXPECT_TRUE(first.ends_with("\","));
        EXPECT_TRUE(input.starts_with("\"inputSchema\":{"));
        EXPECT_TRUE(input.ends_with("},"));
        EXPECT_TRUE(output.starts_with("\"outputSchema\":{"));
        EXPECT_TRUE(output.ends_with("},"));
        EXPECT_TRUE(hints.starts_with("\"annotations\":{"));
        // The annotations line closes two objects, the hints and the tool itself. A comma follows
        // for each tool except the last, where it would make the array invalid JSON.
        bool last = t + 1 == kToolNames.size();
        EXPECT_TRUE(hints.ends_with(last ? "}}" : "}},")) << hints;
    }

    // The scan runs over the raw text because parsing would discard the very whitespace it looks
    // for. It needs just one bit of state: whether the current byte lies inside a string.
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // The byte after a backslash is skipped, so an escaped quotation mark does not end the
            // string. Without this the scan would take the rest of a description for text outside
            // strings and fail on its first space.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else {
            // A line break is let through here because the line count and the shape of each line
            // have already been checked above.
            ASSERT_TRUE(c != ' ' && c != '\t' && c != '\r')
                << "whitespace outside a string at offset " << i;
        }
    }
    // A string left open would have hidden everything after it from the whitespace check.
    EXPECT_FALSE(inString);
}

// Equality with the dump shows that the text is already in the form the serializer writes, with
// the same member order, escapes and number format. The parsed and the raw catalogue can then
// stand in for each other apart from line breaks.
TEST(CatalogueText, ParsesAndDumpsToItselfWithoutLineBreaks) {
    Json tools = parsedCatalogue();
    ASSERT_EQ(tools.kind(), Json::Array);
    std::string compact = kst::mcp::testing::catalogueOnOneLine();
    // 14193 bytes less the 69 line breaks.
    EXPECT_EQ(compact.size(), 14124u);
    std::string dumped = tools.dump();
    EXPECT_EQ(dumped, compact);

    // The second round shows that dumping is stable: parsing the dumped text and dumping it again
    // changes nothing.
    bool ok = false;
    Json again = Json::parse(dumped.data(), dumped.size(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(again.dump(), dumped);
}

// ---------------------------------------------------------------------------
// The structure.

TEST(CatalogueStructure, ListsTheSeventeenToolsInOrderWithTheirMembers) {
    Json tools = parsedCatalogue();
    // Tools are indexed by position below, so a differing count has to end the test first.
    ASSERT_EQ(tools.itemsOrEmpty().size(), kToolNames.size());
    // The annotations come last and the name first, in agreement with the four-line layout checked
    // on the raw text.
    const std::vector<std::string> toolKeys = {
        "name",        "title",        "description",
        "inputSchema", "outputSchema", "annotations"};
    for (std::size_t t = 0; t < kToolNames.size(); ++t) {
        const Json& tool = tools.itemsOrEmpty()[t];
        SCOPED_TRACE(kToolNames[t]);
        EXPECT_EQ(tool.get("name").textOrEmpty(), kToolNames[t]);
        EXPECT_EQ(keysOf(tool), toolKeys);
        EXPECT_EQ(tool.get("title").kind(), Json::String);
        EXPECT_FALSE(tool.get("title").textOrEmpty().empty());
        EXPECT_EQ(tool.get("description").kind(), Json::String);
        EXPECT_FALSE(tool.get("description").textOrEmpty().empty());
    }
}

// Every input schema is a closed object schema; `required` appears exactly
// where something is required and names only declared members.
TEST(CatalogueStructure, InputSchemasAreClosedWithTheirRequiredLists) {
    // One row for each tool. Both lists are in catalogue order and are compared in that order, and
    // an empty `required` means that the schema must not have the member at all.
    struct Expected {
        const char* tool;
        std::vector<std::string> members;
        std::vector<std::string> required;
    };
    const std::vector<Expected> table = {
        {"get_capabilities", {}, {}},
        {"get_status", {}, {}},
        {"list_devices", {"scope", "query", "cursor", "limit"}, {}},
        {"get_graph", {"projectId", "nodes", "cursor", "limit"}, {}},
        {"get_device_schema",
         {"template", "node", "prefix", "cursor", "limit"}, {}},
        {"get_presets", {"template", "node", "slot", "cursor", "limit"}, {}},
        {"get_meters",
         {"projectId", "taps", "minAppliedRevision", "windowMs"},
         {"taps"}},
        {"get_latency", {"projectId", "source", "sink"}, {"source", "sink"}},
        {"get_ai_status", {}, {}},
        {"propose_patch",
         {"projectId", "baseRevision", "intent", "operations"},
         {"projectId", "baseRevision", "intent", "operations"}},
        {"apply_patch",
         {"projectId", "planId", "expectedRevision", "requestId"},
         {"projectId", "planId", "expectedRevision", "requestId"}},
        {"get_operation", {"planId", "requestId"}, {}},
        {"revert_patch",
         {"projectId", "transactionId"},
         {"projectId", "transactionId"}},
        {"set_control",
         {"projectId", "node", "parameter", "value", "requestId"},
         {"projectId", "node", "parameter", "value", "requestId"}},
        {"request_participation",
         {"projectId", "role", "sources", "destinations", "intent"},
         {"projectId", "role", "intent"}},
        {"set_ai_mute", {"direction", "muted"}, {"direction", "muted"}},
        {"leave_audio", {}, {}},
    };
    Json tools = parsedCatalogue();
    // Rows find their tools by name, so a tool without a row would go unnoticed if the counts were
    // not compared first.
    ASSERT_EQ(table.size(), tools.itemsOrEmpty().size());
    for (const Expected& row : table) {
        SCOPED_TRACE(row.tool);
        const Json& schema = toolNamed(tools, row.tool).get("inputSchema");
        // The expected key list grows with the row: get_status must have type, properties and
        // additionalProperties, while get_latency must also have required, placed before the last.
        // An empty `required` array in the text would therefore fail.
        std::vector<std::string> keys = {"type", "properties"};
        if (!row.required.empty()) keys.push_back("required");
        keys.push_back("additionalProperties");
        EXPECT_EQ(keysOf(schema), keys);
        // The dump keeps its quotation marks, so one comparison checks both that the value is a
        // string and what it says.
        EXPECT_EQ(schema.get("type").dump(), "\"object\"");
        // Without this check a missing `properties` would give an empty key list and pass for
        // tools that take no arguments, such as leave_audio.
        ASSERT_EQ(schema.get("properties").kind(), Json::Object);
        EXPECT_EQ(keysOf(schema.get("properties")), row.members);
        EXPECT_EQ(stringsOf(schema.get("required")), row.required);
        EXPECT_EQ(schema.get("additionalProperties").dump(), "false");
    }
}

// The exact key list means that an output schema has neither `required` nor
// `additionalProperties`, unlike the input schemas. Results thus declare their members without
// being closed to further ones.
TEST(CatalogueStructure, OutputSchemasAreObjectSchemasWithProperties) {
    Json tools = parsedCatalogue();
    const std::vector<std::string> keys = {"type", "properties"};
    for (const Json& tool : tools.itemsOrEmpty()) {
        SCOPED_TRACE(tool.get("name").textOrEmpty());
        const Json& schema = tool.get("outputSchema");
        EXPECT_EQ(keysOf(schema), keys);
        EXPECT_EQ(schema.get("type").dump(), "\"object\"");
        ASSERT_EQ(schema.get("properties").kind(), Json::Object);
        EXPECT_FALSE(schema.get("properties").keysOrEmpty().empty());
    }
}

// Walks every member schema below `schema` (properties and items, at any
// depth), calling `visit` on each with a path for messages.
template <typename Visit>
void forEachMemberSchema(const Json& schema, const std::string& path,
                         Visit& visit) {
    // The schema passed in is not visited itself, only what lies below it. A schema with neither
    // properties nor items gives nothing to walk, which ends the recursion.
    const Json& properties = schema.get("properties");
    for (const Json::Member& member : properties.membersOrEmpty()) {
        // Paths grow by a dot and the key for a property and by brackets for items. The pin id
        // strings inside the taps argument are reported as get_meters.in.taps[][].
        const std::string where = path + "." + std::string(member.key());
        visit(member.value(), where);
        forEachMemberSchema(member.value(), where, visit);
    }
    // The value of `items` is treated as a single schema that applies to each element, so it gets
    // one visit and not one for each entry.
    const Json& items = schema.get("items");
    if (items.kind() != Json::Null) {
        visit(items, path + "[]");
        forEachMemberSchema(items, path + "[]", visit);
    }
}

// The argument check maps type names onto kinds and reads the bounds as
// numbers, so every member schema must start with a known type and carry
// only integral bounds.
TEST(CatalogueStructure, MemberSchemasStartWithAKnownTypeAndUseIntegers) {
    const std::vector<std::string> typeNames = {
        "null", "boolean", "number", "integer", "string", "array", "object"};
    // The kind is tested before the text, so a value that is not a string is refused whatever
    // textOrEmpty gives for it.
    auto known = [&](const Json& name) {
        return name.kind() == Json::String &&
               std::find(typeNames.begin(), typeNames.end(), name.textOrEmpty()) !=
                   typeNames.end();
    };
    int visited = 0;
    // A failed ASSERT returns from this lambda and not from the test, so one malformed member does
    // not keep the walk from checking the others.
    auto check = [&](const Json& member, const std::string& where) {
        SCOPED_TRACE(where);
        ++visited;
        ASSERT_EQ(member.kind(), Json::Object);
        ASSERT_FALSE(member.keysOrEmpty().empty());
        EXPECT_EQ(member.keysOrEmpty().front(), "type");
        const Json& type = member.get("type");
        // A member may accept several types, as the value of a patch operation does with number,
        // string and boolean. The list form needs at least two entries; a single type is written
        // as a plain string.
        if (type.kind() == Json::Array) {
            EXPECT_GE(type.itemsOrEmpty().size(), 2u);
            for (const Json& name : type.itemsOrEmpty()) EXPECT_TRUE(known(name));
        } else {
            EXPECT_TRUE(known(type)) << type.dump();
        }
        // Every numeric member counts as a bound, whatever its key, so a newly used bound is
        // covered without a change here. Strings, enums and nested schemas are skipped; the walk
        // visits the nested ones itself.
        for (const Json::Member& bound : member.membersOrEmpty()) {
            const Json& value = bound.value();
            if (value.kind() != Json::Number) continue;
            EXPECT_EQ(value.number(), std::floor(value.number())) << bound.key();
            EXPECT_GE(value.number(), 0) << bound.key();
        }
    };
    Json tools = parsedCatalogue();
    for (const Json& tool : tools.itemsOrEmpty()) {
        std::string name(tool.get("name").textOrEmpty());
        forEachMemberSchema(tool.get("inputSchema"), name + ".in", check);
        forEachMemberSchema(tool.get("outputSchema"), name + ".out", check);
    }
    // If the walk found nothing, all checks above would pass without having run. The floor rules
    // that out and leaves room for members to be added or removed.
    EXPECT_GT(visited, 150);
}

// Annotations are compared as dumped text, which fixes the order of the hints as well as their
// values.
TEST(CatalogueStructure, AnnotationsMarkOnlyApplyPatchDestructive) {
    const std::string readOnly =
        R"({"readOnlyHint":true,"openWorldHint":false})";
    const std::string changes =
        R"({"readOnlyHint":false,"destructiveHint":false,)"
        R"("idempotentHint":true,"openWorldHint":false})";
    const std::string destroys =
        R"({"readOnlyHint":false,"destructiveHint":true,)"
        R"("idempotentHint":true,"openWorldHint":false})";
    Json tools = parsedCatalogue();
    for (const Json& tool : tools.itemsOrEmpty()) {
        const std::string name(tool.get("name").textOrEmpty());
        SCOPED_TRACE(name);
        // The read-only form is the default for each name not picked out below. It carries just
        // two hints, while the other two forms also state whether the tool is destructive and
        // idempotent.
        const std::string* expected = &readOnly;
        if (name == "apply_patch") expected = &destroys;
        if (name == "set_control" || name == "set_ai_mute" ||
            name == "leave_audio")
            expected = &changes;
        EXPECT_EQ(tool.get("annotations").dump(), *expected);
    }
}

// ---------------------------------------------------------------------------
// Spot checks where a slip in writing the text is easy and costly.

const Json& inputMember(const Json& tools, std::string_view tool,
                        std::string_view member) {
    // A wrong tool name is reported by toolNamed, but a wrong member name is not reported here. It
    // shows up when the caller compares the result. The reference points into `tools`, which must
    // outlive it.
    return toolNamed(tools, tool).get("inputSchema").get("properties").get(
        member);
}

const Json& outputMember(const Json& tools, std::string_view tool,
                         std::string_view member) {
    // The counterpart for results, with the same lifetime rule for the returned reference.
    return toolNamed(tools, tool).get("outputSchema").get("properties").get(
        member);
}

TEST(CatalogueSpotChecks, NestedArraysAndTheirBoundOrder) {
    // The expected text is the complete dumped schema of the member, so an added, dropped or
    // reordered bound fails along with a changed number.
    struct Case {
        const char* tool;
        const char* member;
        const char* dumped;
    };
    const Case cases[] = {
        // Pairs of [device id, pin id], nested one level deeper for taps.
        {"get_meters", "taps",
         R"({"type":"array","minItems":1,"maxItems":32,"items":)"
         R"({"type":"array","minItems":2,"maxItems":2,"items":)"
         R"({"type":"string"}}})"},
        {"get_latency", "sink",
         R"({"type":"array","minItems":2,"maxItems":2,"items":)"
         R"({"type":"string"}})"},
        {"request_participation", "destinations",
         R"({"type":"array","maxItems":16,"items":)"
         R"({"type":"array","minItems":2,"maxItems":2,"items":)"
         R"({"type":"string"}}})"},
        // The one schema with items before its bound.
        {"get_graph", "nodes",
         R"({"type":"array","items":{"type":"string"},"maxItems":100})"},
        {"get_meters", "windowMs",
         R"({"type":"integer","minimum":50,"maximum":3000})"},
        {"get_presets", "limit",
         R"({"type":"integer","minimum":1,"maximum":128})"},
        {"request_participation", "role",
         R"({"type":"string","enum":["listener","voice","cohost"]})"},
    };
    Json tools = parsedCatalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + "." + c.member);
        EXPECT_EQ(inputMember(tools, c.tool, c.member).dump(), c.dumped);
    }
}

TEST(CatalogueSpotChecks, ProposePatchOperationsAndIntent) {
    Json tools = parsedCatalogue();
    const Json& operations = inputMember(tools, "propose_patch", "operations");
    const std::vector<std::string> arrayKeys = {"type", "minItems", "maxItems",
                                                "items"};
    // Both bounds stand before `items`, so a reader of the text meets them ahead of the long
    // operation schema.
    EXPECT_EQ(keysOf(operations), arrayKeys);
    EXPECT_EQ(operations.get("minItems").number(), 1);
    // Must agree with the "operationsPerPlan" limit in the capabilities.
    EXPECT_EQ(operations.get("maxItems").number(), 64);

    const Json& operation = operations.get("items");
    const std::vector<std::string> operationKeys = {
        "type", "properties", "required", "additionalProperties"};
    EXPECT_EQ(keysOf(operation), operationKeys);
    // `op` is the one required member for all five operations. The schema does not say which other
    // members a given operation needs.
    EXPECT_EQ(operation.get("required").dump(), R"(["op"])");
    EXPECT_EQ(operation.get("additionalProperties").dump(), "false");
    // All operations share this one flat set of members, and since the schema is closed, a member
    // needed by a new operation has to be added here too.
    const std::vector<std::string> members = {
        "op",   "template",  "as",    "from", "to",
        "node", "parameter", "value", "slot", "fingerprint"};
    const Json& properties = operation.get("properties");
    EXPECT_EQ(keysOf(properties), members);
    EXPECT_EQ(properties.get("op").dump(),
              R"({"type":"string","enum":["add_device","connect",)"
              R"("disconnect","set_parameter","load_preset"]})");
    EXPECT_EQ(properties.get("value").dump(),
              R"({"type":["number","string","boolean"]})");
    // The two ends of a cable are compared with each other and not with a literal, so they may
    // change together but not drift apart.
    EXPECT_EQ(properties.get("from").dump(),
              properties.get("to").dump());

    const Json& intent = inputMember(tools, "propose_patch", "intent");
    // Here the description is part of the expected keys.
    const std::vector<std::string> intentKeys = {"type", "minLength",
                                                 "maxLength", "description"};
    EXPECT_EQ(keysOf(intent), intentKeys);
    EXPECT_EQ(intent.get("maxLength").number(), 300);
    // request_participation's intent has the same bounds but no description.
    EXPECT_EQ(inputMember(tools, "request_participation", "intent").dump(),
              R"({"type":"string","minLength":1,"maxLength":300})");
}

// A value that can be unknown is declared with a type list ending in null, as for endpointRevision
// and totalMs, so the member can be present without a reading.
TEST(CatalogueSpotChecks, OutputTypeListsAndEnums) {
    Json tools = parsedCatalogue();
    EXPECT_EQ(outputMember(tools, "get_capabilities", "app").dump(),
              R"({"type":"string","enum":["available","not_running",)"
              R"("disabled"]})");
    EXPECT_EQ(outputMember(tools, "get_capabilities", "endpointRevision").dump(),
              R"({"type":["integer","null"]})");
    EXPECT_EQ(outputMember(tools, "get_latency", "totalMs").dump(),
              R"({"type":["number","null"]})");
    EXPECT_EQ(outputMember(tools, "get_meters", "taps").dump(),
              R"({"type":"array","items":{"type":"object"}})");
    const std::vector<std::string> capabilities = {
        "apiVersion", "app", "appVersion", "endpointRevision", "features",
        "limits"};
    EXPECT_EQ(keysOf(toolNamed(tools, "get_capabilities").get("outputSchema").get("properties")), capabilities);
}

// Quotation marks inside descriptions are escaped in the text and plain
// after parsing.
TEST(CatalogueSpotChecks, DescriptionsKeepTheirQuotedWords) {
    Json tools = parsedCatalogue();
    struct Case {
        const char* tool;
        const char* fragment;
    };
    // Fragments are written as they read after parsing. The C++ escapes here yield plain quotation
    // marks, whereas the catalogue text has a backslash before each one.
    const Case cases[] = {
        {"list_devices", "(scope \"placed\")"},
        {"get_meters", "(taps as [\"device id\",\"pin id\"])"},
        {"propose_patch", "add_device {template, as:\"$name\"}"},
        {"set_ai_mute", "(\"toAi\": what you hear, \"fromAi\": your voice)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // The temporary string lives as long as the reference bound to it, so the description can
        // still be printed when the search fails.
        const std::string& description =
            std::string(toolNamed(tools, c.tool).get("description").textOrEmpty());
        EXPECT_NE(description.find(c.fragment), std::string::npos)
            << description;
    }
    EXPECT_EQ(toolNamed(tools, "get_device_schema").get("title").textOrEmpty(),
              "A device's parameters");
}

}  // namespace
