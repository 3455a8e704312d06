// verifyPeer on Linux with real sockets and real listening processes: the
// genuine application is the process running the very executable file of the
// bundle; and what the connection makes of a peer that fails it because its
// process has ended. Every case runs on this kernel and on one without
// SO_PEERPIDFD, where the check pins the peer down by its start time instead.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_connection.h"
#include "bridge/bridge_system.h"
#include "bridge/verify_peer.h"
#include "kernel_without_pidfds.h"
#include "platform/platform.h"
#include "test_files.h"

extern char** environ;

namespace kst {
namespace {

using kit::Kernel;
using test::TempDir;

int openDescriptorCount() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
    return count;
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// A listener process in a process group of its own, killed with its group
// (an orphaned child included) when the test ends.
class Listener {
public:
    Listener(const std::string& executable, const std::string& socketPath, const char* mode) {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string path = executable;
        std::string socket = socketPath;
        std::string modeText = mode;
        char* arguments[] = {path.data(), socket.data(), modeText.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, &attributes, arguments, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~Listener() { end(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Kills the process and its group now, and reaps it.
    void end() {
        if (pid_ <= 0 || ended_) return;
        ended_ = true;
        ::kill(-pid_, SIGKILL);
        if (!reaped_) reaped_ = ::waitpid(pid_, nullptr, 0) == pid_;
    }

    // Waits for the process itself to end (the orphan mode ends at once).
    bool waitForExit() {
        int status = 0;
        reaped_ = ::waitpid(pid_, &status, 0) == pid_;
        return reaped_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool ended_ = false;
};

int connectWhenListening(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = connectTo(path);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

class VerifyPeer : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (GetParam() == Kernel::WithoutPeerPidfds &&
            !kit::inChildProcess(Kernel::WithoutPeerPidfds, [] { return std::string(); })) {
            GTEST_SKIP() << "this system allows no seccomp filter, so an older kernel cannot be played";
        }
        app_.bundlePath = dir_.path() + "/Kestrum.app";
        app_.identifier = "com.example.kestrum";
        test::writeBundle(app_.bundlePath,
                          test::xmlPlist(test::xmlString("CFBundleExecutable", "Kestrum")));
        test::copyExecutable(KST_PEER_LISTENER, bundleExecutable());
        socketPath_ = dir_.path() + "/socket";
    }

    std::string bundleExecutable() const { return app_.bundlePath + "/Contents/MacOS/Kestrum"; }

    // Runs verifyPeer on a connection to the listener and checks that it
    // leaves no descriptor behind.
    // The token it hands back is the one the kernel reports for the socket.
    bool verify(std::string& reason) {
        int fd = connectWhenListening(socketPath_);
        EXPECT_GE(fd, 0);
        if (fd < 0) return false;
        bool result = verifyOnKernel(fd, reason);
        ::close(fd);
        return result;
    }

    // verifyPeer on `fd` as the kernel of the test's parameter runs it (an
    // older one in a child process), with no descriptor left behind, and
    // handing back, when it accepts, the token the kernel reports for the
    // socket (and nothing otherwise).
    bool verifyOnKernel(int fd, std::string& reason) {
        const auto run = [&] {
            const int before = openDescriptorCount();
            std::string token = "unchanged";
            const bool result = verifyPeer(fd, app_, reason, &token);
            std::string current;
            const bool tokenRight = result ? platform::peerProcessToken(fd, current) && token == current
                                           : token == "unchanged";
            return std::string(result ? "1" : "0") + (openDescriptorCount() == before ? "1" : "0") +
                   (tokenRight ? "1" : "0") + reason;
        };
        const std::optional<std::string> outcome =
            GetParam() == Kernel::AsItIs ? run() : kit::inChildProcess(GetParam(), run);
        if (!outcome) {
            ADD_FAILURE() << "the child process that played the kernel failed";
            return false;
        }
        EXPECT_EQ(outcome->substr(1, 1), "1") << "a descriptor was left open";
        EXPECT_EQ(outcome->substr(2, 1), "1") << "the token handed back is not the socket's";
        reason = outcome->substr(3);
        return outcome->front() == '1';
    }

    // What the connection makes of the peer behind `fd` when it connects,
    // on the kernel of the test's parameter: "connected" or "not
    // connected", with what it wrote on standard error; and whether it left
    // a descriptor open.
    std::string connectOnKernel(int fd) {
        const auto run = [&] {
            BridgeSystem system = systemBridge(app_);
            system.socketPath = [](const std::string&) { return std::string("/connected-already"); };
            system.connect = [fd](const std::string&) {
                platform::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                ::fcntl(own.get(), F_SETFL, ::fcntl(own.get(), F_GETFL) | O_NONBLOCK);
                return own;
            };
            const int before = openDescriptorCount();
            std::string outcome;
            {
                AppConnection connection(app_.identifier, system, [](std::string_view) {}, [] {});
                testing::internal::CaptureStderr();
                outcome = connection.connect() ? "connected" : "not connected";
                const std::string errors = testing::internal::GetCapturedStderr();
                if (!errors.empty()) outcome += ", saying: " + errors;
            }
            if (openDescriptorCount() != before) outcome += ", leaving a descriptor open";
            return outcome;
        };
        const std::optional<std::string> outcome =
            GetParam() == Kernel::AsItIs ? run() : kit::inChildProcess(GetParam(), run);
        return outcome.value_or("the child process that played the kernel failed");
    }

    TempDir dir_;
    App app_;
    std::string socketPath_;
};

TEST_P(VerifyPeer, AcceptsTheProcessRunningTheBundleExecutable) {
    Listener listener(bundleExecutable(), socketPath_, "same");
    ASSERT_TRUE(listener.started());
    std::string reason = "unchanged";
    EXPECT_TRUE(verify(reason));
    EXPECT_EQ(reason, "unchanged");
}

TEST_P(VerifyPeer, RefusesAnotherProgram) {
    // The same program, but another file: only the bundle's own file counts.
    Listener listener(KST_PEER_LISTENER, socketPath_, "same");
    ASSERT_TRUE(listener.started());
    std::string reason;
    EXPECT_FALSE(verify(reason));
    EXPECT_EQ(reason, "another program");

    std::string selfReason;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_FALSE(verifyOnKernel(pair[0], selfReason));
    EXPECT_EQ(selfReason, "another program");
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_P(VerifyPeer, RefusesAnotherUserBeforeLookingAtTheBundle) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    Listener listener(bundleExecutable(), socketPath_, "nobody");
    ASSERT_TRUE(listener.started());
    std::string reason;
    EXPECT_FALSE(verify(reason));
    EXPECT_EQ(reason, "another user");

    // Even with no usable bundle the user is what gets reported.
    test::writeBundle(app_.bundlePath, test::xmlPlist(""));
    EXPECT_FALSE(verify(reason));
    EXPECT_EQ(reason, "another user");
}

TEST_P(VerifyPeer, RefusesAPeerWhoseProcessHasEnded) {
    Listener listener(bundleExecutable(), socketPath_, "orphan");
    ASSERT_TRUE(listener.started());
    ASSERT_TRUE(listener.waitForExit());
    std::string reason;
    EXPECT_FALSE(verify(reason));
    EXPECT_EQ(reason, "the process is not known");
}

// A peer that fails the check because its process has ended is nobody at
// all: the connection is not made and nothing is said, as when nobody
// listens, whether the application quit as it was reached or the socket's
// creator is gone while something else holds it. A process that runs and
// fails is still refused aloud.
TEST_P(VerifyPeer, TheConnectionTakesAPeerThatHasEndedForNoApplication) {
    enum class Ends { Never, OnceConnectedTo, CreatorFirst };
    struct Case {
        const char* what;
        std::string executable;
        const char* mode;
        Ends ends;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"the genuine application", bundleExecutable(), "same", Ends::Never, "connected"},
        {"another program", KST_PEER_LISTENER, "same", Ends::Never,
         "not connected, saying: kestrum-mcp: what answers at Kestrum's socket is not Kestrum (another program)\n"},
        {"the genuine application, ended once connected to", bundleExecutable(), "same", Ends::OnceConnectedTo,
         "not connected"},
        {"the genuine executable, whose creator has ended", bundleExecutable(), "orphan", Ends::CreatorFirst,
         "not connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener(c.executable, socketPath_, c.mode);
        ASSERT_TRUE(listener.started());
        if (c.ends == Ends::CreatorFirst) {
            ASSERT_TRUE(listener.waitForExit());
        }
        const int fd = connectWhenListening(socketPath_);
        ASSERT_GE(fd, 0);
        if (c.ends == Ends::OnceConnectedTo) listener.end();
        EXPECT_EQ(connectOnKernel(fd), c.outcome);
        ::close(fd);
    }
}

TEST_P(VerifyPeer, RefusesEveryPeerWhenTheBundleHasNoApplicationExecutable) {
    Listener listener(KST_PEER_LISTENER, socketPath_, "same");
    ASSERT_TRUE(listener.started());
    struct Case {
        const char* what;
        std::string infoPlist;
        bool executableIsFolder;
    };
    const std::vector<Case> cases = {
        {"no CFBundleExecutable", test::xmlPlist(""), false},
        {"a name with a slash", test::xmlPlist(test::xmlString("CFBundleExecutable", "x/Kestrum")), false},
        {"a missing file", test::xmlPlist(test::xmlString("CFBundleExecutable", "Gone")), false},
        {"a folder", test::xmlPlist(test::xmlString("CFBundleExecutable", "Kestrum")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeBundle(app_.bundlePath, c.infoPlist);
        if (c.executableIsFolder) {
            std::filesystem::remove(bundleExecutable());
            std::filesystem::create_directories(bundleExecutable());
        }
        std::string reason;
        EXPECT_FALSE(verify(reason));
        EXPECT_EQ(reason, "the own program has no signature");
    }
}

TEST_P(VerifyPeer, RefusesADescriptorThatIsNoSocket) {
    std::string reason;
    EXPECT_FALSE(verifyOnKernel(-1, reason));
    EXPECT_EQ(reason, "another user");
}

INSTANTIATE_TEST_SUITE_P(Kernels, VerifyPeer, ::testing::Values(Kernel::AsItIs, Kernel::WithoutPeerPidfds),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             return info.param == Kernel::AsItIs ? "ThisKernel" : "WithoutPeerPidfds";
                         });

}  // namespace
}  // namespace kst
