// PipedProcess: a program started by the benchmark with pipes on its
// standard input and output (standard error is shared with the benchmark).
// Replies are read line by line without rescanning or copying what was
// already searched, so reading a reply of many megabytes costs one pass.
// Every wait is bounded; the destructor ends and reaps the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kst::bench {

// Seconds on the monotonic clock.
double secondsNow();
void sleepSeconds(double seconds);

class PipedProcess {
public:
    // Starts `program` with `arguments` (argv[0] is `program`) and the
    // benchmark's environment. `started()` tells whether that worked.
    PipedProcess(const std::string& program, const std::vector<std::string>& arguments = {});
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to standard input (blocking); false when the
    // process closed it. Safe to call from another thread than the reads.
    bool write(const std::string& bytes);
    void closeStdin();

    // The next line of standard output, without its "\n". False when none
    // is complete within `timeoutSeconds` or the output ended.
    bool readLine(std::string& line, double timeoutSeconds);
    // The same without handing the line over: only its length and, in
    // `head`, up to `headBytes` of its first bytes.
    bool skipLine(std::size_t& length, std::string* head, std::size_t headBytes, double timeoutSeconds);
    // Reads until `count` more lines have arrived; false on time-out or end.
    bool skipLines(std::size_t count, double timeoutSeconds);

    // Sends SIGKILL and nothing else: a thread blocked writing to the
    // process then fails with EPIPE (the benchmark ignores SIGPIPE).
    void kill();

    // Closes standard input and waits for the end; kills it after
    // `timeoutSeconds`. Returns the exit status (128 + signal), -1 if unknown.
    int finish(double timeoutSeconds);

private:
    // Where the next line ends in `buffer_`, or npos; waits for more bytes.
    std::size_t nextFeed(double timeoutSeconds);
    bool fill(double timeoutSeconds);  // false on time-out or end of output
    void consume(std::size_t feed);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    bool outputEnded_ = false;
    // Output read so far and not yet consumed, from start_ to size_. A plain
    // array: reads go straight into its spare room, nothing is zero-filled.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t start_ = 0;    // first byte of the current line
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace kst::bench
