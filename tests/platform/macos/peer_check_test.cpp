// The peer check with the Security framework, over real signed code: only
// the process running the bundle's own signed executable, as started, is
// the genuine application.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_connection.h"
#include "bridge/bridge_system.h"
#include "bridge/verify_peer.h"
#include "macos_test_support.h"
#include "platform/platform.h"
#include "signed_bundle.h"
#include "test_files.h"
#include "waiting.h"

namespace kst {
namespace {

enum class Listener {
    Genuine,          // the bundle's executable
    OtherSigned,      // a copy signed as another program
    OtherUser,        // the bundle's executable, run as nobody
    Injected,         // the bundle's executable with DYLD_INSERT_LIBRARIES
};

struct PeerCase {
    const char* name;
    Listener listener;
    bool removeSignature;  // from the bundle on disk, after the listener's copy is made
    bool accepted;
    const char* reason;  // when refused; empty: any refusal
};

class PeerCheck : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerCheck, AcceptsOnlyTheGenuineApplication) {
    const PeerCase& c = GetParam();
    if (c.listener == Listener::OtherUser && test::runCommand({"sudo", "-n", "true"}) != 0) {
        GTEST_SKIP() << "needs sudo without a password to listen as another user";
    }
    test::TempDir dir;
    // Reachable for a listener of another user.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    App app;
    app.bundlePath = dir.path() + "/Kestrum.app";
    app.identifier = "app.kestrum.tests.peer." + std::to_string(::getpid()) + "." + c.name;
    ASSERT_TRUE(test::writeSignedBundle(app.bundlePath, app.identifier));
    const std::string genuine = test::bundleExecutable(app.bundlePath);
    const std::string socket = dir.path() + "/socket";

    // A program that runs must stay signed (always so on Apple silicon), so
    // the one started in place of the unsigned bundle is a signed copy.
    const std::string other = dir.path() + "/other";
    test::copyExecutable(KST_MACOS_PROBE, other);
    ASSERT_EQ(test::runCommand({"codesign", "--force", "--sign", "-", "--identifier",
                                "app.kestrum.tests.other", other}),
              0);
    if (c.removeSignature) {
        ASSERT_EQ(test::runCommand({"codesign", "--remove-signature", app.bundlePath}), 0);
    }

    const std::string marker = dir.path() + "/injected";
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    switch (c.listener) {
    case Listener::Genuine: arguments = {genuine, "listen", socket}; break;
    case Listener::OtherSigned: arguments = {other, "listen", socket}; break;
    case Listener::OtherUser: arguments = {"sudo", "-n", "-u", "nobody", genuine, "listen", socket}; break;
    case Listener::Injected:
        arguments = {genuine, "listen", socket};
        environment = {std::string("DYLD_INSERT_LIBRARIES=") + KST_INJECT_MARKER,
                       "KST_INJECTED_MARKER=" + marker};
        break;
    }
    test::Process listener(arguments, environment);
    ASSERT_TRUE(listener.started());
    const int fd = test::connectWhenListening(socket);
    ASSERT_GE(fd, 0);

    std::string reason = "unchanged";
    const bool accepted = verifyPeer(fd, app, reason);
    ::close(fd);
    if (c.listener == Listener::Injected) {
        // The executable is signed with the hardened runtime and without the
        // entitlement that lets dyld read DYLD_ variables, so dyld ignores
        // the variable: the library never loads and the process is the
        // genuine code, accepted. What keeps the library out is the
        // application's signing, not the peer check, and that is all this
        // row can show.
        EXPECT_FALSE(std::filesystem::exists(marker)) << "the library was loaded";
    }
    EXPECT_EQ(accepted, c.accepted) << reason;
    if (c.accepted) {
        EXPECT_EQ(reason, "unchanged");
    } else if (*c.reason != '\0') {
        EXPECT_EQ(reason, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerCheck,
    ::testing::Values(
        PeerCase {"Genuine", Listener::Genuine, false, true, ""},
        PeerCase {"AnotherSignedProgram", Listener::OtherSigned, false, false, "another program"},
        PeerCase {"BundleWithoutSignature", Listener::OtherSigned, true, false,
                  "the own program has no signature"},
        PeerCase {"AnotherUser", Listener::OtherUser, false, false, "another user"},
        PeerCase {"GenuineExecutableWithAnInsertedLibrary", Listener::Injected, false, true, ""}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// The kernel's token of the process behind a connected socket, or empty.
std::string peerToken(int fd) {
    std::array<char, 32> token {};
    socklen_t length = token.size();
    if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERTOKEN, token.data(), &length) != 0 || length != token.size()) {
        return "";
    }
    return std::string(token.data(), token.size());
}

// A listener that forks a child to serve its socket and then execs the
// genuine executable. The kernel computes the token when it is asked, from
// the process that last used the server's end of the connection, and a new
// connection starts out with the listening socket's last user: while the
// child has not yet accepted, the token names the listener, which by then
// runs the genuine code, so the check made right after connecting passes.
// Once the child has accepted (it then sends one line), the token names the
// child, another process.
class PeerCheckAttack : public ::testing::Test {
protected:
    void SetUp() override {
        app_.bundlePath = dir_.path() + "/Kestrum.app";
        app_.identifier = "app.kestrum.tests.peer." + std::to_string(::getpid()) + ".exec";
        ASSERT_TRUE(test::writeSignedBundle(app_.bundlePath, app_.identifier));
        const std::string other = dir_.path() + "/other";
        test::copyExecutable(KST_MACOS_PROBE, other);
        ASSERT_EQ(test::runCommand({"codesign", "--force", "--sign", "-", "--identifier", "app.kestrum.tests.other",
                                    other}),
                  0);
        const std::string holding = dir_.path() + "/holding";  // the listener runs the genuine code
        listener_ = std::make_unique<test::Process>(std::vector<std::string>{
            other, "listen-exec", socket_, test::bundleExecutable(app_.bundlePath), holding, go_});
        ASSERT_TRUE(listener_->started());
        ASSERT_TRUE(test::waitForFile(holding, std::chrono::seconds(10)));
    }

    // Lets the child accept, and waits until it has sent its line on `fd`.
    void childServes(int fd) {
        test::writeFile(go_, "");
        pollfd wait {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 10'000), 1) << "the child sent nothing";
    }

    test::TempDir dir_;
    App app_;
    const std::string socket_ = dir_.path() + "/socket";
    const std::string go_ = dir_.path() + "/go";  // the child may accept
    std::unique_ptr<test::Process> listener_;
};

TEST_F(PeerCheckAttack, AListenerThatBecameTheGenuineExecutableIsNamedUntilItsChildServes) {
    const int fd = test::connectWhenListening(socket_);
    ASSERT_GE(fd, 0);

    std::string reason = "unchanged";
    EXPECT_TRUE(verifyPeer(fd, app_, reason)) << "the token at connect names another process: " << reason;
    const std::string verified = peerToken(fd);
    ASSERT_EQ(verified.size(), 32u);

    ASSERT_NO_FATAL_FAILURE(childServes(fd));
    char first[64];
    ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
    const std::string serving = peerToken(fd);
    ASSERT_EQ(serving.size(), 32u);
    EXPECT_NE(serving, verified);
    // The process id is the sixth word: the child's differs from the
    // listener's, which the verified token named.
    EXPECT_NE(std::memcmp(serving.data() + 20, verified.data() + 20, 4), 0);
    ::close(fd);
}

// The connection asks again before each send until the peer has spoken: the
// child, named from its accept on, is refused before it gets another line.
TEST_F(PeerCheckAttack, TheChildGetsNoLineAfterItsAccept) {
    BridgeSystem system = systemBridge(app_);
    system.socketPath = [this](const std::string&) { return socket_; };
    bool ended = false;
    AppConnection connection(app_.identifier, system, [](std::string_view) {}, [&ended] { ended = true; });
    ASSERT_TRUE(connection.connect()) << "the listener that became the genuine program was refused";
    ASSERT_NO_FATAL_FAILURE(childServes(connection.descriptor()));

    testing::internal::CaptureStderr();
    connection.send("{\"beat\":true}\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (the process is not known)\n");
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(ended);
}

// A peer that has ended is told from one that runs: once the listener is
// killed and reaped, both its ends are closed and the kernel gives no token.
TEST(PeerProcessEnded, OnlyOnceTheListenerIsGone) {
    test::TempDir dir;
    const std::string socket = dir.path() + "/socket";
    int fd = -1;
    {
        test::Process listener({KST_MACOS_PROBE, "listen", socket});
        ASSERT_TRUE(listener.started());
        fd = test::connectWhenListening(socket);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(platform::peerProcessEnded(fd));
    }
    EXPECT_TRUE(platform::peerProcessEnded(fd));
    ::close(fd);
}

// The genuine application answered and quit before its answer was read: the
// kernel names no process behind the socket any more, so the answer cannot
// be verified and is dropped; but nothing of another program is behind it,
// and the connection ends as a closed one, without the refusal line.
TEST(PeerProcessEnded, AnApplicationThatAnsweredAndQuitLeavesAClosedConnection) {
    test::TempDir dir;
    App app;
    app.bundlePath = dir.path() + "/Kestrum.app";
    app.identifier = "app.kestrum.tests.peer." + std::to_string(::getpid()) + ".answered";
    ASSERT_TRUE(test::writeSignedBundle(app.bundlePath, app.identifier));
    const std::string socket = dir.path() + "/socket";
    const std::string go = dir.path() + "/go";
    test::Process application({test::bundleExecutable(app.bundlePath), "answer-once", socket, go});
    ASSERT_TRUE(application.started());

    BridgeSystem system = systemBridge(app);
    system.socketPath = [&socket](const std::string&) { return socket; };
    std::vector<std::string> lines;
    bool ended = false;
    AppConnection connection(
        app.identifier, system, [&lines](std::string_view line) { lines.emplace_back(line); },
        [&ended] { ended = true; });
    // Nobody listening yet is a silent failure; the first connection is the
    // one the application serves.
    ASSERT_TRUE(kit::waitUntil([&] { return connection.connect(); }, 10));
    test::writeFile(go, "");
    ASSERT_TRUE(application.waitForExit());

    testing::internal::CaptureStderr();
    connection.receive();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lines.empty()) << "an answer that could not be verified was taken";
    EXPECT_FALSE(connection.connected());
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kst
