// Conversion of a JSON number run to a double, as the C library's strtod
// reads it.
#pragma once

#include <cstddef>

namespace kst {

// Reads the `length` bytes at `run` as one decimal number, exactly as strtod
// would read a NUL-terminated copy of them. Gives true and stores the value
// in `out` only when strtod would consume every byte of the run; numbers too
// large for a double become an infinity, too small ones zero or a subnormal.
bool readDecimalRun(const char* run, std::size_t length, double& out);

}  // namespace kst
