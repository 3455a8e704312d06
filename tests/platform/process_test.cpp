// The program's own path, the home folder and the clock.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/proc_files.h"
#include "platform/platform.h"

namespace kst::platform {
namespace {

TEST(OwnProgramPath, IsTheResolvedRunningExecutable) {
    std::string path = ownProgramPath();
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(path.front(), '/');
}

TEST(HomeDirectory, ComesFromThePasswordDatabaseNotFromHome) {
    const char* saved = std::getenv("HOME");
    std::string savedHome = saved != nullptr ? saved : "";
    ::setenv("HOME", "/nonexistent-home", 1);
    std::string home;
    bool found = homeDirectory(home);
    if (saved != nullptr) {
        ::setenv("HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(home, entry->pw_dir);
}

TEST(MonotonicSeconds, CountsSeconds) {
    double before = monotonicSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double elapsed = monotonicSeconds() - before;
    EXPECT_GT(before, 0.5);
    EXPECT_GE(elapsed, 0.045);
    EXPECT_LT(elapsed, 5.0);
}

TEST(ProcessStartTime, IsFoundWhateverTheCommandNameHolds) {
    std::string plain;
    ASSERT_TRUE(readProcessStartTime(::getpid(), plain));
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain.find_first_not_of("0123456789"), std::string::npos);

    // A name with blanks and a closing parenthesis shifts naive field counts.
    char savedName[17] = {};
    ::prctl(PR_GET_NAME, savedName);
    ::prctl(PR_SET_NAME, "x) 1 2 (3) 4 5");
    std::string tricky;
    bool found = readProcessStartTime(::getpid(), tricky);
    ::prctl(PR_SET_NAME, savedName);
    ASSERT_TRUE(found);
    EXPECT_EQ(tricky, plain);

    std::string none;
    EXPECT_FALSE(readProcessStartTime(-1, none));
}

}  // namespace
}  // namespace kst::platform
