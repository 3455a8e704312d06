// The string literal text of the writer.
#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "json/json_text_writers.h"

namespace kst {

namespace {

// For each byte: 0 when it is copied as it is, else the letter of its short
// escape, or 'u' for the six-byte form. Only the quote, the backslash and
// the bytes below 0x20 are escaped; DEL and bytes of 0x80 and above pass
// unchanged, so UTF-8 passes through as it is.
constexpr std::array<char, 256> escapeTable = [] {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}();

// The longest text one input byte can become: \u00XX.
constexpr std::size_t maxEscapeLength = 6;

// Bytes converted per bounds test.
constexpr std::size_t chunkLength = 64;

char* writeEscape(unsigned char byte, char escape, char* at) {
    *at++ = '\\';
    *at++ = escape;
    if (escape == 'u') {
        static constexpr char hexDigits[] = "0123456789abcdef";
        *at++ = '0';
        *at++ = '0';
        *at++ = hexDigits[byte >> 4];
        *at++ = hexDigits[byte & 0xF];
    }
    return at;
}

}  // namespace

void writeStringText(std::string_view bytes, TextOutput& out) {
    const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = next + bytes.size();
    out.put('"');
    while (next != end) {
        const std::size_t count = std::min(chunkLength, static_cast<std::size_t>(end - next));
        char* at = out.room(count * maxEscapeLength);
        for (const auto* const stop = next + count; next != stop; ++next) {
            const unsigned char byte = *next;
            const char escape = escapeTable[byte];
            if (escape == 0) {
                *at++ = static_cast<char>(byte);
            } else {
                at = writeEscape(byte, escape, at);
            }
        }
        out.advance(at);
    }
    out.put('"');
}

void appendStringText(std::string_view bytes, std::string& out) {
    // Bytes that lie inside `out` would move when it grows: copy them first.
    const std::less<const char*> before;
    if (!bytes.empty() && !before(bytes.data(), out.data()) &&
        before(bytes.data(), out.data() + out.size())) {
        const std::string copy(bytes);
        appendStringText(copy, out);
        return;
    }
    TextOutput output(out);
    writeStringText(bytes, output);
}

}  // namespace kst
