// OutgoingBuffer: the bytes waiting to go to the application, in order, and
// the rules that bound them: how much may wait (the cap), how long it may
// wait without the socket taking any (the stall rule), and how much room is
// kept between lines. The connection asks it; it knows no descriptor and no
// clock of its own (each call is told the time).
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
    template <typename Write>
    void append(const Write& write, double now) {
        const bool wasEmpty = empty();
        write(bytes_);
        appended(wasEmpty, now);
    }

    // More waits than the cap allows: the application counts as wedged.
    bool overCap() const { return size() > limits::outgoingBufferMaxBytes; }
    // Bytes have waited for stalledSendSeconds with none taken: the
    // application counts as wedged. Appending to an empty buffer counts as
    // progress, so that the time runs from when bytes first wait.
    bool stalled(double now) const { return !empty() && now - lastProgress_ >= limits::stalledSendSeconds; }

    // Sends what waits, as far as `send` takes it now. When the connection
    // broke, what waits is given up: the receive that follows sees the end.
    void sendThrough(const Send& send, double now);
    // Gives back room past that of an idle connection once no large line
    // has been written for outgoingRoomKeptSeconds.
    void trimIdleRoom(double now);
    // Forgets what waits and gives the room back.
    void release();

private:
    void appended(bool wasEmpty, double now);

    // Bytes waiting to go out; those before sent_ are gone already.
    std::string bytes_;
    std::size_t sent_ = 0;
    // When the socket last took bytes (or bytes first waited).
    double lastProgress_ = 0;
    // When the buffer last held more than the idle room.
    double lastLargeLine_ = 0;
};

}  // namespace kst
