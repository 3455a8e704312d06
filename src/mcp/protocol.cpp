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

}  // namespace kst::mcp
