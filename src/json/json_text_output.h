// TextOutput: the writer's cursor into the string it appends to.
#pragma once

#include <cstddef>
#include <string>

namespace kst {

// Writes straight into the buffer of a std::string: the string is kept sized
// beyond what has been written, so that each piece of text costs one bounds
// test and plain stores instead of an append per byte. The destructor trims
// the string to the bytes written, also when an allocation fails midway.
class TextOutput {
public:
    explicit TextOutput(std::string& out) : out_(out), size_(out.size()) {}
    ~TextOutput() { out_.resize(size_); }
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // A pointer to room for at least `bytes` more bytes. Write there, then
    // hand the end of what was written to `advance`.
    char* room(std::size_t bytes) {
        if (out_.size() - size_ < bytes) grow(bytes);
        return out_.data() + size_;
    }
    void advance(const char* end) { size_ = static_cast<std::size_t>(end - out_.data()); }

    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void write(const char* bytes, std::size_t count);

private:
    void grow(std::size_t bytes);

    std::string& out_;
    std::size_t size_;  // bytes written; out_.size() is the room
};

}  // namespace kst
