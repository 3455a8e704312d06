// The argument check on arbitrary schemas and values: the input holds two
// JSON texts, the schema before the first line feed and the value after it
// (a text that does not read stands for Null). The check must never crash or
// recurse beyond the schema's depth, must be a pure function, and every
// message must name the path it was given first. The value is also checked
// against every tool's input schema of the catalogue.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"
#include "mcp/tool_catalogue.h"
#include "mcp/validate.h"

namespace {

using kst::Json;

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "validate_fuzzer: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

void checkOnce(const Json& schema, const Json& value, const std::string& path) {
    const std::string message = kst::mcp::validateValue(schema, value, path);
    if (!message.empty() && message.compare(0, path.size(), path) != 0) {
        fault("a message does not start with its path", message);
    }
    if (kst::mcp::validateValue(schema, value, path) != message) fault("the check is not repeatable", message);
    // Nothing the schema does not ask for can fail.
    if (schema.kind() != Json::Object && !message.empty()) fault("a non-object schema refused a value", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* cut = std::memchr(text, '\n', size);
    const std::size_t schemaLength = cut ? static_cast<const char*>(cut) - text : size;
    const std::size_t valueStart = cut ? schemaLength + 1 : size;

    const Json schema = Json::parse(text, schemaLength);
    const Json value = Json::parse(text + valueStart, size - valueStart);

    checkOnce(schema, value, "arguments");
    checkOnce(schema, value, "");
    checkOnce(schema, schema, "s");
    for (const Json& tool : kst::mcp::toolCatalogue().itemsOrEmpty()) checkOnce(tool.get("inputSchema"), value, "arguments");
    return 0;
}
