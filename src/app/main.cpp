// kestrum-mcp: the MCP server that an assistant's app starts from inside the
// Kestrum application bundle.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "app/helper.h"
#include "bridge/bridge_system.h"
#include "platform/platform.h"
#include "wire/limits.h"

namespace {

constexpr int apiVersion = 1;

constexpr char usageText[] =
    "kestrum-mcp is started by an assistant's app. In Kestrum: Assistant > Copy MCP Configuration.\n";
constexpr char outsideBundleText[] = "kestrum-mcp has to stay inside Kestrum.app\n";

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. A
// program started with one of them closed would otherwise hand that number
// to the next descriptor it opens (the application socket), and replies,
// requests or refusal lines would then travel over the socket instead of
// the stream. False when a closed one could not be filled: nothing the
// program writes or reads could then be trusted to reach the right place.
bool openMissingStandardStreams() {
    // In ascending order every lower descriptor is already open, so open()
    // hands out exactly the one that is missing.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = -1;
        do {
            opened = ::open("/dev/null", O_RDWR);
        } while (opened < 0 && errno == EINTR);
        if (opened == fd) continue;
        if (opened >= 0) ::close(opened);
        return false;
    }
    return true;
}

// The bundle around the program at `programPath` (already resolved): the
// directory before the last "/Contents/Helpers/" and what that bundle says
// of itself. All three fields are empty when the path has no such part.
kst::App appFromProgramPath(const std::string& programPath) {
    // The last occurrence counts: a bundle may itself lie inside another
    // bundle's Helpers folder, and the program belongs to the innermost one.
    static constexpr char helpersPart[] = "/Contents/Helpers/";
    const std::size_t cut = programPath.rfind(helpersPart);
    if (cut == std::string::npos) return kst::App{};

    kst::App app;
    app.bundlePath = programPath.substr(0, cut);
    kst::platform::BundleInfo info = kst::platform::readBundle(app.bundlePath);
    app.identifier = std::move(info.identifier);
    app.version = std::move(info.version);
    return app;
}

// The signal state the run relies on, whatever the host left: a signal mask
// and ignored signals are inherited through fork and exec, so a host that
// blocks signals in the thread that starts us would otherwise keep its
// SIGTERM from ending us. Nothing is blocked, then; writes to a reader that
// went away must fail rather than kill us, and the application we may
// start is never waited for. Other dispositions stay as the host set them
// (a host may mean us to ignore SIGHUP). The reply output installs and
// unblocks its own SIGALRM, which it relies on wherever it is made.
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
    if (!openMissingStandardStreams()) return 1;

    const kst::App app = appFromProgramPath(kst::platform::ownProgramPath());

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
