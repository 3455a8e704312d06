// Helper: the one object of a run. It composes the protocol object, the
// bridge towards the application, the framing of standard input into lines
// and the reply output, and runs the loop that waits on the input and on
// what the bridge names, hands the bridge the readiness of its socket, and
// sends the replies of each pass before it waits again.
#pragma once

#include <sys/types.h>

#include <string>

#include "app/reply_output.h"
#include "bridge/bridge.h"
#include "mcp/protocol.h"

namespace kst {

class Helper {
public:
    // Builds the protocol object with the server version (the bundle's
    // version, or "1.1" when it has none), gives the bridge `app` and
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

    // Bytes as read from the input: cut into lines for the protocol.
    void takeInputBytes(const char* bytes, std::size_t count);

    // For those who watch it work.
    const Bridge& bridgeObject() const { return bridge_; }

private:
    bool parentGone() const;

    mcp::Protocol protocol_;
    Bridge bridge_;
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
