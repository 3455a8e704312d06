#include "platform/platform.h"

namespace kst::platform {

// Linux has no per-socket SO_NOSIGPIPE. The program ignores SIGPIPE for the
// whole process instead, so a send to a closed peer fails with EPIPE.
void disableSigpipe(int /*socketFd*/) {}

}  // namespace kst::platform
