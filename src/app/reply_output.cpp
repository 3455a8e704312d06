#include "app/reply_output.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "wire/limits.h"

namespace kst {

namespace {

// What a write after POLLOUT may take without waiting.
constexpr std::size_t unblockedWriteBytes = PIPE_BUF;

// The timer's signal only has to cut a waiting write short.
void interruptWrite(int) {}

}  // namespace

ReplyOutput::ReplyOutput(int fd, std::function<bool()> parentGone) : fd_(fd), parentGone_(std::move(parentGone)) {
    buffer_.reserve(bufferBytes);
    // Without SA_RESTART, so that the signal ends a write that waits.
    struct sigaction action {};
    action.sa_handler = interruptWrite;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, nullptr);
}

void ReplyOutput::addLine(std::string_view line) {
    addBytes(line.data(), line.size());
    addBytes("\n", 1);
}

void ReplyOutput::addBytes(const char* bytes, std::size_t size) {
    if (buffer_.size() + size <= bufferBytes) {
        buffer_.append(bytes, size);
        return;
    }
    flush();
    // A piece as large as the buffer is never copied only to be written.
    if (size >= bufferBytes) {
        writeAll(bytes, size);
    } else {
        buffer_.append(bytes, size);
    }
}

void ReplyOutput::flush() {
    if (buffer_.empty()) return;
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void ReplyOutput::writeAll(const char* bytes, std::size_t size) {
    if (size <= unblockedWriteBytes) {
        writeAfterPoll(bytes, size);
    } else {
        writeWithTimer(bytes, size);
    }
}

void ReplyOutput::writeAfterPoll(const char* bytes, std::size_t size) {
    while (size > 0) {
        pollfd room = {fd_, POLLOUT, 0};
        const int ready = ::poll(&room, 1, limits::waitMs);
        if (ready < 0 && errno != EINTR) ::_exit(0);
        if (ready <= 0) {
            if (parentGone_()) ::_exit(0);
            continue;
        }
        // Also after POLLERR or POLLHUP alone: the write then fails and
        // says so.
        const ssize_t written = ::write(fd_, bytes, std::min(size, unblockedWriteBytes));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) ::_exit(0);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void ReplyOutput::writeWithTimer(const char* bytes, std::size_t size) {
    // While the timer runs, its signal cuts a waiting write short at least
    // every time-out: the write gives what it wrote so far, or EINTR. A
    // signal that comes between two writes only lets the next wait one
    // time-out longer. Whatever timer was set before is set again after.
    const itimerval every = {{0, limits::waitMs * 1000}, {0, limits::waitMs * 1000}};
    itimerval before{};
    ::setitimer(ITIMER_REAL, &every, &before);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR) {
            if (parentGone_()) ::_exit(0);
            continue;
        }
        if (written <= 0) ::_exit(0);
        bytes += written;
        size -= static_cast<std::size_t>(written);
        // A blocking write stops short only when the signal cut it.
        if (size > 0 && parentGone_()) ::_exit(0);
    }
    ::setitimer(ITIMER_REAL, &before, nullptr);
}

}  // namespace kst
