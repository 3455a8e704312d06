// Bridge::sendToApp and Bridge::handleAppLine: the line protocol on the
// application socket.
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "bridge/bridge.h"

namespace kst {

namespace {

// The call number of an answer, cut toward zero; -1 when it names no call a
// signed 64-bit number can hold. The range test comes before the conversion,
// which would be undefined outside it.
std::int64_t answeredCallId(const Json& answerLine) {
    const double number = answerLine.get("call").numberOr(-1);
    constexpr double beyondInt64 = 9223372036854775808.0;  // 2^63
    if (!(number > -1.0) || number >= beyondInt64) return -1;
    return static_cast<std::int64_t>(number);
}

// Moves out the value that `get(key)` would give: that of the first member
// named `key`, or Null when there is none or `object` is not an Object.
Json takeMember(Json& object, std::string_view key) {
    if (object.kind != Json::Object) return Json();
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] == key) return std::move(object.values[i]);
    }
    return Json();
}

}  // namespace

void Bridge::sendToApp(const Json& message) {
    if (socketFd < 0) return;

    std::string text = message.dump();
    text += '\n';

    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t sent = ::send(socketFd, next, left, 0);
        if (sent < 0 && errno == EINTR) continue;
        // A blocking send returns early only when the socket's time limit
        // passed without a byte taken (after some bytes, it returns their
        // count; before any, it fails with EAGAIN), or when the connection
        // broke. Either way the application takes no more: the connection
        // is ended here just as if it had closed, so that the calls in
        // flight fail and the loop serves on.
        const bool stalled = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (stalled || (sent > 0 && static_cast<std::size_t>(sent) < left)) {
            dropConnection();
            return;
        }
        // Any other failure is noticed by the main loop's next receive,
        // which fails the calls in flight; here the message is just given up.
        if (sent <= 0) return;
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
}

void Bridge::handleAppLine(const std::string& line) {
    Json answerLine = Json::parse(line.data(), line.size());
    const std::int64_t callId = answeredCallId(answerLine);
    if (callId < 0) return;

    const auto entry = inFlight.find(callId);
    if (entry == inFlight.end()) return;
    inFlight.erase(entry);

    // The answer may be a tree of many megabytes: it is moved on, not
    // copied. The text stays where it is, in another member of the line.
    Json answer = takeMember(answerLine, "answer");
    completeCall(callId, std::move(answer), answerLine.get("text").textOrEmpty());
}

}  // namespace kst
