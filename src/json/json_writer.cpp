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
    switch (value.kind) {
        case Json::Null:
            return writeLiteral("null", at, out);
        case Json::Boolean:
            // A NaN is not 0, so it counts as true.
            return value.number != 0 ? writeLiteral("true", at, out) : writeLiteral("false", at, out);
        case Json::Number:
            out.advance(at);
            writeNumberText(value.number, out);
            return out.cursor();
        case Json::String:
            return writeStringLiteral(value.text.data(), value.text.size(), at, out);
        case Json::Array: {
            at = out.roomAt(at, 1);
            *at++ = '[';
            const std::size_t count = value.items.size();
            for (std::size_t i = 0; i < count; ++i) {
                if (i != 0) {
                    at = out.roomAt(at, 1);
                    *at++ = ',';
                }
                at = writeValue(value.items[i], at, out);
            }
            at = out.roomAt(at, 1);
            *at++ = ']';
            return at;
        }
        case Json::Object: {
            at = out.roomAt(at, 3);
            *at++ = '{';
            const std::size_t count = value.keys.size();
            for (std::size_t i = 0; i < count; ++i) {
                // Room for `{"` or `,"` is taken before, room for `":` by
                // the key's own escaping.
                if (i != 0) {
                    at = out.roomAt(at, 2);
                    *at++ = ',';
                }
                *at++ = '"';
                const std::string& key = value.keys[i];
                at = writeEscapedBytes(key.data(), key.size(), at, out, 2);
                *at++ = '"';
                *at++ = ':';
                at = writeValue(value.values[i], at, out);
            }
            at = out.roomAt(at, 1);
            *at++ = '}';
            return at;
        }
    }
    // A kind outside the enumeration holds nothing that could be written.
    return writeLiteral("null", at, out);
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
