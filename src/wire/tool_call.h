// The vocabulary of a tool call on its way from the client to the
// application: the protocol object accepts it and the bridge carries it, and
// neither needs more of the other than this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json.h"

namespace kst::wire {

// The MCP client's identity: name at most 80 bytes and version at most 40
// bytes (each plus an ellipsis when shortened).
struct Client {
    std::string name;
    std::string version;
};

// A call that passed its checks. It is handed on by value, so that its
// arguments, which may be most of a line, are moved on and never copied.
struct ToolCall {
    std::int64_t callId = 0;
    std::string tool;
    Json arguments;
    Client client;
    // The tool changes the project, so a call lost on its way cannot be
    // reported as not done: the application may have carried it out before
    // the connection ended. The catalogue says which tools these are.
    bool outcomeUnknownWhenLost = false;
};

}  // namespace kst::wire
