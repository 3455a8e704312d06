// The peer check with the Security framework, over real signed code: only
// the process running the bundle's own signed executable, as started, is
// the genuine application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/verify_peer.h"
#include "macos_test_support.h"
#include "signed_bundle.h"
#include "test_files.h"

namespace kst {
namespace {

enum class Listener {
    Genuine,          // the bundle's executable
    OtherSigned,      // a copy signed as another program
    OtherUser,        // the bundle's executable, run as nobody
    ListenThenExec,   // listens, leaves the socket to a child, becomes the genuine executable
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
    case Listener::ListenThenExec: arguments = {other, "listen-exec", socket, genuine}; break;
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
    if (c.listener == Listener::ListenThenExec) {
        // The socket's listener has become the genuine executable by now.
        ::usleep(500'000);
    }

    std::string reason = "unchanged";
    const bool accepted = verifyPeer(fd, app, reason);
    ::close(fd);
    if (c.listener == Listener::Injected) {
        // Under the hardened runtime the library is never loaded; were it
        // loaded, the process would no longer be the genuine code.
        EXPECT_TRUE(!accepted || !std::filesystem::exists(marker)) << reason;
        return;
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
        PeerCase {"ListenerThatBecameTheGenuineExecutable", Listener::ListenThenExec, false, false, ""},
        PeerCase {"GenuineExecutableWithAnInsertedLibrary", Listener::Injected, false, false, ""}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kst
