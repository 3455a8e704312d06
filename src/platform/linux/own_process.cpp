// The program's own process on Linux: its path, its sockets' SIGPIPE and
// unread bytes, and how its allocator hands memory back.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/posix.h"
#include "platform/platform.h"

namespace kst::platform {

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

// SIOCOUTQ on a Unix-domain socket answers unix_outq_len(), which is
// sk_wmem_alloc_get(): the size (with its overhead) of every buffer this
// end sent that is still queued at the peer. The peer's receive frees a
// buffer only once it has read all of it, so the count falls in steps of
// whole buffers, each at most what one send handed the kernel.
long unreadSentBytes(int socketFd) {
    int unread = 0;
    if (::ioctl(socketFd, SIOCOUTQ, &unread) != 0) return -1;
    return unread;
}

// By default the C library raises its threshold for blocks with pages of
// their own to the size of the largest such block freed. After the first
// large answer the buffers of the next one would then come from the heap,
// and a freed buffer would stay resident there beside the next, larger one.
// A threshold set once no longer moves. The heap's free top is kept up to
// the same size: below it, a block freed at the top is used again by the
// next request of its size instead of being given back and faulted in anew,
// page by page.
void returnLargeBlocksOnFree(std::size_t fromBytes) {
#if defined(__GLIBC__)
    const int bytes = fromBytes < INT_MAX ? static_cast<int>(fromBytes) : INT_MAX;
    ::mallopt(M_MMAP_THRESHOLD, bytes);
    ::mallopt(M_TRIM_THRESHOLD, bytes);
#else
    (void)fromBytes;
#endif
}

}  // namespace kst::platform
