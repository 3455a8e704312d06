// The test peer's server: accepts connections from the helper at a listening
// socket, logs every line it receives, and answers call messages as its
// scenario says. One thread, one poll loop. Its sends never block: what a
// connection cannot take yet waits in that connection's queue while the
// loop goes on reading, as the application does. (Two sides that both block
// in send without reading would wait for each other for ever.)
#pragma once

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "listening_socket.h"
#include "scenario.h"

namespace kst::peer {

class PeerServer {
public:
    // `logFd` receives one line per received line, "<seconds>\t<line>", the
    // seconds on the monotonic clock, and "#accept", "#eof" and "#closed"
    // markers for connections.
    PeerServer(const kit::ListeningSocket& listener, const Scenario& scenario, int logFd);

    // Serves until `stopRequested` becomes nonzero.
    void run(const volatile std::sig_atomic_t& stopRequested);

private:
    struct Connection {
        std::string received;               // bytes not yet ending in "\n"
        int calls = 0;                      // call messages seen
        std::vector<std::string> heldBack;  // answers held for "reverse"
        std::string outgoing;               // bytes the socket did not take yet
        double nextRead = 0;                // for "read-rate": when it reads again
    };
    struct Held {
        int fd = -1;
        std::string bytes;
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
    void hold(int fd, std::string bytes);
    void queue(int fd, const std::string& bytes);
    void flush(int fd);
    void sendDue();
    void chatter();
    void closeConnection(int fd, const char* marker);
    void log(const std::string& text);
    int nextTimeoutMs() const;

    const kit::ListeningSocket& listener_;
    Scenario scenario_;
    int logFd_;
    std::map<int, Connection> connections_;
    std::vector<Outgoing> outgoing_;  // in the order of their due times
    std::vector<Held> held_;          // answers held for "shuffle"
    double nextChatter_ = 0;
};

double monotonicNow();

}  // namespace kst::peer
