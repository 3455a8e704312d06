// AnswerText: a tool's answer as the JSON text it arrived in, so that a large
// answer is never built as a tree of values only to be written out again.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "json/json.h"

namespace kst::mcp {

// The answer is the JSON text of `length` bytes at `offset` in `holder`,
// which may hold more around it (the whole line the answer came in). The
// result writer takes the holder over and frees it as soon as it has read
// the answer.
struct AnswerText {
    std::string holder;
    std::size_t offset = 0;
    std::size_t length = 0;

    AnswerText(std::string whole, std::size_t at, std::size_t size)
        : holder(std::move(whole)), offset(at), length(size) {}
    // The answer's dump. Not explicit: every answer the program makes itself
    // is a value and goes where an AnswerText is taken.
    AnswerText(const Json& value) : holder(value.dump()), length(holder.size()) {}
};

}  // namespace kst::mcp
