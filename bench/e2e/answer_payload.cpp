/*
 * Builds JSON answers of a requested size and the keys that name them. The room for the
 * surrounding line is taken off first; one builder then fills the rest to the exact byte, the
 * other stops at a whole record.
 */
#include "answer_payload.h"

#include <cstdio>

namespace kst::bench {

namespace {

// What the answer line adds around the payload: {"call":C,"answer": and
// ,"text":""} with a short call number, and the line feed.
constexpr std::size_t lineOverheadBytes = 40;

std::string stringPayload(std::size_t bytes) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string payload = "{\"blob\":\"";
    // Room for the final quote and brace; with the nine opening characters, any `bytes` from 11 up
    // is met exactly.
    const std::size_t closing = 2;
    while (payload.size() + closing < bytes) payload += alphabet[payload.size() % (sizeof alphabet - 1)];
    payload += "\"}";
    return payload;
}

std::string recordsPayload(std::size_t bytes) {
    std::string payload = "{\"nodes\":[";
    const std::size_t closing = 2;
    char record[256];
    for (unsigned n = 1;; ++n) {
        const int length = std::snprintf(
            record, sizeof record,
            "%s{\"id\":\"n%06u\",\"template\":\"mixer.8x2\",\"name\":\"Channel strip %u\","
            "\"pins\":[\"i0\",\"i1\",\"o0\",\"o1\"],\"x\":%u,\"y\":%u,\"muted\":false,\"gain\":-3.5}",
            n == 1 ? "" : ",", n, n, (n * 37) % 2000, (n * 53) % 1200);
        // The first record is kept even when it alone exceeds `bytes`, so the array is never
        // empty.
        if (payload.size() + static_cast<std::size_t>(length) + closing > bytes && n > 1) break;
        payload.append(record, static_cast<std::size_t>(length));
    }
    payload += "]}";
    return payload;
}

}  // namespace

const char* shapeName(AnswerShape shape) { return shape == AnswerShape::String ? "string" : "records"; }

std::string answerKey(AnswerShape shape, std::size_t lineBytes) {
    return std::string(shapeName(shape)) + "-" + std::to_string(lineBytes);
}

std::string makeAnswerPayload(AnswerShape shape, std::size_t lineBytes) {
    // Sizes up to 80 give 40, so the unsigned subtraction cannot wrap; 1048576 gives 1048536.
    const std::size_t bytes = lineBytes > 2 * lineOverheadBytes ? lineBytes - lineOverheadBytes : lineOverheadBytes;
    return shape == AnswerShape::String ? stringPayload(bytes) : recordsPayload(bytes);
}

}  // namespace kst::bench
