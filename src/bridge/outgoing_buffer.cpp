#include "bridge/outgoing_buffer.h"

#include <cerrno>

namespace kst {

void OutgoingBuffer::appended(bool wasEmpty, double now) {
    if (bytes_.size() > limits::outgoingIdleRoomBytes) lastLargeLine_ = now;
    if (wasEmpty) lastProgress_ = now;
}

void OutgoingBuffer::sendThrough(const Send& send, double now) {
    while (sent_ < bytes_.size()) {
        const ssize_t taken = send(bytes_.data() + sent_, bytes_.size() - sent_);
        if (taken > 0) {
            sent_ += static_cast<std::size_t>(taken);
            lastProgress_ = now;
            continue;
        }
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        sent_ = bytes_.size();
    }
    if (sent_ == bytes_.size()) {
        // Emptied. The room of a large line stays for the next one
        // (trimIdleRoom gives it back once large lines stop); that of a
        // burst of them goes back at once.
        if (bytes_.capacity() > limits::outgoingKeptRoomBytes) {
            std::string().swap(bytes_);
        } else {
            bytes_.clear();
        }
        sent_ = 0;
    } else if (sent_ > bytes_.size() / 2) {
        bytes_.erase(0, sent_);
        sent_ = 0;
    }
}

void OutgoingBuffer::trimIdleRoom(double now) {
    if (empty() && bytes_.capacity() > limits::outgoingIdleRoomBytes &&
        now - lastLargeLine_ >= limits::outgoingRoomKeptSeconds) {
        release();
    }
}

void OutgoingBuffer::release() {
    std::string().swap(bytes_);
    sent_ = 0;
}

}  // namespace kst
