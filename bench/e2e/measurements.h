// The timing primitives of the end-to-end benchmark. Each works the same on
// kestrum-mcp and on the floor program, through their standard input and
// output, so the two are measured by the very same code.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kst::bench {

// How to start one server process.
struct ServerCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// Starts the server and sends initialize; null (with the reason) when no
// reply comes. `replyBytes` receives the reply's length without its "\n".
std::unique_ptr<kit::ChildProcess> startInitialized(const ServerCommand& command, std::size_t& replyBytes,
                                               std::string& whyNot);

// Seconds from the spawn to the complete initialize reply; -1 on failure.
double startupSeconds(const ServerCommand& command);

// One request and its reply, timed from the first byte written to the last
// byte of the reply read.
struct TimedReply {
    double seconds = -1;
    std::size_t replyBytes = 0;
    std::string head;  // the reply's first bytes
};
bool timedRequest(kit::ChildProcess& server, const std::string& line, TimedReply& reply,
                  double timeoutSeconds = 60);

// Sends the lines one at a time, each after the previous reply; the round
// trip of each, or an empty list when a reply did not come.
std::vector<double> roundTripSeconds(kit::ChildProcess& server, const std::vector<std::string>& lines);

// Writes `block` (holding `lines` requests) from a writer thread while this
// thread reads the replies; seconds until the last reply, -1 on failure.
double pipelinedSeconds(kit::ChildProcess& server, const std::string& block, std::size_t lines);

double median(std::vector<double> values);
// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction);

}  // namespace kst::bench
