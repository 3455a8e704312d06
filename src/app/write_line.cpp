#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/write_line.h"

namespace kst {

namespace {

// Lines shorter than this are copied beside their line feed and go out in
// one plain write: for them, the kernel's setup of a gathered write costs
// more than the copy. Longer lines are written where they lie, with the
// line feed as a second piece, so that a reply of many megabytes is never
// copied only to add one byte.
constexpr std::size_t copiedLineBytes = 2048;

// Steps `pieces` past `written` bytes: pieces written whole are dropped from
// the front, and the first one left starts at its first unwritten byte.
void skipWritten(iovec*& pieces, int& count, std::size_t written) {
    while (count > 0 && written >= pieces->iov_len) {
        written -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
        pieces->iov_len -= written;
    }
}

// Writes every byte of the pieces to standard output, in order, each write
// going on from the first unwritten byte.
void writeAll(iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t written = count == 1 ? ::write(1, pieces->iov_base, pieces->iov_len)
                                           : ::writev(1, pieces, count);
        if (written < 0 && errno == EINTR) continue;
        // Nobody reads our replies any more: there is no one left to serve,
        // and nothing else may reach standard output, so end at once.
        if (written <= 0) ::_exit(0);
        skipWritten(pieces, count, static_cast<std::size_t>(written));
    }
}

}  // namespace

void writeLine(const std::string& line) {
    if (line.size() < copiedLineBytes) {
        char text[copiedLineBytes];
        std::memcpy(text, line.data(), line.size());
        text[line.size()] = '\n';
        iovec whole = {text, line.size() + 1};
        writeAll(&whole, 1);
        return;
    }
    char lineFeed = '\n';
    iovec pieces[2] = {{const_cast<char*>(line.data()), line.size()}, {&lineFeed, 1}};
    writeAll(pieces, 2);
}

}  // namespace kst
