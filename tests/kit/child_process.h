// ChildProcess: a program started by a test or a benchmark with pipes on its
// standard input and output (and on its standard error, unless that is
// shared), read line by line with time-outs. Every wait is bounded; the
// destructor ends and reaps a process that is still running.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "line_stream.h"

namespace kst::kit {

// What a program inherits from the process that starts it, besides its
// pipes, where a host may hand it something unusual: a signal mask and
// ignored signals (both survive exec), a limit on its address space, and a
// non-blocking standard output (the flag belongs to the pipe's open file
// description, which the host may share). The default is a plain start.
struct StartState {
    std::vector<int> blockedSignals;
    std::vector<int> ignoredSignals;
    std::size_t addressSpaceBytes = 0;  // RLIMIT_AS; 0 leaves it as ours
    bool nonBlockingOutput = false;

    bool plain() const {
        return blockedSignals.empty() && ignoredSignals.empty() && addressSpaceBytes == 0 && !nonBlockingOutput;
    }
};

class ChildProcess {
public:
    enum class Errors {
        Piped,   // read with readErrorLine, readAllErrors, errorsSoFar
        Shared,  // the child writes to our own standard error
    };

    // Starts `program` with `arguments` (argv[0] is `program` itself) and our
    // environment. `started()` tells whether that worked.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {},
                 Errors errors = Errors::Piped, const StartState& state = {});

    // Starts `program` as the child of a short-lived middle process, so that
    // the test can take the parent away (endMiddleProcess). The test must be
    // a child subreaper to reap the program afterwards.
    static ChildProcess withMiddleProcess(const std::string& program,
                                          const std::vector<std::string>& arguments = {},
                                          const StartState& state = {});

    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the child's standard input; false when it
    // cannot (the child closed it or ended) or takes nothing for
    // `stallSeconds`. Safe to call from another thread than the reads.
    bool write(const std::string& bytes, double stallSeconds = 5);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    void closeStdin();
    void closeStdout() { out_.close(); }

    // The next line of standard output (or error) without its "\n". False
    // when none is complete within `timeoutSeconds` or the stream ended.
    bool readLine(std::string& line, double timeoutSeconds) { return out_.readLine(line, timeoutSeconds); }
    bool readErrorLine(std::string& line, double timeoutSeconds) { return err_.readLine(line, timeoutSeconds); }
    // The next line of standard output, of which only its length and up to
    // `headBytes` of its first bytes are kept.
    bool skipLine(std::size_t& length, std::string* head, std::size_t headBytes, double timeoutSeconds) {
        return out_.skipLine(length, head, headBytes, timeoutSeconds);
    }
    // Reads until `count` more lines of output have arrived.
    bool skipLines(std::size_t count, double timeoutSeconds) { return out_.skipLines(count, timeoutSeconds); }

    // True when no output byte at all arrives within `seconds`.
    bool quietFor(double seconds) { return out_.quietFor(seconds); }

    // Everything the stream gives until it ends or `timeoutSeconds` pass.
    std::string readAllOutput(double timeoutSeconds) { return out_.readToEnd(timeoutSeconds); }
    std::string readAllErrors(double timeoutSeconds) { return err_.readToEnd(timeoutSeconds); }
    // Whatever arrived on standard error so far, without waiting.
    std::string errorsSoFar() { return err_.takeArrived(); }

    // The exit status (128 + signal for a signal) once the child ended;
    // false when it is still running after `timeoutSeconds`.
    bool waitForExit(int& status, double timeoutSeconds);

    // Waits for the end of a program started withMiddleProcess once the
    // middle process is gone. When the test is a child subreaper the
    // program is its child again, and is reaped with its exit status; where
    // it is not (on macOS there is no subreaper: launchd takes the orphan
    // over and reaps it), the end shows as kill(pid, 0) failing with ESRCH,
    // and `status` stays -1: only the new parent learns it. kill succeeds on
    // a zombie, so the end shows once launchd has reaped it, which it does
    // as soon as it is told of the child's end. False when the program
    // still runs after `timeoutSeconds`.
    bool waitForEnd(int& status, double timeoutSeconds);

    // Closes standard input and waits for the end; kills the child after
    // `timeoutSeconds`. The exit status, -1 when unknown.
    int finish(double timeoutSeconds);

    // Sends SIGKILL and nothing else: a thread blocked writing to the child
    // then fails (with SIGPIPE ignored).
    void kill();

    // Kills the middle process of withMiddleProcess and reaps it.
    void endMiddleProcess();

private:
    ChildProcess() = default;
    // waitForExit, and with `othersMayReap` waitForEnd.
    bool awaitEnd(int& status, double timeoutSeconds, bool othersMayReap);

    pid_t pid_ = -1;
    pid_t middlePid_ = -1;
    int stdinFd_ = -1;
    LineStream out_;
    LineStream err_;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace kst::kit
