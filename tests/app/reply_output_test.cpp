// ReplyOutput, the reply writer: every byte of every line and one line feed
// after each, whatever the size of the line, however often the writes are
// cut short or interrupted; lines held until the flush and not beyond the
// buffer; a descriptor left non-blocking waited for, not given up; and the
// end of the process once nobody reads or the parent is gone while the
// reader takes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/reply_output.h"
#include "wire/limits.h"

namespace kst {
namespace {

// One reply line, as the protocol hands it out: its bytes, then its line
// feed.
void addLine(ReplyOutput& output, const std::string& line) {
    output.addBytes(line.data(), line.size());
    output.addBytes("\n", 1);
}

// Lines of every length class: empty, short, around the buffer's size
// (below which a line is copied before it is written, its line feed
// included), and long enough to fill the pipe many times over.
std::vector<std::string> sampleLines() {
    constexpr std::size_t buffer = limits::replyBufferBytes;
    std::vector<std::string> lines;
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{2047},
                               std::size_t{2048}, std::size_t{2049}, buffer - 2, buffer - 1, buffer,
                               buffer + 1, std::size_t{70000}, std::size_t{3} << 20, std::size_t{5}}) {
        std::string line(length, ' ');
        for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        lines.push_back(line);
    }
    return lines;
}

// The bytes the lines must come out as: each followed by one line feed.
std::string asWritten(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\n";
    return bytes;
}

volatile sig_atomic_t interruptions = 0;
void countInterruption(int) { interruptions = interruptions + 1; }

// In a child whose standard output is `writeEnd`: writes `lines` while a
// second thread interrupts the writing thread all along with SIGUSR1 (a
// handler without SA_RESTART, so a blocked write returns early or fails
// with EINTR; not the writer's own SIGALRM, whose timer it sets itself).
// Ends with status 7 when every line was written and the signal came often
// while writing.
[[noreturn]] void writeInterrupted(int writeEnd, const std::vector<std::string>& lines) {
    ::dup2(writeEnd, 1);
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, nullptr);
    ReplyOutput output(1, [] { return false; });
    std::atomic<bool> done{false};
    const pthread_t writer = ::pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGUSR1);
            ::usleep(200);
        }
    });
    // Flushed after every third line: lines meet in the buffer, and the
    // long ones pass it by.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        addLine(output, lines[i]);
        if (i % 3 == 2) output.flush();
    }
    output.flush();
    done = true;
    interrupter.join();
    ::_exit(interruptions > 10 ? 7 : 8);
}

// Reads everything from `readEnd` in small, slow pieces, so that the writer
// keeps finding the pipe full.
std::string readSlowly(int readEnd) {
    std::string bytes;
    char buffer[4096];
    for (std::size_t reads = 0;; ++reads) {
        const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (reads % 8 == 0) ::usleep(100);
    }
}

int exitStatusOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `write` in a child with the write end of `pipeEnds`, which ends
// with status 7 if `write` returns; the parent keeps the read end alone.
pid_t forkWriter(int pipeEnds[2], const std::function<void(int writeEnd)>& write) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        write(pipeEnds[1]);
        ::_exit(7);
    }
    ::close(pipeEnds[1]);
    return child;
}

TEST(ReplyOutput, InterruptedAndPartialWritesStillGiveEveryLineWholeWithOneLineFeed) {
    const std::vector<std::string> lines = sampleLines();
    const std::string expected = asWritten(lines);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = forkWriter(pipeEnds, [&](int writeEnd) { writeInterrupted(writeEnd, lines); });
    ASSERT_GE(child, 0);
    const std::string written = readSlowly(pipeEnds[0]);
    ::close(pipeEnds[0]);

    EXPECT_EQ(exitStatusOf(child), 7) << "8: the timer hardly fired, so little was interrupted";
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ from the lines and their line feeds";
}

TEST(ReplyOutput, ANonBlockingDescriptorThatKeepsFillingUpStillGetsEveryByte) {
    // Whoever started us left the pipe non-blocking: a write that finds it
    // full fails with EAGAIN, and one that finds a little room takes that
    // little. Neither is an end.
    const std::vector<std::string> lines = sampleLines();
    const std::string expected = asWritten(lines);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = forkWriter(pipeEnds, [&](int writeEnd) {
        ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        ReplyOutput output(writeEnd, [] { return false; });
        for (const std::string& line : lines) addLine(output, line);
        output.flush();
        if ((::fcntl(writeEnd, F_GETFL) & O_NONBLOCK) == 0) ::_exit(8);
    });
    ASSERT_GE(child, 0);
    const std::string written = readSlowly(pipeEnds[0]);
    ::close(pipeEnds[0]);

    EXPECT_EQ(exitStatusOf(child), 7) << "8: the writer changed the descriptor's flags";
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ from the lines and their line feeds";
}

TEST(ReplyOutput, AReaderThatWentAwayEndsTheProcessAtOnceWithStatusZero) {
    // A short line goes out from the buffer, a long one in place: both end
    // alike.
    for (std::size_t length : {std::size_t{10}, std::size_t{1} << 20}) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::close(pipeEnds[0]);  // before the child exists: nobody ever reads
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            ::dup2(pipeEnds[1], 1);
            ReplyOutput output(1, [] { return false; });
            addLine(output, std::string(length, 'x'));
            output.flush();
            ::_exit(7);  // never reached
        }
        ::close(pipeEnds[1]);
        EXPECT_EQ(exitStatusOf(child), 0) << "line of " << length << " bytes";
    }
}

bool readable(int fd) {
    pollfd wait = {fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

// Everything the pipe holds now, without waiting for more.
std::string drain(int fd) {
    std::string bytes;
    char chunk[4096];
    while (readable(fd)) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

TEST(ReplyOutput, LinesWaitForTheFlushUntilTheBufferFillsAndLeaveInOrder) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ReplyOutput output(pipeEnds[1], [] { return false; });
    addLine(output, "one");
    addLine(output, "two");
    EXPECT_FALSE(readable(pipeEnds[0])) << "a line left before the flush";
    output.flush();
    EXPECT_EQ(drain(pipeEnds[0]), "one\ntwo\n");

    // Five lines that together pass the buffer's size: the four that fill
    // it go out when the fifth comes, which waits for the flush. Each step
    // stays within what the pipe holds, as nothing reads it meanwhile.
    const std::string line(limits::replyBufferBytes / 4 - 1, 'y');
    for (int i = 0; i < 5; ++i) addLine(output, line);
    std::string written = drain(pipeEnds[0]);
    EXPECT_EQ(written.size(), 4 * (line.size() + 1));
    EXPECT_FALSE(readable(pipeEnds[0])) << "the fifth line left before the flush";
    output.flush();
    written += drain(pipeEnds[0]);
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += line + "\n";
    EXPECT_TRUE(written == expected) << written.size() << " bytes";
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// The exit status of `child` once it ended; -1, and the child killed, when
// it still runs after `seconds`.
int exitStatusWithin(pid_t child, double seconds) {
    for (int waited = 0; waited < seconds * 100; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    exitStatusOf(child);
    return -1;
}

// What the host may have left the writer with.
enum class Start { AsFound, AlarmBlocked, AlarmIgnored, NonBlocking };

TEST(ReplyOutput, AFullReaderThatNeverReadsLeavesTheWriterAskingForItsParentAtEveryTimeOut) {
    // Another process holds the read end open and takes nothing: only the
    // parent's end can free the writer, which must go on asking, whatever
    // the host left it with. A short reply after the pipe was filled waits
    // in a poll, a long one in a write under the timer (or, non-blocking,
    // in a poll after EAGAIN).
    for (Start start : {Start::AsFound, Start::AlarmBlocked, Start::AlarmIgnored, Start::NonBlocking}) {
        for (std::size_t length : {std::size_t{100}, std::size_t{1} << 20}) {
            int pipeEnds[2];
            ASSERT_EQ(::pipe(pipeEnds), 0);
            const pid_t child = forkWriter(pipeEnds, [length, start](int writeEnd) {
                ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
                const std::string filler(4096, 'f');
                while (::write(writeEnd, filler.data(), filler.size()) > 0) {
                }
                if (start != Start::NonBlocking) ::fcntl(writeEnd, F_SETFL, 0);
                sigset_t alarm;
                sigemptyset(&alarm);
                sigaddset(&alarm, SIGALRM);
                if (start == Start::AlarmBlocked) ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
                if (start == Start::AlarmIgnored) ::signal(SIGALRM, SIG_IGN);
                // The second time it is asked, the parent is gone.
                int asked = 0;
                ReplyOutput output(writeEnd, [&] { return ++asked >= 2; });
                addLine(output, std::string(length, 'z'));
                output.flush();
            });
            ASSERT_GE(child, 0);
            EXPECT_EQ(exitStatusWithin(child, 5), 0)
                << "start " << static_cast<int>(start) << ", line of " << length
                << " bytes (-1: still waiting; 7: it wrote into a full pipe)";
            ::close(pipeEnds[0]);
        }
    }
}

}  // namespace
}  // namespace kst
