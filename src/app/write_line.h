// The reply writer: lines to standard output.
#pragma once

#include <string>

namespace kst {

// Writes `line` and "\n" to standard output; a write that fails ends the
// process at once with status 0.
void writeLine(const std::string& line);

}  // namespace kst
