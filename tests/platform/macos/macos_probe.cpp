// The application's stand-in for the macOS platform tests.
//
//   macos_probe path <file>                 writes ownProgramPath() to <file>
//   macos_probe listen <socket>             listens and holds connections
//                                           (for at most 20 seconds)
//   macos_probe listen-exec <socket> <exe> <ready> <go>
//                                           listens, leaves the socket to a
//                                           forked child, and becomes <exe>
//                                           (run as "hold <ready>"); the child
//                                           touches nothing until <go> exists,
//                                           then accepts and sends each
//                                           connection one line
//   macos_probe answer-once <socket> <go>   listens, accepts one connection,
//                                           answers call 1 on it once <go>
//                                           exists, and ends
//   macos_probe hold [<file>]               creates <file>, waits until killed
//   macos_probe -g <bundle>                 (in place of `open`) writes its
//                                           arguments, open descriptors and
//                                           signal state to <bundle>.opened
//   macos_probe                             (as a bundle's executable, started
//                                           by `open`) writes its parent and
//                                           open descriptors to <own path>.started
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

int listenOn(const std::string& path) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // Open to the test when the probe runs as another user.
    ::chmod(path.c_str(), 0777);
    if (::listen(listener, 16) != 0) return -1;
    return listener;
}

// A listener ends by itself after a while, should a test fail to stop it
// (one running as another user cannot be killed by the test).
constexpr unsigned listenerLifetimeSeconds = 20;

[[noreturn]] void serve(int listener) {
    ::alarm(listenerLifetimeSeconds);
    std::vector<int> connections;
    for (;;) {
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) {
            connections.push_back(connection);
        } else if (errno != EINTR) {
            ::pause();
        }
    }
}

bool exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// The child of a listener that became another program: it leaves the
// listening socket alone until told to go (polling it would make the child
// the socket's last user, whom new connections inherit), then serves.
[[noreturn]] void serveWhenTold(int listener, const char* go) {
    ::alarm(listenerLifetimeSeconds);
    while (!exists(go)) ::usleep(10'000);
    std::vector<int> connections;
    for (;;) {
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) {
            static const char line[] = "{\"call\":1,\"answer\":\"not from Kestrum\"}\n";
            [[maybe_unused]] const ssize_t sent = ::write(connection, line, sizeof line - 1);
            connections.push_back(connection);
        } else if (errno != EINTR) {
            ::pause();
        }
    }
}

// An application that answers and quits before its answer is read.
int answerOnce(int listener, const char* go) {
    ::alarm(listenerLifetimeSeconds);
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return 6;
    while (!exists(go)) ::usleep(10'000);
    static const char line[] = "{\"call\":1,\"answer\":\"from Kestrum\"}\n";
    return ::write(connection, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1) ? 0 : 7;
}

// The descriptors are listed before the record itself is opened.
int recordStart() {
    std::vector<int> descriptors;
    for (int fd = 0; fd < ::getdtablesize(); ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) descriptors.push_back(fd);
    }
    std::ofstream out(kst::platform::ownProgramPath() + ".started");
    out << "parent " << ::getppid() << "\n";
    for (int fd : descriptors) out << "fd " << fd << "\n";
    return out.flush() ? 0 : 1;
}

// What a spawn handed down, taken before anything is opened: each open
// descriptor (0 and 1 with their path and direction, 2 as the file it is),
// then the signals ignored and the signals blocked. Written under another
// name first, so that the record is whole once it appears.
int recordOpened(const std::string& bundle) {
    std::string text = "arguments -g " + bundle + "\n";
    for (int fd = 0; fd < ::getdtablesize(); ++fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1) continue;
        text += "fd " + std::to_string(fd);
        if (fd <= 1) {
            char path[MAXPATHLEN] = "?";
            ::fcntl(fd, F_GETPATH, path);
            const int access = flags & O_ACCMODE;
            text += std::string(" ") + path + (access == O_RDONLY ? " read" : access == O_WRONLY ? " write" : " both");
        } else {
            struct stat info {};
            ::fstat(fd, &info);
            text += " file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        }
        text += "\n";
    }
    std::string ignored, blocked;
    sigset_t mask;
    sigemptyset(&mask);
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            ignored += " " + std::to_string(signal);
        }
        if (sigismember(&mask, signal) == 1) blocked += " " + std::to_string(signal);
    }
    text += "ignored" + (ignored.empty() ? std::string(" none") : ignored) + "\n";
    text += "blocked" + (blocked.empty() ? std::string(" none") : blocked) + "\n";
    const std::string record = bundle + ".opened";
    {
        std::ofstream out(record + ".part");
        out << text;
        if (!out.flush()) return 1;
    }
    return std::rename((record + ".part").c_str(), record.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return recordStart();
    if (argc == 3 && std::string(argv[1]) == "-g") return recordOpened(argv[2]);
    const std::string mode = argv[1];
    if (mode == "hold" && argc <= 3) {
        if (argc == 3) {
            std::ofstream(argv[2]) << "holding\n";
        }
        for (;;) ::pause();
    }
    if (mode == "path" && argc == 3) {
        std::ofstream out(argv[2]);
        out << kst::platform::ownProgramPath();
        return out.flush() ? 0 : 1;
    }
    if (mode == "answer-once" && argc == 4) {
        const int listener = listenOn(argv[2]);
        return listener < 0 ? 3 : answerOnce(listener, argv[3]);
    }
    if ((mode == "listen" && argc == 3) || (mode == "listen-exec" && argc == 6)) {
        int listener = listenOn(argv[2]);
        if (listener < 0) return 3;
        if (mode == "listen") serve(listener);
        pid_t child = ::fork();
        if (child < 0) return 4;
        if (child == 0) serveWhenTold(listener, argv[5]);
        ::close(listener);
        char hold[] = "hold";
        char* arguments[] = {argv[3], hold, argv[4], nullptr};
        ::execv(argv[3], arguments);
        return 5;
    }
    return 2;
}
