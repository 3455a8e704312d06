// FlatValue: a value laid out flat, in the order its text is written, for a
// value that is written out many times. Writing it reads two arrays front to
// back instead of following a tree's pointers from node to node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace kst {

class FlatValue {
public:
    explicit FlatValue(const Json& value);

    // Appends exactly the text that value.dumpTo appends. Strings are escaped
    // and numbers formatted anew on every call.
    void dumpTo(std::string& out) const;

private:
    // The text is cut into pieces, each what comes from the value (the
    // escaped bytes of a string or key, a number's text, or nothing), then the
    // fixed bytes up to the next such part: quotes, brackets, commas, colons
    // and the words true, false and null.
    enum class Payload : std::uint8_t { None, String, Number };
    static constexpr std::size_t punctuationRoom = 8;
    struct Piece {
        // Copied whole, so that a few bytes cost one store; only the first
        // punctuationLength count.
        char punctuation[punctuationRoom];
        // For a String, its bytes at `offset` in bytes_; for a Number, its
        // number at `offset` in numbers_.
        std::size_t offset;
        std::size_t length;
        std::uint8_t punctuationLength;
        Payload payload;
    };

    void add(const Json& value);
    void addPunctuation(std::string_view text);
    void addPayload(Payload payload, std::size_t offset, std::size_t length);
    void addString(std::string_view bytes);

    std::vector<Piece> pieces_;
    // The strings, followed by room that the block escaping may read.
    std::string bytes_;
    std::vector<double> numbers_;
    // The most one dump writes, with the room the block copies may overrun:
    // asked for once, so that the walk makes no bounds test of its own.
    std::size_t mostBytes_ = 0;
};

}  // namespace kst
