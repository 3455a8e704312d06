// The bridge's connection: connecting lazily, the beat, and the application's
// bytes cut into lines.
#include "bridge/bridge.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace kst {

namespace {

constexpr double beatIntervalSeconds = 0.5;

}  // namespace

Bridge::Bridge(App appIn) : app(std::move(appIn)) {}

Bridge::~Bridge() {
    if (socketFd >= 0) ::close(socketFd);
}

bool Bridge::connectToApp() {
    if (socketFd >= 0) return true;

    const std::string path = system.socketPath(app.identifier);
    if (path.empty()) return false;
    const int fd = system.connect(path);
    if (fd < 0) return false;

    std::string reason;
    if (!system.checkPeer(fd, reason)) {
        std::fprintf(stderr, "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (%s)\n",
                     reason.c_str());
        ::close(fd);
        return false;
    }
    socketFd = fd;
    ++connectionChangeCount;

    Json hello;
    hello.set("hello", Json(1.0));
    sendToApp(hello);
    // A greeting that stalls ends the connection it opened.
    return socketFd >= 0;
}

void Bridge::tick(double now) {
    if (socketFd >= 0 && now - lastBeat >= beatIntervalSeconds) {
        Json beat;
        beat.set("beat", Json(true));
        sendToApp(beat);
        lastBeat = now;
    }
    if (launchDeadline > 0) checkLaunch(now);
}

// Only the new bytes are searched for line feeds (what waits in socketBuffer
// never holds one), so a long answer that arrives in many pieces costs linear
// time. The complete lines are taken out of socketBuffer before any of them
// is handled.
//
// A large answer is usually the only line that ends in its receive, so the
// last line is handed over in the buffer it was gathered in, never copied;
// lines before it are copied into one reused string.
void Bridge::takeAppBytes(const char* bytes, std::size_t count) {
    const std::string_view fresh(bytes, count);
    const std::size_t lastFeed = fresh.rfind('\n');
    if (lastFeed == std::string_view::npos) {
        socketBuffer.append(bytes, count);
        return;
    }

    // complete: the lines that ended, the last one without its line feed.
    std::string complete;
    complete.swap(socketBuffer);
    const std::size_t carried = complete.size();
    complete.append(bytes, lastFeed);
    socketBuffer.assign(bytes + lastFeed + 1, count - lastFeed - 1);

    std::string line;
    std::size_t lineStart = 0;
    for (std::size_t feed = complete.find('\n', carried); feed != std::string::npos;
         feed = complete.find('\n', lineStart)) {
        line.assign(complete, lineStart, feed - lineStart);
        handleAppLine(line);
        lineStart = feed + 1;
    }
    complete.erase(0, lineStart);
    handleAppLine(complete);
}

}  // namespace kst
