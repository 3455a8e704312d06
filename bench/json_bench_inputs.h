// The texts the JSON benchmark reads and writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kst::bench {

// A reply from the application listing the parameters of a large mixer:
// many small objects with ids, units, integral and fractional numbers and
// some non-ASCII names; at least `minimumBytes` long.
std::string mixerParameterAnswer(std::size_t minimumBytes);

// A typical tools/call request line as an assistant's app sends it.
std::string toolsCallRequest();

// The named inputs: the catalogue when it is linked in, then the two above.
std::vector<std::pair<std::string, std::string>> benchmarkInputs();

}  // namespace kst::bench
