// launchApplication on Linux: a probe program, put into a temporary bundle
// as its executable, reports how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "test_files.h"

namespace kst::platform {
namespace {

using test::TempDir;

// Launches with SIGPIPE and SIGCHLD ignored, as the program runs, and with
// KST_PROBE_OUT naming `reportPath` in the environment handed down.
void launchAsTheProgramDoes(const std::string& bundle, const std::string& reportPath) {
    ::setenv("KST_PROBE_OUT", reportPath.c_str(), 1);
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    auto oldChild = ::signal(SIGCHLD, SIG_IGN);
    launchApplication(bundle);
    ::signal(SIGPIPE, oldPipe);
    ::signal(SIGCHLD, oldChild);
    ::unsetenv("KST_PROBE_OUT");
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path);
}

std::string ownStandardError() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/fd/2", buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "?";
}

TEST(LaunchApplication, StartsTheBundleExecutableDetachedWithNullStreams) {
    TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    const std::string executable = bundle + "/Contents/MacOS/Probe";
    test::writeBundle(bundle, test::xmlPlist(test::xmlString("CFBundleExecutable", "Probe")));
    test::copyExecutable(KST_LAUNCH_PROBE, executable);
    const std::string report = dir.path() + "/report";

    launchAsTheProgramDoes(bundle, report);
    ASSERT_TRUE(waitForFile(report, std::chrono::seconds(10)));

    EXPECT_EQ(test::readFile(report),
              "argc=1\n"
              "argv0=" + executable + "\n"
              "fd0=/dev/null read\n"
              "fd1=/dev/null write\n"
              "fd2=" + ownStandardError() + "\n"
              "own session=yes\n"
              "SIGPIPE=default\n"
              "SIGCHLD=default\n");
}

TEST(LaunchApplication, StartsNothingWithoutAnExecutableName) {
    // The probe lies where a name with a slash would lead; it must not run.
    TempDir dir;
    const std::string bundle = dir.path() + "/Kestrum.app";
    test::writeBundle(bundle,
                      test::xmlPlist(test::xmlString("CFBundleExecutable", "../MacOS/Probe")));
    test::copyExecutable(KST_LAUNCH_PROBE, bundle + "/Contents/MacOS/Probe");
    const std::string report = dir.path() + "/report";

    launchAsTheProgramDoes(bundle, report);
    launchAsTheProgramDoes(dir.path() + "/Missing.app", report);
    EXPECT_FALSE(waitForFile(report, std::chrono::milliseconds(700)));
}

}  // namespace
}  // namespace kst::platform
