// The grammar's events written straight out as canonical text, and the
// search for a top-level member, both without building values.
#include "json/json_canonical.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "json/json_grammar.h"
#include "json/json_string_escape.h"
#include "json/json_text_output.h"
#include "json/json_text_writers.h"

namespace kst {

namespace {

// Follows the members of the top-level object and notes, for each query,
// where the value of the first member of its name lies: the sink that owns
// it says where each value begins and ends, in its own terms.
class TopMembers {
public:
    TopMembers(MemberQuery* queries, std::size_t count) : queries_(queries), unfound_(count), count_(count) {}

    void enter(int depth) { inner_ = depth; }
    void leave(int depth) { inner_ = depth - 1; }

    void beginString(bool key) {
        readingName_ = key && inner_ == 0 && unfound_ > 0;
        if (readingName_) name_.clear();
    }
    void stringPiece(const char* bytes, std::size_t size) {
        if (readingName_) name_.append(bytes, size);
    }
    void endString() {
        if (readingName_) {
            for (std::size_t i = 0; i < count_; ++i) {
                if (!queries_[i].found && queries_[i].key == name_) matched_ = &queries_[i];
            }
        }
        readingName_ = false;
    }

    void valueBegin(std::size_t offset, int depth) {
        if (depth == 1 && matched_ != nullptr) begin_ = offset;
    }
    void valueEnd(std::size_t offset, int depth) {
        if (depth != 1 || matched_ == nullptr) return;
        matched_->found = true;
        matched_->span.offset = begin_;
        matched_->span.length = offset - begin_;
        matched_ = nullptr;
        --unfound_;
    }

private:
    MemberQuery* queries_;
    std::size_t unfound_;
    std::size_t count_;
    std::string name_;
    int inner_ = -1;  // the depth of the innermost open container
    bool readingName_ = false;
    MemberQuery* matched_ = nullptr;
    std::size_t begin_ = 0;
};

// Writes each event as dump writes the value it stands for. The cursor is
// kept in hand between events and handed back for numbers, whose writer
// takes the output itself.
//
// A string arrives in pieces, and a UTF-8 sequence may be split between
// them (a raw lead byte, then an escaped continuation byte): the bytes at
// the end of a piece that the next could still complete are carried over
// and written with it, so the string is written exactly as a whole.
class CanonicalWriter {
public:
    CanonicalWriter(std::string& text, TextOutput& out, MemberQuery* mark)
        : text_(text), start_(text.size()), out_(out), at_(out.cursor()), members_(mark, mark != nullptr ? 1 : 0) {}

    // Hands the cursor back to the output.
    void finish() { out_.advance(at_); }

    void null() { writeLiteral("null", 4); }
    void boolean(bool b) { b ? writeLiteral("true", 4) : writeLiteral("false", 5); }
    void number(double n) {
        out_.advance(at_);
        writeNumberText(n, out_);
        at_ = out_.cursor();
    }

    void beginString(bool key) {
        members_.beginString(key);
        put('"');
    }
    // Room for the closing `":` is kept after each piece.
    void stringPiece(const char* bytes, std::size_t size) {
        members_.stringPiece(bytes, size);
        // A drained output takes a long piece in parts, each within the
        // room it can give; a unit cut between two parts is carried over
        // as between two pieces.
        const std::size_t largest = out_.largestRequest() / 2;
        while (size > largest) {
            writePiece(bytes, largest);
            bytes += largest;
            size -= largest;
        }
        writePiece(bytes, size);
    }
    void endString(bool key) {
        members_.endString();
        if (carried_ != 0) {
            string_escape::OutputSteps steps{at_, out_, 2};
            string_escape::walk(carry_, carried_, steps);
            at_ = steps.at;
            carried_ = 0;
        }
        at_ = out_.roomAt(at_, 2);
        *at_++ = '"';
        if (key) *at_++ = ':';
    }

    void beginArray(int depth) {
        members_.enter(depth);
        put('[');
    }
    void endArray(int depth) {
        members_.leave(depth);
        put(']');
    }
    void beginObject(int depth) {
        members_.enter(depth);
        put('{');
    }
    void endObject(int depth) {
        members_.leave(depth);
        put('}');
    }
    void comma() { put(','); }

    void valueBegin(const char*, int depth) { members_.valueBegin(written(), depth); }
    void valueEnd(const char*, int depth) { members_.valueEnd(written(), depth); }

private:
    void writePiece(const char* bytes, std::size_t size) {
        if (carried_ != 0) {
            const std::size_t used = joinCarried(bytes, size);
            if (carried_ != 0) return;
            bytes += used;
            size -= used;
        }
        string_escape::OutputSteps steps{at_, out_, 2};
        const std::size_t left = string_escape::walk(bytes, size, steps, true);
        at_ = steps.at;
        if (left != 0) {
            std::memcpy(carry_, bytes + size - left, left);
            carried_ = left;
        }
    }

    // The most bytes carried: a cut unit is at most five (a high
    // surrogate's three and the start of a low one that may follow).
    static constexpr std::size_t carryRoom = 5;

    // Writes the carried bytes with as many of the piece's first bytes as
    // they need, and gives how many of those it used. When even the whole
    // piece leaves them undecided, all of them are carried on.
    std::size_t joinCarried(const char* bytes, std::size_t size) {
        char joined[2 * carryRoom];
        const std::size_t carried = carried_;
        const std::size_t taken = std::min(size, carryRoom);
        std::memcpy(joined, carry_, carried);
        std::memcpy(joined + carried, bytes, taken);
        const std::size_t total = carried + taken;
        std::size_t at = 0;
        while (at < carried) {
            const string_escape::Unit unit = string_escape::readUnit(joined + at, total - at);
            // A unit from a carried byte has six bytes to look at unless
            // the piece is all in `joined`; only then can it be cut.
            if (unit.cut) {
                carried_ = total - at;
                std::memmove(carry_, joined + at, carried_);
                return size;
            }
            at_ = out_.roomAt(at_, string_escape::maxEscapeLength + 2);
            at_ = string_escape::writeUnit(unit, joined + at, at_);
            at += unit.read;
        }
        carried_ = 0;
        return at - carried;
    }

    // The bytes written so far by this writer.
    std::size_t written() const { return static_cast<std::size_t>(at_ - text_.data()) - start_; }

    void put(char c) {
        at_ = out_.roomAt(at_, 1);
        *at_++ = c;
    }
    void writeLiteral(const char* literal, std::size_t size) {
        at_ = out_.roomAt(at_, size);
        std::memcpy(at_, literal, size);
        at_ += size;
    }

    const std::string& text_;
    std::size_t start_;
    TextOutput& out_;
    char* at_;
    char carry_[carryRoom] = {};
    std::size_t carried_ = 0;
    TopMembers members_;
};

// Follows the top-level object and notes, for each query, where the first
// member of its name has its value in the text.
class MemberFinder : public json_grammar::StructureIgnored {
public:
    MemberFinder(const char* text, MemberQuery* queries, std::size_t count) : text_(text), members_(queries, count) {}

    bool topIsObject() const { return topIsObject_; }

    void null() {}
    void boolean(bool) {}
    void number(double) {}

    void beginString(bool key) { members_.beginString(key); }
    void stringPiece(const char* bytes, std::size_t size) { members_.stringPiece(bytes, size); }
    void endString(bool) { members_.endString(); }

    void beginArray(int depth) { members_.enter(depth); }
    void endArray(int depth) { members_.leave(depth); }
    void beginObject(int depth) { members_.enter(depth); }
    void endObject(int depth) { members_.leave(depth); }

    void valueBegin(const char* at, int depth) {
        if (depth == 0) topIsObject_ = *at == '{';
        members_.valueBegin(offset(at), depth);
    }
    void valueEnd(const char* at, int depth) { members_.valueEnd(offset(at), depth); }

private:
    std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - text_); }

    const char* text_;
    TopMembers members_;
    bool topIsObject_ = false;
};

}  // namespace

bool appendCanonicalText(const char* text, std::size_t length, std::string& out, MemberQuery* mark) {
    // Bytes that lie inside `out` would move when it grows: copy them first.
    const std::less<const char*> precedes;
    if (text != nullptr && length != 0 && !precedes(text, out.data()) && precedes(text, out.data() + out.size())) {
        const std::string copy(text, length);
        return appendCanonicalText(copy.data(), copy.size(), out, mark);
    }
    if (mark != nullptr) mark->found = false;
    const std::size_t before = out.size();
    bool read = false;
    {
        TextOutput output(out);
        CanonicalWriter writer(out, output, mark);
        read = json_grammar::readText(text, length, writer);
        writer.finish();
    }
    if (!read) {
        out.resize(before);
        if (mark != nullptr) mark->found = false;
    }
    return read;
}

namespace {

// How many of the `size` bytes of well-formed UTF-8 at `bytes` end at a
// character boundary: all but a sequence that the end cuts short.
std::size_t wholeCharacters(const char* bytes, std::size_t size) {
    std::size_t lead = size;
    while (lead > 0 && size - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return size;
    const unsigned char first = static_cast<unsigned char>(bytes[lead - 1]);
    const std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    return size - (lead - 1) >= length ? size : lead - 1;
}

}  // namespace

bool streamCanonicalText(const char* text, std::size_t length, std::string& buffer,
                         const std::function<void(const char* bytes, std::size_t size)>& take) {
    buffer.clear();
    const TextOutput::Drain drain = [&](const char* bytes, std::size_t size) {
        const std::size_t whole = wholeCharacters(bytes, size);
        if (whole != 0) take(bytes, whole);
        return whole;
    };
    TextOutput output(buffer, drain);
    CanonicalWriter writer(buffer, output, nullptr);
    const bool read = json_grammar::readText(text, length, writer);
    writer.finish();
    output.drainAll(output.cursor());
    return read;
}

bool checkJsonText(const char* text, std::size_t length, MemberQuery* mark) {
    if (mark != nullptr) mark->found = false;
    MemberFinder finder(text, mark, mark != nullptr ? 1 : 0);
    const bool read = json_grammar::readText(text, length, finder);
    if (mark != nullptr && (!read || !finder.topIsObject())) mark->found = false;
    return read;
}

bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    MemberFinder finder(text, queries, count);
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
