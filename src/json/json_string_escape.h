// The writer's string text, inline so that the tree walk and the transcoder
// copy plain runs without a call per string: the search for the bytes it
// cannot copy blindly, and the one walk that escapes a string.
//
// Everything the writer puts out is well-formed UTF-8, whatever bytes a
// string holds: a reader that decodes its input strictly must never meet a
// byte it cannot take. So, for each special byte (below):
// - the quote, the backslash and the control characters are escaped;
// - a well-formed UTF-8 sequence is copied as it is;
// - the three bytes ED A0-BF 80-BF, which the reader makes of a lone
//   surrogate escape, are written back as that escape, so that such a value
//   goes out as it came in (but for a high one right before a low one,
//   whose two escapes would read back as one other character);
// - any other ill-formed part becomes U+FFFD, one for each maximal
//   subpart: the longest start of a well-formed sequence, or one byte.
// A string is walked once, by `walk`, whatever is done with it: counted,
// written with a bounds test per run, or written over itself.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json_text_output.h"

namespace kst {

// The search for the first byte of a string that the writer cannot copy
// blindly: the quote, the backslash and every byte below 0x20, which it
// escapes, and every byte from 0x80 on, which starts a UTF-8 sequence that
// it must check. Everything else, DEL included, is copied as it is.
//
// Strings are scanned 16 bytes at a time with SSE2 where the compiler offers
// it, and 8 or 4 at a time with plain word arithmetic otherwise; the two
// give the same offset for every input. A string shorter than a block is
// tested as two overlapping blocks, which spares a byte loop over its tail.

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

namespace string_escape {

// For each byte: 0 when it is copied as it is, else the letter of its short
// escape, or 'u' for the six-byte form.
constexpr std::array<char, 256> table = [] {
    std::array<char, 256> letters{};
    for (int byte = 0; byte < 256; ++byte) {
        if (needsEscape(static_cast<unsigned char>(byte))) letters[byte] = 'u';
    }
    letters['"'] = '"';
    letters['\\'] = '\\';
    letters['\n'] = 'n';
    letters['\r'] = 'r';
    letters['\t'] = 't';
    return letters;
}();

// The longest text one unit can become: \u00XX, or \udXXX for three bytes.
constexpr std::size_t maxEscapeLength = 6;

// The UTF-8 form of U+FFFD.
constexpr char replacement[] = "\xEF\xBF\xBD";
constexpr std::size_t replacementLength = sizeof replacement - 1;

// What a special byte and the bytes after it that belong with it become.
struct Unit {
    enum Form : std::uint8_t { Escape, Copy, Surrogate, Replacement };
    Form form;
    std::uint8_t read;     // input bytes taken, at least one
    std::uint8_t written;  // text bytes made, at most maxEscapeLength
    // The input ended while these bytes could still have begun a well-formed
    // sequence or the surrogate form: more bytes might change the unit.
    bool cut;
};

// The unit of the special byte at `bytes`, of `size` bytes in all.
inline Unit readUnit(const char* bytes, std::size_t size) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < firstMultiByte) {
        return Unit{Unit::Escape, 1, static_cast<std::uint8_t>(table[lead] == 'u' ? 6 : 2), false};
    }
    const auto replaced = [](std::size_t read, bool cut) {
        return Unit{Unit::Replacement, static_cast<std::uint8_t>(read), replacementLength, cut};
    };
    // The continuation bytes a lead byte takes, and the range of the first
    // of them (the rest are 80-BF), as the well-formed sequences allow.
    std::size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) {
            high = 0x9F;
            if (size >= 2 && byteAt(1) >= 0xA0 && byteAt(1) <= 0xBF) {
                if (size < 3 || byteAt(2) < 0x80 || byteAt(2) > 0xBF) return replaced(1, size == 2);
                if (byteAt(1) >= 0xB0) return Unit{Unit::Surrogate, 3, 6, false};
                // A high surrogate's bytes right before a low one's would
                // go out as two escapes that a reader joins into one other
                // character: the high one is then ill-formed like any other
                // part, so that what is written reads back as itself.
                const auto lowFrom = [&](std::size_t i) {
                    if (i == size) return std::optional<bool>();
                    if (byteAt(i) != 0xED) return std::optional<bool>(false);
                    if (i + 1 == size) return std::optional<bool>();
                    if (byteAt(i + 1) < 0xB0 || byteAt(i + 1) > 0xBF) return std::optional<bool>(false);
                    if (i + 2 == size) return std::optional<bool>();
                    return std::optional<bool>(byteAt(i + 2) >= 0x80 && byteAt(i + 2) <= 0xBF);
                };
                const std::optional<bool> lowFollows = lowFrom(3);
                if (lowFollows.value_or(false)) return replaced(1, false);
                return Unit{Unit::Surrogate, 3, 6, !lowFollows.has_value()};
            }
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return replaced(1, false);
    }
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (i == size) return replaced(i, true);
        const unsigned char next = byteAt(i);
        if (next < low || next > high) return replaced(i, false);
        low = 0x80;
        high = 0xBF;
    }
    const auto length = static_cast<std::uint8_t>(continuations + 1);
    return Unit{Unit::Copy, length, length, false};
}

constexpr char hexDigits[] = "0123456789abcdef";

// Writes the text of `unit`, read from `bytes`, at `at` and gives its end.
// Every byte of the unit is read before any is written, so `at` may lie on
// the unit's own bytes.
inline char* writeUnit(const Unit& unit, const char* bytes, char* at) {
    const unsigned char lead = static_cast<unsigned char>(bytes[0]);
    switch (unit.form) {
        case Unit::Escape: {
            const char letter = table[lead];
            *at++ = '\\';
            *at++ = letter;
            if (letter == 'u') {
                *at++ = '0';
                *at++ = '0';
                *at++ = hexDigits[lead >> 4];
                *at++ = hexDigits[lead & 0xF];
            }
            return at;
        }
        case Unit::Copy: {
            char sequence[4];
            std::memcpy(sequence, bytes, unit.read);
            std::memcpy(at, sequence, unit.read);
            return at + unit.read;
        }
        case Unit::Surrogate: {
            const unsigned codePoint = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(bytes[1]) & 0x3Fu) << 6) |
                                       (static_cast<unsigned char>(bytes[2]) & 0x3Fu);
            *at++ = '\\';
            *at++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) *at++ = hexDigits[(codePoint >> shift) & 0xF];
            return at;
        }
        case Unit::Replacement:
            break;
    }
    std::memcpy(at, replacement, replacementLength);
    return at + replacementLength;
}

// The one walk over a string's bytes. `steps.plain(bytes, size)` finds the
// plain run at the start of `size` bytes, does its part with it and gives
// its length; `steps.unit(unit, bytes)` does its part with the unit at
// `bytes`. With `keepCut`, the walk stops before a unit that the end of the
// bytes cut short and gives the count of bytes left from it on (at most
// five); otherwise such a unit is taken as it is and the walk gives 0.
template <typename Steps>
std::size_t walk(const char* bytes, std::size_t size, Steps& steps, bool keepCut = false) {
    for (;;) {
        const std::size_t plain = steps.plain(bytes, size);
        if (plain == size) return 0;
        bytes += plain;
        size -= plain;
        const Unit unit = readUnit(bytes, size);
        if (keepCut && unit.cut) return size;
        steps.unit(unit, bytes);
        bytes += unit.read;
        size -= unit.read;
    }
}

// The walk from a special byte at `bytes` on, for a caller that has done
// the plain run before it: out of line, so that the common case of a string
// with nothing special, handled where it is written, keeps its registers.
template <typename Steps>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void walkFromSpecial(const char* bytes, std::size_t size, Steps& steps) {
    const Unit first = readUnit(bytes, size);
    steps.unit(first, bytes);
    walk(bytes + first.read, size - first.read, steps);
}

// Copies `size` bytes. Most runs are short (names, keys, short texts): those
// are moved as two overlapping fixed-size pieces, in registers, instead of a
// call to memcpy for a handful of bytes.
inline void copyRun(char* to, const char* from, std::size_t size) {
    const auto copyPair = [&](auto word) {
        constexpr std::size_t width = sizeof word;
        decltype(word) head, tail;
        std::memcpy(&head, from, width);
        std::memcpy(&tail, from + size - width, width);
        std::memcpy(to, &head, width);
        std::memcpy(to + size - width, &tail, width);
    };
    if (size >= 8) {
        if (size > 16) {
            std::memcpy(to, from, size);
        } else {
            copyPair(std::uint64_t{});
        }
    } else if (size >= 4) {
        copyPair(std::uint32_t{});
    } else if (size != 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// Counts the text.
struct CountSteps {
    std::size_t length = 0;

    std::size_t plain(const char* bytes, std::size_t size) {
        const std::size_t run = firstSpecialByte(bytes, size);
        length += run;
        return run;
    }
    void unit(const Unit& unit, const char*) { length += unit.written; }
};

// Writes the text at a cursor of a TextOutput, asking for room before each
// run for the run, the unit after it and `after` bytes more.
struct OutputSteps {
    char* at;
    TextOutput& out;
    std::size_t after;

    std::size_t plain(const char* bytes, std::size_t size) {
        const std::size_t run = firstSpecialByte(bytes, size);
        at = out.roomAt(at, run + maxEscapeLength + after);
        copyRun(at, bytes, run);
        at += run;
        return run;
    }
    void unit(const Unit& unit, const char* bytes) { at = writeUnit(unit, bytes, at); }
};

// Writes the text where there is room for it, possibly over the bytes it is
// read from.
struct OverlapSteps {
    char* at;

    std::size_t plain(const char* bytes, std::size_t size) {
        const std::size_t run = firstSpecialByte(bytes, size);
        if (run != 0) std::memmove(at, bytes, run);
        at += run;
        return run;
    }
    void unit(const Unit& unit, const char* bytes) { at = writeUnit(unit, bytes, at); }
};

// walk(bytes, size, steps, keepCut) with steps writing the text at `at`,
// apart from the bytes, where there is room for maxEscapeLength bytes for
// each byte; gives what the walk gives and leaves `at` after the text.
//
// The text of a JSON text is dense with quotes, a few bytes apart, and a
// walk pays a search, a copy and a unit for each. Here a block of sixteen
// bytes whose only special bytes are quotes and backslashes, which are
// escaped by a backslash before them, goes out as its runs, each stored as
// a whole block from where it begins, with a backslash after each. Any other
// block takes the walk's way up to its first special byte that is not such.
inline std::size_t escapeApart(const char* bytes, std::size_t size, char*& at, bool keepCut) {
#if defined(__SSE2__)
    const auto store = [](char* to, __m128i block) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block); };
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // A run is stored as the sixteen bytes from where it begins: they must
    // lie within the bytes, so the last two blocks take the walk.
    constexpr std::size_t window = 32;
    while (size >= window) {
        const __m128i block = escape_scan::loadBlock(bytes);
        const unsigned special = escape_scan::flaggedBytes(block);
        const unsigned escaped = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
        if (special == escaped) {
            std::size_t from = 0;
            for (unsigned rest = special; rest != 0; rest &= rest - 1) {
                const auto to = static_cast<std::size_t>(std::countr_zero(rest));
                store(at, escape_scan::loadBlock(bytes + from));
                at += to - from;
                *at++ = '\\';
                from = to;
            }
            store(at, escape_scan::loadBlock(bytes + from));
            at += 16 - from;
            bytes += 16;
            size -= 16;
            continue;
        }
        // The run before the first special byte, then that byte's unit.
        store(at, block);
        const auto run = static_cast<std::size_t>(std::countr_zero(special));
        at += run;
        bytes += run;
        size -= run;
        const Unit unit = readUnit(bytes, size);
        at = writeUnit(unit, bytes, at);
        bytes += unit.read;
        size -= unit.read;
    }
#endif
    OverlapSteps steps{at};
    const std::size_t left = walk(bytes, size, steps, keepCut);
    at = steps.at;
    return left;
}

}  // namespace string_escape

// Writes the `size` bytes at `bytes` as string text (without quotes) at the
// caller's cursor `at` of `out` and gives the cursor after them. On return
// at least `after` bytes of room follow, for what the caller writes next.
// The plain run before each special byte is found by the block scan and
// copied at once, and the scan resumes after its unit.
inline char* writeEscapedBytes(const char* bytes, std::size_t size, char* at, TextOutput& out,
                               std::size_t after) {
    string_escape::OutputSteps steps{at, out, after};
    const std::size_t plain = steps.plain(bytes, size);
    if (plain != size) string_escape::walkFromSpecial(bytes + plain, size - plain, steps);
    return steps.at;
}

// Writes the string literal of the bytes: quotes around the escaped text.
inline char* writeStringLiteral(const char* bytes, std::size_t size, char* at, TextOutput& out) {
    at = out.roomAt(at, 1);
    *at++ = '"';
    at = writeEscapedBytes(bytes, size, at, out, 1);
    *at++ = '"';
    return at;
}

}  // namespace kst
