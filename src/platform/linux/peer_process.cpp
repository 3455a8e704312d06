#include "platform/linux/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/proc_files.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace kst::platform {

namespace {

bool pinByStartTime(pid_t pid, PeerProcess& process) {
    if (pid <= 0) return false;
    process.pinning = PeerPinning::StartTime;
    errno = 0;
    if (readProcessStartTime(pid, process.startTime)) return true;
    // No such process: it is gone. Anything else (no descriptor left for the
    // file, a file that cannot be read) leaves the peer unpinned.
    process.ended = errno == ENOENT || errno == ESRCH;
    return process.ended;
}

}  // namespace

bool pinPeerProcess(int socketFd, pid_t pid, PeerProcess& process) {
    process = PeerProcess{};
    process.pid = pid;
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) {
        if (length != sizeof pidfd || pidfd < 0) return false;
        process.pidfd.reset(pidfd);
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        process.pinning = PeerPinning::ProcessHandle;
        // Its pid as this /proc numbers it is part of pinning it down: every
        // later look at /proc goes by that number. Reading it takes one more
        // descriptor, as many at once as any later step of the check needs,
        // so a check short of descriptors stops here. (Newer kernels hand
        // out a pidfd of an ended peer too; its pid there is -1.)
        if (!readPidfdProcessId(process.pidfd.get(), process.procPid)) return false;
        process.ended = process.procPid < 0;
        return true;
    }
    const int error = errno;
    if (error == ENOPROTOOPT) return pinByStartTime(pid, process);
    // A kernel with the option that handed out no pidfd: the peer has ended
    // (ESRCH; EINVAL from the first kernels with the option), or there was
    // no descriptor or memory for one.
    process.pinning = PeerPinning::ProcessHandle;
    process.ended = error == ESRCH || error == EINVAL;
    return process.ended;
}

bool peerStillPinned(const PeerProcess& process) {
    switch (process.pinning) {
        case PeerPinning::ProcessHandle:
            // A pid is not reused while its process exists.
            return ::syscall(SYS_pidfd_send_signal, process.pidfd.get(), 0, nullptr, 0) == 0;
        case PeerPinning::StartTime: {
            std::string startAfter;
            return readProcessStartTime(process.pid, startAfter) && startAfter == process.startTime;
        }
        case PeerPinning::None: break;
    }
    return false;
}

bool peerProcessExited(const PeerProcess& process) {
    if (process.ended) return true;
    switch (process.pinning) {
        case PeerPinning::ProcessHandle: {
            // A pidfd polls readable once its process has exited: POLLIN
            // while it waits to be reaped, with POLLHUP once it has been.
            pollfd wait{process.pidfd.get(), POLLIN, 0};
            int ready = 0;
            do {
                ready = ::poll(&wait, 1, 0);
            } while (ready < 0 && errno == EINTR);
            return ready == 1 && (wait.revents & (POLLIN | POLLHUP)) != 0;
        }
        case PeerPinning::StartTime: {
            // Gone, or its pid taken by a later process, or exited and not
            // yet reaped.
            std::string startNow;
            errno = 0;
            if (!readProcessStartTime(process.pid, startNow)) return errno == ENOENT || errno == ESRCH;
            if (startNow != process.startTime) return true;
            char state = 0;
            return readProcessState(process.pid, state) && (state == 'Z' || state == 'X');
        }
        case PeerPinning::None: break;
    }
    return false;
}

}  // namespace kst::platform
