// The check of tool arguments against a tool's input schema: a small subset
// of JSON Schema (type, enum, maxLength, minLength, minimum, maximum,
// minItems, maxItems, items, required, properties, additionalProperties),
// phrased for the assistant that made the call.
#pragma once

#include <string>

#include "json/json.h"

namespace kst::mcp {

// A finite Number without a fractional part: what the schema type "integer"
// accepts, and the numbers a request id may be.
bool isIntegral(const Json& value);

// The first violation of `schema` by `value`, phrased with `path` first (for
// example "arguments.limit must be at least 1"), or the empty string when the
// value satisfies the schema. Any schema and any value may be given: a schema
// that is not an Object imposes nothing, unknown keywords and keywords of an
// unexpected kind are ignored. Recursion follows the schema, so its depth is
// bounded by the depth of the schema, whatever the value holds.
std::string validateValue(const Json& schema, const Json& value, const std::string& path);

}  // namespace kst::mcp
