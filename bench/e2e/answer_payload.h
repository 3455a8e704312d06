// The answers the bench application peer sends for the large-answer
// measurements: JSON values of a chosen size in one of two shapes.
#pragma once

#include <cstddef>
#include <string>

namespace kst::bench {

enum class AnswerShape {
    // One object holding one long plain string: the least work per byte for
    // a JSON reader and writer, so it shows the cost of copying.
    String,
    // A canvas of many small device records (ids, names, pins, positions),
    // the shape of a large get_graph answer: many values per byte.
    Records,
};

const char* shapeName(AnswerShape shape);

// The key a tool call names (as its "projectId") to ask the bench peer for
// this answer, such as "records-16777216".
std::string answerKey(AnswerShape shape, std::size_t lineBytes);

// A compact JSON text of the given shape that makes an answer line
// {"call":C,"answer":<it>,"text":""} about `lineBytes` long (within a record
// of the size).
std::string makeAnswerPayload(AnswerShape shape, std::size_t lineBytes);

}  // namespace kst::bench
