#include "bridge/outgoing_buffer.h"

#include <algorithm>
#include <cerrno>

namespace kst {

// A std::string grows by doubling, and near the top of the room that would
// double it past what may ever wait; there the block is made anew at
// exactly the most room, and nothing grows it afterwards (at most the cap
// waits before an append, and one line is appended). Below that, doubling
// is left to the string: a line written into room less than half the most
// grows it to less than twice what it then needs.
void OutgoingBuffer::makeRoomForLine() {
    const std::size_t needed = bytes_.size() + limits::callLineMaxBytes;
    if (needed <= bytes_.capacity() || 2 * needed <= limits::outgoingRoomMaxBytes) return;
    std::string grown;
    grown.reserve(limits::outgoingRoomMaxBytes);
    grown.append(bytes_, sent_, std::string::npos);
    bytes_.swap(grown);
    sent_ = 0;
}

void OutgoingBuffer::appended(bool wasEmpty, double now) {
    if (bytes_.size() > limits::outgoingIdleRoomBytes) lastLargeLine_ = now;
    if (wasEmpty) lastProgress_ = now;
    if (size() > limits::outgoingHighWaterBytes) backedUp_ = true;
}

void OutgoingBuffer::peerUnread(std::size_t unread, double now) {
    if (unread < lastUnread_) lastProgress_ = now;
    lastUnread_ = unread;
}

void OutgoingBuffer::sendThrough(const Send& send, double now) {
    while (sent_ < bytes_.size()) {
        const std::size_t piece = std::min(bytes_.size() - sent_, limits::sendPieceBytes);
        const ssize_t taken = send(bytes_.data() + sent_, piece);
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
    if (size() < limits::outgoingLowWaterBytes) backedUp_ = false;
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
    backedUp_ = false;
    lastUnread_ = 0;
}

}  // namespace kst
