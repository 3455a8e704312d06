// launchApplication starts the bundle through `open -g`. What the program
// decides is what `open` inherits, so a probe takes its place to report it;
// the application itself is started by launchd, which is its parent, and
// inherits nothing of ours whatever our spawn does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "launching.h"
#include "macos_test_support.h"
#include "platform/macos/launch_application.h"
#include "platform/platform.h"
#include "signed_bundle.h"
#include "test_files.h"

namespace kst {
namespace {

std::string fileOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(LaunchApplication, OpenGetsNullStreamsOurStandardErrorNothingElseAndCleanSignals) {
    test::TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    const std::string opener = dir.path() + "/open";
    test::copyExecutable(KST_MACOS_PROBE, opener);
    // A descriptor the program holds and would pass on without
    // POSIX_SPAWN_CLOEXEC_DEFAULT, and the signal state of a program that
    // ignores SIGPIPE and SIGCHLD (as the helper does), started by an app
    // that ignores SIGHUP and blocks SIGUSR1.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe {}, oldChild {}, oldHangUp {};
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    ::sigaction(SIGCHLD, &ignore, &oldChild);  // also reaps the probe
    ::sigaction(SIGHUP, &ignore, &oldHangUp);
    sigset_t user1, oldMask;
    sigemptyset(&user1);
    sigaddset(&user1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &user1, &oldMask);

    platform::spawnOpener(opener.c_str(), bundle);
    const bool recorded = test::waitForFile(bundle + ".opened", std::chrono::seconds(10));

    ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGHUP, &oldHangUp, nullptr);
    ::sigaction(SIGCHLD, &oldChild, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::close(held[0]);
    ::close(held[1]);
    ASSERT_TRUE(recorded) << "the stand-in for open did not run";
    EXPECT_EQ(test::readFile(bundle + ".opened"),
              "arguments -g " + bundle + "\n"
              "fd 0 /dev/null read\n"
              "fd 1 /dev/null write\n"
              "fd 2 " + fileOf(2) + "\n"
              "ignored none\n"
              "blocked none\n");
}

TEST(LaunchApplication, StartsTheBundleUnderLaunchd) {
    KST_NEEDS_LAUNCHING();
    test::TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    ASSERT_TRUE(test::writeSignedBundle(
        bundle, "app.kestrum.tests.launch." + std::to_string(::getpid())));

    platform::launchApplication(bundle);

    const std::string record = test::bundleExecutable(bundle) + ".started";
    ASSERT_TRUE(test::waitForFile(record, std::chrono::seconds(static_cast<int>(kit::firstStartSeconds))));
    // The record is complete once the probe has ended; give it a moment.
    std::string text;
    for (int i = 0; i < 100 && text.find("fd ") == std::string::npos; ++i) {
        ::usleep(20'000);
        text = test::readFile(record);
    }
    std::istringstream lines(text);
    std::string word;
    int number = 0;
    int parent = -1;
    while (lines >> word >> number) {
        if (word == "parent") parent = number;
    }
    // The descriptors it lists are launchd's doing, not ours, and shown only
    // for the reader of a failure.
    EXPECT_EQ(parent, 1) << text;
}

}  // namespace
}  // namespace kst
