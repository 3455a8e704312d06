// Json::dump: compact text, members in stored order, no white space; and
// the writer's number and string texts on their own.
//
// The walk keeps the output cursor in hand as a raw pointer and writes each
// piece with one bounds test: a member's `,"key":` is one piece, and a key
// or string without escapes is one copy.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_number.h"
#include "json/json_string_escape.h"
#include "json/json_text_output.h"

namespace kst {

namespace {

constexpr std::size_t shortRoom = Json::shortTextRoom;

// Tells whether `text`, when shorter than shortRoom, is plain (holds no
// byte the writer escapes or checks), and reads it into `word` as one word.
inline bool shortAndPlain(std::string_view text, std::uint64_t& word) {
    static_assert(shortRoom == sizeof(std::uint64_t), "a short text is read as one word");
    if constexpr (std::endian::native != std::endian::little) return false;
    if (text.size() >= shortRoom) return false;
    std::memcpy(&word, text.data(), shortRoom);
    // Bytes past the text are flagged or not as they happen to be; a flag
    // only ever spills upward, into bytes after a truly special one.
    const std::uint64_t own = (std::uint64_t{1} << (8 * text.size())) - 1;
    return (escape_scan::flaggedBytes(word) & own) == 0;
}

char* writeValue(const Json& value, char* at, TextOutput& out) {
    switch (value.kind()) {
        case Json::Null:
            return writeLiteral("null", at, out);
        case Json::Boolean:
            return value.number() != 0 ? writeLiteral("true", at, out) : writeLiteral("false", at, out);
        case Json::Number:
            out.advance(at);
            writeNumberText(value.number(), out);
            return out.cursor();
        case Json::String: {
            const std::string_view text = value.textOrEmpty();
            std::uint64_t word;
            if (shortAndPlain(text, word)) {
                at = out.roomAt(at, shortRoom + 2);
                *at++ = '"';
                std::memcpy(at, &word, shortRoom);
                at += text.size();
                *at++ = '"';
                return at;
            }
            return writeStringLiteral(text.data(), text.size(), at, out);
        }
        case Json::Array: {
            at = out.roomAt(at, 1);
            *at++ = '[';
            bool first = true;
            for (const Json& item : value.itemsOrEmpty()) {
                if (!first) {
                    at = out.roomAt(at, 1);
                    *at++ = ',';
                }
                first = false;
                at = writeValue(item, at, out);
            }
            at = out.roomAt(at, 1);
            *at++ = ']';
            return at;
        }
        case Json::Object: {
            at = out.roomAt(at, 1);
            *at++ = '{';
            bool first = true;
            for (const Json::Member& member : value.membersOrEmpty()) {
                const std::string_view key = member.key();
                std::uint64_t word;
                const bool shortKey = shortAndPlain(key, word);
                // Room for `,"` and, for a short key, all of `,"key":`;
                // a longer key's escaping makes room for `":` itself.
                at = out.roomAt(at, shortKey ? shortRoom + 4 : 2);
                if (!first) *at++ = ',';
                first = false;
                *at++ = '"';
                if (shortKey) {
                    std::memcpy(at, &word, shortRoom);
                    at += key.size();
                } else {
                    at = writeEscapedBytes(key.data(), key.size(), at, out, 2);
                }
                *at++ = '"';
                *at++ = ':';
                at = writeValue(member.value(), at, out);
            }
            at = out.roomAt(at, 1);
            *at++ = '}';
            return at;
        }
    }
    // Not reached: every kind returns above.
    return at;
}

}  // namespace

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

void Json::dumpTo(std::string& out) const {
    TextOutput output(out);
    output.advance(writeValue(*this, output.cursor(), output));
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
    output.advance(writeStringLiteral(bytes.data(), bytes.size(), output.cursor(), output));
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
