// The shape of a failed tool call's answer, {"error":{"code","message"}}:
// built here for every failure the program reports itself, and read here
// for every answer, whoever built it.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_canonical.h"

namespace kst::wire {

// The codes of the failures the program reports itself: arguments that break
// the tool's schema, assistant access switched off, an application that
// cannot be reached or went away, and a change whose outcome the
// application never told.
inline constexpr const char* invalidArgumentCode = "INVALID_ARGUMENT";
inline constexpr const char* accessDisabledCode = "MCP_DISABLED";
inline constexpr const char* appNotRunningCode = "APP_NOT_RUNNING";
inline constexpr const char* outcomeUnknownCode = "OUTCOME_UNKNOWN";

// The member of an answer that reports a failure.
inline constexpr std::string_view errorMemberName = "error";

// {"error":{"code":code,"message":message}}
Json errorAnswer(const std::string& code, const std::string& message);

// Whether an answer reports a failure, given the text of the value of its
// first top-level "error" member (empty when it has none): that value is an
// Object. When it is, `summary` receives "code: message" (of the first
// members of those names, either part empty when missing or not a String);
// otherwise it is left as it was. The error's text is all that is read,
// however large the answer.
bool readFailure(std::string_view errorText, std::string& summary);

// The text of a String member that a reading of `objectText` found, or
// nothing for a member of any other kind or none.
std::string stringMember(std::string_view objectText, const MemberQuery& member);

}  // namespace kst::wire
