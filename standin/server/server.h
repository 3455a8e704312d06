// The stand-in application's socket server: one poll loop, no threads, any
// number of helper connections at once. Each connection speaks lines of
// compact JSON: it sends hello, beats, calls and cancels, and gets one
// answer line per call that was not cancelled.
//
// Every socket is non-blocking. Answers go into a per-connection output
// buffer that is written as far as the peer takes it and continued on
// POLLOUT, rather than with blocking writes: a helper that stops reading
// (it may itself be blocked writing to its client) then costs only its own
// buffer, never the loop, and the other connections and the meter windows
// keep their timing.
//
// A connection is read on whatever its answers do. The helper takes our
// answers only as its loop comes round to them, and another peer may never
// read at all: if we stopped taking its lines because our answers wait,
// each could wait for the other for good. The waiting answers are held in memory instead; only a backlog
// far beyond any real session ends that one connection, and only what all
// connections hold together past a bound of its own ends the one holding the
// most (bounds.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "json/json.h"
#include "server/bounds.h"
#include "server/held_calls.h"
#include "tools/studio.h"

namespace kst::standin {

// The two bounds that end a connection; tests give smaller ones, which they
// can fill cheaply, for the same rules.
struct ServerLimits {
    std::size_t connectionOutput = bounds::maxPendingOutput;
    std::size_t allConnections = bounds::maxHeldBytes;
};

class Server {
public:
    // `listenFd` is a listening, non-blocking Unix-domain socket; `stopFd`
    // becomes readable when the server is to stop (a signalfd, or a pipe in
    // tests). Neither is closed here.
    Server(Studio& studio, int listenFd, int stopFd, ServerLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until `stopFd` is readable (status 0) or polling fails (1).
    int run();

private:
    struct Connection {
        int fd = -1;
        std::string input;        // received bytes, the first `handled` of them handled as lines
        std::size_t handled = 0;
        std::size_t scanned = 0;  // input[handled, scanned) holds no line feed
        bool discarding = false;  // inside a line longer than maxLineBytes
        bool linesWaiting = false;  // complete lines left for a later pass
        std::string output;       // answer bytes, the first `sent` of them taken by the peer
        std::size_t sent = 0;
    };

    void acceptConnections();
    // Takes what the peer sent. False when the connection has ended.
    bool readFrom(Connection& c);
    // Sends what the peer will take now. False when the connection failed.
    bool flush(Connection& c);
    // Handles up to maxLinesPerPass complete lines of every connection.
    void handleWaitingLines();
    void processLines(std::uint64_t id, Connection& c);
    void handleLine(std::uint64_t id, Connection& c, std::string_view line);
    // Carries out the call message `message` now and queues its answer.
    void carryOut(Connection& c, const Json& message, double now);
    void runDueCalls(double now);
    // What connection `id` holds towards the bound on all connections.
    std::size_t heldBy(std::uint64_t id, const Connection& c) const;
    // Ends the connections holding the most until all hold no more than
    // the bound.
    void keepWithinBound();
    void close(std::uint64_t id);
    int pollTimeoutMs(double now) const;

    Studio& studio_;
    int listenFd_;
    int stopFd_;
    std::map<std::uint64_t, Connection> connections_;
    HeldCalls held_;
    ServerLimits limits_;
    std::uint64_t nextConnection_ = 1;
};

// Seconds on the monotonic clock.
double monotonicNow();

}  // namespace kst::standin
