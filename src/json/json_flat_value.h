// FlatValue: a value laid out flat, in the order its text is written, for a
// value that is written out many times. Writing it reads two arrays front to
// back instead of following a tree's pointers from node to node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
    enum class Step : std::uint8_t {
        Null,
        False,
        True,
        Number,
        String,
        Key,
        OpenArray,
        CloseArray,
        OpenObject,
        CloseObject,
    };
    // For a String or Key, its bytes at `offset` in bytes_; for a Number,
    // its number at `offset` in numbers_.
    struct Piece {
        std::size_t offset;
        std::size_t length;
        Step step;
        bool comma;  // a comma comes before it: not the first in its container
    };

    void add(const Json& value, bool comma);
    void addBytes(Step step, const std::string& bytes, bool comma);

    std::vector<Piece> pieces_;
    std::string bytes_;
    std::vector<double> numbers_;
};

}  // namespace kst
