// Pinning down a socket's peer process, on this kernel and on one without
// SO_PEERPIDFD (played by the test kit), with the peer alive or ended and
// with descriptors to spare or none left. Each case runs in a child process
// of its own: the played kernel and the limit on descriptors are for good.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_without_pidfds.h"
#include "platform/linux/peer_process.h"
#include "platform/platform.h"
#include "test_files.h"

namespace kst::platform {
namespace {

using kit::Kernel;

// What this kernel offers: a pidfd of a socket's peer, or nothing (then it
// answers ENOPROTOOPT).
PeerPinning pinningOfThisKernel() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return PeerPinning::None;
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    const bool offered = ::getsockopt(pair[0], SOL_SOCKET, 77, &pidfd, &length) == 0;
    if (offered) ::close(pidfd);
    ::close(pair[0]);
    ::close(pair[1]);
    return offered ? PeerPinning::ProcessHandle : PeerPinning::StartTime;
}

// Ended: exited and reaped; Exited: exited, not yet reaped by its parent.
enum class Peer { Alive, Ended, Exited };
enum class Descriptors { ToSpare, NoneLeft };

// A connection to a socket that this process listens at, or that a child
// listened at before it ended (the listener's creator is the peer either
// way). Runs in the case's child process: it may fork and wait.
int connectToListener(const std::string& path, Peer peer) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    if (peer == Peer::Alive) {
        if (::listen(listener, 4) != 0) return -1;
    } else {
        const pid_t creator = ::fork();
        if (creator == 0) ::_exit(::listen(listener, 4) == 0 ? 0 : 1);
        if (creator < 0) return -1;
        siginfo_t info{};
        // Ended: reaped, so that its pid names nobody now. Exited: waited
        // for but left a zombie, its pid still its own.
        const int options = WEXITED | (peer == Peer::Exited ? WNOWAIT : 0);
        if (::waitid(P_PID, static_cast<id_t>(creator), &info, options) != 0 || info.si_code != CLD_EXITED ||
            info.si_status != 0) {
            return -1;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

pid_t peerPid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.pid : 0;
}

// pinned, the pinning, ended, still pinned; or what went wrong.
std::string pinInChild(Kernel kernel, Peer peer, Descriptors descriptors, const std::string& path) {
    const auto result = kit::inChildProcess(kernel, [&]() -> std::string {
        const int fd = connectToListener(path, peer);
        if (fd < 0) return "no connection";
        if (descriptors == Descriptors::NoneLeft) {
            // No descriptor beyond `fd`, and every free one below it taken.
            const rlimit limit{static_cast<rlim_t>(fd + 1), static_cast<rlim_t>(fd + 1)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "no limit";
            while (::dup(STDERR_FILENO) >= 0) {
            }
        }
        PeerProcess process;
        const bool pinned = pinPeerProcess(fd, peerPid(fd), process);
        return std::to_string(pinned) + " " + std::to_string(static_cast<int>(process.pinning)) + " " +
               std::to_string(process.ended) + " " + std::to_string(pinned && peerStillPinned(process));
    });
    return result ? *result : "the child failed";
}

std::string expected(bool pinned, PeerPinning pinning, bool ended, bool stillPinned) {
    return std::to_string(pinned) + " " + std::to_string(static_cast<int>(pinning)) + " " + std::to_string(ended) +
           " " + std::to_string(stillPinned);
}

TEST(PeerProcess, SaysHowItPinnedThePeerDownAndNeverSettlesForLess) {
    if (!kit::inChildProcess(Kernel::WithoutPeerPidfds, [] { return std::string(); })) {
        GTEST_SKIP() << "this system allows no seccomp filter, so an older kernel cannot be played";
    }
    const PeerPinning thisKernel = pinningOfThisKernel();
    ASSERT_NE(thisKernel, PeerPinning::None);
    struct Case {
        const char* what;
        Kernel kernel;
        Peer peer;
        Descriptors descriptors;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"this kernel, a live peer", Kernel::AsItIs, Peer::Alive, Descriptors::ToSpare,
         expected(true, thisKernel, false, true)},
        {"this kernel, an ended peer", Kernel::AsItIs, Peer::Ended, Descriptors::ToSpare,
         expected(true, thisKernel, true, false)},
        {"this kernel, no descriptor left", Kernel::AsItIs, Peer::Alive, Descriptors::NoneLeft,
         expected(false, thisKernel, false, false)},
        {"no SO_PEERPIDFD, a live peer", Kernel::WithoutPeerPidfds, Peer::Alive, Descriptors::ToSpare,
         expected(true, PeerPinning::StartTime, false, true)},
        {"no SO_PEERPIDFD, an ended peer", Kernel::WithoutPeerPidfds, Peer::Ended, Descriptors::ToSpare,
         expected(true, PeerPinning::StartTime, true, false)},
        // Not pinned by the pid alone, which would ask less of the peer.
        {"no SO_PEERPIDFD, no descriptor left", Kernel::WithoutPeerPidfds, Peer::Alive, Descriptors::NoneLeft,
         expected(false, PeerPinning::StartTime, false, false)},
    };
    test::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pinInChild(c.kernel, c.peer, c.descriptors, dir.path() + "/socket" + std::to_string(++n)), c.outcome);
    }
}

TEST(PeerProcess, EndedTellsAPeerThatExitedReapedOrNotFromOneThatRuns) {
    if (!kit::inChildProcess(Kernel::WithoutPeerPidfds, [] { return std::string(); })) {
        GTEST_SKIP() << "this system allows no seccomp filter, so an older kernel cannot be played";
    }
    struct Case {
        const char* what;
        Kernel kernel;
        Peer peer;
        const char* ended;
    };
    const std::vector<Case> cases = {
        {"this kernel, a live peer", Kernel::AsItIs, Peer::Alive, "0"},
        {"this kernel, an exited peer not yet reaped", Kernel::AsItIs, Peer::Exited, "1"},
        {"this kernel, a reaped peer", Kernel::AsItIs, Peer::Ended, "1"},
        {"no SO_PEERPIDFD, a live peer", Kernel::WithoutPeerPidfds, Peer::Alive, "0"},
        {"no SO_PEERPIDFD, an exited peer not yet reaped", Kernel::WithoutPeerPidfds, Peer::Exited, "1"},
        {"no SO_PEERPIDFD, a reaped peer", Kernel::WithoutPeerPidfds, Peer::Ended, "1"},
    };
    test::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path() + "/socket" + std::to_string(++n);
        const auto outcome = kit::inChildProcess(c.kernel, [&]() -> std::string {
            const int fd = connectToListener(path, c.peer);
            if (fd < 0) return "no connection";
            // Asked twice: the answer holds no descriptor past the call.
            const int firstFree = ::dup(STDERR_FILENO);
            ::close(firstFree);
            const bool ended = platform::peerProcessEnded(fd);
            const bool again = platform::peerProcessEnded(fd);
            const int nextFree = ::dup(STDERR_FILENO);
            ::close(nextFree);
            if (ended != again) return "answers differ";
            if (nextFree != firstFree) return "a descriptor was left open";
            return ended ? "1" : "0";
        });
        EXPECT_EQ(outcome.value_or("the child failed"), c.ended);
    }
}

}  // namespace
}  // namespace kst::platform
