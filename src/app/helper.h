// Helper: the one object of a run. It composes the protocol object, the
// router of tool calls with its connection to the application, the framing
// of standard input into lines and the reply output, and runs the loop that
// waits on the input and on what the connection names, hands the connection
// the readiness of its socket, and sends the replies of each pass before it
// waits again.
#pragma once

#include <sys/types.h>

#include <string>

#include "app/reply_output.h"
#include "bridge/router.h"
#include "mcp/protocol.h"

namespace kst {

class Helper {
public:
    // Builds the protocol object with the server version (the bundle's
    // version, or "1.1" when it has none), gives the router `app` and
    // `system` (whose clock is the loop's too), and wires the two together;
    // input is read from `inputFd`, replies go to `outputFd`. The process
    // that constructs it counts as the parent whose end ends the run. The
    // wiring points at this object: hence a Helper is neither copied nor
    // moved.
    Helper(App app, BridgeSystem system, int inputFd, int outputFd);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The main loop; returns the exit status: 0 once the input ends or the
    // process that started us is gone, 1 when waiting fails.
    int run();

private:
    // Bytes as read from the input: cut into lines for the protocol, until
    // the connection is backed up after a line. Gives how many were taken;
    // the rest waits until the connection has room again.
    std::size_t takeInputBytes(const char* bytes, std::size_t count);
    // Appends a run of the line under way, growing its room to the limit at
    // most.
    void appendToInputLine(const char* bytes, std::size_t count);
    bool parentGone() const;

    mcp::Protocol protocol_;
    Router router_;
    int inputFd_;
    // Who started us; once another process is our parent, nobody reads us.
    pid_t parentPid_;
    ReplyOutput output_;
    // The start of an input line whose line feed has not come yet.
    std::string inputLine_;
    // The line under way grew past the limit: its bytes are dropped until
    // its line feed.
    bool discardingLine_ = false;
};

}  // namespace kst
