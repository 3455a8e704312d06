#include "json/json_text_output.h"

#include <algorithm>

namespace kst {

void TextOutput::grow(std::size_t bytes) {
    // The capacity grows geometrically, which keeps appending linear overall.
    // The size, which the string fills with zeros, grows only by what is
    // about to be written plus a bounded slack: a large text is then neither
    // zero-filled nor touched beyond what it needs.
    constexpr std::size_t smallest = 256;
    constexpr std::size_t slack = 64 * 1024;
    const std::size_t size = static_cast<std::size_t>(at_ - out_.data());
    const std::size_t needed = size + bytes;
    if (needed > out_.capacity()) out_.reserve(std::max({needed, out_.capacity() * 2, smallest}));
    out_.resize(std::min(out_.capacity(), std::max(needed, size + slack)));
    at_ = out_.data() + size;
    end_ = out_.data() + out_.size();
}

}  // namespace kst
