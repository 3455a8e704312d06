// tools/call intake and the cancellation of running calls.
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

}  // namespace

void Protocol::startToolCall(const Json& id, const Json& params, bool perRequest,
                             const Client& caller) {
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
    const Json& given = params.get("arguments");
    const Json arguments = given.kind() != Json::Null ? given : Json(Json::Object);

    // The call is running from here on, before anything can answer it: the
    // validation failure below and onToolCall both end in completeCall.
    const std::int64_t callId = startRunning(id, id.dump(), perRequest);

    std::string message = validateValue(tool->get("inputSchema"), arguments, "arguments");
    if (!message.empty()) {
        completeCall(callId, errorAnswer("INVALID_ARGUMENT", message), std::string());
        return;
    }
    onToolCall(callId, std::string(name.textOrEmpty()), arguments, caller);
}

void Protocol::cancelRunningCall(const Json& params) {
    if (runningIdTexts.empty()) return;
    const auto target = runningIdTexts.find(params.get("requestId").dump());
    if (target == runningIdTexts.end()) return;
    const std::int64_t callId = target->second;
    stopRunning(runningCalls.find(callId));
    // Whatever answer comes later finds no entry and writes nothing.
    if (onCancel) onCancel(callId);
}

}  // namespace kst::mcp
