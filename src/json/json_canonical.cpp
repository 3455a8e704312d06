// The grammar's events written straight out as canonical text, and the
// search for top-level members, both without building values. Each job is
// a sink of its own; a reading that does several at once (an answer line's
// members, with the answer's judgement and its own member on the way) is a
// composition of them: tees, and the answer handed whole to its own.
#include "json/json_canonical.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "json/json.h"
#include "json/json_grammar.h"
#include "json/json_number.h"
#include "json/json_string_escape.h"
#include "json/json_text_output.h"

namespace kst {

namespace {

// Notes, for each query, where the value of the first member of its name
// lies in the object at depth `level` (0 for the whole text), counted from
// `base`; and whether the value at that depth is an object at all. It may
// take the events of more than that value: it follows only the members of
// the object at its own depth.
class TopMembers {
public:
    TopMembers(const char* base, MemberQuery* queries, std::size_t count, int level)
        : base_(base), queries_(queries), unfound_(count), count_(count), level_(level), inner_(level - 1) {}

    // The query whose member's value comes next, if any.
    const MemberQuery* matching() const { return matched_; }
    bool isObject() const { return isObject_; }

    void null() {}
    void boolean(bool) {}
    void number(double) {}

    void beginString(bool key) {
        readingName_ = key && inner_ == level_ && unfound_ > 0;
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

    void beginArray(int depth) { inner_ = depth; }
    void endArray(int depth) { inner_ = depth - 1; }
    void beginObject(int depth) { inner_ = depth; }
    void endObject(int depth) { inner_ = depth - 1; }
    void comma() {}

    void valueBegin(const char* at, int depth) {
        if (depth == level_) isObject_ = *at == '{';
        if (depth == level_ + 1 && matched_ != nullptr) begin_ = at;
    }
    void valueEnd(const char* at, int depth) {
        if (depth != level_ + 1 || matched_ == nullptr) return;
        matched_->found = true;
        matched_->span.offset = static_cast<std::size_t>(begin_ - base_);
        matched_->span.length = static_cast<std::size_t>(at - begin_);
        matched_ = nullptr;
        --unfound_;
    }

private:
    const char* base_;
    MemberQuery* queries_;
    std::size_t unfound_;
    std::size_t count_;
    std::string name_;
    int level_;
    int inner_;  // the depth of the innermost open container
    bool readingName_ = false;
    bool isObject_ = false;
    MemberQuery* matched_ = nullptr;
    const char* begin_ = nullptr;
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
    explicit CanonicalWriter(TextOutput& out) : out_(out), at_(out.cursor()) {}

    // Hands the cursor back to the output.
    void finish() { out_.advance(at_); }

    void null() { at_ = writeLiteral("null", at_, out_); }
    void boolean(bool b) { at_ = b ? writeLiteral("true", at_, out_) : writeLiteral("false", at_, out_); }
    void number(double n) {
        out_.advance(at_);
        writeNumberText(n, out_);
        at_ = out_.cursor();
    }

    void beginString(bool) { put('"'); }
    // Room for the closing `":` is kept after each piece.
    void stringPiece(const char* bytes, std::size_t size) {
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

    void beginArray(int) { put('['); }
    void endArray(int) { put(']'); }
    void beginObject(int) { put('{'); }
    void endObject(int) { put('}'); }
    void comma() { put(','); }

    void valueBegin(const char*, int) {}
    void valueEnd(const char*, int) {}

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

    void put(char c) {
        at_ = out_.roomAt(at_, 1);
        *at_++ = c;
    }

    TextOutput& out_;
    char* at_;
    char carry_[carryRoom] = {};
    std::size_t carried_ = 0;
};

// Judges, event by event, whether a value's text is already canonical: the
// bytes the writer would make of each event must stand in the text exactly
// where the text so far leaves off. The events carry the text's own
// positions for values and its own bytes for plain runs of strings, and
// those positions are compared; escapes and the colon after a name are
// compared byte for byte where they must stand. A bracket, comma or quote
// is only counted: the grammar read that very byte, so the count can fall
// short of the text only by the white space beside it, and the next
// position compared, or the value's end, shows it. Nothing is written.
class CanonicalJudge {
public:
    // Judges the text from `from` on, or, without it, from where the first
    // value it is told of begins; `end` is the end of the whole text.
    CanonicalJudge(const char* from, const char* end) : expect_(from), end_(end) {}

    // The value ends at `end`: whether all of it was canonical.
    bool canonicalUpTo(const char* end) const { return ok_ && expect_ == end; }

    void null() { literal_ = true; }
    void boolean(bool) { literal_ = true; }
    void number(double n) {
        number_ = true;
        numberValue_ = n;
    }

    void beginString(bool) { ++expect_; }
    // A plain run of the text, which the writer copies as it is.
    void plainPiece(const char* bytes, std::size_t size) {
        if (!ok_) return;
        if (bytes != expect_) return fail();
        expect_ += size;
    }
    void stringPiece(const char* bytes, std::size_t size) {
        if (!ok_) return;
        // A run of the text itself (the grammar hands plain runs in place):
        // canonical when the writer copies every byte of it as it is.
        if (bytes == expect_ && size <= static_cast<std::size_t>(end_ - expect_)) {
            // Plain runs come as plainPiece: a run here holds a byte the
            // writer looks at twice (a control or a non-ASCII byte).
            CopiedAsItIs steps;
            if (string_escape::walk(bytes, size, steps, true) != 0 || !steps.copied) return fail();
            expect_ += size;
            return;
        }
        // A decoded escape. The writer escapes only bytes below 0x20, the
        // quote and the backslash, each on its own; any other byte it writes
        // some other way than as an escape (and a byte that may join its
        // neighbours into another character is one of those).
        if (size != 1 || !needsEscape(static_cast<unsigned char>(bytes[0]))) return fail();
        // Copied into room for the longest unit, which is as far as the
        // unit's writer reads for any form.
        const char unitBytes[string_escape::maxEscapeLength] = {bytes[0]};
        char written[string_escape::maxEscapeLength];
        const string_escape::Unit unit = string_escape::readUnit(unitBytes, 1);
        expectBytes(written, static_cast<std::size_t>(string_escape::writeUnit(unit, unitBytes, written) - written));
    }
    // The colon is compared: a name's closing quote may end the text.
    void endString(bool key) {
        ++expect_;
        if (key) expectByte(':');
    }

    void beginArray(int) { ++expect_; }
    void endArray(int) { ++expect_; }
    void beginObject(int) { ++expect_; }
    void endObject(int) { ++expect_; }
    void comma() { ++expect_; }

    void valueBegin(const char* at, int) {
        if (expect_ == nullptr) expect_ = at;
        if (ok_ && at != expect_) fail();
    }
    void valueEnd(const char* at, int) {
        if (!ok_) return;
        if (literal_) {
            // The grammar matched the literal where the value begins: the
            // writer's very word.
            literal_ = false;
            expect_ = at;
        } else if (number_) {
            number_ = false;
            // Most numbers of an answer are judged from their text alone,
            // without writing them.
            if (isNumberTextAsWritten(expect_, at)) {
                expect_ = at;
            } else {
                written_.clear();
                appendNumberText(numberValue_, written_);
                expectBytes(written_.data(), written_.size());
            }
        }
        if (ok_ && at != expect_) fail();
    }

private:
    // The walk's steps over a plain run: every unit must be a well-formed
    // sequence, which the writer copies.
    struct CopiedAsItIs {
        bool copied = true;

        std::size_t plain(const char* bytes, std::size_t size) {
            return copied ? firstSpecialByte(bytes, size) : size;
        }
        void unit(const string_escape::Unit& unit, const char*) {
            if (unit.form != string_escape::Unit::Copy) copied = false;
        }
    };

    void fail() { ok_ = false; }
    void expectByte(char c) {
        if (!ok_) return;
        if (expect_ == end_ || *expect_ != c) return fail();
        ++expect_;
    }
    void expectBytes(const char* bytes, std::size_t size) {
        if (!ok_) return;
        if (static_cast<std::size_t>(end_ - expect_) < size || std::memcmp(expect_, bytes, size) != 0) return fail();
        expect_ += size;
    }

    const char* expect_;  // where the next canonical byte must stand
    const char* end_;     // the end of the whole text
    bool ok_ = true;
    bool literal_ = false;
    bool number_ = false;
    double numberValue_ = 0;
    std::string written_;  // a number's canonical text
};

// The line's members, as `members` finds them, with the value of the first
// top-level member of the name `wanted` asks for handed whole to `taker`:
// the other members' search costs nothing while that value passes. The
// value's bounds in the text are known once it has ended.
template <json_grammar::GrammarSink ValueSink>
class MemberHandOver {
public:
    using Taker = ValueSink;

    MemberHandOver(TopMembers& members, const MemberQuery& wanted, ValueSink& taker)
        : members_(members), wanted_(wanted), taker_(taker) {}

    const char* begin() const { return begin_; }
    const char* end() const { return end_; }

    ValueSink* takerOf(const char* at, int depth) {
        if (begin_ != nullptr || depth != memberDepth || members_.matching() != &wanted_) return nullptr;
        begin_ = at;
        return &taker_;
    }

    void null() { members_.null(); }
    void boolean(bool b) { members_.boolean(b); }
    void number(double n) { members_.number(n); }
    void beginString(bool key) { members_.beginString(key); }
    void stringPiece(const char* bytes, std::size_t size) { members_.stringPiece(bytes, size); }
    void endString(bool key) { members_.endString(key); }
    void beginArray(int depth) { members_.beginArray(depth); }
    void endArray(int depth) { members_.endArray(depth); }
    void beginObject(int depth) { members_.beginObject(depth); }
    void endObject(int depth) { members_.endObject(depth); }
    void comma() { members_.comma(); }
    void valueBegin(const char* at, int depth) { members_.valueBegin(at, depth); }
    void valueEnd(const char* at, int depth) {
        if (depth == memberDepth && begin_ != nullptr && end_ == nullptr) end_ = at;
        members_.valueEnd(at, depth);
    }

private:
    // A top-level member's value stands at depth 1.
    static constexpr int memberDepth = 1;

    TopMembers& members_;
    const MemberQuery& wanted_;
    ValueSink& taker_;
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

static_assert(smallestStreamBufferBytes / 4 >= maxNumberTextLength + string_escape::maxEscapeLength + 2,
              "a drained output's largest request holds any one piece the writer asks room for");

bool streamCanonicalText(const char* text, std::size_t length, std::string& buffer,
                         const std::function<void(const char* bytes, std::size_t size)>& take) {
    buffer.clear();
    const TextOutput::Drain drain = [&](const char* bytes, std::size_t size) {
        const std::size_t whole = wholeCharacters(bytes, size);
        if (whole != 0) take(bytes, whole);
        return whole;
    };
    TextOutput output(buffer, drain);
    CanonicalWriter writer(output);
    const bool read = json_grammar::readText(text, length, writer);
    writer.finish();
    output.drainAll(output.cursor());
    return read;
}

namespace {

// The bytes escaped at a time, and the room their text may take.
constexpr std::size_t escapedPieceBytes = 2048;
constexpr std::size_t escapedPieceRoom = escapedPieceBytes * string_escape::maxEscapeLength;

}  // namespace

void streamEscapedText(const char* text, std::size_t length,
                       const std::function<void(const char* bytes, std::size_t size)>& take) {
    char room[escapedPieceRoom];
    while (length != 0) {
        // A unit that the piece's end cuts short is left for the next piece,
        // so that each unit is escaped as in the whole text.
        const std::size_t piece = std::min(length, escapedPieceBytes);
        char* at = room;
        const std::size_t left = string_escape::escapeApart(text, piece, at, piece != length);
        take(room, static_cast<std::size_t>(at - room));
        text += piece - left;
        length -= piece - left;
    }
}

namespace {

// Leaves a reading as the member not being there.
void unread(ValueReading& reading) {
    reading.canonical = false;
    reading.inner.found = false;
}

}  // namespace

bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    TopMembers members(text, queries, count, 0);
    const bool read = json_grammar::readText(text, length, members) && members.isObject();
    if (!read) {
        for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    }
    return read;
}

bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count,
                         std::size_t read, ValueReading& reading) {
    for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    unread(reading);
    // The line's members, and beside them the one member's value, judged
    // and searched for its own member as it goes by.
    TopMembers members(text, queries, count, 0);
    CanonicalJudge judge(nullptr, text == nullptr ? text : text + length);
    TopMembers inner(text, &reading.inner, 1, 1);
    json_grammar::Tee value(judge, inner);
    MemberHandOver line(members, queries[read], value);
    const bool found = json_grammar::readText(text, length, line) && members.isObject();
    if (!found) {
        for (std::size_t i = 0; i < count; ++i) queries[i].found = false;
    }
    if (!queries[read].found) {
        unread(reading);
        return found;
    }
    reading.canonical = judge.canonicalUpTo(line.end());
    // The inner member's span counts from the value's first byte.
    if (reading.inner.found) reading.inner.span.offset -= static_cast<std::size_t>(line.begin() - text);
    return found;
}

bool readJsonText(const char* text, std::size_t length, ValueReading& reading) {
    unread(reading);
    const char* const end = text == nullptr ? text : text + length;
    // Judged from the text's first byte to its last, so that white space
    // around the value makes it not canonical too.
    CanonicalJudge judge(text, end);
    TopMembers inner(text, &reading.inner, 1, 0);
    json_grammar::Tee value(judge, inner);
    if (!json_grammar::readText(text, length, value)) {
        unread(reading);
        return false;
    }
    reading.canonical = judge.canonicalUpTo(end);
    return true;
}

bool findTopLevelMember(const char* text, std::size_t length, std::string_view key, MemberSpan& span) {
    MemberQuery query{key};
    if (!findTopLevelMembers(text, length, &query, 1) || !query.found) return false;
    span = query.span;
    return true;
}

}  // namespace kst
