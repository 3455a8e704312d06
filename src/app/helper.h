// Helper: the one object of a run. It composes the protocol object, the
// bridge towards the application and the framing of standard input into
// lines, and runs the loop that waits on the input and on what the bridge
// names, and hands the bridge the readiness of its socket.
#pragma once

#include <functional>
#include <string>

#include "bridge/bridge.h"
#include "mcp/protocol.h"

namespace kst {

class Helper {
public:
    // Builds the protocol object with the server version (the bundle's
    // version, or "1.1" when it has none), gives the bridge `app` and
    // `system` (whose clock is the loop's too), and wires the two together;
    // replies go to `output`, input is read from `inputFd`. The wiring
    // points at this object: hence a Helper is neither copied nor moved.
    Helper(App app, BridgeSystem system, int inputFd, std::function<void(const std::string& line)> output);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The main loop; returns the exit status: 0 once the input ends or the
    // process that started us is gone, 1 when waiting fails.
    int run();

    // Bytes as read from the input: cut into lines for the protocol.
    void takeInputBytes(const char* bytes, std::size_t count);

    // For those who watch it work.
    const mcp::Protocol& protocolObject() const { return protocol_; }
    const Bridge& bridgeObject() const { return bridge_; }

private:
    mcp::Protocol protocol_;
    Bridge bridge_;
    int inputFd_;
    // The start of an input line whose line feed has not come yet.
    std::string inputLine_;
    // The line under way grew past the limit: its bytes are dropped until
    // its line feed.
    bool discardingLine_ = false;
};

}  // namespace kst
