// A kernel before Linux 6.5, which has no SO_PEERPIDFD, played on a newer
// one: a seccomp filter makes getsockopt answer that option as such a kernel
// does (ENOPROTOOPT), and leaves every other call alone. So the peer check's
// path for those kernels runs here, unchanged, on a real socket and real
// processes. Linux only (linux/kernel_without_pidfds.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kst::kit {

enum class Kernel {
    AsItIs,
    WithoutPeerPidfds,
};

// Runs `work` in a forked child that sees `kernel`, and gives back what it
// returned; nothing when the kernel could not be played or the child did not
// end normally. For what changes a whole process for good (the filter, a
// limit on descriptors). `work` must not wait for other threads' locks (the
// child has only the thread that forked it).
std::optional<std::string> inChildProcess(Kernel kernel, const std::function<std::string()>& work);

}  // namespace kst::kit
