#include "piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern char** environ;

namespace kst::bench {

namespace {

constexpr std::size_t readChunkBytes = 1 << 16;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

int pollMilliseconds(double seconds) {
    if (seconds <= 0) return 0;
    return static_cast<int>(std::ceil(seconds * 1000));
}

}  // namespace

double secondsNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleepSeconds(double seconds) {
    if (seconds <= 0) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

PipedProcess::PipedProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        closeFd(in[0]);
        closeFd(in[1]);
        return;
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    closeFd(in[0]);
    closeFd(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    fcntl(stdoutFd_, F_SETFL, fcntl(stdoutFd_, F_GETFL) | O_NONBLOCK);
    if (!failed) pid_ = pid;
}

PipedProcess::~PipedProcess() {
    finish(2);
    closeFd(stdoutFd_);
}

bool PipedProcess::write(const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        if (stdinFd_ < 0) return false;
        const ssize_t written = ::write(stdinFd_, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void PipedProcess::closeStdin() { closeFd(stdinFd_); }

bool PipedProcess::fill(double timeoutSeconds) {
    if (outputEnded_ || stdoutFd_ < 0) return false;
    if (capacity_ < size_ + readChunkBytes) {
        const std::size_t capacity = 2 * (size_ + readChunkBytes);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    // The read end is non-blocking: read at once, and wait only when the
    // pipe is empty, so a busy reader spends one system call per chunk.
    for (;;) {
        const ssize_t got = ::read(stdoutFd_, buffer_.get() + size_, capacity_ - size_);
        if (got > 0) {
            size_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            outputEnded_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            outputEnded_ = true;
            return false;
        }
        pollfd wait{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, pollMilliseconds(timeoutSeconds));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        timeoutSeconds = 0;  // ready now; a second empty read ends the wait
    }
}

std::size_t PipedProcess::nextFeed(double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        const std::size_t from = start_ + scanned_;
        if (from < size_) {
            const void* feed = std::memchr(buffer_.get() + from, '\n', size_ - from);
            if (feed) return static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get());
            scanned_ = size_ - start_;
        }
        const double left = end - secondsNow();
        if (left <= 0 || (!fill(left) && (outputEnded_ || secondsNow() >= end))) return std::string::npos;
    }
}

void PipedProcess::consume(std::size_t feed) {
    start_ = feed + 1;
    scanned_ = 0;
    // Move the rest to the front once the consumed part dominates, so the
    // buffer stays about one line long and each byte moves about once.
    if (start_ >= size_) {
        size_ = 0;
        start_ = 0;
    } else if (start_ > readChunkBytes && start_ * 2 > size_) {
        std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
        size_ -= start_;
        start_ = 0;
    }
}

bool PipedProcess::readLine(std::string& line, double timeoutSeconds) {
    const std::size_t feed = nextFeed(timeoutSeconds);
    if (feed == std::string::npos) return false;
    line.assign(buffer_.get() + start_, feed - start_);
    consume(feed);
    return true;
}

bool PipedProcess::skipLine(std::size_t& length, std::string* head, std::size_t headBytes, double timeoutSeconds) {
    // The bytes of the line are dropped as they are searched, so a reply of
    // any size passes through a buffer of one read.
    const double end = secondsNow() + timeoutSeconds;
    std::size_t dropped = 0;
    if (head) head->clear();
    for (;;) {
        const char* const from = buffer_.get() + start_;
        const void* feed = size_ > start_ ? std::memchr(from, '\n', size_ - start_) : nullptr;
        const std::size_t run = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - from) : size_ - start_;
        if (head && head->size() < headBytes) head->append(from, std::min(run, headBytes - head->size()));
        if (feed) {
            length = dropped + run;
            consume(start_ + run);
            return true;
        }
        dropped += run;
        size_ = start_ = scanned_ = 0;
        const double left = end - secondsNow();
        if (left <= 0 || (!fill(left) && (outputEnded_ || secondsNow() >= end))) return false;
    }
}

bool PipedProcess::skipLines(std::size_t count, double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t feed = nextFeed(end - secondsNow());
        if (feed == std::string::npos) return false;
        consume(feed);
    }
    return true;
}

void PipedProcess::kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

int PipedProcess::finish(double timeoutSeconds) {
    closeStdin();
    if (pid_ <= 0 || reaped_) return status_;
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        int waitStatus = 0;
        const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            status_ = exitStatusOf(waitStatus);
            return status_;
        }
        if (done < 0 && errno != EINTR) return status_;
        if (secondsNow() >= end) break;
        sleepSeconds(0.001);
    }
    ::kill(pid_, SIGKILL);
    int waitStatus = 0;
    while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = exitStatusOf(waitStatus);
    return status_;
}

}  // namespace kst::bench
