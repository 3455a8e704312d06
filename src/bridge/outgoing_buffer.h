// OutgoingBuffer: the bytes waiting to go to the application, in order, and
// the rules that bound them: when the loop is to stop taking input and when
// to take it again (the marks), how much may wait (the cap), how long it
// may wait without the application reading any (the stall rule), and how
// much room is held and kept between lines. The connection asks it; it
// knows no descriptor and no clock of its own (each call is told the time).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "wire/limits.h"

namespace kst {

class OutgoingBuffer {
public:
    // One send, answered as the call answers: the bytes taken, or -1 with
    // errno set.
    using Send = std::function<ssize_t(const char* bytes, std::size_t size)>;

    // The bytes waiting.
    std::size_t size() const { return bytes_.size() - sent_; }
    bool empty() const { return size() == 0; }
    // The room held, in use or not.
    std::size_t capacity() const { return bytes_.capacity(); }

    // Appends what `write(std::string&)` appends to the string it is given:
    // a line is written straight into the buffer, whose room is kept from
    // line to line, so that a large line costs no block of its own.
    // The room is made first, so that the line is written without the
    // block growing under it past outgoingRoomMaxBytes.
    template <typename Write>
    void append(const Write& write, double now) {
        const bool wasEmpty = empty();
        makeRoomForLine();
        write(bytes_);
        appended(wasEmpty, now);
    }

    // More waits than the high-water mark, and not yet less than the
    // low-water mark since: whoever makes the lines is to stop for now.
    bool backedUp() const { return backedUp_; }
    // More waits than the cap allows: the application counts as wedged.
    bool overCap() const { return size() > limits::outgoingBufferMaxBytes; }
    // Bytes have waited for stalledSendSeconds with no progress: the
    // application counts as wedged. Progress is a send that takes bytes, or
    // a fall in the peer's unread bytes (peerUnread); appending to an empty
    // buffer counts too, so that the time runs from when bytes first wait.
    bool stalled(double now) const { return !empty() && now - lastProgress_ >= limits::stalledSendSeconds; }

    // Sends what waits, as far as `send` takes it now, sendPieceBytes at
    // most at a time. When the connection broke, what waits is given up:
    // the receive that follows sees the end.
    void sendThrough(const Send& send, double now);
    // How many bytes sent the peer has not read yet, as the kernel counts
    // them now: fewer than at the last look is progress.
    void peerUnread(std::size_t unread, double now);
    // Gives back room past that of an idle connection once no large line
    // has been written for outgoingRoomKeptSeconds.
    void trimIdleRoom(double now);
    // Forgets what waits and gives the room back.
    void release();

private:
    // Room for a whole call line after the bytes held.
    void makeRoomForLine();
    void appended(bool wasEmpty, double now);

    // Bytes waiting to go out; those before sent_ are gone already.
    std::string bytes_;
    std::size_t sent_ = 0;
    // When the socket last took bytes (or bytes first waited).
    double lastProgress_ = 0;
    // When the buffer last held more than the idle room.
    double lastLargeLine_ = 0;
    bool backedUp_ = false;
    // The peer's unread bytes at the last look.
    std::size_t lastUnread_ = 0;
};

}  // namespace kst
