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

// Follows the top-level object and notes, for each query, where the first
// member of its name has its value.
class MemberFinder {
public:
    MemberFinder(MemberQuery* queries, std::size_t count) : queries_(queries), count_(count) {}

    bool topIsObject() const { return topIsObject_; }

    void null() {}
    void boolean(bool) {}
    void number(double) {}

    void beginString(bool key) {
        readingName_ = key && depth_ == 1 && unfound_ > 0;
        if (readingName_) name_.clear();
    }
    void stringPiece(const char* bytes, std::size_t size) {
        if (readingName_) name_.append(bytes, size);
    }
    void endString(bool) {
        if (readingName_) {
            for (std::size_t i = 0; i < count_; ++i) {
                if (!queries_[i].found && queries_[i].key == name_) matched_ = &queries_[i];
            }
        }
        readingName_ = false;
    }

    int beginArray() { return ++depth_; }
    void endArray(int) { --depth_; }
    int beginObject() { return ++depth_; }
    void endObject(int) { --depth_; }
    void comma() {}

    void valueBegin(const char* at, int depth) {
        if (depth == 0) topIsObject_ = *at == '{';
        if (depth == 1 && matched_ != nullptr) begin_ = at;
    }
    void valueEnd(const char* at, int depth) {
        if (depth != 1 || matched_ == nullptr) return;
        matched_->found = true;
        matched_->span.offset = static_cast<std::size_t>(begin_ - text_);
        matched_->span.length = static_cast<std::size_t>(at - begin_);
        matched_ = nullptr;
        --unfound_;
    }

    void startAt(const char* text) {
        text_ = text;
        unfound_ = count_;
    }

private:
    MemberQuery* queries_;
    std::size_t count_;
    std::size_t unfound_ = 0;
    std::string name_;
    int depth_ = 0;
    bool topIsObject_ = false;
    bool readingName_ = false;
    MemberQuery* matched_ = nullptr;
    const char* text_ = nullptr;
    const char* begin_ = nullptr;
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

bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    MemberFinder finder(queries, count);
    finder.startAt(text);
    const bool read = json_grammar::readText(text, length, finder) && finder.topIsObject();
    if (!read) {
        for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    }
    return read;
}

bool findTopLevelMember(const char* text, std::size_t length, std::string_view key, MemberSpan& span) {
    MemberQuery query{key};
    if (!findTopLevelMembers(text, length, &query, 1) || !query.found) return false;
    span = query.span;
    return true;
}

}  // namespace kst
