// The pid a pidfd has in this /proc: the running process it was opened for,
// and -1 once that process has ended (its number may then name another).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/proc_files.h"
#include "platform/unique_fd.h"

namespace kst::platform {
namespace {

UniqueFd openPidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

TEST(PidfdProcessId, NamesTheRunningProcessAndNoneOnceItEnded) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    UniqueFd pidfd = openPidfd(child);
    if (!pidfd.valid()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "this kernel hands out no pidfd";
    }
    pid_t named = 0;
    EXPECT_TRUE(readPidfdProcessId(pidfd.get(), named));
    EXPECT_EQ(named, child);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(readPidfdProcessId(pidfd.get(), named));
    EXPECT_EQ(named, -1);

    // A descriptor that is no pidfd has no such line.
    UniqueFd notPidfd(::dup(0));
    EXPECT_FALSE(readPidfdProcessId(notPidfd.get(), named));
}

}  // namespace
}  // namespace kst::platform
