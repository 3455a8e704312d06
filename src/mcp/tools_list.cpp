// tools/list: the whole catalogue in one page.
#include "mcp/error_codes.h"
#include "mcp/protocol.h"

namespace kst::mcp {

void Protocol::listTools(const Json& id, const Json& params, bool perRequest) {
    // The catalogue is never split into pages, so no cursor is valid; a
    // cursor of null counts as none.
    if (params.get("cursor").kind != Json::Null) {
        sendError(id, invalidParamsCode, "Invalid cursor", Json());
        return;
    }
    Json result(Json::Object);
    result.set("tools", tools);
    if (perRequest) {
        result.set("ttlMs", Json(cacheTtlMs));
        result.set("cacheScope", Json(cacheScope));
    }
    sendResult(id, result, perRequest);
}

}  // namespace kst::mcp
