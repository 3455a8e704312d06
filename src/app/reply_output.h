// ReplyOutput: the reply lines on their way to standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kst {

// The replies of one pass of the loop are gathered in one buffer of fixed
// size and leave together, in order, when the loop flushes before it waits
// again (or earlier, whenever the buffer fills); a piece as large as the
// buffer is written where it lies. The bytes are exactly the pieces, in
// order.
//
// The buffer is small beside a pipe (limits::replyBufferBytes says why).
//
// Writing never waits without a bound. Standard output's flags are never
// changed (its open file description is shared with whoever started us,
// and a flag set on it would change their writes too). Up to PIPE_BUF
// bytes are written after a poll for POLLOUT with the loop's time-out (a
// pipe or socket that reports POLLOUT takes that much at once): one poll
// beside the write of a lone reply. More is written in writes as large as
// the descriptor takes, while an interval timer of the same time-out runs,
// whose SIGALRM (caught without SA_RESTART; the constructor installs the
// handler and unblocks the signal, whatever the host left) cuts a write
// that waits short: two calls a flush instead of a poll and a write for
// every PIPE_BUF, each of which would wake the pipe's reader for a few
// kilobytes.
// Where the host left the open file description non-blocking, a write
// that finds no room fails with EAGAIN instead of waiting: that too waits
// for POLLOUT with the same time-out. Whenever a wait ran out or a write
// was cut short, `parentGone` is asked, so that a reader that neither
// reads nor closes cannot hold us past our parent's death. (Linux's
// PR_SET_PDEATHSIG is no substitute: it fires when the *thread* that
// started us ends, so a host that starts the helper from a worker thread
// of a pool would see it killed while the host itself lives on; and macOS
// has no such call.)
//
// A write that fails, or a parent that is gone while we wait to write, ends
// the process at once with status 0: nobody reads our replies any more, and
// nothing else may reach standard output.
class ReplyOutput {
public:
    ReplyOutput(int fd, std::function<bool()> parentGone);
    ReplyOutput(const ReplyOutput&) = delete;
    ReplyOutput& operator=(const ReplyOutput&) = delete;

    // Adds bytes of the reply stream as they are: every reply comes in
    // pieces and ends with a line feed of its own.
    void addBytes(const char* bytes, std::size_t size);
    // Writes out everything added so far.
    void flush();

private:
    void writeAll(const char* bytes, std::size_t size);
    void writeAfterPoll(const char* bytes, std::size_t size);
    void writeWithTimer(const char* bytes, std::size_t size);
    // Returns once the descriptor reports room, an error or a hang-up.
    void awaitRoom();

    int fd_;
    std::function<bool()> parentGone_;
    // Reserved once, at its fixed size, and never grown past it.
    std::string buffer_;
};

}  // namespace kst
