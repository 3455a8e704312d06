// Bridge::sendToApp and Bridge::handleAppLine: the line protocol on the
// application socket.
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "bridge/bridge.h"
#include "json/json_canonical.h"

namespace kst {

namespace {

// The call number of an answer whose "call" member is `callText`, as the
// value's numberOr(-1) gives it, cut toward zero; -1 when it names no call a
// signed 64-bit number can hold. An array or object is no number and is not
// parsed. The range test comes before the conversion, which would be
// undefined outside it.
std::int64_t answeredCallId(std::string_view callText) {
    if (callText.front() == '[' || callText.front() == '{') return -1;
    const double number = Json::parse(callText.data(), callText.size()).numberOr(-1);
    constexpr double beyondInt64 = 9223372036854775808.0;  // 2^63
    if (!(number > -1.0) || number >= beyondInt64) return -1;
    return static_cast<std::int64_t>(number);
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

void Bridge::handleAppLine(std::string& line) {
    // The line is read once for the members it has; only the small ones are
    // parsed. The answer may be many megabytes: it goes on as the text it
    // is, in the line that holds it.
    MemberQuery members[] = {{"call"}, {"answer"}, {"text"}};
    if (!findTopLevelMembers(line.data(), line.size(), members, 3)) return;
    const auto memberText = [&](const MemberQuery& member) {
        return std::string_view(line).substr(member.span.offset, member.span.length);
    };
    const MemberQuery& call = members[0];
    const MemberQuery& answer = members[1];
    const MemberQuery& summary = members[2];
    const std::int64_t callId = call.found ? answeredCallId(memberText(call)) : -1;
    if (callId < 0) return;

    const auto entry = inFlight.find(callId);
    if (entry == inFlight.end()) return;
    inFlight.erase(entry);

    std::string text;
    if (summary.found && memberText(summary).front() == '"') {
        text = Json::parse(memberText(summary).data(), summary.span.length).textOrEmpty();
    }
    if (!answer.found) {
        completeCall(callId, Json(), text);
        return;
    }
    completeCall(callId, mcp::AnswerText(std::move(line), answer.span.offset, answer.span.length), text);
}

}  // namespace kst
