#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "waiting.h"

extern char** environ;

namespace kst::kit {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe whose ends are not inherited by programs started later.
bool openPipe(int ends[2]) {
    if (::pipe(ends) != 0) return false;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return true;
}

struct Pipes {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    bool open(bool pipeErrors) {
        return openPipe(in) && openPipe(out) && (!pipeErrors || openPipe(err));
    }
    void closeChildEnds() {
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
};

// The child's side of a start in `state`, between fork and exec: only calls
// that are safe in a child of a process that may have threads.
[[noreturn]] void execInState(const char* program, char* const argv[], const Pipes& pipes,
                              const StartState& state) {
    if (::dup2(pipes.in[0], 0) < 0 || ::dup2(pipes.out[1], 1) < 0 ||
        (pipes.err[1] >= 0 && ::dup2(pipes.err[1], 2) < 0)) {
        ::_exit(127);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : state.ignoredSignals) ::sigaction(signal, &ignore, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : state.blockedSignals) sigaddset(&blocked, signal);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (state.addressSpaceBytes > 0) {
        const rlimit limit{state.addressSpaceBytes, state.addressSpaceBytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::execve(program, argv, environ);
    ::_exit(127);
}

// posix_spawn of `program` with the child ends of `pipes` as 0, 1 and 2
// (2 only when it is piped); fork and exec where `state` asks for more than
// posix_spawn can give (an ignored signal, a resource limit).
pid_t spawnWithPipes(const std::string& program, const std::vector<std::string>& arguments,
                     const Pipes& pipes, const StartState& state) {
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // On the child's own end, before it exists: what it finds at start.
    if (state.nonBlockingOutput) ::fcntl(pipes.out[1], F_SETFL, ::fcntl(pipes.out[1], F_GETFL) | O_NONBLOCK);
    if (!state.plain()) {
        const pid_t pid = ::fork();
        if (pid == 0) execInState(program.c_str(), argv.data(), pipes, state);
        return pid;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    if (pipes.err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, Errors errors,
                           const StartState& state) {
    Pipes pipes;
    if (!pipes.open(errors == Errors::Piped)) {
        pipes.closeAll();
        return;
    }
    pid_ = spawnWithPipes(program, arguments, pipes, state);
    pipes.closeChildEnds();
    stdinFd_ = pipes.in[1];
    out_ = LineStream(pipes.out[0]);
    err_ = LineStream(pipes.err[0]);
}

ChildProcess ChildProcess::withMiddleProcess(const std::string& program,
                                             const std::vector<std::string>& arguments, const StartState& state) {
    ChildProcess child;
    Pipes pipes;
    int report[2] = {-1, -1};
    if (!pipes.open(true) || !openPipe(report)) {
        pipes.closeAll();
        return child;
    }
    const pid_t middle = fork();
    if (middle == 0) {
        // The middle process: start the program, tell its pid, then wait to
        // be killed, holding none of the pipes.
        const pid_t pid = spawnWithPipes(program, arguments, pipes, state);
        const ssize_t written = ::write(report[1], &pid, sizeof pid);
        (void)written;
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        for (;;) pause();
    }
    ::close(report[1]);
    pipes.closeChildEnds();
    child.middlePid_ = middle;
    child.stdinFd_ = pipes.in[1];
    child.out_ = LineStream(pipes.out[0]);
    child.err_ = LineStream(pipes.err[0]);

    pollfd wait{report[0], POLLIN, 0};
    pid_t pid = -1;
    if (middle > 0 && poll(&wait, 1, 5000) == 1 && ::read(report[0], &pid, sizeof pid) == sizeof pid) {
        child.pid_ = pid;
    }
    ::close(report[0]);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      middlePid_(std::exchange(other.middlePid_, -1)),
      stdinFd_(std::exchange(other.stdinFd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int waitStatus = 0;
        // Not our child (its middle process still lives): ECHILD at once.
        while (waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    endMiddleProcess();
    closeStdin();
}

bool ChildProcess::write(const std::string& bytes, double stallSeconds) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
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

void ChildProcess::closeStdin() { closeFd(stdinFd_); }

bool ChildProcess::waitForExit(int& status, double timeoutSeconds) {
    return awaitEnd(status, timeoutSeconds, false);
}

bool ChildProcess::waitForEnd(int& status, double timeoutSeconds) {
    return awaitEnd(status, timeoutSeconds, true);
}

bool ChildProcess::awaitEnd(int& status, double timeoutSeconds, bool othersMayReap) {
    if (!reaped_) {
        if (pid_ <= 0) return false;
        const double end = secondsNow() + timeoutSeconds;
        for (;;) {
            int waitStatus = 0;
            const pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                status_ = exitStatusOf(waitStatus);
                break;
            }
            if (othersMayReap && done < 0 && errno == ECHILD && ::kill(pid_, 0) != 0 && errno == ESRCH) {
                reaped_ = true;  // by its new parent; nothing is left to end or reap
                status_ = -1;
                break;
            }
            if (secondsNow() >= end) return false;
            sleepSeconds(0.002);
        }
    }
    status = status_;
    return true;
}

int ChildProcess::finish(double timeoutSeconds) {
    closeStdin();
    int status = -1;
    if (pid_ <= 0 || waitForExit(status, timeoutSeconds) || reaped_) return status_;
    ::kill(pid_, SIGKILL);
    int waitStatus = 0;
    while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = exitStatusOf(waitStatus);
    return status_;
}

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void ChildProcess::endMiddleProcess() {
    if (middlePid_ <= 0) return;
    ::kill(middlePid_, SIGKILL);
    int waitStatus = 0;
    while (waitpid(middlePid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    middlePid_ = -1;
}

}  // namespace kst::kit
