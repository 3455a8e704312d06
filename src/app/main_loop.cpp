#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/helper.h"
#include "platform/platform.h"

namespace kst {

namespace {

constexpr std::size_t readBufferBytes = 65536;
constexpr int pollTimeoutMs = 250;
constexpr double beatIntervalSeconds = 0.5;

// What makes a descriptor worth reading: data, an error, the other end gone,
// or (for a descriptor that is not open at all) a read that reports it.
constexpr short readableEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;

// Cuts standard-input bytes into lines for the protocol. A line that grows
// past the limit is dropped as it arrives and answered once, at its line
// feed, so no more than the limit is ever held. Runs between line feeds are
// taken whole; the result is the same as taking the bytes one by one.
void takeInputBytes(Helper& helper, const char* bytes, std::size_t count) {
    const char* next = bytes;
    const char* const end = bytes + count;
    while (next < end) {
        const char* lineFeed = static_cast<const char*>(std::memchr(next, '\n', end - next));
        const char* runEnd = lineFeed ? lineFeed : end;
        if (!helper.discardingLine) {
            const std::size_t run = static_cast<std::size_t>(runEnd - next);
            if (helper.inputLine.size() + run > mcp::maxLineBytes) {
                helper.inputLine.clear();
                helper.discardingLine = true;
            } else {
                helper.inputLine.append(next, run);
            }
        }
        if (!lineFeed) return;

        if (helper.discardingLine) {
            helper.protocol.rejectOversizedLine();
        } else {
            helper.protocol.handleLine(helper.inputLine.data(), helper.inputLine.size());
        }
        helper.inputLine.clear();
        helper.discardingLine = false;
        next = lineFeed + 1;
    }
}

// Cuts the application's bytes into lines. Only the new bytes are searched
// for line feeds (what waits in socketBuffer never holds one), so a long
// answer that arrives in many pieces costs linear time. The complete lines
// are taken out of socketBuffer before any of them is handled.
//
// A large answer is usually the only line that ends in its receive, so the
// last line is handed over in the buffer it was gathered in, never copied;
// lines before it are copied into one reused string.
void takeAppBytes(Helper& helper, const char* bytes, std::size_t count) {
    const std::string_view fresh(bytes, count);
    const std::size_t lastFeed = fresh.rfind('\n');
    if (lastFeed == std::string_view::npos) {
        helper.socketBuffer.append(bytes, count);
        return;
    }

    // complete: the lines that ended, the last one without its line feed.
    std::string complete;
    complete.swap(helper.socketBuffer);
    const std::size_t carried = complete.size();
    complete.append(bytes, lastFeed);
    helper.socketBuffer.assign(bytes + lastFeed + 1, count - lastFeed - 1);

    std::string line;
    std::size_t lineStart = 0;
    for (std::size_t feed = complete.find('\n', carried); feed != std::string::npos;
         feed = complete.find('\n', lineStart)) {
        line.assign(complete, lineStart, feed - lineStart);
        helper.handleAppLine(line);
        lineStart = feed + 1;
    }
    complete.erase(0, lineStart);
    helper.handleAppLine(complete);
}

}  // namespace

int Helper::run() {
    const pid_t parentPid = ::getppid();
    double lastBeat = 0;
    std::vector<char> buffer(readBufferBytes);

    for (;;) {
        pollfd waits[2] = {{0, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t waitCount = 1;
        const bool socketWatched = socketFd >= 0;
        const std::uint64_t watchedConnection = connectionNumber;
        if (socketWatched) {
            waits[1].fd = socketFd;
            waitCount = 2;
        }

        const int ready = ::poll(waits, waitCount, pollTimeoutMs);
        if (ready < 0 && errno != EINTR) return 1;
        // The assistant's app that started us is gone: nobody will read us.
        if (::getppid() != parentPid) return 0;

        if (ready > 0) {
            if (waits[0].revents & readableEvents) {
                const ssize_t got = ::read(0, buffer.data(), buffer.size());
                if (got == 0) return 0;
                if (got < 0 && errno != EINTR) return 0;
                if (got > 0) takeInputBytes(*this, buffer.data(), static_cast<std::size_t>(got));
            }

            // A socket connected while handling input was not part of this
            // wait and is left for the next pass; so is one that replaced
            // the watched socket (dropped on a stalled send, then connected
            // anew, perhaps under the same descriptor number), on which a
            // receive could block.
            if (socketWatched && socketFd >= 0 && connectionNumber == watchedConnection &&
                (waits[1].revents & readableEvents)) {
                const ssize_t got = ::recv(socketFd, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    takeAppBytes(*this, buffer.data(), static_cast<std::size_t>(got));
                } else if (got == 0) {
                    dropConnection();
                } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    dropConnection();
                }
            }
        }

        const double now = platform::monotonicSeconds();
        if (socketFd >= 0 && now - lastBeat >= beatIntervalSeconds) {
            Json beat;
            beat.set("beat", Json(true));
            sendToApp(beat);
            lastBeat = now;
        }
        if (launchDeadline > 0) checkLaunch(now);
    }
}

}  // namespace kst
