// ChildProcess: a program started by a test with pipes on its standard input,
// output and error, read line by line with time-outs. Every wait is bounded;
// the destructor ends and reaps a process that is still running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kst::e2e {

class ChildProcess {
public:
    // Starts `program` with `arguments` (argv[0] is `program` itself) and the
    // test's environment. `started()` tells whether that worked.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {});

    // Starts `program` as the child of a short-lived middle process, so that
    // the test can take the parent away (endMiddleProcess). The test must be
    // a child subreaper to reap the program afterwards.
    static ChildProcess withMiddleProcess(const std::string& program,
                                          const std::vector<std::string>& arguments = {});

    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the child's standard input; false when it
    // cannot (the child closed it or ended) or takes nothing for
    // `stallSeconds`.
    bool write(const std::string& bytes, double stallSeconds = 5);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    void closeStdin();
    void closeStdout();

    // The next line of standard output (or error) without its "\n". False
    // when none is complete within `timeoutSeconds` or the stream ended.
    bool readLine(std::string& line, double timeoutSeconds);
    bool readErrorLine(std::string& line, double timeoutSeconds);

    // True when no output byte at all arrives within `seconds`.
    bool quietFor(double seconds);

    // Everything the stream gives until it ends or `timeoutSeconds` pass.
    std::string readAllOutput(double timeoutSeconds);
    std::string readAllErrors(double timeoutSeconds);
    // Whatever arrived on standard error so far, without waiting.
    std::string errorsSoFar();

    // The exit status (128 + signal for a signal) once the child ended;
    // false when it is still running after `timeoutSeconds`.
    bool waitForExit(int& status, double timeoutSeconds);

    // Kills the middle process of withMiddleProcess and reaps it.
    void endMiddleProcess();

private:
    struct Stream {
        int fd = -1;
        std::string buffer;
        bool ended = false;
    };
    ChildProcess() = default;
    bool readStreamLine(Stream& stream, std::string& line, double timeoutSeconds);
    std::string readStreamToEnd(Stream& stream, double timeoutSeconds);
    bool fill(Stream& stream, double timeoutSeconds);  // false on time-out or end

    pid_t pid_ = -1;
    pid_t middlePid_ = -1;
    int stdinFd_ = -1;
    Stream out_;
    Stream err_;
    bool reaped_ = false;
    int status_ = 0;
};

// Seconds on the monotonic clock.
double secondsNow();

// Polls `condition` every 10 ms until it holds or `timeoutSeconds` pass.
template <typename Condition>
bool waitUntil(Condition condition, double timeoutSeconds);

void sleepSeconds(double seconds);

template <typename Condition>
bool waitUntil(Condition condition, double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        if (condition()) return true;
        if (secondsNow() >= end) return false;
        sleepSeconds(0.01);
    }
}

}  // namespace kst::e2e
