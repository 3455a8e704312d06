#include "mcp/protocol.h"

#include <utility>

#include "mcp/reply_line.h"

namespace kst::mcp {

Protocol::Protocol(std::string version) : serverVersion(std::move(version)) {}

Json Protocol::makeServerInfo() const {
    return serverInfo(serverVersion);
}

void Protocol::sendError(const Json& id, std::int32_t code, const std::string& message,
                         const Json& data) {
    reply.clear();
    appendErrorReply(id, code, message, data, reply);
    output(reply);
}

void Protocol::sendResult(const Json& id, Json& result, bool perRequest) {
    if (perRequest) addPerRequestExtras(result, serverVersion);
    reply.clear();
    appendResultReply(id, result, reply);
    output(reply);
}

void Protocol::sendEmptyResult(const Json& id) {
    reply.clear();
    appendEmptyResultReply(id, reply);
    output(reply);
}

const Protocol::RunningCall* Protocol::runningCall(std::int64_t callId) const {
    const auto call = runningCalls.find(callId);
    return call == runningCalls.end() ? nullptr : &call->second;
}

std::int64_t Protocol::indexedCallId(const std::string& idText) const {
    const auto indexed = runningIdTexts.find(idText);
    return indexed == runningIdTexts.end() ? 0 : indexed->second;
}

std::int64_t Protocol::startRunning(const Json& id, std::string idText, bool perRequest) {
    const std::int64_t callId = nextCallId++;
    runningIdTexts.emplace(idText, callId);
    runningCalls.emplace(callId, RunningCall{id, std::move(idText), perRequest});
    return callId;
}

void Protocol::stopRunning(std::map<std::int64_t, RunningCall>::iterator call) {
    runningIdTexts.erase(call->second.idText);
    runningCalls.erase(call);
}

}  // namespace kst::mcp
