// completeCall: the one writer of tools/call results.
#include <utility>

#include "mcp/protocol.h"
#include "mcp/reply_line.h"
#include "mcp/tool_result_line.h"

namespace kst::mcp {

void Protocol::completeCall(std::int64_t callId, const Json& answer, const std::string& text) {
    // Looked up first, so that a late answer costs no dump.
    if (runningCalls.find(callId) == runningCalls.end()) return;
    completeCall(callId, AnswerText(answer), text);
}

void Protocol::completeCall(std::int64_t callId, AnswerText&& answer, const std::string& text) {
    const auto entry = runningCalls.find(callId);
    // Answered before or cancelled: a late answer writes nothing.
    if (entry == runningCalls.end()) return;
    // Everything that can run out of memory is done while the call still
    // runs and before any byte of its reply is written, so that a caller
    // that catches std::bad_alloc can still answer the call with a failure.
    const std::string extras = entry->second.perRequest ? perRequestExtrasText(serverVersion) : std::string();
    ToolResultLine reply(entry->second.id, std::move(answer), text, extras);
    // An answer that is not one JSON text stands for none at all.
    if (!reply.answerIsJson()) reply = ToolResultLine(entry->second.id, AnswerText(Json()), text, extras);
    // The entry goes before the reply is written, so that the id is free
    // again for whatever the reply leads the client to send.
    stopRunning(entry);

    if (outputPiece) {
        reply.writeTo(outputPiece);
        outputPiece("\n", 1);
        return;
    }
    std::string line;
    reply.writeTo([&](const char* bytes, std::size_t size) { line.append(bytes, size); });
    output(line);
}

}  // namespace kst::mcp
