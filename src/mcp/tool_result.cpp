// completeCall: the one writer of tools/call results.
#include <utility>

#include "mcp/failure_answer.h"
#include "mcp/protocol.h"

namespace kst::mcp {

namespace {

// The text an assistant reads first: a summary line (the failure's code and
// message, or the caller's text) when there is one, then the answer's JSON.
std::string resultText(const Json& answer, const std::string& text) {
    std::string summary = isFailure(answer) ? failureSummary(answer) : text;
    if (!summary.empty()) summary.push_back('\n');
    answer.dumpTo(summary);
    return summary;
}

}  // namespace

void Protocol::completeCall(std::int64_t callId, const Json& answer, const std::string& text) {
    // Looked up first, so that a late answer costs no copy.
    if (runningCalls.find(callId) == runningCalls.end()) return;
    completeCall(callId, Json(answer), text);
}

void Protocol::completeCall(std::int64_t callId, Json&& answer, const std::string& text) {
    const auto entry = runningCalls.find(callId);
    // Answered before or cancelled: a late answer writes nothing.
    if (entry == runningCalls.end()) return;
    // The entry goes before the reply is written, so that the id is free
    // again for whatever the reply leads the client to send.
    const Json id = std::move(entry->second.id);
    const bool perRequest = entry->second.perRequest;
    stopRunning(entry);

    // Everything read from the answer is read before it moves into the
    // result ("text" may even refer into the answer).
    const bool failed = isFailure(answer);
    Json item(Json::Object);
    item.set("type", Json("text"));
    item.set("text", Json(resultText(answer, text)));
    Json content(Json::Array);
    content.push(std::move(item));

    Json result(Json::Object);
    result.set("content", std::move(content));
    result.set("structuredContent", std::move(answer));
    result.set("isError", Json(failed));
    sendResult(id, result, perRequest);
}

}  // namespace kst::mcp
