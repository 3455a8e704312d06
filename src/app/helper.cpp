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
// bytes one by one.
void Helper::takeInputBytes(const char* bytes, std::size_t count) {
    const char* next = bytes;
    const char* const end = bytes + count;
    while (next < end) {
        const char* lineFeed = static_cast<const char*>(std::memchr(next, '\n', end - next));
        const char* runEnd = lineFeed ? lineFeed : end;
        if (!discardingLine_) {
            const std::size_t run = static_cast<std::size_t>(runEnd - next);
            if (inputLine_.size() + run > limits::maxLineBytes) {
                inputLine_.clear();
                discardingLine_ = true;
            } else {
                inputLine_.append(next, run);
            }
        }
        if (!lineFeed) return;

        if (discardingLine_) {
            protocol_.rejectOversizedLine();
        } else {
            protocol_.handleLine(inputLine_.data(), inputLine_.size());
        }
        inputLine_.clear();
        discardingLine_ = false;
        next = lineFeed + 1;
    }
}

bool Helper::parentGone() const {
    return ::getppid() != parentPid_;
}

// Nothing in a pass waits on the application: the connection's socket is
// non-blocking, polled for what the connection names, and the connection is
// told what the poll found. The replies of a pass leave before the next
// wait.
int Helper::run() {
    // Left unfilled: only the pages a read reaches become resident, and most
    // input lines are short.
    const std::unique_ptr<char[]> buffer(new char[limits::readBytes]);
    AppConnection& application = router_.connection();

    for (;;) {
        output_.flush();
        pollfd waits[2] = {{inputFd_, POLLIN, 0}, {-1, 0, 0}};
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
            if (waits[0].revents & readableEvents) {
                const ssize_t got = ::read(inputFd_, buffer.get(), limits::readBytes);
                if (got == 0) return 0;
                // Nothing to read is no end: the host may have left the pipe
                // non-blocking and shared, and another reader of it may have
                // taken the bytes that made it readable.
                if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
                if (got > 0) takeInputBytes(buffer.get(), static_cast<std::size_t>(got));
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
