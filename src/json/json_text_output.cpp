#include "json/json_text_output.h"

#include <algorithm>

namespace kst {

bool TextOutput::drainFor(std::size_t bytes) {
    char* const base = out_.data() + start_;
    const std::size_t written = static_cast<std::size_t>(at_ - base);
    const std::size_t taken = (*drain_)(base, written);
    std::memmove(base, base + taken, written - taken);
    at_ = base + (written - taken);
    return static_cast<std::size_t>(end_ - at_) >= bytes;
}

void TextOutput::drainAll(char* at) {
    at_ = at;
    while (at_ != out_.data() + start_) {
        const std::size_t before = static_cast<std::size_t>(at_ - out_.data());
        drainFor(0);
        // A drain that takes nothing of the last bytes leaves them: they are
        // all there is.
        if (static_cast<std::size_t>(at_ - out_.data()) == before) break;
    }
}

void TextOutput::grow(std::size_t bytes) {
    if (drain_ != nullptr && drainFor(bytes)) return;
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
