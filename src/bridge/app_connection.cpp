#include "bridge/app_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "wire/app_lines.h"
#include "wire/limits.h"

namespace kst {

namespace {

// The reason given when the process behind the socket is not the one that
// passed the check.
constexpr char unknownProcessReason[] = "the process is not known";

}  // namespace

AppConnection::AppConnection(std::string socketName, const BridgeSystem& system, LineSink takeLine, EndSink ended)
    : socketName_(std::move(socketName)), system_(system), takeLine_(std::move(takeLine)), ended_(std::move(ended)) {}

bool AppConnection::connect() {
    if (socket_.valid()) return true;

    const std::string path = system_.socketPath(socketName_);
    if (path.empty()) return false;
    platform::UniqueFd fd = system_.connect(path);
    if (!fd.valid()) return false;

    std::string reason;
    std::string token;
    if (!system_.checkPeer(fd.get(), reason, token)) {
        // A process that has ended cannot be verified, but nothing of
        // another program answers either: the application quit as it was
        // reached, or the socket's creator is gone while something else
        // still holds it. Either way nobody is there to talk to, and nobody
        // to report.
        if (!system_.peerEnded(fd.get())) reportRefusedPeer(reason);
        return false;
    }
    socket_ = std::move(fd);
    ++connectionChanges_;
    peerToken_ = std::move(token);
    peerHeard_ = false;

    send(wire::helloLine);
    return socket_.valid();
}

void AppConnection::reportRefusedPeer(const std::string& reason) {
    std::fprintf(stderr, "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (%s)\n", reason.c_str());
}

short AppConnection::pollEvents() const {
    return outgoing_.empty() ? static_cast<short>(POLLIN) : static_cast<short>(POLLIN | POLLOUT);
}

void AppConnection::appended(bool wasEmpty) {
    if (outgoing_.overCap()) {
        end();
        return;
    }
    if (wasEmpty) flush();  // else the socket was full a moment ago: the loop waits for it
}

void AppConnection::flush() {
    if (!socket_.valid()) return;
    bool unverified = false;
    outgoing_.sendThrough(
        [this, &unverified](const char* bytes, std::size_t size) -> ssize_t {
            // Where the kernel names the process that last used the other
            // end, a child that a listener forked before becoming the
            // genuine program is named from its accept on. Until the peer
            // has spoken, each send asks first, so that such a child gets
            // nothing but what the socket took before its accept; lines
            // waiting in the buffer were only queued, and are asked for as
            // they go. Once the peer has spoken, its first bytes have been
            // checked, and sends ask no more.
            if (!peerHeard_ && !peerUnchanged()) {
                unverified = true;
                errno = EAGAIN;  // taken as a full socket: nothing more goes
                return -1;
            }
            return system_.send(socket_.get(), bytes, size);
        },
        system_.clock());
    if (unverified) dropUnverifiedPeer();
}

bool AppConnection::peerUnchanged() const {
    std::string token;
    return system_.peerToken(socket_.get(), token) && token == peerToken_;
}

void AppConnection::dropUnverifiedPeer() {
    // A process that has ended, such as an application that answered and
    // quit before its answer was read, closed the connection: it ends as a
    // closed one, without a word. Any other is refused.
    if (!system_.peerEnded(socket_.get())) reportRefusedPeer(unknownProcessReason);
    end();
}

void AppConnection::tick() {
    const double now = system_.clock();
    if (socket_.valid() && !outgoing_.empty()) {
        // Where the kernel counts what the peer has not read, a reader too
        // slow to free room for a send still shows that it reads.
        const long unread = system_.unreadBytes(socket_.get());
        if (unread >= 0) outgoing_.peerUnread(static_cast<std::size_t>(unread), now);
    }
    const auto stalled = [&] { return socket_.valid() && outgoing_.stalled(now); };
    if (stalled()) {
        // One last try first: the time may have passed while this process
        // itself was stopped, with an application that took everything
        // meanwhile.
        flush();
        if (stalled()) end();
    }
    outgoing_.trimIdleRoom(now);
    if (socket_.valid() && now - lastBeat_ >= limits::beatIntervalSeconds) {
        send(wire::beatLine);
        lastBeat_ = now;
    }
}

void AppConnection::receive() {
    if (!socket_.valid()) return;
    try {
        receiveLines();
    } catch (const std::bad_alloc&) {
        // A line longer than the memory left can hold: it is held whole
        // until its line feed, and what it says is not known before. Its
        // bytes are let go and the connection ends as if it had been
        // closed, so that the owner fails what waited on it and the helper
        // goes on.
        handingOut_ = false;
        received_.release();
        end();
    }
}

void AppConnection::receiveLines() {
    // Received straight after the bytes held, in the room of the block the
    // line is gathered in.
    char* const room = received_.room(limits::readBytes);
    const ssize_t got = system_.receive(socket_.get(), room, limits::readBytes);
    if (got < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) end();
        return;
    }
    if (got == 0) {
        end();
        return;
    }
    if (!peerHeard_) {
        // Where the kernel names the process that last used the other end,
        // the check at connect may have seen a listener that handed the
        // connection to another process and then became the genuine
        // program. The process that answers is the one named now, before a
        // line of it is taken; bytes that cannot be verified so are not
        // taken, even those of an application that has ended since.
        peerHeard_ = true;
        if (!peerUnchanged()) {
            dropUnverifiedPeer();
            return;
        }
    }
    received_.commit(static_cast<std::size_t>(got));
    handOutLines(static_cast<std::size_t>(got));
}

// Only the new bytes are searched for line feeds (the bytes held before them
// never hold one), so a long line that arrives in many pieces costs linear
// time. The lines are handed out where they were received: none is copied,
// however large.
void AppConnection::handOutLines(std::size_t fresh) {
    const std::size_t carried = received_.size() - fresh;
    const std::uint64_t connection = connectionChanges_;
    handingOut_ = true;
    std::size_t lineStart = 0;
    const std::string_view bytes(received_.data(), received_.size());
    for (std::size_t feed = bytes.find('\n', carried); feed != std::string_view::npos;
         feed = bytes.find('\n', lineStart)) {
        takeLine_(bytes.substr(lineStart, feed - lineStart));
        lineStart = feed + 1;
        // The lines after an end belong to a connection that is gone.
        if (connectionChanges_ != connection) break;
    }
    handingOut_ = false;
    if (connectionChanges_ != connection) {
        resetReceived();
    } else if (lineStart > 0) {
        received_.consume(lineStart);
    }
}

void AppConnection::resetReceived() {
    // The next connection receives into the same room, as a connection's
    // next receive does; only a block grown for a large line goes back.
    received_.consume(received_.size());
}

void AppConnection::end() {
    if (socket_.valid()) {
        socket_.reset();
        ++connectionChanges_;
    }
    if (!handingOut_) resetReceived();
    outgoing_.release();
    peerToken_.clear();
    ended_();
}

}  // namespace kst
