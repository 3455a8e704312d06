// kestrum-mcp: the MCP server that an assistant's app starts from inside the
// Kestrum application bundle.
#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "app/app.h"
#include "app/helper.h"
#include "app/standard_streams.h"
#include "wire/limits.h"
#include "platform/platform.h"

namespace {

constexpr int apiVersion = 1;

constexpr char usageText[] =
    "kestrum-mcp is started by an assistant's app. In Kestrum: Assistant > Copy MCP Configuration.\n";
constexpr char outsideBundleText[] = "kestrum-mcp has to stay inside Kestrum.app\n";

// The signal state the run relies on, whatever the host left: a signal mask
// and ignored signals are inherited through fork and exec, so a host that
// blocks signals in the thread that starts us would otherwise keep its
// SIGTERM from ending us. Nothing is blocked, then; writes to a reader that
// went away must fail rather than kill us, and the application we may
// start is never waited for. Other dispositions stay as the host set them
// (a host may mean us to ignore SIGHUP).
void setSignalState() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGCHLD, &ignore, nullptr);
}

// Where memory runs out so far that the runtime cannot even make the
// allocation failure's exception object (malloc fails, and its reserve for
// them was never set up: that too is allocated at start), it calls
// std::terminate with no exception active. Nothing else in the program
// terminates so (failures travel by result), so that is memory that ran
// out, and ends the run as a caught one does. Any other termination
// aborts as it would have.
[[noreturn]] void endOnTermination() noexcept {
    if (!std::current_exception()) ::_exit(1);
    std::abort();
}

int run(int argc, char** argv) {
    kst::platform::keepToPasswordDatabaseHome();
    kst::platform::returnLargeBlocksOnFree(kst::limits::ownPagesFromBytes);

    // Before anything is opened: a closed standard stream would otherwise be
    // taken over by the application socket. Without /dev/null nothing can be
    // said safely anywhere, so the program ends without a word.
    if (!kst::openMissingStandardStreams()) return 1;

    const kst::App app = kst::appFromProgramPath(kst::platform::ownProgramPath());

    // The option is answered before the place is checked, so that it also
    // works on a copy outside the bundle.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("kestrum-mcp %s (API %d)\n", app.version.c_str(), apiVersion);
            return 0;
        }
        std::fputs(usageText, stderr);
        return 2;
    }

    if (app.identifier.empty()) {
        std::fputs(outsideBundleText, stderr);
        return 1;
    }

    kst::Helper helper(app, kst::systemBridge(app), 0, 1);
    return helper.run();
}

}  // namespace

int main(int argc, char** argv) {
    setSignalState();
    std::set_terminate(endOnTermination);
    // Memory that runs out where nothing recovers from it (at start, under a
    // tight limit on the address space) ends the run as a wait that fails
    // does: with status 1 and not a word, never with an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
