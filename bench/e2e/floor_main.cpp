// kestrum-bench-floor: the least a line-oriented stdio server can do. It
// answers every line of standard input with one fixed reply, written with a
// single write, and ends at the end of its input. The end-to-end benchmark
// runs it beside kestrum-mcp with a reply of the helper's reply size, so the
// difference between the two is what the helper's own work costs.
//
//   kestrum-bench-floor REPLY_BYTES   (the reply's size, its "\n" included)
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A JSON-looking line of exactly `bytes` bytes (at least 3), ending in "\n".
std::string makeReply(std::size_t bytes) {
    if (bytes < 3) bytes = 3;
    std::string reply = "{";
    reply.append(bytes - 3, ' ');
    reply += "}\n";
    return reply;
}

// Writes all of `reply`; false when standard output is gone.
bool writeReply(const std::string& reply) {
    const char* next = reply.data();
    std::size_t left = reply.size();
    while (left > 0) {
        const ssize_t written = ::write(1, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        static const char usage[] = "usage: kestrum-bench-floor REPLY_BYTES\n";
        const ssize_t ignored = ::write(2, usage, sizeof usage - 1);
        (void)ignored;
        return 2;
    }
    const std::string reply = makeReply(std::strtoull(argv[1], nullptr, 10));

    // The same read size as the helper's.
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t got = ::read(0, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        const char* next = buffer.data();
        const char* const end = next + got;
        while (const void* feed = std::memchr(next, '\n', static_cast<std::size_t>(end - next))) {
            if (!writeReply(reply)) return 0;
            next = static_cast<const char*>(feed) + 1;
        }
    }
}
