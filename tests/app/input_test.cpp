// The main loop's standard input when its open file description is
// non-blocking and shared: another reader of the same pipe may take the
// bytes that made the descriptor readable before the loop's read, which then
// finds nothing (EAGAIN). That is no end of the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/helper.h"

namespace kst {
namespace {

TEST(Input, ASharedNonBlockingInputThatAnotherReaderEmptiesIsNoEnd) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::fcntl(input[0], F_SETFL, ::fcntl(input[0], F_GETFL) | O_NONBLOCK), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
        BridgeSystem system;
        system.socketPath = [](const std::string&) { return std::string(); };
        system.readPreference = [](const std::string&, const char*) { return false; };
        system.clock = [] { return 1000.0; };
        Helper helper(App{"/nonexistent/Kestrum.app", "com.example.input-test", "1.0"}, system, 0, 1);
        ::_exit(helper.run());
    }
    ::close(output[1]);

    // Bytes of a line that never ends (so nothing is answered), each taken
    // back at once by this process through its own copy of the read end:
    // the loop loses many of these races.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < until && !ended) {
        char byte = ' ';
        ASSERT_EQ(::write(input[1], &byte, 1), 1);
        (void)::read(input[0], &byte, 1);
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    EXPECT_FALSE(ended) << "the loop took a read that found nothing for the end of its input";

    ::close(input[1]);
    ::close(input[0]);
    if (!ended) {
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(output[0]);
}

}  // namespace
}  // namespace kst
