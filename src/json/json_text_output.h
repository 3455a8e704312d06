// TextOutput: the writer's cursor into the string it appends to.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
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
//
// With a drain, the string is a buffer of fixed size instead (its capacity,
// made beforehand): when it is full, what has been written is handed to the
// drain, which gives how many of those bytes it took; the rest (a short
// tail it wants to see again with what follows) moves to the front. A
// writer that never asks for more room than largestRequest then writes a
// text of any length without allocating.
class TextOutput {
public:
    using Drain = std::function<std::size_t(const char* bytes, std::size_t size)>;

    explicit TextOutput(std::string& out)
        : out_(out), start_(out.size()), at_(out.data() + out.size()), end_(at_) {}
    TextOutput(std::string& out, const Drain& drain) : out_(out), start_(out.size()), drain_(&drain) {
        out_.resize(out_.capacity());
        at_ = out_.data() + start_;
        end_ = out_.data() + out_.size();
    }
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

    // The most room a writer may ask for at once: unbounded, or for a
    // drained output a quarter of its buffer, so that a request fits
    // whatever the drain left behind.
    std::size_t largestRequest() const {
        return drain_ == nullptr ? static_cast<std::size_t>(-1) : (out_.size() - start_) / 4;
    }

    // Hands everything written, with the cursor `at`, to the drain.
    void drainAll(char* at);

private:
    void grow(std::size_t bytes);
    // Drains what is written; true when that made room for `bytes`.
    bool drainFor(std::size_t bytes);

    std::string& out_;
    std::size_t start_;  // the size the string had before this output
    const Drain* drain_ = nullptr;
    char* at_;   // the end of what has been written
    char* end_;  // the end of the room, out_.data() + out_.size()
};

// Writes `literal` (a fixed word such as null) at the caller's cursor `at`
// of `out` and gives the cursor after it.
template <std::size_t size>
char* writeLiteral(const char (&literal)[size], char* at, TextOutput& out) {
    at = out.roomAt(at, size - 1);
    std::memcpy(at, literal, size - 1);
    return at + size - 1;
}

}  // namespace kst
