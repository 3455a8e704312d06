// Json::dump: compact text, members in stored order, no white space.
//
// The walk keeps the output cursor in hand as a raw pointer and writes each
// piece with one bounds test: a member's `,"key":` is one piece, and a key
// or string without escapes is one copy.
#include <cstring>

#include "json/json.h"
#include "json/json_string_escape.h"
#include "json/json_text_output.h"
#include "json/json_text_writers.h"

namespace kst {

namespace {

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
            at = out.roomAt(at, 3);
            *at++ = '{';
            bool first = true;
            for (const Json::Member& member : value.membersOrEmpty()) {
                // Room for `{"` or `,"` is taken before, room for `":` by
                // the key's own escaping.
                if (!first) {
                    at = out.roomAt(at, 2);
                    *at++ = ',';
                }
                first = false;
                *at++ = '"';
                const std::string_view key = member.key();
                at = writeEscapedBytes(key.data(), key.size(), at, out, 2);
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

}  // namespace kst
