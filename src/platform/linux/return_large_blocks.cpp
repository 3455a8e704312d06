#include "platform/platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kst::platform {

namespace {

// Blocks from this size on get pages of their own, unmapped at free. It is
// the allocator's own starting value; what matters is that it stays there.
constexpr int ownPagesFromBytes = 128 * 1024;

}  // namespace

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
