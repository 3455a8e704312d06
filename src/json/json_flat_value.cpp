/*
 * Flattens a value tree once into pieces, each pairing a payload with the fixed text that follows
 * it, and writes the text from those pieces on every dump. While the pieces are laid out,
 * mostBytes_ sums an upper bound on the output, so a dump asks for that room once and then writes
 * through a bare pointer. Whatever a piece can write must therefore be counted when it is added.
 */
#include "json/json_flat_value.h"

#include <cstring>

#include "json/json_string_escape.h"
#include "json/json_text_output.h"
#include "json/json_text_writers.h"

namespace kst {

FlatValue::FlatValue(const Json& value) {
    // Text before the first payload, such as an opening bracket, needs a piece to go into, and
    // addPunctuation relies on back() existing.
    pieces_.push_back(Piece{{}, 0, 0, 0, Payload::None});
    add(value);
    bytes_.append(escapeBlockOverrun, '\0');
    // Room for the whole copy of a piece's punctuation after the last piece,
    // and for a block copy past the end of the last string.
    mostBytes_ += punctuationRoom + escapeBlockOverrun;
}

void FlatValue::addPunctuation(std::string_view text) {
    mostBytes_ += text.size();
    for (const char c : text) {
        // A run longer than a piece holds goes on in pieces of its own.
        if (pieces_.back().punctuationLength == punctuationRoom) addPayload(Payload::None, 0, 0);
        // Taken only after addPayload, whose push_back may move the pieces. In {"a":false} the
        // piece for the key collects ":false} and is exactly full at 8 bytes; one more byte would
        // open a piece without payload.
        Piece& piece = pieces_.back();
        piece.punctuation[piece.punctuationLength++] = c;
    }
}

void FlatValue::addPayload(Payload payload, std::size_t offset, std::size_t length) {
    pieces_.push_back(Piece{{}, offset, length, 0, payload});
}

void FlatValue::addString(std::string_view bytes) {
    // The offset is read before the append, so it marks where these bytes will start; it stays
    // valid when bytes_ reallocates, as a pointer would not.
    addPayload(Payload::String, bytes_.size(), bytes.size());
    bytes_.append(bytes);
    mostBytes_ += escapedTextLength(bytes);
}

void FlatValue::add(const Json& value) {
    switch (value.kind()) {
        case Json::Boolean:
            addPunctuation(value.number() != 0 ? "true" : "false");
            return;
        case Json::Number:
            addPayload(Payload::Number, numbers_.size(), 0);
            numbers_.push_back(value.number());
            mostBytes_ += maxNumberTextLength;
            return;
        case Json::String:
            addPunctuation("\"");
            addString(value.textOrEmpty());
            addPunctuation("\"");
            return;
        case Json::Array: {
            addPunctuation("[");
            bool first = true;
            for (const Json& item : value.itemsOrEmpty()) {
                if (!first) addPunctuation(",");
                first = false;
                add(item);
            }
            addPunctuation("]");
            return;
        }
        case Json::Object: {
            addPunctuation("{");
            bool first = true;
            for (const Json::Member& member : value.membersOrEmpty()) {
                addPunctuation(first ? "\"" : ",\"");
                first = false;
                addString(member.key());
                addPunctuation("\":");
                add(member.value());
            }
            addPunctuation("}");
            return;
        }
        case Json::Null:
            break;
    }
    addPunctuation("null");
}

void FlatValue::dumpTo(std::string& text) const {
    TextOutput out(text);
    char* at = out.room(mostBytes_);
    const char* const bytes = bytes_.data();
    for (const Piece& piece : pieces_) {
        if (piece.payload == Payload::String) {
            at = writeEscapedInRoom(bytes + piece.offset, piece.length, at);
        } else if (piece.payload == Payload::Number) {
            // The number writer asks for its own room, which is there.
            out.advance(at);
            // Moves the output's own position past what was written through the pointer, which is
            // picked up again afterwards.
            writeNumberText(numbers_[piece.offset], out);
            at = out.cursor();
        }
        // All 8 bytes are stored, but the pointer moves by the used length only, so the next piece
        // overwrites the surplus.
        std::memcpy(at, piece.punctuation, punctuationRoom);
        at += piece.punctuationLength;
    }
    out.advance(at);
}

}  // namespace kst
