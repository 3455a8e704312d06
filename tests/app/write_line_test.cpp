// writeLine, the reply writer: every byte of every line and one line feed
// after each, whatever the size of the line, however often the writes are
// cut short or interrupted; and the end of the process once nobody reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/write_line.h"

namespace kst {
namespace {

// Lines of every length class: empty, short, around the size below which a
// line is copied before it is written, and long enough to fill the pipe
// many times over.
std::vector<std::string> sampleLines() {
    std::vector<std::string> lines;
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{2047},
                               std::size_t{2048}, std::size_t{2049}, std::size_t{70000},
                               std::size_t{3} << 20, std::size_t{5}}) {
        std::string line(length, ' ');
        for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        lines.push_back(line);
    }
    return lines;
}

volatile sig_atomic_t interruptions = 0;
void countInterruption(int) { interruptions = interruptions + 1; }

// In a child whose standard output is `writeEnd`: writes `lines` with a
// timer interrupting the writes all along (a handler without SA_RESTART, so
// a blocked write returns early or fails with EINTR). Ends with status 7
// when every writeLine returned and the timer fired while writing.
[[noreturn]] void writeInterrupted(int writeEnd, const std::vector<std::string>& lines) {
    ::dup2(writeEnd, 1);
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval every{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    for (const std::string& line : lines) writeLine(line);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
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

TEST(WriteLine, InterruptedAndPartialWritesStillGiveEveryLineWholeWithOneLineFeed) {
    const std::vector<std::string> lines = sampleLines();
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        writeInterrupted(pipeEnds[1], lines);
    }
    ::close(pipeEnds[1]);
    const std::string written = readSlowly(pipeEnds[0]);
    ::close(pipeEnds[0]);

    EXPECT_EQ(exitStatusOf(child), 7) << "8: the timer hardly fired, so little was interrupted";
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes differ from the lines and their line feeds";
}

TEST(WriteLine, AReaderThatWentAwayEndsTheProcessAtOnceWithStatusZero) {
    // A short line goes out as one copy, a long one in place: both end alike.
    for (std::size_t length : {std::size_t{10}, std::size_t{1} << 20}) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::close(pipeEnds[0]);  // before the child exists: nobody ever reads
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            ::dup2(pipeEnds[1], 1);
            writeLine(std::string(length, 'x'));
            ::_exit(7);  // never reached
        }
        ::close(pipeEnds[1]);
        EXPECT_EQ(exitStatusOf(child), 0) << "line of " << length << " bytes";
    }
}

}  // namespace
}  // namespace kst
