// kestrum-mcp: the MCP server that an assistant's app starts from inside the
// Kestrum application bundle.
#include <csignal>
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
    kst::platform::returnLargeBlocksOnFree(kst::limits::ownPagesFromBytes);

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
