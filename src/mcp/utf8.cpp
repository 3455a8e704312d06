#include "mcp/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kst::mcp {

namespace {

// The high bit of every byte of a word: none is set in ASCII text.
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// The length of the run of ASCII bytes at the start of the `length` bytes,
// in whole pairs of words: request lines are mostly ASCII, and a long
// one is checked many bytes at a time instead of a byte at a time. Where
// SSE2 is at hand, sixty-four bytes are tested at once (the high bits of
// all of them, ORed together, show in one mask), then pairs of words.
std::size_t asciiWordsAt(const unsigned char* text, std::size_t length) {
    std::size_t run = 0;
#if defined(__SSE2__)
    constexpr std::size_t block = 4 * sizeof(__m128i);
    for (; length - run >= block; run += block) {
        const auto* at = reinterpret_cast<const __m128i*>(text + run);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                         _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
#endif
    for (; length - run >= 2 * sizeof(std::uint64_t); run += 2 * sizeof(std::uint64_t)) {
        std::uint64_t first, second;
        std::memcpy(&first, text + run, sizeof first);
        std::memcpy(&second, text + run + sizeof first, sizeof second);
        if (((first | second) & highBits) != 0) break;
    }
    return run;
}

bool isContinuationByte(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// The length of the sequence that `lead` starts, with the smallest and the
// largest code point it may encode; 0 for a byte that cannot lead.
struct SequenceShape {
    std::size_t length;
    char32_t lowest;
    char32_t highest;
};

SequenceShape shapeOfLead(unsigned char lead) {
    if (lead <= 0x7F) return {1, 0, 0x7F};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0x7FF};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, 0x800, 0xFFFF};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, 0x10000, 0x10FFFF};
    return {0, 0, 0};
}

}  // namespace

bool isValidUtf8(const char* bytes, std::size_t length) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t position = 0;
    while (position < length) {
        const unsigned char lead = text[position];
        if (lead <= 0x7F) {  // the common case, kept cheap
            ++position;
            position += asciiWordsAt(text + position, length - position);
            continue;
        }
        const SequenceShape shape = shapeOfLead(lead);
        if (shape.length == 0 || length - position < shape.length) return false;
        // The lead's payload bits: 5 of a two-byte lead, 4 of a three-byte
        // lead, 3 of a four-byte lead.
        char32_t codePoint = lead & (0x7F >> shape.length);
        for (std::size_t i = 1; i < shape.length; ++i) {
            const unsigned char next = text[position + i];
            if (!isContinuationByte(next)) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < shape.lowest || codePoint > shape.highest) return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        position += shape.length;
    }
    return true;
}

std::string truncateUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Back up over continuation bytes so that no character is split: the
    // byte at the cut then starts the first character left out.
    std::size_t cut = maxBytes;
    while (cut > 0 && isContinuationByte(static_cast<unsigned char>(text[cut]))) --cut;
    std::string shortened;
    shortened.reserve(cut + 3);
    shortened.append(text, 0, cut);
    shortened.append("\xE2\x80\xA6");
    return shortened;
}

}  // namespace kst::mcp
