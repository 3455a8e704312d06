// The pieces of the writer, over a TextOutput.
#pragma once

#include <string_view>

#include "json/json.h"
#include "json/json_text_output.h"

namespace kst {

// The number text of `x`, as appendNumberText documents it.
void writeNumberText(double x, TextOutput& out);

// The string literal of `bytes`, as appendStringText documents it.
void writeStringText(std::string_view bytes, TextOutput& out);

}  // namespace kst
