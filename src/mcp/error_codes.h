// The JSON-RPC error codes the server writes, and the cache hints of its
// per-request answers.
#pragma once

#include <cstdint>

namespace kst::mcp {

constexpr std::int32_t parseErrorCode = -32700;
constexpr std::int32_t invalidRequestCode = -32600;
constexpr std::int32_t methodNotFoundCode = -32601;
constexpr std::int32_t invalidParamsCode = -32602;
// A well-formed request that the server has no room for now (the running
// calls hold all the room their ids may take): the fault is the server's
// state, not the request, and every client knows this code as a failure
// of the server. The server-defined -32000 and -32001 would be misread: client
// libraries give them to failures of their own (a closed connection, a
// timeout).
constexpr std::int32_t internalErrorCode = -32603;
// Its own code, not -32602, so that a client can tell a version it could
// retry with from a malformed request.
constexpr std::int32_t unsupportedVersionCode = -32022;

// How long, and for whom, a client may keep the discovery answer and the
// tool list of a per-request exchange: the catalogue never changes while the
// program runs.
constexpr double cacheTtlMs = 3600000;  // one hour
constexpr const char* cacheScope = "public";

}  // namespace kst::mcp
