#include "mcp/protocol.h"

#include <utility>

#include "mcp/tool_catalogue.h"

namespace kst::mcp {

namespace {

// Room for the fixed parts of a reply and a short id, so that a small reply
// is built in the buffer it starts in.
constexpr std::size_t smallReplyBytes = 256;

}  // namespace

Protocol::Protocol(std::string version)
    : serverVersion(std::move(version)),
      // The text is a constant of the program and known to be valid.
      tools(Json::parse(toolCatalogueText, toolCatalogueLength)) {}

// Replies are written in pieces, never built as an envelope value: the
// pieces give exactly the bytes of dumping the envelope, without copying an
// id, a result or data into it first.

void Protocol::startReply(const Json& id, std::string& line) {
    line.append("{\"jsonrpc\":\"2.0\",\"id\":");
    id.dumpTo(line);
}

void Protocol::addPerRequestExtras(Json& result) const {
    Json meta(Json::Object);
    meta.set("io.modelcontextprotocol/serverInfo", makeServerInfo());
    result.set("resultType", Json("complete"));
    result.set("_meta", std::move(meta));
}

void Protocol::sendError(const Json& id, std::int32_t code, const std::string& message,
                         const Json& data) {
    // {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message[,"data":data]}}
    std::string line;
    line.reserve(smallReplyBytes + message.size());
    startReply(id, line);
    line.append(",\"error\":{\"code\":");
    appendNumberText(static_cast<double>(code), line);
    line.append(",\"message\":");
    appendStringText(message, line);
    if (data.kind != Json::Null) {
        line.append(",\"data\":");
        data.dumpTo(line);
    }
    line.append("}}");
    output(line);
}

void Protocol::sendResult(const Json& id, Json& result, bool perRequest) {
    if (perRequest) addPerRequestExtras(result);
    // {"jsonrpc":"2.0","id":id,"result":result}
    std::string line;
    line.reserve(smallReplyBytes);
    startReply(id, line);
    line.append(",\"result\":");
    result.dumpTo(line);
    line.push_back('}');
    output(line);
}

}  // namespace kst::mcp
