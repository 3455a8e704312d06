/*
 * Makes one process the server for an identifier and lets another process stop it. The folder has
 * to be prepared before a claim, which creates files in it but not the folder itself. A successful
 * claim keeps two descriptors, the locked pid file and the listening socket, until release.
 * Stopping works from outside through the same files: it reads the pid, checks what that process
 * runs, signals it and watches for the socket file to disappear.
 */
#include "system/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kst::standin {

namespace {

bool makeFolder(const std::string& path, mode_t mode, std::string& error) {
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

// A path that would fill sun_path completely is refused, so the zeroed array always keeps a
// terminating zero after the copied bytes.
bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Whether something accepts connections at the socket path.
bool somebodyAnswers(const std::string& path) {
    // A socket file left behind by a dead process refuses the connection, which tells it from a
    // live one. A connection that succeeds is closed at once, with nothing sent.
    sockaddr_un address;
    if (!fillAddress(path, address)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

// nanosleep puts the time still to go back into ts, so a sleep cut short by a signal goes on for
// the rest only. 1250 ms becomes 1 s and 250,000,000 ns.
void sleepMs(int ms) {
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Whether process `pid` runs `executable`: the same file, or (after a
// rebuild renamed a new file over it) the same path marked as deleted.
bool runs(pid_t pid, const std::string& executable) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    struct stat theirs {};
    struct stat ours {};
    if (stat(link.c_str(), &theirs) == 0 && stat(executable.c_str(), &ours) == 0 &&
        theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) {
        return true;
    }
    char buffer[4096];
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    // This compares text, so `executable` has to be the resolved path, which is what the kernel
    // shows in the link.
    return std::string(buffer, static_cast<std::size_t>(n)) == executable + " (deleted)";
}

}  // namespace

std::string socketFolderOf(const std::string& home) {
    return home + "/Library/Application Support/Kestrum/Assistant";
}

bool prepareSocketFolder(const std::string& home, std::string& error) {
    const std::string library = home + "/Library";
    const std::string support = library + "/Application Support";
    const std::string kestrum = support + "/Kestrum";
    const std::string folder = socketFolderOf(home);
    // Parents come before children, and the first failure ends the chain. makeFolder accepts
    // whatever already has the name, so the socket folder itself is examined below.
    if (!makeFolder(library, 0700, error) || !makeFolder(support, 0755, error) ||
        !makeFolder(kestrum, 0755, error) || !makeFolder(folder, 0700, error)) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test even when it leads to a directory.
    if (lstat(folder.c_str(), &st) != 0) {
        error = "cannot examine " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + " is not a directory";
        return false;
    }
    if (st.st_uid != getuid()) {
        error = folder + " belongs to another user";
        return false;
    }
    // Any bit for group or others is refused: 0755 & 077 leaves 055, 0700 & 077 leaves 0. The
    // message builds the mode digit by digit because to_string would print 0755 as 493.
    if ((st.st_mode & 077) != 0) {
        error = folder + " is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
                std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                "); it must be 700";
        return false;
    }
    return true;
}

// The order matters: the lock comes first, so that looking at an old socket, removing it and
// binding a new one are done by the lock holder. Each failure before the members are set closes
// what was opened here; after that, release does it.
Instance::Claim Instance::claim(const std::string& folder, const std::string& identifier, std::string& error) {
    const std::string socketPath = folder + "/" + identifier;
    sockaddr_un address;
    if (!fillAddress(socketPath, address)) {
        error = "the socket path " + socketPath + " is longer than 103 bytes";
        return Claim::Failed;
    }
    const std::string pidPath = socketPath + ".pid";
    // Opened without O_TRUNC, because the lock is not held yet and the file may contain the pid of
    // a running instance. It is emptied further down, under the lock.
    int lockFd = open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        error = "cannot open " + pidPath + ": " + std::strerror(errno);
        return Claim::Failed;
    }
    // The kernel drops this lock when the process ends, however it ends, so a pid file left by a
    // crash does not block the next start.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        close(lockFd);
        if (saved == EWOULDBLOCK) return Claim::AlreadyRunning;
        error = "cannot lock " + pidPath + ": " + std::strerror(saved);
        return Claim::Failed;
    }

    struct stat st {};
    if (lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            close(lockFd);
            error = socketPath + " exists and is not a socket; it was left as it is";
            return Claim::Failed;
        }
        if (somebodyAnswers(socketPath)) {
            close(lockFd);
            return Claim::AlreadyRunning;
        }
        // bind fails when the path exists, even if nobody listens there any more.
        unlink(socketPath.c_str());
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        close(lockFd);
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return Claim::Failed;
    }
    // bind creates the socket file under the umask, so group and others get no access from the
    // first moment. The umask belongs to the whole process and is put back at once.
    mode_t oldMask = umask(077);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindErrno = errno;
    umask(oldMask);
    if (bound != 0 || listen(fd, 64) != 0 || lstat(socketPath.c_str(), &st) != 0) {
        int saved = bound != 0 ? bindErrno : errno;
        close(fd);
        close(lockFd);
        error = "cannot listen at " + socketPath + ": " + std::strerror(saved);
        return Claim::Failed;
    }
    lockFd_ = lockFd;
    listenFd_ = fd;
    socketPath_ = socketPath;
    pidPath_ = pidPath;
    // Device and inode identify the socket file just created; release compares them before it
    // removes anything at that path.
    socketDevice_ = st.st_dev;
    socketInode_ = st.st_ino;

    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = "cannot write " + pidPath + ": " + std::strerror(errno);
        release();
        return Claim::Failed;
    }
    return Claim::Serving;
}

// Each descriptor is set to -1 once closed, so a second call, such as the destructor's after an
// explicit release, does nothing.
void Instance::release() {
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        // Only our own socket file: never one that something else put there since.
        struct stat st {};
        if (lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_) {
            unlink(socketPath_.c_str());
        }
    }
    if (lockFd_ >= 0) {
        // Removed while the lock is still held: after the close another instance could lock this
        // file and write its pid, and the unlink would take that away.
        unlink(pidPath_.c_str());
        close(lockFd_);
        lockFd_ = -1;
    }
}

Instance::~Instance() {
    release();
}

StopResult stopInstance(const std::string& folder, const std::string& identifier,
                        const std::string& executable) {
    const std::string socketPath = folder + "/" + identifier;
    int fd = open((socketPath + ".pid").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return StopResult::NotRunning;
    char buffer[32] = {};
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    char* end = nullptr;
    long pid = n > 0 ? std::strtol(buffer, &end, 10) : 0;
    // "4711\n" is accepted, "4711x" is not, and an empty file gives 0. Numbers below 1 must not
    // reach kill, which takes them as process groups, and 1 is the init process.
    if (pid <= 1 || pid == getpid() || (end != nullptr && *end != '\n' && *end != '\0')) {
        return StopResult::NotRunning;
    }
    // A pid file can outlive its process and the number may since belong to another program, which
    // must not get the signal.
    if (!runs(static_cast<pid_t>(pid), executable)) return StopResult::NotRunning;
    if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) return StopResult::NotRunning;
    // Looks up to 100 times, 50 ms apart; the check after the loop covers the last sleep.
    for (int waited = 0; waited < 5000; waited += 50) {
        if (!pathExists(socketPath)) return StopResult::Stopped;
        sleepMs(50);
    }
    return pathExists(socketPath) ? StopResult::StillRunning : StopResult::Stopped;
}

}  // namespace kst::standin
