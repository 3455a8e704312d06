// completeCall: the one writer of tools/call results.
#include <utility>

#include "mcp/protocol.h"
#include "mcp/reply_line.h"
#include "mcp/tool_result_line.h"

namespace kst::mcp {

void Protocol::completeCall(std::int64_t callId, const Json& answer, const std::string& text) {
    // Looked up first, so that a late answer costs no dump.
    if (runningCalls.find(callId) == nullptr) return;
    completeCall(callId, AnswerText(answer), text);
}

void Protocol::completeCall(std::int64_t callId, AnswerText&& answer, const std::string& text) {
    // The entry goes before the reply is written, so that the id is free
    // again for whatever the reply leads the client to send. Answered
    // before or cancelled: a late answer writes nothing.
    RunningCalls::Call ended;
    if (!runningCalls.finish(callId, ended)) return;
    // The id was kept as its text alone; its value is read back for the
    // reply, which writes the same text again.
    const Json id = Json::parse(ended.idText.data(), ended.idText.size());
    const bool perRequest = ended.perRequest;

    const std::string extras = perRequest ? perRequestExtrasText(serverVersion) : std::string();
    std::string line;
    // An answer that is not one JSON text stands for none at all.
    if (!writeToolResultLine(id, std::move(answer), text, extras, line)) {
        writeToolResultLine(id, AnswerText(Json()), text, extras, line);
    }
    output(line);
}

}  // namespace kst::mcp
