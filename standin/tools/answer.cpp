/*
 * Wraps results and refusals in one shape, so a caller knows a refusal by its "error" member;
 * messages and answers are moved into place.
 */
#include "tools/answer.h"

namespace kst::standin {

ToolAnswer failure(const char* code, std::string message) {
    Json error(Json::Object);
    error.set("code", Json(code));
    error.set("message", Json(std::move(message)));
    Json answer(Json::Object);
    answer.set("error", std::move(error));
    return ToolAnswer{std::move(answer), ""};
}

ToolAnswer success(Json answer, std::string text) {
    return ToolAnswer{std::move(answer), std::move(text)};
}

}  // namespace kst::standin
