// The string literal text of the writer.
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
    string_escape::CountSteps steps;
    string_escape::walk(bytes.data(), bytes.size(), steps);
    return steps.length;
}

char* writeEscapedText(std::string_view bytes, char* to) {
    string_escape::OverlapSteps steps{to};
    string_escape::walk(bytes.data(), bytes.size(), steps);
    return steps.at;
}

}  // namespace kst
