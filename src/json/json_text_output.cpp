#include "json/json_text_output.h"

#include <algorithm>

namespace kst {

void TextOutput::grow(std::size_t bytes) {
    // The capacity grows geometrically, which keeps appending linear overall.
    // The size, which the string fills with zeros, grows by what is about to
    // be written plus a slack as large as what this output has written so
    // far, within bounds: the zeros stay in proportion to the text, also in a
    // string reused with a large capacity for a short text, and a large text
    // is neither zero-filled nor touched beyond what it needs.
    constexpr std::size_t smallest = 256;
    constexpr std::size_t slack = 64 * 1024;
    const std::size_t size = static_cast<std::size_t>(at_ - out_.data());
    const std::size_t needed = size + bytes;
    if (needed > out_.capacity()) out_.reserve(std::max({needed, out_.capacity() * 2, smallest}));
    const std::size_t step = std::clamp(size - start_, smallest, slack);
    out_.resize(std::min(out_.capacity(), std::max(needed, size + step)));
    at_ = out_.data() + size;
    end_ = out_.data() + out_.size();
}

}  // namespace kst
