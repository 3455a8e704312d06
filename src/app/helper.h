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
    bool connectToApp();
    void sendToApp(const Json& message);
    void handleAppLine(const std::string& line);
    void handleToolCall(std::int64_t callId, const std::string& tool, const Json& arguments,
                        const mcp::Protocol::Client& client);
    void cancelCall(std::int64_t callId);
    void dropConnection();
    void checkLaunch(double now);
    bool readPreference(const char* key);
    void launchApp();

    // Members, in this order.
    App app;
    mcp::Protocol protocol;
    int socketFd = -1;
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
