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
#include <string>

#include "json/json.h"
#include "wire/answer_text.h"
#include "mcp/running_calls.h"
#include "wire/tool_call.h"

namespace kst::mcp {

class Protocol {
public:
    using Client = wire::Client;
    using RunningCall = RunningCalls::Call;

    // Leaves the callbacks empty. The owner installs output and onToolCall
    // before the first line; calling either while empty throws
    // std::bad_function_call. An empty onCancel is skipped.
    explicit Protocol(std::string serverVersion);

    // One input line without its line feed. Every reply it causes is written
    // through `output` before it returns, except that of a tools/call, which
    // comes from completeCall (perhaps from inside onToolCall).
    void handleLine(const char* text, std::size_t length);
    // The reply to a line that the reader had to discard for its length.
    void rejectOversizedLine();

    // Ends a running call with `answer`: one tool result, or nothing at all
    // when the call is no longer running (answered before, or cancelled).
    // `text` is a summary put in front of the answer's JSON text. The first
    // form writes the value's dump; the second the answer's text as it came,
    // in the same compact form, without building it as values.
    void completeCall(std::int64_t callId, const Json& answer, const std::string& text);
    void completeCall(std::int64_t callId, wire::AnswerText&& answer, const std::string& text);

    // What the object has learned, for those who watch it work.
    bool isInitialized() const { return initialized_; }
    // The identity from the last initialize.
    const Client& connectionClient() const { return client_; }
    std::size_t runningCallCount() const { return runningCalls_.size(); }
    // The running call of that number, or nullptr.
    const RunningCall* runningCall(std::int64_t callId) const { return runningCalls_.find(callId); }
    // The number the id index gives for a request id text, or 0 (no call
    // has that number) when the index holds none.
    std::int64_t indexedCallId(const std::string& idText) const { return runningCalls_.callIdOf(idText); }
    // The number the next accepted tool call gets.
    std::int64_t upcomingCallId() const { return nextCallId_; }

    // The callbacks, installed by the owner. `output` takes every reply line
    // (without its line feed); `onToolCall` every call that passed its
    // checks; `onCancel` every running call the client cancelled.
    std::function<void(const std::string& line)> output;
    // A tools/call or tools/list reply in pieces as it is made, then its
    // line feed as a piece of its own, so that a large answer is never held
    // whole and the catalogue is never copied into a line; when empty, the
    // pieces are gathered into one line for `output`.
    std::function<void(const char* bytes, std::size_t size)> outputPiece;
    std::function<void(wire::ToolCall&& call)> onToolCall;
    std::function<void(std::int64_t callId)> onCancel;

private:
    void sendError(const Json& id, std::int32_t code, const std::string& message, const Json& data);
    // With `perRequest` the result gains "resultType" and "_meta" in place
    // before it is sent.
    void sendResult(const Json& id, Json& result, bool perRequest);
    // The result {} of a ping, without building it as a value.
    void sendEmptyResult(const Json& id);

    // `params` belongs to the line: a tool call takes its arguments out.
    void handleRequest(const Json& id, const std::string& method, Json& params);
    // Every request that passed the envelope and id checks: `id` is valid,
    // `params` is Null or an Object.
    void dispatchRequest(const Json& id, const std::string& method, Json& params);
    void initialize(const Json& id, const Json& params);
    void discover(const Json& id);
    void listTools(const Json& id, const Json& params, bool perRequest);
    // What follows the catalogue in a per-request tools/list reply, made on
    // first use.
    const std::string& perRequestListTail();
    void startToolCall(const Json& id, Json& params, bool perRequest, const Client& caller);
    void cancelRunningCall(const Json& params);

    std::string serverVersion_;
    bool initialized_ = false;
    Client client_;
    std::int64_t nextCallId_ = 1;
    RunningCalls runningCalls_;
    // The reply line being written, kept from line to line so that a reply
    // finds its room already there. Each reply is written whole and handed
    // to `output` before the next one starts.
    std::string reply_;
    // Empty until perRequestListTail first makes it.
    std::string perRequestListTail_;
};

// ["2026-07-28","2025-11-25","2025-06-18"]
Json makeSupportedVersions();

// A String, or a finite Number without a fractional part.
bool isValidId(const Json& value);

}  // namespace kst::mcp
