// tools/list: the whole catalogue in one page.
#include <string>

#include "mcp/error_codes.h"
#include "mcp/protocol.h"
#include "mcp/reply_line.h"
#include "mcp/tool_catalogue.h"

namespace kst::mcp {

void Protocol::listTools(const Json& id, const Json& params, bool perRequest) {
    // The catalogue is never split into pages, so no cursor is valid; a
    // cursor of null counts as none.
    if (params.get("cursor").kind() != Json::Null) {
        sendError(id, invalidParamsCode, "Invalid cursor", Json());
        return;
    }

    // The result is {"tools":tools} followed by the members of `rest`. It is
    // written around the catalogue, which is dumped where it lies: copying
    // the catalogue into a result value would cost more than writing it.
    // The flat form of the catalogue is written: its walk reads memory in
    // order, where the tree's would chase a pointer per node.
    Json rest(Json::Object);
    if (perRequest) {
        rest.set("ttlMs", Json(cacheTtlMs));
        rest.set("cacheScope", Json(cacheScope));
        addPerRequestExtras(rest, serverVersion);
    }

    // Room for the catalogue (its text with line breaks is longer than what
    // is written for it) and for the rest of a reply with a short id.
    std::string& line = reply;
    line.clear();
    line.reserve(toolCatalogueLength + 512);
    startReply(id, line);
    line.append(",\"result\":{\"tools\":");
    flatToolCatalogue().dumpTo(line);
    for (const Json::Member& member : rest.membersOrEmpty()) {
        line.push_back(',');
        appendStringText(member.key(), line);
        line.push_back(':');
        member.value().dumpTo(line);
    }
    line.append("}}");
    output(reply);
}

}  // namespace kst::mcp
