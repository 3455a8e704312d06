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

// What a write after POLLOUT may take without waiting. A pipe reports
// POLLOUT while it has room for at least this much (Linux while a page of
// its ring is free; XNU while PIPE_BUF of its buffer is free, in
// pipe_select), and a write of up to PIPE_BUF then goes in whole at once.
// A Unix-domain stream socket, which many hosts hand a child as its
// standard output, reports it with more room than that: Linux while at
// most a quarter of its send buffer is in use; XNU while both ends have
// room for the send low-water mark (sowriteable; 2,048 bytes unless the
// owner set less), which sosend then fills without sleeping.
constexpr std::size_t unblockedWriteBytes = PIPE_BUF;

// The timer's signal only has to cut a waiting write short.
void interruptWrite(int) {}

// A write on a descriptor whose open file description is non-blocking
// (whoever started us may have left it so: we never change its flags, as
// they are theirs too) fails with EAGAIN where a blocking one would wait.
// That is no end: it waits for POLLOUT like any other wait to write.
bool wouldWait(ssize_t written) { return written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

}  // namespace

ReplyOutput::ReplyOutput(int fd, std::function<bool()> parentGone) : fd_(fd), parentGone_(std::move(parentGone)) {
    buffer_.reserve(limits::replyBufferBytes);
    // Without SA_RESTART, so that the signal ends a write that waits. Both
    // the disposition and the mask are inherited through exec, so a host
    // that ignored or blocked SIGALRM would otherwise leave a write that
    // waits uncut: the signal is caught here, and let through, whatever
    // the host left.
    struct sigaction action {};
    action.sa_handler = interruptWrite;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

void ReplyOutput::addBytes(const char* bytes, std::size_t size) {
    if (buffer_.size() + size <= limits::replyBufferBytes) {
        buffer_.append(bytes, size);
        return;
    }
    flush();
    // A piece as large as the buffer is never copied only to be written.
    if (size >= limits::replyBufferBytes) {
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
        awaitRoom();
        // Also after POLLERR or POLLHUP alone: the write then fails and
        // says so.
        const ssize_t written = ::write(fd_, bytes, std::min(size, unblockedWriteBytes));
        if (written < 0 && errno == EINTR) continue;
        if (wouldWait(written)) {
            // Another writer of the same pipe took the room first.
            if (parentGone_()) ::_exit(0);
            continue;
        }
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
        if (wouldWait(written)) {
            awaitRoom();
            continue;
        }
        if (written <= 0) ::_exit(0);
        bytes += written;
        size -= static_cast<std::size_t>(written);
        // A blocking write stops short only when the signal cut it; a
        // non-blocking one when the room ran out.
        if (size > 0 && parentGone_()) ::_exit(0);
    }
    ::setitimer(ITIMER_REAL, &before, nullptr);
}

void ReplyOutput::awaitRoom() {
    for (;;) {
        pollfd room = {fd_, POLLOUT, 0};
        const int ready = ::poll(&room, 1, limits::waitMs);
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) ::_exit(0);
        if (parentGone_()) ::_exit(0);
    }
}

}  // namespace kst
