#include "platform/platform.h"

namespace kst::platform {

// The system allocator keeps large blocks in regions of their own and gives
// their pages back (or marks them reusable, no longer resident) when they are
// freed: there is nothing to set.
void returnLargeBlocksOnFree() {}

}  // namespace kst::platform
