/*
 * Wraps a code and a message in an object under the key "error"; a null code becomes an empty
 * string.
 */
#include "bridge/bridge.h"

namespace kst {

Json errorAnswer(const char* code, const std::string& message) {
    Json error;
    error.set("code", Json(code != nullptr ? code : ""));
    error.set("message", Json(message));
    Json answer;
    answer.set("error", std::move(error));
    return answer;
}

}  // namespace kst
