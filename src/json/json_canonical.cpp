// The grammar's events written straight out as canonical text, and the
// search for a top-level member, both without building values.
#include "json/json_canonical.h"

#include <cstring>
#include <functional>

#include "json/json_grammar.h"
#include "json/json_string_escape.h"
#include "json/json_text_output.h"
#include "json/json_text_writers.h"

namespace kst {

namespace {

// Writes each event as dump writes the value it stands for. The cursor is
// kept in hand between events and handed back for numbers, whose writer
// takes the output itself.
class CanonicalWriter {
public:
    explicit CanonicalWriter(TextOutput& out) : out_(out), at_(out.cursor()) {}

    // Hands the cursor back to the output.
    void finish() { out_.advance(at_); }

    void null() { writeLiteral("null", 4); }
    void boolean(bool b) { b ? writeLiteral("true", 4) : writeLiteral("false", 5); }
    void number(double n) {
        out_.advance(at_);
        writeNumberText(n, out_);
        at_ = out_.cursor();
    }

    void beginString(bool) { put('"'); }
    // Room for the closing `":` is kept after each piece.
    void stringPiece(const char* bytes, std::size_t size) { at_ = writeEscapedBytes(bytes, size, at_, out_, 2); }
    void endString(bool key) {
        at_ = out_.roomAt(at_, 2);
        *at_++ = '"';
        if (key) *at_++ = ':';
    }

    int beginArray() {
        put('[');
        return 0;
    }
    void endArray(int) { put(']'); }
    int beginObject() {
        put('{');
        return 0;
    }
    void endObject(int) { put('}'); }
    void comma() { put(','); }

    void valueBegin(const char*, int) {}
    void valueEnd(const char*, int) {}

private:
    void put(char c) {
        at_ = out_.roomAt(at_, 1);
        *at_++ = c;
    }
    void writeLiteral(const char* literal, std::size_t size) {
        at_ = out_.roomAt(at_, size);
        std::memcpy(at_, literal, size);
        at_ += size;
    }

    TextOutput& out_;
    char* at_;
};

// Follows the top-level object and notes where the first member named
// `key` has its value.
class MemberFinder {
public:
    explicit MemberFinder(std::string_view key) : key_(key) {}

    bool found() const { return found_; }
    const char* begin() const { return begin_; }
    const char* end() const { return end_; }

    void null() {}
    void boolean(bool) {}
    void number(double) {}

    void beginString(bool key) {
        readingName_ = key && depth_ == 1 && !found_;
        if (readingName_) name_.clear();
    }
    void stringPiece(const char* bytes, std::size_t size) {
        if (readingName_) name_.append(bytes, size);
    }
    void endString(bool) {
        if (readingName_) matched_ = name_ == key_;
        readingName_ = false;
    }

    int beginArray() { return ++depth_; }
    void endArray(int) { --depth_; }
    int beginObject() { return ++depth_; }
    void endObject(int) { --depth_; }
    void comma() {}

    void valueBegin(const char* at, int depth) {
        if (depth == 0) topIsObject_ = *at == '{';
        if (depth == 1 && matched_) begin_ = at;
    }
    void valueEnd(const char* at, int depth) {
        if (depth != 1 || !matched_) return;
        end_ = at;
        matched_ = false;
        found_ = topIsObject_;
    }

private:
    std::string_view key_;
    std::string name_;
    int depth_ = 0;
    bool topIsObject_ = false;
    bool readingName_ = false;
    bool matched_ = false;
    bool found_ = false;
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
};

}  // namespace

bool appendCanonicalText(const char* text, std::size_t length, std::string& out) {
    // Bytes that lie inside `out` would move when it grows: copy them first.
    const std::less<const char*> precedes;
    if (text != nullptr && length != 0 && !precedes(text, out.data()) && precedes(text, out.data() + out.size())) {
        const std::string copy(text, length);
        return appendCanonicalText(copy.data(), copy.size(), out);
    }
    const std::size_t before = out.size();
    bool read = false;
    {
        TextOutput output(out);
        CanonicalWriter writer(output);
        read = json_grammar::readText(text, length, writer);
        writer.finish();
    }
    if (!read) out.resize(before);
    return read;
}

bool findTopLevelMember(const char* text, std::size_t length, std::string_view key, MemberSpan& span) {
    MemberFinder finder(key);
    if (!json_grammar::readText(text, length, finder) || !finder.found()) return false;
    span.offset = static_cast<std::size_t>(finder.begin() - text);
    span.length = static_cast<std::size_t>(finder.end() - finder.begin());
    return true;
}

}  // namespace kst
