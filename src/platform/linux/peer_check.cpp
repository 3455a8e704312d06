// The Linux peer check: the genuine application is the process that runs
// the very executable file of the bundle around this program. The peer is
// pinned down by a pidfd where the kernel hands one out, so that its pid
// cannot be reused unnoticed while /proc is examined, and the pid the socket
// reports must be the one the pidfd has in this /proc; without a pidfd, the
// start time of the process is compared before and after.
// What this cannot stop: code of the same user can always run the genuine
// file with code of its own in it (LD_PRELOAD, ptrace, or listening first and
// then exec'ing the genuine file while a forked child serves). It stops other
// users, other programs, and processes that ended or were replaced.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/bundle.h"
#include "platform/linux/pidfd_process_id.h"
#include "platform/linux/process_start_time.h"
#include "platform/unique_fd.h"
#include "platform/platform.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace kst::platform {

struct PeerCheck::State {
    pid_t pid = 0;
    UniqueFd pidfd;
    bool peerEnded = false;  // the kernel said the peer process is gone
    bool havePeerCode = false;
    struct stat peerExecutable {};
    bool haveRequirement = false;
    struct stat ownExecutable {};
};

namespace {

bool readPeerCredentials(int socketFd, struct ucred& credentials) {
    socklen_t length = sizeof credentials;
    return ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials;
}

bool processStillRuns(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

std::string pidToken(pid_t pid) {
    return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

}  // namespace

// The kernel fixes the peer's credentials when the connection is made (for
// our side, those the listening process had when it listened) and keeps them
// for the life of the connection, whoever uses the other end later; so the
// pid never changes on one connection.
bool peerProcessToken(int socketFd, std::string& token) {
    struct ucred credentials {};
    if (!readPeerCredentials(socketFd, credentials) || credentials.pid <= 0) return false;
    token = pidToken(credentials.pid);
    return true;
}

PeerCheck::PeerCheck(int socketFd) : socketFd_(socketFd), state_(std::make_unique<State>()) {}

PeerCheck::~PeerCheck() = default;

bool PeerCheck::readPeerUser(uid_t& peerUid) {
    struct ucred credentials {};
    if (!readPeerCredentials(socketFd_, credentials)) return false;
    peerUid = credentials.uid;
    // Kept for the token step: the same record names the peer's process.
    state_->pid = credentials.pid;
    return true;
}

bool PeerCheck::readPeerToken() {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    int result = ::getsockopt(socketFd_, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length);
    if (result == 0 && length == sizeof pidfd && pidfd >= 0) {
        state_->pidfd.reset(pidfd);
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    } else if (result != 0 && errno == ESRCH) {
        // The kernel knows the peer and says it has ended: whatever runs
        // under its pid now is somebody else.
        state_->peerEnded = true;
    }
    return state_->pidfd.valid() || state_->pid > 0;
}

std::string PeerCheck::checkedToken() const {
    return state_->pid > 0 ? pidToken(state_->pid) : std::string();
}

bool PeerCheck::findPeerCode() {
    State& state = *state_;
    state.havePeerCode = false;
    if (state.peerEnded || state.pid <= 0) return false;
    pid_t examined = state.pid;
    std::string startBefore;
    if (state.pidfd.valid()) {
        // The pidfd names the process for certain; its pid is taken from the
        // pidfd as this /proc numbers it. When that is not the pid the socket
        // reported (the process ended, or this /proc belongs to another pid
        // namespace, where the same number is some other process), nothing
        // under /proc can be trusted to describe the peer.
        if (!readPidfdProcessId(state.pidfd.get(), examined) || examined != state.pid) return false;
    } else if (!readProcessStartTime(state.pid, startBefore)) {
        return false;
    }

    std::string executable = "/proc/" + std::to_string(examined) + "/exe";
    if (::stat(executable.c_str(), &state.peerExecutable) != 0) return false;

    // The pid named the peer during the stat only if the peer still runs
    // afterwards (a pid is not reused while its process exists).
    if (state.pidfd.valid()) {
        if (!processStillRuns(state.pidfd.get())) return false;
    } else {
        std::string startAfter;
        if (!readProcessStartTime(state.pid, startAfter) || startAfter != startBefore) return false;
    }
    state.havePeerCode = true;
    return true;
}

bool PeerCheck::readOwnRequirement(const std::string& bundlePath) {
    State& state = *state_;
    state.haveRequirement = false;
    std::string executable = applicationExecutablePath(bundlePath);
    if (executable.empty()) return false;
    if (::stat(executable.c_str(), &state.ownExecutable) != 0) return false;
    if (!S_ISREG(state.ownExecutable.st_mode)) return false;
    state.haveRequirement = true;
    return true;
}

bool PeerCheck::peerSatisfiesRequirement() {
    const State& state = *state_;
    return state.havePeerCode && state.haveRequirement &&
           state.peerExecutable.st_dev == state.ownExecutable.st_dev &&
           state.peerExecutable.st_ino == state.ownExecutable.st_ino;
}

}  // namespace kst::platform
