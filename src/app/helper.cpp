#include "app/helper.h"

#include <utility>

namespace kst {

namespace {

// The server reports the bundle's version; a bundle without one still gets a
// version the client can show.
std::string serverVersionFor(const App& app) {
    return app.version.empty() ? std::string("1.1") : app.version;
}

}  // namespace

Helper::Helper(App app, BridgeSystem system, int inputFdIn, std::function<void(const std::string& line)> output)
    : protocol(serverVersionFor(app)), bridge(std::move(app)), clock(system.clock), inputFd(inputFdIn) {
    protocol.output = std::move(output);
    protocol.onToolCall = [this](std::int64_t callId, const std::string& tool, const Json& arguments,
                                 const mcp::Protocol::Client& client) {
        bridge.handleToolCall(callId, tool, arguments, client);
    };
    protocol.onCancel = [this](std::int64_t callId) { bridge.cancelCall(callId); };
    bridge.system = std::move(system);
    bridge.completeCall = [this](std::int64_t callId, mcp::AnswerText&& answer, const std::string& text) {
        protocol.completeCall(callId, std::move(answer), text);
    };
}

}  // namespace kst
