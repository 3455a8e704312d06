// The pieces of the writer, over a TextOutput.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "json/json.h"
#include "json/json_text_output.h"

namespace kst {

// Room for any number text: "-1.2345678901234567e-308" and a margin.
constexpr std::size_t maxNumberTextLength = 40;

// The number text of `x`, as appendNumberText documents it; it asks `out`
// for maxNumberTextLength bytes of room.
void writeNumberText(double x, TextOutput& out);

// Writes `literal` (a fixed word such as null) at the caller's cursor `at`
// of `out` and gives the cursor after it.
template <std::size_t size>
char* writeLiteral(const char (&literal)[size], char* at, TextOutput& out) {
    at = out.roomAt(at, size - 1);
    std::memcpy(at, literal, size - 1);
    return at + size - 1;
}

// The string literal of `bytes`, as appendStringText documents it.
void writeStringText(std::string_view bytes, TextOutput& out);

}  // namespace kst
