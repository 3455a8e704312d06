// kestrum-bench-peer: the application side of the end-to-end benchmark. It
// is copied into the benchmark's temporary bundle as the application, so the
// helper's peer check accepts it, and listens at the bundle's socket.
//
//   kestrum-bench-peer SOCKET_PATH LINE_BYTES...
//
// Every call message gets one answer line at once. A call whose arguments
// begin with a "projectId" naming a prepared answer ("string-1048576",
// "records-16777216": one of each shape for every LINE_BYTES) gets that
// answer; every other call gets a small one. Hello, beat and cancel lines
// are read and ignored.
//
// It writes "ready\n" on standard output once it listens, and ends (removing
// its socket) when its standard input ends, so a benchmark that dies leaves
// nothing listening behind.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "answer_payload.h"
#include "listening_socket.h"

namespace {

using kst::bench::AnswerShape;

struct Connection {
    std::string received;    // bytes of lines not yet complete
    std::size_t scanned = 0; // how much of `received` holds no line feed
};

bool sendAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t sent = send(fd, bytes, count, 0);  // SIGPIPE is ignored
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The call number of a call message, which the helper always writes first:
// {"call":7,"tool":...}. Empty for every other line.
std::string_view callNumberOf(std::string_view line) {
    static constexpr std::string_view prefix = "{\"call\":";
    if (line.substr(0, prefix.size()) != prefix) return {};
    const std::size_t end = line.find_first_not_of("0123456789", prefix.size());
    if (end == std::string_view::npos || end == prefix.size()) return {};
    return line.substr(prefix.size(), end - prefix.size());
}

// The "projectId" text when it is the first argument, else empty.
std::string_view requestedKey(std::string_view line) {
    static constexpr std::string_view marker = "\"arguments\":{\"projectId\":\"";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + marker.size();
    const std::size_t end = line.find('"', start);
    // Prepared keys are short; a long projectId is a request-size test.
    if (end == std::string_view::npos || end - start > 64) return {};
    return line.substr(start, end - start);
}

class BenchPeer {
public:
    BenchPeer(const kst::kit::ListeningSocket& listener, std::map<std::string, std::string, std::less<>> payloads)
        : listener_(listener), payloads_(std::move(payloads)) {}

    // Serves until standard input ends.
    void run() {
        for (;;) {
            std::vector<pollfd> waits{{0, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
            for (const auto& entry : connections_) waits.push_back({entry.first, POLLIN, 0});
            if (poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[0].revents != 0) {
                char ignored[256];
                if (read(0, ignored, sizeof ignored) <= 0) return;
            }
            if (waits[1].revents & POLLIN) accept();
            for (std::size_t i = 2; i < waits.size(); ++i) {
                if (waits[i].revents != 0) readFrom(waits[i].fd);
            }
        }
    }

private:
    void accept() {
        const int fd = listener_.accept();
        if (fd >= 0) connections_[fd];
    }

    void readFrom(int fd) {
        char buffer[65536];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
            close(fd);
            connections_.erase(fd);
            return;
        }
        Connection& connection = connections_[fd];
        connection.received.append(buffer, static_cast<std::size_t>(got));
        std::size_t lineStart = 0;
        for (;;) {
            const std::size_t feed = connection.received.find('\n', connection.scanned);
            if (feed == std::string::npos) break;
            const std::string_view line(connection.received.data() + lineStart, feed - lineStart);
            if (!answer(fd, line)) {
                close(fd);
                connections_.erase(fd);
                return;
            }
            lineStart = feed + 1;
            connection.scanned = lineStart;
        }
        connection.received.erase(0, lineStart);
        connection.scanned = connection.received.size();
    }

    bool answer(int fd, std::string_view line) {
        const std::string_view call = callNumberOf(line);
        if (call.empty()) return true;
        const auto prepared = payloads_.find(requestedKey(line));
        const std::string_view payload =
            prepared != payloads_.end() ? std::string_view(prepared->second) : std::string_view("{\"ok\":true}");
        std::string head = "{\"call\":";
        head += call;
        head += ",\"answer\":";
        static constexpr std::string_view tail = ",\"text\":\"\"}\n";
        return sendAll(fd, head.data(), head.size()) && sendAll(fd, payload.data(), payload.size()) &&
               sendAll(fd, tail.data(), tail.size());
    }

    const kst::kit::ListeningSocket& listener_;
    std::map<std::string, std::string, std::less<>> payloads_;
    std::map<int, Connection> connections_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        static const char usage[] = "usage: kestrum-bench-peer SOCKET_PATH LINE_BYTES...\n";
        const ssize_t ignored = write(2, usage, sizeof usage - 1);
        (void)ignored;
        return 2;
    }
    const std::string socketPath = argv[1];

    std::map<std::string, std::string, std::less<>> payloads;
    for (int i = 2; i < argc; ++i) {
        const std::size_t bytes = std::strtoull(argv[i], nullptr, 10);
        for (AnswerShape shape : {AnswerShape::String, AnswerShape::Records}) {
            payloads[kst::bench::answerKey(shape, bytes)] = kst::bench::makeAnswerPayload(shape, bytes);
        }
    }

    signal(SIGPIPE, SIG_IGN);
    kst::kit::ListeningSocket listener(socketPath, kst::kit::ListeningSocket::Stale::Replace);
    if (!listener.listen(16)) return 1;
    static const char ready[] = "ready\n";
    if (write(1, ready, sizeof ready - 1) != static_cast<ssize_t>(sizeof ready - 1)) return 1;

    BenchPeer(listener, std::move(payloads)).run();
    return 0;
}
