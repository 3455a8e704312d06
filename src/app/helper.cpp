// Helper: the wiring of the protocol object to the router, the framing of
// standard input into lines, and the main loop.
#include "app/helper.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace kst {

namespace {

// What makes a descriptor worth reading: data, an error, the other end gone,
// or (for a descriptor that is not open at all) a read that reports it.
constexpr short readableEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;

// The server reports the bundle's version; a bundle without one still gets a
// version the client can show.
std::string serverVersionFor(const App& app) {
    return app.version.empty() ? std::string("1.1") : app.version;
}

}  // namespace

Helper::Helper(App app, BridgeSystem system, int inputFd, int outputFd)
    : protocol_(
          serverVersionFor(app), [this](const char* bytes, std::size_t size) { output_.addBytes(bytes, size); },
          [this](wire::ToolCall&& call) { router_.handleToolCall(std::move(call)); },
          [this](std::int64_t callId) { router_.cancelCall(callId); }),
      router_(std::move(app), std::move(system),
              [this](std::int64_t callId, wire::AnswerText&& answer, const std::string& text) {
                  protocol_.completeCall(callId, std::move(answer), text);
              }),
      inputFd_(inputFd),
      parentPid_(::getppid()),
      output_(outputFd, [this] { return parentGone(); }) {}

// A line that grows past the limit is dropped as it arrives and answered
// once, at its line feed, so no more than the limit is ever held. Runs
// between line feeds are taken whole; the result is the same as taking the
// bytes one by one. Once a line has left more for the application than it
// should be handed for now, the lines after it wait where they were read.
std::size_t Helper::takeInputBytes(const char* bytes, std::size_t count) {
    const char* next = bytes;
    const char* const end = bytes + count;
    AppConnection& application = router_.connection();
    while (next < end && !application.backedUp()) {
        const char* lineFeed = static_cast<const char*>(std::memchr(next, '\n', end - next));
        const char* runEnd = lineFeed ? lineFeed : end;
        if (!discardingLine_) {
            const std::size_t run = static_cast<std::size_t>(runEnd - next);
            if (inputLine_.size() + run > limits::maxLineBytes) {
                inputLine_.clear();
                discardingLine_ = true;
            } else {
                appendToInputLine(next, run);
            }
        }
        if (!lineFeed) return count;

        if (discardingLine_) {
            protocol_.rejectOversizedLine();
        } else {
            protocol_.handleLine(inputLine_.data(), inputLine_.size());
        }
        inputLine_.clear();
        discardingLine_ = false;
        next = lineFeed + 1;
    }
    return static_cast<std::size_t>(next - bytes);
}

// The line's room grows by doubling as a string grows, but never past the
// limit: once doubling would pass it, the block is made anew at exactly the
// limit, which every line then fits.
void Helper::appendToInputLine(const char* bytes, std::size_t count) {
    const std::size_t needed = inputLine_.size() + count;
    if (needed > inputLine_.capacity() && 2 * inputLine_.capacity() > limits::maxLineBytes) {
        std::string grown;
        grown.reserve(limits::maxLineBytes);
        grown.append(inputLine_);
        inputLine_.swap(grown);
    }
    inputLine_.append(bytes, count);
}

bool Helper::parentGone() const {
    return ::getppid() != parentPid_;
}

// Nothing in a pass waits on the application: the connection's socket is
// non-blocking, polled for what the connection names, and the connection is
// told what the poll found. The replies of a pass leave before the next
// wait. While the connection is backed up, standard input is not polled
// and the rest of the last read waits; the socket, the parent test, the
// beat and the launch check go on.
int Helper::run() {
    // Left unfilled: only the pages a read reaches become resident, and most
    // input lines are short.
    const std::unique_ptr<char[]> buffer(new char[limits::readBytes]);
    AppConnection& application = router_.connection();
    // The bytes of the last read not yet taken, at the end of the buffer.
    std::size_t unhandledAt = 0;
    std::size_t unhandled = 0;

    for (;;) {
        if (unhandled > 0 && !application.backedUp()) {
            const std::size_t taken = takeInputBytes(buffer.get() + unhandledAt, unhandled);
            unhandledAt += taken;
            unhandled -= taken;
        }
        output_.flush();
        // A negative descriptor is left out of the wait.
        const bool takingInput = unhandled == 0 && !application.backedUp();
        pollfd waits[2] = {{takingInput ? inputFd_ : -1, POLLIN, 0}, {-1, 0, 0}};
        nfds_t waitCount = 1;
        const int socketFd = application.descriptor();
        const std::uint64_t watchedConnection = application.connectionChanges();
        if (socketFd >= 0) {
            waits[1] = {socketFd, application.pollEvents(), 0};
            waitCount = 2;
        }

        const int ready = ::poll(waits, waitCount, limits::waitMs);
        if (ready < 0 && errno != EINTR) return 1;
        // The assistant's app that started us is gone: nobody will read us.
        if (parentGone()) return 0;

        if (ready > 0) {
            if (takingInput && (waits[0].revents & readableEvents)) {
                const ssize_t got = ::read(inputFd_, buffer.get(), limits::readBytes);
                if (got == 0) return 0;
                // Nothing to read is no end: the host may have left the pipe
                // non-blocking and shared, and another reader of it may have
                // taken the bytes that made it readable.
                if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
                if (got > 0) {
                    const std::size_t count = static_cast<std::size_t>(got);
                    const std::size_t taken = takeInputBytes(buffer.get(), count);
                    unhandledAt = taken;
                    unhandled = count - taken;
                }
            }

            // A socket connected while handling input was not part of this
            // wait and is left for the next pass; so is one that ended or
            // replaced the watched socket meanwhile (perhaps under the same
            // descriptor number), whose readiness this wait did not see.
            const auto stillWatched = [&] {
                return socketFd >= 0 && application.connectionChanges() == watchedConnection;
            };
            if (stillWatched() && (waits[1].revents & readableEvents)) application.receive();
            if (stillWatched() && (waits[1].revents & POLLOUT)) application.flush();
        }

        router_.tick();
    }
}

}  // namespace kst
