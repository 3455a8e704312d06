#include "wire/failure_answer.h"

#include <utility>

#include "json/json_canonical.h"

namespace kst::wire {

std::string stringMember(std::string_view objectText, const MemberQuery& member) {
    if (!member.found || objectText[member.span.offset] != '"') return {};
    return std::string(Json::parse(objectText.data() + member.span.offset, member.span.length).textOrEmpty());
}

Json errorAnswer(const std::string& code, const std::string& message) {
    Json error(Json::Object);
    error.set("code", Json(code));
    error.set("message", Json(message));
    Json answer(Json::Object);
    answer.set(errorMemberName, std::move(error));
    return answer;
}

bool readFailure(std::string_view errorText, std::string& summary) {
    if (errorText.empty() || errorText.front() != '{') return false;
    MemberQuery parts[] = {{"code"}, {"message"}};
    findTopLevelMembers(errorText.data(), errorText.size(), parts, 2);
    summary = stringMember(errorText, parts[0]) + ": " + stringMember(errorText, parts[1]);
    return true;
}

}  // namespace kst::wire
