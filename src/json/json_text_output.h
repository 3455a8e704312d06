// TextOutput: the writer's cursor into the string it appends to.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace kst {

// Writes straight into the buffer of a std::string: the string is kept sized
// beyond what has been written, so that each piece of text costs one bounds
// test and plain stores instead of an append per byte. The destructor trims
// the string to the bytes written, also when an allocation fails midway.
//
// The cursor is a raw pointer. A writer that keeps it in hand (in a local,
// where the compiler can hold it in a register) asks `roomAt` with it and
// hands it back with `advance` before anyone else writes.
class TextOutput {
public:
    explicit TextOutput(std::string& out)
        : out_(out), start_(out.size()), at_(out.data() + out.size()), end_(at_) {}
    ~TextOutput() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Where the next byte goes.
    char* cursor() const { return at_; }

    // A pointer to room for at least `bytes` more bytes. Write there, then
    // hand the end of what was written to `advance`.
    char* room(std::size_t bytes) { return roomAt(at_, bytes); }
    void advance(const char* end) { at_ += end - at_; }

    // The same for a cursor `at` held by the caller, which has written up to
    // it: `at` itself when there is room, else where it moved to.
    char* roomAt(char* at, std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - at) >= bytes) return at;
        at_ = at;
        grow(bytes);
        return at_;
    }

private:
    void grow(std::size_t bytes);

    std::string& out_;
    std::size_t start_;  // the size the string had before this output
    char* at_;   // the end of what has been written
    char* end_;  // the end of the room, out_.data() + out_.size()
};

}  // namespace kst
