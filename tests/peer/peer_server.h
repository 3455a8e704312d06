// The test peer's server: accepts connections from the helper at a listening
// socket, logs every line it receives, and answers call messages as its
// scenario says. One thread, one poll loop.
#pragma once

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "scenario.h"

namespace kst::peer {

class PeerServer {
public:
    // `logFd` receives one line per received line, "<seconds>\t<line>", the
    // seconds on the monotonic clock, and "#accept", "#eof" and "#closed"
    // markers for connections.
    PeerServer(int listenFd, const Scenario& scenario, int logFd);

    // Serves until `stopRequested` becomes nonzero.
    void run(const volatile std::sig_atomic_t& stopRequested);

private:
    struct Connection {
        std::string received;               // bytes not yet ending in "\n"
        int calls = 0;                      // call messages seen
        std::vector<std::string> heldBack;  // answers held for "reverse"
    };
    struct Outgoing {
        double due = 0;
        int fd = -1;
        double call = 0;
        std::string bytes;
    };

    void acceptConnection();
    void readFrom(int fd);
    void handleLine(int fd, const std::string& line);
    void answerCall(int fd, Connection& connection, double call, const std::string& tool,
                    const Json& arguments);
    void schedule(double due, int fd, double call, const std::string& bytes);
    void dropCall(int fd, double call);
    void sendDue();
    void chatter();
    void closeConnection(int fd, const char* marker);
    void log(const std::string& text);
    int nextTimeoutMs() const;

    int listenFd_;
    Scenario scenario_;
    int logFd_;
    std::map<int, Connection> connections_;
    std::vector<Outgoing> outgoing_;  // in the order of their due times
    double nextChatter_ = 0;
};

double monotonicNow();

}  // namespace kst::peer
