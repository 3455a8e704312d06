// The fixed catalogue of the 17 tools, as one JSON text: an array of tool
// objects (name, title, description, inputSchema, outputSchema, annotations).
#pragma once

#include <cstddef>

namespace kst::mcp {

extern const char toolCatalogueText[];
extern const std::size_t toolCatalogueLength;  // bytes, without the final NUL

}  // namespace kst::mcp
