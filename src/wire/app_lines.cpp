#include "wire/app_lines.h"

#include "json/json.h"
#include "wire/failure_answer.h"

namespace kst::wire {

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

void appendCallLine(const ToolCall& call, std::string& out) {
    out.append(R"({"call":)");
    appendNumberText(static_cast<double>(call.callId), out);
    out.append(R"(,"tool":)");
    appendStringText(call.tool, out);
    out.append(R"(,"arguments":)");
    call.arguments.dumpTo(out);
    out.append(R"(,"client":{"name":)");
    appendStringText(call.client.name, out);
    out.append(R"(,"version":)");
    appendStringText(call.client.version, out);
    out.append("}}\n");
}

void appendCancelLine(std::int64_t callId, std::string& out) {
    out.append(R"({"cancel":)");
    appendNumberText(static_cast<double>(callId), out);
    out.append("}\n");
}

AnswerLine::AnswerLine(std::string_view line) : line_(line), answerReading_(AnswerText::reading()) {
    MemberQuery members[] = {{"call"}, answer_, summary_};
    if (!findTopLevelMembers(line.data(), line.size(), members, 3, 1, answerReading_)) return;
    answer_ = members[1];
    summary_ = members[2];
    if (members[0].found) callId_ = answeredCallId(line.substr(members[0].span.offset, members[0].span.length));
}

std::string AnswerLine::summary() const { return stringMember(line_, summary_); }

AnswerText AnswerLine::answer() const {
    if (!answer_.found) return AnswerText::made(Json());
    return AnswerText::inLine(line_.substr(answer_.span.offset, answer_.span.length), answerReading_);
}

}  // namespace kst::wire
