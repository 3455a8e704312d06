// LineStream: the read end of a pipe, taken line by line with time-outs.
// Lines are found without rescanning or copying what was already searched,
// so a line of many megabytes costs one pass, and skipLine drops its bytes
// as they are searched, so it passes through a buffer of one read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kst::kit {

class LineStream {
public:
    LineStream() = default;
    // Takes `fd` over and makes it non-blocking.
    explicit LineStream(int fd);
    ~LineStream();
    LineStream(LineStream&& other) noexcept;
    LineStream& operator=(LineStream&& other) noexcept;
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    // The next line without its "\n". False when none is complete within
    // `timeoutSeconds` or the stream ended.
    bool readLine(std::string& line, double timeoutSeconds);
    // The same without handing the line over: only its length and, in
    // `head`, up to `headBytes` of its first bytes.
    bool skipLine(std::size_t& length, std::string* head, std::size_t headBytes, double timeoutSeconds);
    // Reads until `count` more lines have arrived; false on time-out or end.
    bool skipLines(std::size_t count, double timeoutSeconds);

    // True when no byte at all is waiting or arrives within `seconds`.
    bool quietFor(double seconds);
    // Everything until the stream ends or `timeoutSeconds` pass.
    std::string readToEnd(double timeoutSeconds);
    // Whatever arrived so far, without waiting.
    std::string takeArrived();

    void close();

private:
    bool fill(double timeoutSeconds);  // false on time-out or end
    // Where the next line ends in `buffer_`, or npos; waits for more bytes.
    std::size_t nextFeed(double timeoutSeconds);
    void consume(std::size_t feed);
    std::string takeBuffered();

    int fd_ = -1;
    bool ended_ = true;
    // Bytes read and not yet consumed, from start_ to size_. A plain array:
    // reads go straight into its spare room, nothing is zero-filled.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t start_ = 0;    // first byte of the current line
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
};

}  // namespace kst::kit
