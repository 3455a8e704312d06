// The search for the first byte of a string that the writer cannot copy
// blindly: the quote, the backslash and every byte below 0x20, which it
// escapes, and every byte from 0x80 on, which starts a UTF-8 sequence that
// it must check. Everything else, DEL included, is copied as it is.
//
// Strings are scanned 16 bytes at a time with SSE2 where the compiler offers
// it, and 8 or 4 at a time with plain word arithmetic otherwise; the two
// give the same offset for every input. A string shorter than a block is
// tested as two overlapping blocks, which spares a byte loop over its tail.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kst {

// Bytes below this are control characters and are escaped.
constexpr unsigned char firstPlainByte = 0x20;

constexpr bool needsEscape(unsigned char byte) {
    return byte < firstPlainByte || byte == '"' || byte == '\\';
}

// Bytes from this on are not ASCII.
constexpr unsigned char firstMultiByte = 0x80;

constexpr bool isSpecial(unsigned char byte) { return needsEscape(byte) || byte >= firstMultiByte; }

namespace escape_scan {

// Per byte of a little-endian word: the high bit set where the byte is
// special. Bytes above the first such byte may be flagged wrongly (a borrow
// runs upward), the lowest flagged byte is always a true one.
template <typename Word>
constexpr Word flaggedBytes(Word word) {
    constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
    constexpr Word highBits = ones * 0x80;
    const Word quotes = word ^ (ones * '"');
    const Word backslashes = word ^ (ones * '\\');
    const Word found = (quotes - ones) & ~quotes;
    const Word alsoFound = (backslashes - ones) & ~backslashes;
    const Word controls = (word - ones * firstPlainByte) & ~word;
    return (found | alsoFound | controls | word) & highBits;
}

template <typename Word>
Word loadWord(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

template <typename Word>
std::size_t firstFlagged(Word flags) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The offset of the first special byte among the `size` bytes at `bytes`,
// at least one word of them; `size` when there is none.
template <typename Word>
std::size_t scanWords(const char* bytes, std::size_t size) {
    constexpr std::size_t width = sizeof(Word);
    std::size_t at = 0;
    for (; size - at >= width; at += width) {
        if (const Word flags = flaggedBytes(loadWord<Word>(bytes + at))) return at + firstFlagged(flags);
    }
    if (at == size) return size;
    // The last word overlaps bytes already known to be plain, so any flag in
    // it lies at or after `at`.
    const std::size_t last = size - width;
    const Word flags = flaggedBytes(loadWord<Word>(bytes + last));
    return flags != 0 ? last + firstFlagged(flags) : size;
}

}  // namespace escape_scan

// The portable scan: 8-byte words, then 4-byte words, then single bytes.
inline std::size_t firstSpecialByteByWords(const char* bytes, std::size_t size) {
    if constexpr (std::endian::native == std::endian::little) {
        if (size >= 8) return escape_scan::scanWords<std::uint64_t>(bytes, size);
        if (size >= 4) return escape_scan::scanWords<std::uint32_t>(bytes, size);
    }
    std::size_t at = 0;
    while (at < size && !isSpecial(static_cast<unsigned char>(bytes[at]))) ++at;
    return at;
}

#if defined(__SSE2__)
namespace escape_scan {

// One bit per byte of the block, set where the byte is special.
inline unsigned flaggedBytes(__m128i block) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(static_cast<char>(firstPlainByte - 1));
    // min(byte, 0x1F) == byte exactly when the byte is below 0x20.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, lastControl), block);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash));
    // The high bit of each byte is its own flag for the bytes from 0x80 on.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, special), block)));
}

inline __m128i loadBlock(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

}  // namespace escape_scan

// The SSE2 scan: 16-byte blocks, shorter strings by the portable words.
inline std::size_t firstSpecialByteBySse2(const char* bytes, std::size_t size) {
    if (size < 16) return firstSpecialByteByWords(bytes, size);
    const auto flags = [&](std::size_t at) { return escape_scan::flaggedBytes(escape_scan::loadBlock(bytes + at)); };
    std::size_t at = 0;
    for (; size - at >= 16; at += 16) {
        if (const unsigned found = flags(at)) return at + static_cast<std::size_t>(std::countr_zero(found));
    }
    if (at == size) return size;
    // The last block overlaps plain bytes, as in the word scan.
    const std::size_t last = size - 16;
    const unsigned found = flags(last);
    return found != 0 ? last + static_cast<std::size_t>(std::countr_zero(found)) : size;
}
#endif

// The offset of the first special byte among the `size` bytes at `bytes`,
// or `size` when there is none.
inline std::size_t firstSpecialByte(const char* bytes, std::size_t size) {
#if defined(__SSE2__)
    return firstSpecialByteBySse2(bytes, size);
#else
    return firstSpecialByteByWords(bytes, size);
#endif
}

// firstSpecialByte for bytes that lie in a buffer that may be read up to
// `readable` (at or after their end): a run shorter than a block, as most
// runs of names and short values are, is tested as one block read past its
// end, instead of word by word.
inline std::size_t firstSpecialByteWithin(const char* bytes, std::size_t size, const char* readable) {
#if defined(__SSE2__)
    if (size < 16 && readable - bytes >= 16) {
        const unsigned found = escape_scan::flaggedBytes(escape_scan::loadBlock(bytes)) & ((1u << size) - 1);
        return found != 0 ? static_cast<std::size_t>(std::countr_zero(found)) : size;
    }
#else
    (void)readable;
#endif
    return firstSpecialByte(bytes, size);
}

}  // namespace kst
