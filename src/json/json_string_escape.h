// The writer's string escaping, inline so that the tree walk and the
// transcoder copy plain runs without a call per string.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/json_escape_scan.h"
#include "json/json_text_output.h"

namespace kst {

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

// The longest text one input byte can become: \u00XX.
constexpr std::size_t maxEscapeLength = 6;

inline char* writeEscape(unsigned char byte, char* at) {
    const char letter = table[byte];
    *at++ = '\\';
    *at++ = letter;
    if (letter == 'u') {
        static constexpr char hexDigits[] = "0123456789abcdef";
        *at++ = '0';
        *at++ = '0';
        *at++ = hexDigits[byte >> 4];
        *at++ = hexDigits[byte & 0xF];
    }
    return at;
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

// Writes the escaped bytes run by run: `room(at, n)` gives where n more
// bytes fit, from `at` on.
template <typename Room>
char* writeRuns(const char* bytes, std::size_t size, char* at, Room room) {
    for (;;) {
        const std::size_t plain = firstEscapedByte(bytes, size);
        at = room(at, plain + maxEscapeLength);
        copyRun(at, bytes, plain);
        at += plain;
        if (plain == size) return at;
        at = writeEscape(static_cast<unsigned char>(bytes[plain]), at);
        bytes += plain + 1;
        size -= plain + 1;
    }
}

}  // namespace string_escape

// Writes the `size` bytes at `bytes` escaped (without quotes) at the caller's
// cursor `at` of `out` and gives the cursor after them. On return at least
// `after` bytes of room follow, for what the caller writes next. The plain
// run before each escape is found by the block scan and copied at once, and
// the scan resumes after the escape.
inline char* writeEscapedBytes(const char* bytes, std::size_t size, char* at, TextOutput& out,
                               std::size_t after) {
    return string_escape::writeRuns(bytes, size, at, [&](char* from, std::size_t count) {
        return out.roomAt(from, count + after);
    });
}

// How far past its end a string handed to writeEscapedInRoom may be read,
// and how far past the end of its escaped text the room may be written.
constexpr std::size_t escapeBlockOverrun = 16;

#if defined(__SSE2__)
namespace string_escape {

// Copies the plain bytes at the start of the `size` at `bytes` to `at` in
// whole blocks and gives their count: `size` when none needs an escape.
inline std::size_t copyPlainBlocks(const char* bytes, std::size_t size, char* at) {
    for (std::size_t plain = 0;; plain += 16) {
        const __m128i block = escape_scan::loadBlock(bytes + plain);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + plain), block);
        unsigned found = escape_scan::flaggedBytes(block);
        const std::size_t left = size - plain;
        if (left <= 16) {
            // Bytes past the end are not the string's.
            found &= (1u << left) - 1;
            if (found == 0) return size;
        }
        if (found != 0) return plain + static_cast<std::size_t>(std::countr_zero(found));
    }
}

// The rest of a string from its first escape on, `plain` bytes in: out of
// line, so that the walk around the common case keeps its registers.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline char* writeFromEscape(const char* bytes, std::size_t size, char* at, std::size_t plain) {
    for (;;) {
        at = writeEscape(static_cast<unsigned char>(bytes[plain]), at + plain);
        bytes += plain + 1;
        size -= plain + 1;
        plain = copyPlainBlocks(bytes, size, at);
        if (plain == size) return at + size;
    }
}

}  // namespace string_escape
#endif

// Writes the `size` bytes at `bytes` escaped (without quotes) at `at` and
// gives the end of what was written, for a caller that has made room for
// escapedTextLength of them plus escapeBlockOverrun, and whose bytes may be read
// escapeBlockOverrun past their end. Without bounds tests, and with a short
// plain run copied as one block, most strings cost one block load, store
// and test.
inline char* writeEscapedInRoom(const char* bytes, std::size_t size, char* at) {
#if defined(__SSE2__)
    const std::size_t plain = string_escape::copyPlainBlocks(bytes, size, at);
    if (plain == size) return at + size;
    return string_escape::writeFromEscape(bytes, size, at, plain);
#else
    return string_escape::writeRuns(bytes, size, at, [](char* from, std::size_t) { return from; });
#endif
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
