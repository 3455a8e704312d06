// The program's own process on Linux: its path, its sockets' SIGPIPE, and
// how its allocator hands memory back.
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/posix.h"
#include "platform/platform.h"

namespace kst::platform {

namespace {

// Blocks from this size on get pages of their own, unmapped at free. It is
// the allocator's own starting value; what matters is that it stays there.
constexpr int ownPagesFromBytes = 128 * 1024;

}  // namespace

std::string ownProgramPath() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A link that fills the buffer may have been cut short: no path at all
    // is safer than a wrong one.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    return resolvedProgramPath(std::string(buffer, static_cast<std::size_t>(length)));
}

// Linux has no per-socket SO_NOSIGPIPE. The program ignores SIGPIPE for the
// whole process instead, so a send to a closed peer fails with EPIPE.
void disableSigpipe(int /*socketFd*/) {}

// By default the C library raises its threshold for blocks with pages of
// their own to the size of the largest such block freed, so that after the
// first large answer, the buffers of the next one come from the heap, and a
// freed buffer stays resident there beside the next, larger one (measured:
// about twice the answer's size on top of the reply). A threshold set once
// no longer moves.
void returnLargeBlocksOnFree() {
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, ownPagesFromBytes);
#endif
}

}  // namespace kst::platform
