// The one grammar of JSON text in the program, a recursive-descent reader
// over an event sink. Json::parse builds a tree from the events, the
// canonical transcoder writes text from them, the member search only looks:
// all three read exactly the same texts and fail on exactly the same ones.
//
// The rules, beyond plain JSON:
// - A value may stand at depths 0 to maxDepth; the limit also bounds the
//   recursion.
// - Exactly space, tab, line feed and carriage return are white space.
// - A number is the longest run of digits and "+-.eE", read whole as strtod
//   reads it.
// - String bytes are taken as they are, unchecked. Any escaped byte other
//   than b f n r t u stands for itself. A high surrogate escape joins only a
//   directly following low-surrogate escape, so no pair goes past U+10FFFF;
//   any other \u escape is written as the UTF-8 form of its code point, a
//   lone surrogate included.
// - An object may hold a name more than once; every member is reported.
//
// A sink takes the events of the text in text order, as the GrammarSink
// concept below lists them. A string's bytes arrive as pieces, runs of the
// text and decoded escapes, in order; a sink that has plainPiece takes
// through it each run known to hold only ASCII bytes that need no escape
// (see takePlainPiece), every other piece through stringPiece. The depth
// given with an event is that of the value it belongs to (0 for the whole
// text); the grammar counts it, so no sink needs to. A sink may hand whole
// values to another (HandsOverValues). On a failure the read stops at once; the events
// so far are left for the sink to discard.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/json_number.h"
#include "json/json_string_escape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kst::json_grammar {

constexpr int maxDepth = 200;

namespace detail {

constexpr unsigned char whiteSpaceClass = 1;
constexpr unsigned char numberClass = 2;

constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) classes[c] = whiteSpaceClass;
    for (unsigned char c = '0'; c <= '9'; ++c) classes[c] = numberClass;
    for (unsigned char c : {'+', '-', '.', 'e', 'E'}) classes[c] = numberClass;
    return classes;
}();

// Every white space byte lies at or below the space, which the bytes of
// compact text between tokens (quotes, brackets, digits, letters) never do:
// one comparison settles the common case.
inline bool isWhiteSpace(char c) {
    return static_cast<unsigned char>(c) <= ' ' && byteClasses[static_cast<unsigned char>(c)] == whiteSpaceClass;
}
inline bool isNumberByte(char c) { return byteClasses[static_cast<unsigned char>(c)] == numberClass; }

inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the UTF-8 form of `cp` (at most U+10FFFF) and gives its length.
inline std::size_t encodeUtf8(std::uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The offset of the first quote or backslash at or after `pos`, or `length`.
// Sixteen bytes are compared at a time where SSE2 is at hand; then eight at
// a time: a byte equal to the quote or the backslash becomes zero after the
// XOR, and the usual zero-byte test finds it; its lowest flagged byte is
// always a true match.
inline std::size_t findQuoteOrBackslash(const char* text, std::size_t pos, std::size_t length) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (length - pos >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
        const unsigned found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
        if (found != 0) return pos + static_cast<std::size_t>(std::countr_zero(found));
        pos += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highBits = 0x8080808080808080ull;
        while (length - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text + pos, 8);
            const std::uint64_t quotes = word ^ (ones * '"');
            const std::uint64_t backslashes = word ^ (ones * '\\');
            const std::uint64_t found =
                ((quotes - ones) & ~quotes & highBits) | ((backslashes - ones) & ~backslashes & highBits);
            if (found != 0) return pos + static_cast<std::size_t>(std::countr_zero(found)) / 8;
            pos += 8;
        }
    }
    while (pos < length && text[pos] != '"' && text[pos] != '\\') ++pos;
    return pos;
}

}  // namespace detail

// The events a sink takes. A sink that has no use for those of structure
// (brackets, commas, where values begin and end) takes them from
// StructureIgnored below.
template <typename Sink>
concept GrammarSink = requires(Sink& sink, const char* at, std::size_t size, bool flag, double number, int depth) {
    sink.null();
    sink.boolean(flag);
    sink.number(number);
    // `flag`: the string is a member name.
    sink.beginString(flag);
    sink.stringPiece(at, size);
    sink.endString(flag);
    // A container's brackets.
    sink.beginArray(depth);
    sink.endArray(depth);
    sink.beginObject(depth);
    sink.endObject(depth);
    // Between elements and members.
    sink.comma();
    // Around each value: where its text begins and where it ends.
    sink.valueBegin(at, depth);
    sink.valueEnd(at, depth);
};

// A sink that tells apart the runs of the text that hold only bytes from
// the space to the tilde, no quote or backslash among them. Only for such a
// sink does the grammar look for those runs: the search costs a little more
// than that for the quote alone.
template <typename Sink>
concept TakesPlainPieces = requires(Sink& sink, const char* bytes, std::size_t size) {
    sink.plainPiece(bytes, size);
};

// Hands `sink` such a run: through plainPiece where the sink tells them
// apart, else as any other piece.
template <typename Sink>
void takePlainPiece(Sink& sink, const char* bytes, std::size_t size) {
    if constexpr (TakesPlainPieces<Sink>) {
        sink.plainPiece(bytes, size);
    } else {
        sink.stringPiece(bytes, size);
    }
}

// A sink that hands some values whole to another sink: at the start of each
// value, after its valueBegin, takerOf names the sink (of its type Taker)
// that takes that value's events from its valueBegin to its valueEnd
// instead, or gives null to take them itself. The handing sink is told of
// the value's end as usual. A value read by one sink among several (the one
// member of a line that needs more than finding) so costs the others
// nothing while it passes.
template <typename Sink>
concept HandsOverValues = requires(Sink& sink, const char* at, int depth) {
    typename Sink::Taker;
    { sink.takerOf(at, depth) } -> std::same_as<typename Sink::Taker*>;
};

// The events of structure, ignored: a sink derived from this spells out only
// those it uses.
struct StructureIgnored {
    void beginArray(int) {}
    void endArray(int) {}
    void beginObject(int) {}
    void endObject(int) {}
    void comma() {}
    void valueBegin(const char*, int) {}
    void valueEnd(const char*, int) {}
};

// Hands every event to two sinks, the first before the second, so that a
// reading made of several jobs is a composition of sinks that each do one.
// A tee is itself a sink: tees nest.
template <GrammarSink First, GrammarSink Second>
class Tee {
public:
    Tee(First& first, Second& second) : first_(first), second_(second) {}

    void null() {
        first_.null();
        second_.null();
    }
    void boolean(bool b) {
        first_.boolean(b);
        second_.boolean(b);
    }
    void number(double n) {
        first_.number(n);
        second_.number(n);
    }
    void beginString(bool key) {
        first_.beginString(key);
        second_.beginString(key);
    }
    void stringPiece(const char* bytes, std::size_t size) {
        first_.stringPiece(bytes, size);
        second_.stringPiece(bytes, size);
    }
    void plainPiece(const char* bytes, std::size_t size)
        requires(TakesPlainPieces<First> || TakesPlainPieces<Second>)
    {
        takePlainPiece(first_, bytes, size);
        takePlainPiece(second_, bytes, size);
    }
    void endString(bool key) {
        first_.endString(key);
        second_.endString(key);
    }
    void beginArray(int depth) {
        first_.beginArray(depth);
        second_.beginArray(depth);
    }
    void endArray(int depth) {
        first_.endArray(depth);
        second_.endArray(depth);
    }
    void beginObject(int depth) {
        first_.beginObject(depth);
        second_.beginObject(depth);
    }
    void endObject(int depth) {
        first_.endObject(depth);
        second_.endObject(depth);
    }
    void comma() {
        first_.comma();
        second_.comma();
    }
    void valueBegin(const char* at, int depth) {
        first_.valueBegin(at, depth);
        second_.valueBegin(at, depth);
    }
    void valueEnd(const char* at, int depth) {
        first_.valueEnd(at, depth);
        second_.valueEnd(at, depth);
    }

private:
    First& first_;
    Second& second_;
};

template <GrammarSink Sink>
class Grammar {
public:
    Grammar(const char* text, std::size_t length, Sink& sink)
        : text_(text), length_(text == nullptr ? 0 : length), sink_(sink) {}

    // Reads the whole text as one value, with white space around it; false
    // on any failure.
    bool readDocument() {
        readValue(0);
        if (!ok_) return false;
        skipWhiteSpace();
        return pos_ == length_;
    }

private:
    template <GrammarSink>
    friend class Grammar;

    // Reads a value handed over at `pos`, where the handing reading found it.
    Grammar(const char* text, std::size_t length, std::size_t pos, Sink& sink)
        : text_(text), length_(length), pos_(pos), sink_(sink) {}

    bool atEnd() const { return pos_ >= length_; }

    void skipWhiteSpace() {
        while (pos_ < length_ && detail::isWhiteSpace(text_[pos_])) ++pos_;
    }

    bool startsWith(const char* literal, std::size_t size) const {
        return length_ - pos_ >= size && std::memcmp(text_ + pos_, literal, size) == 0;
    }

    void fail() { ok_ = false; }

    void readValue(int depth) {
        skipWhiteSpace();
        if (atEnd() || depth > maxDepth) return fail();
        sink_.valueBegin(text_ + pos_, depth);
        if constexpr (HandsOverValues<Sink>) {
            if (auto* taker = sink_.takerOf(text_ + pos_, depth)) {
                Grammar<typename Sink::Taker> handed(text_, length_, pos_, *taker);
                handed.readValue(depth);
                pos_ = handed.pos_;
                ok_ = handed.ok_;
                if (ok_) sink_.valueEnd(text_ + pos_, depth);
                return;
            }
        }
        switch (text_[pos_]) {
            case '[':
                readArray(depth);
                break;
            case '{':
                readObject(depth);
                break;
            case '"':
                readString(false);
                break;
            default:
                readLiteralOrNumber();
                break;
        }
        if (ok_) sink_.valueEnd(text_ + pos_, depth);
    }

    void readLiteralOrNumber() {
        if (startsWith("true", 4)) {
            pos_ += 4;
            sink_.boolean(true);
        } else if (startsWith("false", 5)) {
            pos_ += 5;
            sink_.boolean(false);
        } else if (startsWith("null", 4)) {
            pos_ += 4;
            sink_.null();
        } else {
            const std::size_t start = pos_;
            double number = 0.0;
            // Most numbers are plain decimals read in the same pass that
            // finds their end; one that goes on with a number byte the
            // plain reading stopped at is read whole, as the run it is.
            const char* const plainEnd = readPlainDecimalPrefix(text_ + start, text_ + length_, number);
            if (plainEnd != nullptr &&
                (plainEnd == text_ + length_ || !detail::isNumberByte(*plainEnd))) {
                pos_ = static_cast<std::size_t>(plainEnd - text_);
                sink_.number(number);
                return;
            }
            while (pos_ < length_ && detail::isNumberByte(text_[pos_])) ++pos_;
            if (!readDecimalRun(text_ + start, pos_ - start, number)) return fail();
            sink_.number(number);
        }
    }

    // Reads four hexadecimal digits; -1 when they are missing or malformed.
    long readHex4() {
        if (length_ - pos_ < 4) return -1;
        long value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = detail::hexDigitValue(text_[pos_ + i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        pos_ += 4;
        return value;
    }

    // The position is just after "\u".
    bool readCodePointEscape() {
        const long first = readHex4();
        if (first < 0) return false;
        std::uint32_t cp = static_cast<std::uint32_t>(first);
        // Any other escape after a high surrogate is left for the string
        // loop and read on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && length_ - pos_ >= 6 && text_[pos_] == '\\' &&
            text_[pos_ + 1] == 'u') {
            const std::size_t backslash = pos_;
            pos_ += 2;
            const long second = readHex4();
            if (second >= 0xDC00 && second <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
            } else {
                pos_ = backslash;
            }
        }
        char bytes[4];
        sink_.stringPiece(bytes, detail::encodeUtf8(cp, bytes));
        return true;
    }

    // The position is at the opening quote.
    void readString(bool key) {
        ++pos_;
        sink_.beginString(key);
        while (true) {
            const std::size_t runStart = pos_;
            if constexpr (TakesPlainPieces<Sink>) {
                // Most runs are plain ASCII up to their quote, found in one
                // scan; a run with another byte goes on unchecked to its
                // quote or backslash, and is handed as it is.
                pos_ += firstSpecialByte(text_ + pos_, length_ - pos_);
                if (!atEnd() && text_[pos_] != '"' && text_[pos_] != '\\') {
                    pos_ = detail::findQuoteOrBackslash(text_, pos_, length_);
                    if (pos_ != runStart) sink_.stringPiece(text_ + runStart, pos_ - runStart);
                } else if (pos_ != runStart) {
                    sink_.plainPiece(text_ + runStart, pos_ - runStart);
                }
            } else {
                pos_ = detail::findQuoteOrBackslash(text_, pos_, length_);
                if (pos_ != runStart) sink_.stringPiece(text_ + runStart, pos_ - runStart);
            }
            if (atEnd()) return fail();
            if (text_[pos_] == '"') {
                ++pos_;
                sink_.endString(key);
                return;
            }
            // A backslash: it needs a byte after it.
            if (length_ - pos_ < 2) return fail();
            char decoded = text_[pos_ + 1];
            pos_ += 2;
            switch (decoded) {
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                case 'u':
                    if (!readCodePointEscape()) return fail();
                    continue;
                default: break;
            }
            sink_.stringPiece(&decoded, 1);
        }
    }

    // Reads the separator after an element or member: true after a comma,
    // false after `close` (setting `closed`) or on anything else (failing).
    bool nextElement(char close, bool& closed) {
        skipWhiteSpace();
        if (atEnd()) {
            fail();
            return false;
        }
        const char c = text_[pos_++];
        if (c == ',') {
            sink_.comma();
            return true;
        }
        if (c == close) {
            closed = true;
        } else {
            fail();
        }
        return false;
    }

    void readArray(int depth) {
        ++pos_;
        sink_.beginArray(depth);
        skipWhiteSpace();
        if (!atEnd() && text_[pos_] == ']') {
            ++pos_;
            sink_.endArray(depth);
            return;
        }
        bool closed = false;
        do {
            readValue(depth + 1);
        } while (ok_ && nextElement(']', closed));
        if (!closed) return fail();
        sink_.endArray(depth);
    }

    void readObject(int depth) {
        ++pos_;
        sink_.beginObject(depth);
        skipWhiteSpace();
        if (!atEnd() && text_[pos_] == '}') {
            ++pos_;
            sink_.endObject(depth);
            return;
        }
        bool closed = false;
        do {
            if (!readMemberName()) return fail();
            readValue(depth + 1);
        } while (ok_ && nextElement('}', closed));
        if (!closed) return fail();
        sink_.endObject(depth);
    }

    // Reads a member name and the colon after it; the position is at the
    // white space before the name.
    bool readMemberName() {
        skipWhiteSpace();
        if (atEnd() || text_[pos_] != '"') return false;
        readString(true);
        if (!ok_) return false;
        skipWhiteSpace();
        if (atEnd() || text_[pos_] != ':') return false;
        ++pos_;
        return true;
    }

    const char* text_;
    std::size_t length_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    Sink& sink_;
};

// Reads `text` with `sink`; false when it is not one JSON text.
template <GrammarSink Sink>
bool readText(const char* text, std::size_t length, Sink& sink) {
    Grammar<Sink> grammar(text, length, sink);
    return grammar.readDocument();
}

}  // namespace kst::json_grammar
