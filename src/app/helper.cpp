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

Helper::Helper(App appIn) : app(std::move(appIn)), protocol(serverVersionFor(app)) {
    protocol.output = writeLine;
    protocol.onToolCall = [this](std::int64_t callId, const std::string& tool, const Json& arguments,
                                 const mcp::Protocol::Client& client) {
        handleToolCall(callId, tool, arguments, client);
    };
    protocol.onCancel = [this](std::int64_t callId) { cancelCall(callId); };
}

}  // namespace kst
