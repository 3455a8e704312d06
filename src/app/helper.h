// Helper: the one object of a run. It owns the protocol object and all the
// state towards the application: the socket, the two line buffers, the calls
// in flight, the calls waiting for a launch and the launch deadline.
//
// Its main loop and line writer live in src/app; its side towards the
// application (connection, wire protocol, call routing, launching) lives in
// src/bridge.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "json/json.h"
#include "mcp/protocol.h"

namespace kst {

// A tool call held while the application is being started.
struct PendingCall {
    std::int64_t callId = 0;
    std::string tool;
    Json arguments;
    mcp::Protocol::Client client;
};

class Helper {
public:
    // Takes `app` over, builds the protocol object with the server version
    // (the bundle's version, or "1.1" when it has none) and installs the
    // protocol's three callbacks, two of which point at this object: hence
    // a Helper is neither copied nor moved.
    explicit Helper(App app);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    Helper(Helper&&) = delete;
    Helper& operator=(Helper&&) = delete;

    // The main loop; returns the exit status (0 or 1).
    int run();

    // Bridge operations (src/bridge).

    // True when connected on return: already, or newly connected to a peer
    // that passed the check and was greeted. A refused peer is reported on
    // standard error; every other failure is silent.
    bool connectToApp();
    // Sends one message line when connected; a failed send is given up
    // silently (the loss shows at the next receive). A send that stalls
    // past the socket's time limit ends the connection (dropConnection)
    // before it returns, so every caller must expect socketFd to be -1
    // afterwards and the calls in flight to be answered already.
    void sendToApp(const Json& message);
    // One line from the application: completes the call in flight it names,
    // and is ignored otherwise.
    void handleAppLine(const std::string& line);
    // Forwards the call when connected; otherwise answers it locally,
    // refuses it, or queues it and starts the application.
    void handleToolCall(std::int64_t callId, const std::string& tool, const Json& arguments,
                        const mcp::Protocol::Client& client);
    // Forgets the call in flight and tells the application.
    void cancelCall(std::int64_t callId);
    // Closes the connection and fails every call in flight.
    void dropConnection();
    // While launching: forwards the queue once connected, or fails it when
    // `now` is past the deadline.
    void checkLaunch(double now);
    // A boolean of the application's preferences, read afresh.
    bool readPreference(const char* key);
    // Starts the application in the background.
    void launchApp();

    // Members, in this order.
    App app;
    mcp::Protocol protocol;
    int socketFd = -1;
    // Counts the connections made; tells a pass of the main loop whether the
    // socket it waited on is still the one open.
    std::uint64_t connectionNumber = 0;
    std::string inputLine;
    std::string socketBuffer;
    bool discardingLine = false;
    std::map<std::int64_t, std::string> inFlight;
    std::vector<PendingCall> pending;
    double launchDeadline = 0;
};

// The protocol's output callback: writes `line` and "\n" to standard output;
// a write that fails ends the process at once with status 0.
void writeLine(const std::string& line);

}  // namespace kst
