#include "line_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "waiting.h"

namespace kst::kit {

namespace {

constexpr std::size_t readChunkBytes = 1 << 16;

int pollMilliseconds(double seconds) {
    if (seconds <= 0) return 0;
    return static_cast<int>(std::ceil(seconds * 1000));
}

}  // namespace

LineStream::LineStream(int fd) : fd_(fd), ended_(fd < 0) {
    if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

LineStream::~LineStream() { close(); }

LineStream::LineStream(LineStream&& other) noexcept { *this = std::move(other); }

LineStream& LineStream::operator=(LineStream&& other) noexcept {
    if (this == &other) return *this;
    close();
    fd_ = std::exchange(other.fd_, -1);
    ended_ = std::exchange(other.ended_, true);
    buffer_ = std::move(other.buffer_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    start_ = std::exchange(other.start_, 0);
    scanned_ = std::exchange(other.scanned_, 0);
    return *this;
}

void LineStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ended_ = true;
}

bool LineStream::fill(double timeoutSeconds) {
    if (ended_ || fd_ < 0) return false;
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
        const ssize_t got = ::read(fd_, buffer_.get() + size_, capacity_ - size_);
        if (got > 0) {
            size_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ended_ = true;
            return false;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, pollMilliseconds(timeoutSeconds));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        timeoutSeconds = 0;  // ready now; a second empty read ends the wait
    }
}

std::size_t LineStream::nextFeed(double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (;;) {
        const std::size_t from = start_ + scanned_;
        if (from < size_) {
            const void* feed = std::memchr(buffer_.get() + from, '\n', size_ - from);
            if (feed) return static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get());
            scanned_ = size_ - start_;
        }
        const double left = end - secondsNow();
        if (left <= 0 || (!fill(left) && (ended_ || secondsNow() >= end))) return std::string::npos;
    }
}

void LineStream::consume(std::size_t feed) {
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

bool LineStream::readLine(std::string& line, double timeoutSeconds) {
    const std::size_t feed = nextFeed(timeoutSeconds);
    if (feed == std::string::npos) return false;
    line.assign(buffer_.get() + start_, feed - start_);
    consume(feed);
    return true;
}

bool LineStream::skipLine(std::size_t& length, std::string* head, std::size_t headBytes, double timeoutSeconds) {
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
        if (left <= 0 || (!fill(left) && (ended_ || secondsNow() >= end))) return false;
    }
}

bool LineStream::skipLines(std::size_t count, double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t feed = nextFeed(end - secondsNow());
        if (feed == std::string::npos) return false;
        consume(feed);
    }
    return true;
}

bool LineStream::quietFor(double seconds) {
    const double end = secondsNow() + seconds;
    while (size_ == start_ && !ended_ && secondsNow() < end) fill(end - secondsNow());
    return size_ == start_;
}

std::string LineStream::takeBuffered() {
    std::string all(buffer_.get() + start_, size_ - start_);
    size_ = start_ = scanned_ = 0;
    return all;
}

std::string LineStream::readToEnd(double timeoutSeconds) {
    const double end = secondsNow() + timeoutSeconds;
    while (!ended_ && fd_ >= 0) {
        const double left = end - secondsNow();
        if (left <= 0) break;
        fill(left);
    }
    return takeBuffered();
}

std::string LineStream::takeArrived() {
    while (fill(0)) {
    }
    return takeBuffered();
}

}  // namespace kst::kit
