// The string literal text of the writer.
#include <cstring>
#include <functional>
#include <string>

#include "json/json_string_escape.h"
#include "json/json_text_writers.h"

namespace kst {

void writeStringText(std::string_view bytes, TextOutput& out) {
    out.advance(writeStringLiteral(bytes.data(), bytes.size(), out.cursor(), out));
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

std::size_t escapedTextLength(std::string_view bytes) {
    std::size_t length = 0;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    for (;;) {
        const std::size_t plain = firstEscapedByte(at, left);
        length += plain;
        if (plain == left) return length;
        length += string_escape::table[static_cast<unsigned char>(at[plain])] == 'u' ? string_escape::maxEscapeLength : 2;
        at += plain + 1;
        left -= plain + 1;
    }
}

char* writeEscapedText(std::string_view bytes, char* to) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    for (;;) {
        const std::size_t plain = firstEscapedByte(at, left);
        // The text may be written into the buffer it is read from.
        if (plain != 0) std::memmove(to, at, plain);
        to += plain;
        if (plain == left) return to;
        to = string_escape::writeEscape(static_cast<unsigned char>(at[plain]), to);
        at += plain + 1;
        left -= plain + 1;
    }
}

}  // namespace kst
