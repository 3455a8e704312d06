#include "measurements.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "requests.h"
#include "waiting.h"

namespace kst::bench {

std::unique_ptr<kit::ChildProcess> startInitialized(const ServerCommand& command, std::size_t& replyBytes,
                                               std::string& whyNot) {
    auto server = std::make_unique<kit::ChildProcess>(command.program, command.arguments,
                                                      kit::ChildProcess::Errors::Shared);
    if (!server->started()) {
        whyNot = "cannot start " + command.program;
        return nullptr;
    }
    if (!server->write(initializeLine(1)) || !server->skipLine(replyBytes, nullptr, 0, 10)) {
        whyNot = command.program + " did not answer initialize";
        return nullptr;
    }
    return server;
}

double startupSeconds(const ServerCommand& command) {
    const std::string request = initializeLine(1);
    const double start = kit::secondsNow();
    kit::ChildProcess server(command.program, command.arguments, kit::ChildProcess::Errors::Shared);
    std::size_t replyBytes = 0;
    if (!server.started() || !server.write(request) || !server.skipLine(replyBytes, nullptr, 0, 10)) return -1;
    const double seconds = kit::secondsNow() - start;
    server.finish(5);
    return seconds;
}

bool timedRequest(kit::ChildProcess& server, const std::string& line, TimedReply& reply, double timeoutSeconds) {
    const double start = kit::secondsNow();
    if (!server.write(line) || !server.skipLine(reply.replyBytes, &reply.head, 256, timeoutSeconds)) return false;
    reply.seconds = kit::secondsNow() - start;
    return true;
}

std::vector<double> roundTripSeconds(kit::ChildProcess& server, const std::vector<std::string>& lines) {
    std::vector<double> times;
    times.reserve(lines.size());
    std::size_t replyBytes = 0;
    for (const std::string& line : lines) {
        const double start = kit::secondsNow();
        if (!server.write(line) || !server.skipLine(replyBytes, nullptr, 0, 10)) return {};
        times.push_back(kit::secondsNow() - start);
    }
    return times;
}

double pipelinedSeconds(kit::ChildProcess& server, const std::string& block, std::size_t lines) {
    bool written = false;
    const double start = kit::secondsNow();
    std::thread writer([&] { written = server.write(block); });
    const bool read = server.skipLines(lines, 120);
    const double seconds = kit::secondsNow() - start;
    // A writer still blocked on a server that stopped answering is freed by
    // ending the server: its write then fails.
    if (!read) server.kill();
    writer.join();
    return read && written ? seconds : -1;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(fraction * static_cast<double>(values.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

}  // namespace kst::bench
