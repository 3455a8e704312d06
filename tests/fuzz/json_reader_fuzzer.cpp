// Any input either fails to read, or reads to a value whose text reads back
// to the very same text: the writer's output is always valid, canonical,
// well-formed UTF-8 input for the reader. The one-pass transcoder gives that
// same text, or fails exactly when the reader does, and the member search
// finds what get finds. Streamed through the smallest buffer a reply may
// give it, the transcoder hands over that text in pieces that each end at
// a character boundary, and the pieces escaped one by one make the text
// escaped whole, as a reply writes a large answer. A text that the reading
// judges canonical is the very text the writer makes of it, and the
// reading's own member is the one get finds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"
#include "json/json_canonical.h"
#include "mcp/utf8.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
    std::fprintf(stderr, "json_reader_fuzzer: %s\n  text: %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool ok = false;
    const char* const text = reinterpret_cast<const char*>(data);
    const kst::Json value = kst::Json::parse(text, size, &ok);
    // The reading looks for the last member's name, when there is one.
    const std::string markedKey =
        value.kind() == kst::Json::Object && !value.keysOrEmpty().empty() ? std::string(value.keysOrEmpty().back()) : std::string("none");
    std::string transcoded = "x";
    if (kst::appendCanonicalText(text, size, transcoded) != ok) {
        fault("the transcoder and the reader disagree", "");
    }
    kst::ValueReading reading{markedKey};
    if (kst::readJsonText(text, size, reading) != ok) fault("the reading and the reader disagree", "");
    if (!ok) {
        if (reading.canonical || reading.inner.found) fault("a failed reading found something", "");
        if (transcoded != "x") fault("a failed transcoding appended text", transcoded);
        if (value.kind() != kst::Json::Null) fault("a failed read gave a value", "");
        return 0;
    }
    const std::string first = value.dump();
    if (transcoded != "x" + first) fault("the transcoder wrote other text", first + "\n  transcoded: " + transcoded);
    std::string buffer;
    buffer.reserve(kst::smallestStreamBufferBytes);
    std::string streamed;
    std::string escaped;
    const bool streamedOk = kst::streamCanonicalText(text, size, buffer, [&](const char* bytes, std::size_t count) {
        if (!kst::mcp::isValidUtf8(bytes, count)) fault("a streamed piece cuts a character", first);
        streamed.append(bytes, count);
        kst::streamEscapedText(bytes, count, [&](const char* piece, std::size_t length) { escaped.append(piece, length); });
    });
    if (!streamedOk || streamed != first) fault("the streamed text is other text", first + "\n  streamed: " + streamed);
    std::string escapedWhole(kst::escapedTextLength(first), '\0');
    kst::writeEscapedText(first, escapedWhole.data());
    if (escaped != escapedWhole) fault("the pieces escaped one by one are not the text escaped", first);
    if (first.find('\n') != std::string::npos) fault("the text holds a line feed", first);
    if (!kst::mcp::isValidUtf8(first.data(), first.size())) fault("the text is not well-formed UTF-8", first);
    const kst::Json& markedValue = value.get(markedKey);
    if (reading.canonical && std::string(text, size) != first) fault("a text judged canonical is not the dump", first);
    if (reading.inner.found != (value.kind() == kst::Json::Object && &markedValue != &kst::Json::sharedNull())) {
        fault("the reading missed the member or found one that is not there", first);
    }
    if (reading.inner.found &&
        kst::Json::parse(text + reading.inner.span.offset, reading.inner.span.length).dump() != markedValue.dump()) {
        fault("the reading's member is another one", first);
    }
    if (value.kind() == kst::Json::Object && !value.keysOrEmpty().empty()) {
        // The member search finds what get finds, as text that reads to it.
        const std::string key(value.keysOrEmpty().back());
        kst::MemberSpan span;
        if (!kst::findTopLevelMember(text, size, key, span)) fault("a member was not found", first);
        const kst::Json member = kst::Json::parse(text + span.offset, span.length);
        if (member.dump() != value.get(key).dump()) fault("the member found is another one", first);
        // Read as a line's member, as an answer is.
        kst::MemberQuery query{key};
        kst::ValueReading memberReading{key};
        if (!kst::findTopLevelMembers(text, size, &query, 1, 0, memberReading) || !query.found) {
            fault("a member was not read", first);
        }
        if (memberReading.canonical && std::string(text + query.span.offset, query.span.length) != member.dump()) {
            fault("a member judged canonical is not the dump", first);
        }
    }

    bool againOk = false;
    const kst::Json again = kst::Json::parse(first.data(), first.size(), &againOk);
    if (!againOk) fault("the written text does not read back", first);
    const std::string second = again.dump();
    if (second != first) fault("the text changed on a second round", first + "\n  then: " + second);
    return 0;
}
