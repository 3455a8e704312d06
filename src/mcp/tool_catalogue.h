// The fixed catalogue of the 17 tools, as one JSON text: an array of tool
// objects (name, title, description, inputSchema, outputSchema, annotations).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.h"

namespace kst::mcp {

extern const char toolCatalogueText[];
extern const std::size_t toolCatalogueLength;  // bytes, without the final NUL

// The catalogue read once, on first use, and shared by every protocol object
// of the process.
const Json& toolCatalogue();

// The compact text of that value (its dump), made once, on first use, for
// tools/list, whose every reply carries it unchanged.
const std::string& toolCatalogueCompactText();

// Whether a call of that tool, lost on its way (the connection to the
// application ended before its answer), ends OUTCOME_UNKNOWN rather than as
// not done: the tools that change the project, which the application may
// have carried out before the connection ended.
bool outcomeUnknownWhenLost(std::string_view toolName);

}  // namespace kst::mcp
