// tools/call intake and the cancellation of running calls.
#include <string>
#include <utility>

#include "mcp/error_codes.h"
#include "mcp/failure_answer.h"
#include "mcp/protocol.h"
#include "mcp/tool_catalogue.h"
#include "mcp/utf8.h"
#include "mcp/validate.h"

namespace kst::mcp {

namespace {

constexpr std::size_t maxEchoedToolNameBytes = 60;

// The last tool of that name (names are unique), or nullptr.
const Json* findTool(const Json& tools, const std::string& name) {
    const Json* found = nullptr;
    for (const Json& tool : tools.itemsOrEmpty()) {
        if (tool.get("name").textOrEmpty() == name) found = &tool;
    }
    return found;
}

// The arguments of a tools/call, taken out of its params, which are not read
// again: an empty object when there are none (or null).
Json takeArguments(Json& params) {
    Json arguments = params.take("arguments");
    return arguments.kind() != Json::Null ? std::move(arguments) : Json(Json::Object);
}

std::string runningCallsFullMessage() {
    return "The running calls hold the most their ids may take together (" +
           std::to_string(runningIdMaxBytes / (1024 * 1024)) +
           " MiB): send this call again once others have been answered, or with a shorter id";
}

}  // namespace

void Protocol::startToolCall(const Json& id, Json& params, bool perRequest, const Client& caller) {
    const Json& name = params.get("name");
    if (name.kind() != Json::String) {
        sendError(id, invalidParamsCode, "name is missing", Json());
        return;
    }
    const Json* tool = findTool(toolCatalogue(), std::string(name.textOrEmpty()));
    if (tool == nullptr) {
        sendError(id, invalidParamsCode, "Unknown tool: " + truncateUtf8(std::string(name.textOrEmpty()), maxEchoedToolNameBytes),
                  Json());
        return;
    }
    std::string idText = id.dump();
    if (!runningCalls.hasRoomFor(idText.size())) {
        sendError(id, internalErrorCode, runningCallsFullMessage(), Json());
        return;
    }
    ToolCall call{0, std::string(name.textOrEmpty()), takeArguments(params), caller};

    // The call is running from here on, before anything can answer it: the
    // validation failure below and onToolCall both end in completeCall.
    call.callId = nextCallId++;
    runningCalls.start(call.callId, std::move(idText), perRequest);

    std::string message = validateValue(tool->get("inputSchema"), call.arguments, "arguments");
    if (!message.empty()) {
        completeCall(call.callId, errorAnswer(invalidArgumentCode, message), std::string());
        return;
    }
    onToolCall(std::move(call));
}

void Protocol::cancelRunningCall(const Json& params) {
    if (runningCalls.size() == 0) return;
    const std::int64_t callId = runningCalls.callIdOf(params.get("requestId").dump());
    RunningCalls::Call ended;
    if (!runningCalls.finish(callId, ended)) return;
    // Whatever answer comes later finds no entry and writes nothing.
    if (onCancel) onCancel(callId);
}

}  // namespace kst::mcp
