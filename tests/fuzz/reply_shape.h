// The shape every line the server writes must have, checked by the fuzz
// targets that watch standard output.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "mcp/utf8.h"

namespace kst::fuzz {

// Why `line` is not one well-formed UTF-8, canonical JSON-RPC 2.0 reply whose members are
// "jsonrpc", "id" and "result" (or "error", when `errorAllowed`), or nullptr
// when it is. `reply` receives the parsed line.
inline const char* replyShapeFault(const std::string& line, bool errorAllowed, Json& reply) {
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
        return "a reply holds a raw line break";
    }
    // A client may decode the output strictly.
    if (!mcp::isValidUtf8(line.data(), line.size())) return "a reply is not well-formed UTF-8";
    bool ok = false;
    reply = Json::parse(line.data(), line.size(), &ok);
    if (!ok || reply.kind() != Json::Object) return "a reply is not a JSON object";
    if (reply.dump() != line) return "a reply is not in canonical form";
    const Json::Keys keys = reply.keysOrEmpty();
    if (keys.size() != 3 || keys[0] != "jsonrpc" || keys[1] != "id" ||
        (keys[2] != "result" && !(errorAllowed && keys[2] == "error"))) {
        return "a reply has the wrong members";
    }
    if (reply.get("jsonrpc").textOrEmpty() != "2.0") return "a reply is not JSON-RPC 2.0";
    return nullptr;
}

}  // namespace kst::fuzz
