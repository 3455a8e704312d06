#include <unistd.h>

#include <cerrno>

#include "app/helper.h"

namespace kst {

void writeLine(const std::string& line) {
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';

    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(1, next, left);
        if (written < 0 && errno == EINTR) continue;
        // Nobody reads our replies any more: there is no one left to serve,
        // and nothing else may reach standard output, so end at once.
        if (written <= 0) ::_exit(0);
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace kst
