// ReceiveBuffer: the bytes received from the application that no line feed
// has ended yet, with room after them for the next receive, which the
// socket writes straight into.
//
// A line is held whole until its line feed and may be many megabytes. Grown
// as a std::string grows, by a new block and a copy, the old and the new
// block would both be resident while the one is copied into the other: up
// to twice the line at the end of a large answer. This block is grown with
// realloc instead, which the C library on Linux does for a block with pages
// of its own by moving its pages (mremap), never by copying them, so the
// line is held once however it grows.
#pragma once

#include <cstddef>

#include "wire/limits.h"

namespace kst {

class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ~ReceiveBuffer();
    ReceiveBuffer(ReceiveBuffer&& other) noexcept;
    ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept;
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    const char* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    // The room held, in use or not.
    std::size_t capacity() const { return capacity_; }

    // At least `bytes` bytes of room right after the bytes held, for bytes
    // about to be received. Grows the block when it must (std::bad_alloc
    // when the memory left cannot give it); the bytes held stay as they are.
    char* room(std::size_t bytes);
    // The first `bytes` bytes of that room now hold bytes received.
    void commit(std::size_t bytes) { size_ += bytes; }
    // Appends bytes received elsewhere; a block made for them alone is no
    // larger than they are.
    void append(const char* bytes, std::size_t count);

    // Forgets the first `count` bytes held (lines handled), the rest moved
    // to the front. The room of moderate lines is kept for the next
    // receive; a block grown past receiveKeptRoomBytes for a large line
    // goes back, the rest moved into a block of its own size.
    void consume(std::size_t count);
    // Forgets the bytes held and gives the room back.
    void release();

private:
    // Room for `bytes` more, the block grown to at least `smallest`.
    void reserveMore(std::size_t bytes, std::size_t smallest);

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace kst
