// Byte-level UTF-8 helpers for text that comes from the MCP client.
#pragma once

#include <cstddef>
#include <string>

namespace kst::mcp {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short. The empty text is well-formed.
bool isValidUtf8(const char* bytes, std::size_t length);

// `text` when it has at most `maxBytes` bytes; otherwise its first bytes up to
// a character boundary at or before `maxBytes`, followed by "…" (U+2026). The
// result has at most `maxBytes` + 3 bytes. Lengths are bytes, not characters.
std::string truncateUtf8(const std::string& text, std::size_t maxBytes);

}  // namespace kst::mcp
