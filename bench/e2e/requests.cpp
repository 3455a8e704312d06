/*
 * Builds newline-terminated JSON-RPC request texts by concatenation: the shared envelope leaves
 * its object open after the method, and each caller adds its params, if any, and the closing
 * brace.
 */
#include "requests.h"

namespace kst::bench {

namespace {

std::string envelope(long id, const char* method) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\"";
}

}  // namespace

std::string initializeLine(long id) {
    return envelope(id, "initialize") +
           ",\"params\":{\"protocolVersion\":\"2025-11-25\",\"capabilities\":{},"
           "\"clientInfo\":{\"name\":\"kestrum-bench\",\"version\":\"1.0\"}}}\n";
}

std::string pingLine(long id) { return envelope(id, "ping") + "}\n"; }

std::string toolsListLine(long id) { return envelope(id, "tools/list") + "}\n"; }

std::string graphCallLine(long id, const std::string& projectId) {
    return envelope(id, "tools/call") + ",\"params\":{\"name\":\"get_graph\",\"arguments\":{\"projectId\":\"" +
           projectId + "\"}}}\n";
}

std::string paddedCallLine(long id, std::size_t lineBytes) {
    // With id 7 the bare line is 106 bytes, so asking for 200 adds 94 letters; 106 or less adds
    // none.
    const std::size_t bare = graphCallLine(id, "").size();
    return graphCallLine(id, std::string(lineBytes > bare ? lineBytes - bare : 0, 'p'));
}

}  // namespace kst::bench
