// The shape of a failed tool call's answer, {"error":{"code","message"}}:
// built here for every failure the program reports itself, and read here
// for every answer, whoever built it.
#pragma once

#include <string>

#include "json/json.h"

namespace kst::mcp {

// {"error":{"code":code,"message":message}}
Json errorAnswer(const std::string& code, const std::string& message);

// True when `answer` reports a failure (its "error" is an Object).
bool isFailure(const Json& answer);

// "code: message" of a failure, with either part empty when it is missing
// or not a String; empty for an answer that is no failure.
std::string failureSummary(const Json& answer);

}  // namespace kst::mcp
