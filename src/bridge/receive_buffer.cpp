#include "bridge/receive_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kst {

ReceiveBuffer::~ReceiveBuffer() { std::free(bytes_); }

ReceiveBuffer::ReceiveBuffer(ReceiveBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ReceiveBuffer& ReceiveBuffer::operator=(ReceiveBuffer&& other) noexcept {
    if (this != &other) {
        std::free(bytes_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

char* ReceiveBuffer::room(std::size_t bytes) {
    reserveMore(bytes, limits::smallestReceiveRoomBytes);
    return bytes_ + size_;
}

void ReceiveBuffer::append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    reserveMore(count, 0);
    std::memcpy(bytes_ + size_, bytes, count);
    size_ += count;
}

void ReceiveBuffer::consume(std::size_t count) {
    const std::size_t rest = size_ - count;
    if (capacity_ > limits::receiveKeptRoomBytes) {
        ReceiveBuffer kept;
        kept.append(bytes_ + count, rest);
        *this = std::move(kept);
        return;
    }
    if (rest > 0) std::memmove(bytes_, bytes_ + count, rest);
    size_ = rest;
}

void ReceiveBuffer::reserveMore(std::size_t bytes, std::size_t smallest) {
    if (capacity_ - size_ >= bytes) return;
    if (bytes > static_cast<std::size_t>(-1) / 4 - size_) throw std::bad_alloc();
    // Doubling keeps the receives of a long line linear; the room past the
    // bytes received is never touched, so it costs no memory.
    const std::size_t capacity = std::max({size_ + bytes, 2 * capacity_, smallest});
    void* grown = std::realloc(bytes_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    bytes_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void ReceiveBuffer::release() {
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace kst
