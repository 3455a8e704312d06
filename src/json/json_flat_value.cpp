#include "json/json_flat_value.h"

#include <cstring>

#include "json/json_string_escape.h"
#include "json/json_text_output.h"
#include "json/json_text_writers.h"

namespace kst {

FlatValue::FlatValue(const Json& value) { add(value, false); }

void FlatValue::addBytes(Step step, const std::string& bytes, bool comma) {
    pieces_.push_back(Piece{bytes_.size(), bytes.size(), step, comma});
    bytes_.append(bytes);
}

void FlatValue::add(const Json& value, bool comma) {
    switch (value.kind) {
        case Json::Boolean:
            // As the writer: a NaN is not 0, so it counts as true.
            pieces_.push_back(Piece{0, 0, value.number != 0 ? Step::True : Step::False, comma});
            return;
        case Json::Number:
            pieces_.push_back(Piece{numbers_.size(), 0, Step::Number, comma});
            numbers_.push_back(value.number);
            return;
        case Json::String:
            addBytes(Step::String, value.text, comma);
            return;
        case Json::Array:
            pieces_.push_back(Piece{0, 0, Step::OpenArray, comma});
            for (std::size_t i = 0; i < value.items.size(); ++i) add(value.items[i], i != 0);
            pieces_.push_back(Piece{0, 0, Step::CloseArray, false});
            return;
        case Json::Object:
            pieces_.push_back(Piece{0, 0, Step::OpenObject, comma});
            for (std::size_t i = 0; i < value.keys.size(); ++i) {
                addBytes(Step::Key, value.keys[i], i != 0);
                add(value.values[i], false);
            }
            pieces_.push_back(Piece{0, 0, Step::CloseObject, false});
            return;
        case Json::Null:
            break;
    }
    // Null, and a kind outside the enumeration, which the writer also
    // writes as null.
    pieces_.push_back(Piece{0, 0, Step::Null, comma});
}

namespace {

char* writePunctuation(char c, char* at, TextOutput& out) {
    at = out.roomAt(at, 1);
    *at++ = c;
    return at;
}

}  // namespace

void FlatValue::dumpTo(std::string& text) const {
    TextOutput out(text);
    char* at = out.cursor();
    const char* const bytes = bytes_.data();
    for (const Piece& piece : pieces_) {
        if (piece.comma) at = writePunctuation(',', at, out);
        switch (piece.step) {
            case Step::Null:
                at = writeLiteral("null", at, out);
                break;
            case Step::False:
                at = writeLiteral("false", at, out);
                break;
            case Step::True:
                at = writeLiteral("true", at, out);
                break;
            case Step::Number:
                out.advance(at);
                writeNumberText(numbers_[piece.offset], out);
                at = out.cursor();
                break;
            case Step::String:
                at = writeStringLiteral(bytes + piece.offset, piece.length, at, out);
                break;
            case Step::Key:
                // Room for `"` is taken here, room for `":` by the escaping.
                at = writePunctuation('"', at, out);
                at = writeEscapedBytes(bytes + piece.offset, piece.length, at, out, 2);
                *at++ = '"';
                *at++ = ':';
                break;
            case Step::OpenArray:
                at = writePunctuation('[', at, out);
                break;
            case Step::CloseArray:
                at = writePunctuation(']', at, out);
                break;
            case Step::OpenObject:
                at = writePunctuation('{', at, out);
                break;
            case Step::CloseObject:
                at = writePunctuation('}', at, out);
                break;
        }
    }
    out.advance(at);
}

}  // namespace kst
