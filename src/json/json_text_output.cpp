#include "json/json_text_output.h"

#include <algorithm>
#include <cstring>

namespace kst {

void TextOutput::write(const char* bytes, std::size_t count) {
    char* at = room(count);
    std::memcpy(at, bytes, count);
    size_ += count;
}

void TextOutput::grow(std::size_t bytes) {
    // Geometric growth keeps appending linear overall.
    constexpr std::size_t smallest = 256;
    const std::size_t needed = size_ + bytes;
    out_.resize(std::max({needed, out_.size() * 2, smallest}));
}

}  // namespace kst
