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
    : protocol_(serverVersionFor(app)),
      bridge_(std::move(app), std::move(system),
              [this](std::int64_t callId, mcp::AnswerText&& answer, const std::string& text) {
                  protocol_.completeCall(callId, std::move(answer), text);
              }),
      inputFd_(inputFdIn) {
    protocol_.output = std::move(output);
    protocol_.onToolCall = [this](mcp::ToolCall&& call) { bridge_.handleToolCall(std::move(call)); };
    protocol_.onCancel = [this](std::int64_t callId) { bridge_.cancelCall(callId); };
}

}  // namespace kst
