// kst::mcp::Protocol: the MCP server's protocol object. It takes every input
// line, decides every byte the server writes on standard output, and hands
// validated tool calls to its owner through callbacks.
//
// Single-threaded. The callbacks run synchronously inside handleLine and may
// call back into the object (onToolCall may complete its own call at once).
// Nothing here throws except std::bad_alloc and the std::bad_function_call of
// an empty output or onToolCall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "json/json.h"

namespace kst::mcp {

// The longest input line, in bytes without its line feed, that is read.
constexpr std::size_t maxLineBytes = 262144;

class Protocol {
public:
    // The MCP client's identity: name at most 80 bytes and version at most
    // 40 bytes (each plus an ellipsis when shortened).
    struct Client {
        std::string name;
        std::string version;
    };

    // An accepted tool call not yet answered or cancelled.
    struct RunningCall {
        Json id;          // the request's id: a String or an integral Number
        bool perRequest;  // its reply carries the per-request extras
    };

    // Builds the catalogue and leaves the callbacks empty. The owner installs
    // output and onToolCall before the first line; calling either while empty
    // throws std::bad_function_call. An empty onCancel is skipped.
    explicit Protocol(std::string serverVersion);

    // One input line without its line feed. Every reply it causes is written
    // through `output` before it returns, except that of a tools/call, which
    // comes from completeCall (perhaps from inside onToolCall).
    void handleLine(const char* text, std::size_t length);
    // The reply to a line that the reader had to discard for its length.
    void rejectOversizedLine();

    // The two reply writers. `data` is left out when Null. With `perRequest`
    // the result gains "resultType" and "_meta" in place before it is sent.
    void sendError(const Json& id, std::int32_t code, const std::string& message, const Json& data);
    void sendResult(const Json& id, Json& result, bool perRequest);

    // Every request that passed the envelope and id checks: `id` is valid,
    // `params` is Null or an Object.
    void dispatchRequest(const Json& id, const std::string& method, const Json& params);

    // Ends a running call with `answer`: one tool result, or nothing at all
    // when the call is no longer running (answered before, or cancelled).
    // `text` is a summary put in front of the answer's JSON text. The first
    // form copies the answer into the result; the second moves it there,
    // which spares a copy of what may be a tree of many megabytes. Both
    // write the same bytes.
    void completeCall(std::int64_t callId, const Json& answer, const std::string& text);
    void completeCall(std::int64_t callId, Json&& answer, const std::string& text);

    // {"name":"kestrum","title":"Kestrum","version":serverVersion}
    Json makeServerInfo() const;

    // Members, in this order.
    std::function<void(const std::string& line)> output;
    std::function<void(std::int64_t callId, const std::string& tool, const Json& arguments,
                       const Client& client)>
        onToolCall;
    std::function<void(std::int64_t callId)> onCancel;
    std::string serverVersion;
    Json tools;
    bool initialized = false;
    Client client;
    std::int64_t nextCallId = 1;
    std::map<std::int64_t, RunningCall> runningCalls;
    // The same calls by the JSON text of their request id, so that the
    // still-running check and a cancellation are one lookup each however
    // many calls are pipelined. Ids of running calls are unique (a second
    // request with a running id is refused), so one callId per text.
    std::unordered_map<std::string, std::int64_t> runningIdTexts;

private:
    // Appends the start of a reply, {"jsonrpc":"2.0","id":<id>, to `line`.
    static void startReply(const Json& id, std::string& line);
    // Appends "resultType" and "_meta" to a per-request result.
    void addPerRequestExtras(Json& result) const;

    void handleRequest(const Json& message, const std::string& method, const Json& params);
    // The running call whose request id has the same JSON text as `id` (so
    // 1 and 1.0 are the same id, 1 and "1" are not), or end().
    std::map<std::int64_t, RunningCall>::iterator findRunningCall(const Json& id);
    // Registers a running call and removes one, keeping runningCalls and
    // runningIdTexts in step.
    void addRunningCall(std::int64_t callId, const Json& id, bool perRequest);
    void removeRunningCall(std::map<std::int64_t, RunningCall>::iterator call);
    void initialize(const Json& id, const Json& params);
    void discover(const Json& id);
    void listTools(const Json& id, const Json& params, bool perRequest);
    void startToolCall(const Json& id, const Json& params, bool perRequest, const Client& caller);
    void cancelRunningCall(const Json& params);
};

// ["2026-07-28","2025-11-25","2025-06-18"]
Json makeSupportedVersions();

// A String, or a finite Number without a fractional part.
bool isValidId(const Json& value);

}  // namespace kst::mcp
