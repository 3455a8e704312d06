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
// A connection is read on whatever its answers do. The helper sends with
// blocking writes and reads our answers only between them: if we stopped
// taking its lines because our answers wait, each would wait for the other
// for good. The waiting answers are held in memory instead; only a backlog
// far beyond any real session ends that one connection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "tools/studio.h"

namespace kst::standin {

class Server {
public:
    // `listenFd` is a listening, non-blocking Unix-domain socket; `stopFd`
    // becomes readable when the server is to stop (a signalfd, or a pipe in
    // tests). Neither is closed here.
    Server(Studio& studio, int listenFd, int stopFd, std::size_t outputLimit = maxPendingOutput);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until `stopFd` is readable (status 0) or polling fails (1).
    int run();

    // Limits, public for the tests.
    static constexpr std::size_t maxLineBytes = 16 * 1024 * 1024;
    // The answer bytes one connection may have waiting; past them it ends.
    static constexpr std::size_t maxPendingOutput = std::size_t{256} * 1024 * 1024;
    // The received bytes one connection may have waiting to be handled;
    // past them reading pauses until lines are handled.
    static constexpr std::size_t maxPendingInput = std::size_t{64} * 1024 * 1024;
    static constexpr std::size_t maxConnections = 128;
    static constexpr int maxLinesPerPass = 8;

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
    // A call carried out later (get_meters measuring over its window).
    struct HeldCall {
        std::uint64_t connection = 0;
        Json callId;
        std::string tool;
        Json arguments;
        Client client;
        double due = 0;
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
    void answer(Connection& c, const Json& callId, ToolAnswer a);
    void runDueCalls(double now);
    void close(std::uint64_t id);
    int pollTimeoutMs(double now) const;

    Studio& studio_;
    int listenFd_;
    int stopFd_;
    std::map<std::uint64_t, Connection> connections_;
    std::vector<HeldCall> held_;
    std::size_t outputLimit_;
    std::uint64_t nextConnection_ = 1;
};

// Seconds on the monotonic clock.
double monotonicNow();

}  // namespace kst::standin
