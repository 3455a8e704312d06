// The fixed catalogue of the 17 tools, as one JSON text: an array of tool
// objects (name, title, description, inputSchema, outputSchema, annotations).
#pragma once

#include <cstddef>

#include "json/json.h"
#include "json/json_flat_value.h"

namespace kst::mcp {

extern const char toolCatalogueText[];
extern const std::size_t toolCatalogueLength;  // bytes, without the final NUL

// The catalogue read once, on first use, and shared by every protocol object
// of the process.
const Json& toolCatalogue();

// The same value laid out flat, for tools/list, which writes it anew for
// every request.
const FlatValue& flatToolCatalogue();

}  // namespace kst::mcp
