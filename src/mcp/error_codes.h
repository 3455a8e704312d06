// The JSON-RPC error codes the server writes, and the cache hints of its
// per-request answers.
#pragma once

#include <cstdint>

namespace kst::mcp {

constexpr std::int32_t parseErrorCode = -32700;
constexpr std::int32_t invalidRequestCode = -32600;
constexpr std::int32_t methodNotFoundCode = -32601;
constexpr std::int32_t invalidParamsCode = -32602;
// Its own code, not -32602, so that a client can tell a version it could
// retry with from a malformed request.
constexpr std::int32_t unsupportedVersionCode = -32022;

// How long, and for whom, a client may keep the discovery answer and the
// tool list of a per-request exchange: the catalogue never changes while the
// program runs.
constexpr double cacheTtlMs = 3600000;  // one hour
constexpr const char* cacheScope = "public";

}  // namespace kst::mcp
