// What a tool hands back to the connection that called it: the answer value
// and a short plain-text summary.
#pragma once

#include <string>

#include "json/json.h"

namespace kst::standin {

struct ToolAnswer {
    Json answer;
    std::string text;
};

// {"error":{"code":code,"message":message}}; the summary stays empty, since
// the code and message say it all.
ToolAnswer failure(const char* code, std::string message);

ToolAnswer success(Json answer, std::string text);

}  // namespace kst::standin
