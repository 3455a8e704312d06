// Pinning down the process at the other end of a Unix-domain socket, so that
// what /proc then shows is known to describe that process and no other: the
// second step of the Linux peer check. How it is pinned down depends on the
// kernel, and the result says which way was taken, because the two differ
// in what they prove.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace kst::platform {

enum class PeerPinning {
    None,
    // Linux 6.5 and later: SO_PEERPIDFD gives a pidfd of the very process
    // that made the socket, whatever becomes of its pid later.
    ProcessHandle,
    // Kernels without SO_PEERPIDFD (they answer ENOPROTOOPT): the pid that
    // SO_PEERCRED reported, with its start time. That tells the process
    // holding the pid now from a later one, but not from an earlier one: if
    // the socket's creator has ended and its pid was taken since, this names
    // the process that took it.
    StartTime,
};

struct PeerProcess {
    PeerPinning pinning = PeerPinning::None;
    pid_t pid = 0;          // as SO_PEERCRED reported it
    UniqueFd pidfd;         // ProcessHandle: the peer's pidfd
    pid_t procPid = 0;      // ProcessHandle: its pid in this /proc (-1: ended, 0: not visible there)
    std::string startTime;  // StartTime: the start time first read
    bool ended = false;     // the peer is known to be gone: whatever has its pid is somebody else
};

// Pins down the peer of `socketFd`, whose pid SO_PEERCRED reported as `pid`.
// False when it cannot be done: no pid, or a descriptor that this needs (the
// pidfd, or the /proc file read with it) could not be had. The pid alone
// never stands in for a pidfd the kernel could have handed out but did not.
// An ended peer is pinned as such (`ended`), so that it is refused as an
// unknown process rather than as one that could not be pinned down.
bool pinPeerProcess(int socketFd, pid_t pid, PeerProcess& process);

// True when the pinned process still runs and still has the pid it had when
// it was pinned, so that what was read of /proc in between was its own. Needs
// no descriptor beyond those pinning took (the start time is read again
// through the one descriptor that reading it the first time needed).
bool peerStillPinned(const PeerProcess& process);

// True when the pinned process is known to have exited: it was gone when it
// was pinned, or it has exited since, whether or not its parent has reaped
// it yet (its pidfd polls readable; without one, its pid is free, has
// another start time, or names a process in state Z or X). False while it
// runs, and where that cannot be told (a file that cannot be read).
bool peerProcessExited(const PeerProcess& process);

}  // namespace kst::platform
