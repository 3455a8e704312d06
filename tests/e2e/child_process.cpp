/*
 * Runs a program with pipes on its three standard streams and lets a test talk to it under
 * deadlines on the monotonic clock. Both ways of starting open the pipes, spawn the program, close
 * the child's ends and keep the other three. Reading goes through fill, which appends to a buffer
 * per stream; lines and whole outputs are cut from that buffer, so bytes beyond one line wait for
 * the next call. An exit status can be collected only once, so waitForExit keeps it, and the
 * destructor kills only what has not been reaped. The value -1 marks a missing process or
 * descriptor throughout.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

extern char** environ;

namespace kst::e2e {

// The monotonic clock keeps deadlines right when the system time is changed. 12 s and 500000000 ns
// give 12.5.
double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleepSeconds(double seconds) {
    if (seconds <= 0) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    // For 2.5 seconds tv_sec is 2 and the remaining 0.5 becomes 500000000 ns.
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    // nanosleep stores the unslept rest in its second argument, so after a signal the loop sleeps
    // only that rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

// Index 0 is the read end and 1 the write end. There is no destructor: whoever opens the pipes
// must close the ends or hand them on.
struct Pipes {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    bool open() {
        // A failure leaves the earlier pipes open, so the caller must call closeAll. Close-on-exec
        // keeps the ends out of spawned programs; a child holding the write end of its own input
        // would never see that input end.
        return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
    }
    void closeChildEnds() {
        // The parent has to drop these copies, because its output pipes report their end only when
        // no writer is left.
        closeFd(in[0]);
        closeFd(out[1]);
        closeFd(err[1]);
    }
    void closeAll() {
        closeChildEnds();
        closeFd(in[1]);
        closeFd(out[0]);
        closeFd(err[0]);
    }
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        // Resetting the number makes a second close harmless, even when the system has reused the
        // descriptor.
        fd = -1;
    }
};

// posix_spawn of `program` with the child ends of `pipes` as 0, 1 and 2.
pid_t spawnWithPipes(const std::string& program, const std::vector<std::string>& arguments,
                     const Pipes& pipes) {
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers go into the strings, so words must be complete before this loop and outlive the
    // spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor made by dup2 has no close-on-exec flag, so 0, 1 and 2 survive while the
    // originals close.
    posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
    pid_t pid = -1;
    // The program is taken as a path, without a search in PATH. Errors come back as the return
    // value, and pid is then not to be relied on.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// An exit with 2 gives 2, and a death by SIGKILL, signal 9, gives 137.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    Pipes pipes;
    if (!pipes.open()) {
        pipes.closeAll();
        return;
    }
    pid_ = spawnWithPipes(program, arguments, pipes);
    pipes.closeChildEnds();
    stdinFd_ = pipes.in[1];
    out_.fd = pipes.out[0];
    err_.fd = pipes.err[0];
}

ChildProcess ChildProcess::withMiddleProcess(const std::string& program,
                                             const std::vector<std::string>& arguments) {
    ChildProcess child;
    Pipes pipes;
    int report[2] = {-1, -1};
    if (!pipes.open() || pipe2(report, O_CLOEXEC) != 0) {
        pipes.closeAll();
        return child;
    }
    const pid_t middle = fork();
    if (middle == 0) {
        // The middle process: start the program, tell its pid, then wait to
        // be killed, holding none of the pipes.
        const pid_t pid = spawnWithPipes(program, arguments, pipes);
        // If the spawn failed, the pid sent is -1, and started() is then false in the test.
        const ssize_t written = ::write(report[1], &pid, sizeof pid);
        (void)written;
        // A copy of a write end kept here would stop the test from seeing the end of the program's
        // output.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        for (;;) pause();
    }
    ::close(report[1]);
    pipes.closeChildEnds();
    child.middlePid_ = middle;
    child.stdinFd_ = pipes.in[1];
    child.out_.fd = pipes.out[0];
    child.err_.fd = pipes.err[0];

    pollfd wait{report[0], POLLIN, 0};
    pid_t pid = -1;
    // With the test's own write end closed, a middle process that dies early wakes poll, and the
    // short read leaves pid_ at -1. A failed fork skips the wait.
    if (middle > 0 && poll(&wait, 1, 5000) == 1 && ::read(report[0], &pid, sizeof pid) == sizeof pid) {
        child.pid_ = pid;
    }
    ::close(report[0]);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      middlePid_(other.middlePid_),
      stdinFd_(other.stdinFd_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_),
      status_(other.status_) {
    // Moving a Stream merely copies its descriptor number, so each is reset by hand; otherwise
    // both destructors would close it and kill the same process.
    other.pid_ = -1;
    other.middlePid_ = -1;
    other.stdinFd_ = -1;
    other.out_.fd = -1;
    other.err_.fd = -1;
}

ChildProcess::~ChildProcess() {
    // A reaped pid may already belong to another process and must not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int waitStatus = 0;
        // Not our child (its middle process still lives): ECHILD at once.
        while (waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    endMiddleProcess();
    closeStdin();
    closeStdout();
    if (err_.fd >= 0) ::close(err_.fd);
}

bool ChildProcess::write(const std::string& bytes, double stallSeconds) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    // Empty input succeeds even when standard input is closed.
    while (left > 0) {
        if (stdinFd_ < 0) return false;
        pollfd wait{stdinFd_, POLLOUT, 0};
        if (poll(&wait, 1, static_cast<int>(stallSeconds * 1000)) != 1) return false;
        const ssize_t written = ::write(stdinFd_, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void ChildProcess::closeStdin() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
}

void ChildProcess::closeStdout() {
    if (out_.fd >= 0) ::close(out_.fd);
    out_.fd = -1;
    // Marks the end for the readers, yet lines already buffered can still be read.
    out_.ended = true;
}

// Waits once and reads at most once. True means that trying again makes sense, not that bytes
// came: an interrupted read also gives true.
bool ChildProcess::fill(Stream& stream, double timeoutSeconds) {
    if (stream.ended || stream.fd < 0) return false;
    pollfd wait{stream.fd, POLLIN, 0};
    // Rounding up turns 0.4 ms into 1 ms; rounding down would give 0 and make the callers spin
    // until their deadline.
    const int ms = timeoutSeconds <= 0 ? 0 : static_cast<int>(std::ceil(timeoutSeconds * 1000));
    const int ready = poll(&wait, 1, ms);
    if (ready <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        stream.ended = true;
        return false;
    }
    stream.buffer.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ChildProcess::readStreamLine(Stream& stream, std::string& line, double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        // The buffer is searched before the clock is checked, so a complete line is returned even
        // with a time-out of 0. From "a\nb" the line is "a", and "b" stays.
        const std::size_t feed = stream.buffer.find('\n');
        if (feed != std::string::npos) {
            line = stream.buffer.substr(0, feed);
            stream.buffer.erase(0, feed + 1);
            return true;
        }
        const double left = end - secondsNow();
        // fill can also fail because a signal cut its wait short, so only the end of the stream or
        // of the time gives up. An unfinished line stays buffered.
        if (left <= 0 || (!fill(stream, left) && (stream.ended || secondsNow() >= end))) return false;
    }
}

std::string ChildProcess::readStreamToEnd(Stream& stream, double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    while (!stream.ended && stream.fd >= 0) {
        const double left = end - secondsNow();
        if (left <= 0) break;
        fill(stream, left);
    }
    std::string all;
    all.swap(stream.buffer);
    return all;
}

bool ChildProcess::readLine(std::string& line, double timeoutSeconds) {
    return readStreamLine(out_, line, timeoutSeconds);
}

bool ChildProcess::readErrorLine(std::string& line, double timeoutSeconds) {
    return readStreamLine(err_, line, timeoutSeconds);
}

bool ChildProcess::quietFor(double seconds) {
    // Unread bytes from earlier count as output too. Those that arrive during the wait stay
    // buffered, and a stream that ends silently gives true early.
    if (!out_.buffer.empty()) return false;
    const double end = secondsNow() + seconds;
    while (secondsNow() < end && !out_.ended) fill(out_, end - secondsNow());
    return out_.buffer.empty();
}

std::string ChildProcess::readAllOutput(double timeoutSeconds) { return readStreamToEnd(out_, timeoutSeconds); }

std::string ChildProcess::readAllErrors(double timeoutSeconds) { return readStreamToEnd(err_, timeoutSeconds); }

std::string ChildProcess::errorsSoFar() {
    while (fill(err_, 0)) {
    }
    std::string all;
    all.swap(err_.buffer);
    return all;
}

bool ChildProcess::waitForExit(int& status, double timeoutSeconds) {
    if (reaped_) {
        status = status_;
        return true;
    }
    if (pid_ <= 0) return false;
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        int waitStatus = 0;
        // A program whose middle process still lives is not our child, so this fails and is
        // retried until the deadline.
        const pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            status_ = exitStatusOf(waitStatus);
            status = status_;
            return true;
        }
        if (secondsNow() >= end) return false;
        sleepSeconds(0.002);
    }
}

void ChildProcess::endMiddleProcess() {
    if (middlePid_ <= 0) return;
    ::kill(middlePid_, SIGKILL);
    int waitStatus = 0;
    while (waitpid(middlePid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // The destructor calls this method again, and the reset makes that call do nothing.
    middlePid_ = -1;
}

}  // namespace kst::e2e
