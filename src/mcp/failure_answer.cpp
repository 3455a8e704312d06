#include "mcp/failure_answer.h"

#include <utility>

namespace kst::mcp {

Json errorAnswer(const std::string& code, const std::string& message) {
    Json error(Json::Object);
    error.set("code", Json(code));
    error.set("message", Json(message));
    Json answer(Json::Object);
    answer.set("error", std::move(error));
    return answer;
}

bool isFailure(const Json& answer) {
    return answer.get("error").kind == Json::Object;
}

std::string failureSummary(const Json& answer) {
    if (!isFailure(answer)) return {};
    const Json& error = answer.get("error");
    return error.get("code").textOrEmpty() + ": " + error.get("message").textOrEmpty();
}

}  // namespace kst::mcp
