#include "mcp/protocol.h"

#include <utility>

#include "mcp/tool_catalogue.h"

namespace kst::mcp {

Protocol::Protocol(std::string version)
    : serverVersion(std::move(version)),
      // The text is a constant of the program and known to be valid.
      tools(Json::parse(toolCatalogueText, toolCatalogueLength)) {}

void Protocol::sendError(const Json& id, std::int32_t code, const std::string& message,
                         const Json& data) {
    Json error(Json::Object);
    error.set("code", Json(static_cast<double>(code)));
    error.set("message", Json(message));
    if (data.kind != Json::Null) error.set("data", data);

    Json envelope(Json::Object);
    envelope.set("jsonrpc", Json("2.0"));
    envelope.set("id", id);
    envelope.set("error", std::move(error));
    output(envelope.dump());
}

void Protocol::sendResult(const Json& id, Json& result, bool perRequest) {
    if (perRequest) {
        Json meta(Json::Object);
        meta.set("io.modelcontextprotocol/serverInfo", makeServerInfo());
        result.set("resultType", Json("complete"));
        result.set("_meta", std::move(meta));
    }
    // The same bytes as dumping {"jsonrpc":"2.0","id":id,"result":result},
    // without copying a result that may hold the whole catalogue.
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
    id.dumpTo(line);
    line.append(",\"result\":");
    result.dumpTo(line);
    line.push_back('}');
    output(line);
}

}  // namespace kst::mcp
