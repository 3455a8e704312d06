// kestrum-mcp: the MCP server that an assistant's app starts from inside the
// Kestrum application bundle.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/helper.h"
#include "app/standard_streams.h"
#include "bridge/receive_buffer.h"
#include "mcp/tool_call.h"
#include "platform/platform.h"

namespace {

constexpr int apiVersion = 1;

// Every block a request line makes (its parsed string arguments, a string
// gathered by doubling) lies below twice the longest line, so that a run of
// large requests reuses the same memory; the answers, which can be far
// larger, go back to the system when freed.
constexpr std::size_t ownPagesFromBytes = 2 * kst::mcp::maxLineBytes;
// The application's lines must gather in a block with pages of its own
// from the first receive, or a long one is copied as it grows.
static_assert(kst::ReceiveBuffer::smallestReceiveRoomBytes >= ownPagesFromBytes);

constexpr char usageText[] =
    "kestrum-mcp is started by an assistant's app. In Kestrum: Assistant > Copy MCP Configuration.\n";
constexpr char outsideBundleText[] = "kestrum-mcp has to stay inside Kestrum.app\n";

}  // namespace

int main(int argc, char** argv) {
    kst::platform::returnLargeBlocksOnFree(ownPagesFromBytes);

    // Before anything is opened: a closed standard stream would otherwise be
    // taken over by the application socket. Without /dev/null nothing can be
    // said safely anywhere, so the program ends without a word.
    if (!kst::openMissingStandardStreams()) return 1;

    // Writes to a reader that went away must fail rather than kill us, and the
    // application we may start is never waited for.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_IGN);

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
