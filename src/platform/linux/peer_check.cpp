// The Linux peer check: the genuine application is the process that runs
// the very executable file of the bundle around this program. The peer is
// pinned down first (peer_process.h: by a pidfd where the kernel hands one
// out, by its start time where it has none), so that what /proc shows of its
// executable is known to be the peer's own; the pid the socket reports must
// be the one the pidfd has in this /proc.
// What this cannot stop: code of the same user can always run the genuine
// file with code of its own in it (LD_PRELOAD, ptrace, or listening first and
// then exec'ing the genuine file while a forked child serves). It stops other
// users, other programs, and processes that ended or were replaced (without
// a pidfd: replaced while they were examined).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/bundle.h"
#include "platform/linux/peer_process.h"
#include "platform/platform.h"

namespace kst::platform {

struct PeerCheck::State {
    pid_t pid = 0;
    PeerProcess peer;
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

bool peerProcessEnded(int socketFd) {
    struct ucred credentials {};
    if (!readPeerCredentials(socketFd, credentials) || credentials.pid <= 0) return false;
    PeerProcess process;
    return pinPeerProcess(socketFd, credentials.pid, process) && peerProcessExited(process);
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

bool PeerCheck::readPeerToken() { return pinPeerProcess(socketFd_, state_->pid, state_->peer); }

std::string PeerCheck::checkedToken() const {
    return state_->pid > 0 ? pidToken(state_->pid) : std::string();
}

bool PeerCheck::findPeerCode() {
    State& state = *state_;
    state.havePeerCode = false;
    const PeerProcess& peer = state.peer;
    if (peer.ended || state.pid <= 0) return false;
    // When the pidfd's process has another pid in this /proc than the socket
    // reported (it ended, or this /proc belongs to another pid namespace,
    // where the same number is some other process), nothing under /proc can
    // be trusted to describe the peer.
    if (peer.pinning == PeerPinning::ProcessHandle && peer.procPid != state.pid) return false;

    std::string executable = "/proc/" + std::to_string(state.pid) + "/exe";
    if (::stat(executable.c_str(), &state.peerExecutable) != 0) return false;
    // The pid named the peer during the stat only if it still does.
    if (!peerStillPinned(peer)) return false;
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
