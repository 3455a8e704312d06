// kst::mcp::Protocol: the MCP server's protocol object. It takes every input
// line, decides every byte the server writes on standard output, and hands
// validated tool calls to its owner.
//
// Single-threaded. The collaborators run synchronously inside handleLine and
// may call back into the object (onToolCall may complete its own call at
// once). Nothing here throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "json/json.h"
#include "mcp/replies.h"
#include "mcp/running_calls.h"
#include "wire/answer_text.h"
#include "wire/tool_call.h"

namespace kst::mcp {

class Protocol {
public:
    using Client = wire::Client;
    // Every call that passed its checks, handed on by value.
    using ToolCallSink = std::function<void(wire::ToolCall&& call)>;
    // Every running call the client cancelled, by its number.
    using CancelSink = std::function<void(std::int64_t callId)>;

    // `output` takes every reply in pieces, each reply ending with its line
    // feed, so that a large answer is never held whole and the catalogue is
    // never copied into a line. `output` and `onToolCall` must be callable;
    // an empty `onCancel` is skipped.
    Protocol(std::string serverVersion, ReplySink output, ToolCallSink onToolCall, CancelSink onCancel);
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // One input line without its line feed. Every reply it causes is written
    // before it returns, except that of a tools/call, which comes from
    // completeCall (perhaps from inside onToolCall).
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

private:
    // `params` belongs to the line: a tool call takes its arguments out.
    void handleRequest(const Json& id, const std::string& method, Json& params);
    // Every request that passed the envelope and id checks: `id` is valid,
    // `params` is Null or an Object.
    void dispatchRequest(const Json& id, const std::string& method, Json& params);
    void initialize(const Json& id, const Json& params);
    void discover(const Json& id);
    void listTools(const Json& id, const Json& params, bool perRequest);
    void startToolCall(const Json& id, Json& params, bool perRequest, const Client& caller);
    void cancelRunningCall(const Json& params);

    std::string serverVersion_;
    ReplyWriter replies_;
    ToolCallSink onToolCall_;
    CancelSink onCancel_;
    bool initialized_ = false;
    Client client_;
    std::int64_t nextCallId_ = 1;
    RunningCalls runningCalls_;
};

// ["2026-07-28","2025-11-25","2025-06-18"]
Json makeSupportedVersions();

// A String, or a finite Number without a fractional part.
bool isValidId(const Json& value);

}  // namespace kst::mcp
