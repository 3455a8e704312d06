// Running the system's tools and the probe for the macOS platform tests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kst::test {

// Starts `arguments` (searched on PATH) with `extraEnvironment` added, in a
// process group of its own; gives the process id, or -1.
inline pid_t spawnProcess(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = extraEnvironment;
    std::vector<char*> envp;
    for (std::string& text : environmentTexts) envp.push_back(text.data());
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int error =
        posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? child : -1;
}

// Runs a command to its end; gives its exit status, or -1.
inline int runCommand(const std::vector<std::string>& arguments) {
    const pid_t child = spawnProcess(arguments);
    if (child < 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A started process, killed with its process group (a forked child
// included) when it goes out of scope.
class Process {
public:
    Process(const std::vector<std::string>& arguments,
            const std::vector<std::string>& extraEnvironment = {})
        : pid_(spawnProcess(arguments, extraEnvironment)) {}
    ~Process() {
        if (pid_ <= 0) return;
        ::killpg(pid_, SIGKILL);
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for the process itself to end by itself, and reaps it.
    bool waitForExit() {
        int status = 0;
        reaped_ = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
        return reaped_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

inline bool waitForFile(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A connection to the socket at `path` once something listens there, or -1
// after ten seconds.
inline int connectWhenListening(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kst::test
