// Json::parse: a recursive-descent reader with a nesting limit and a single
// success flag as its only error report.
#include "json/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "json/json_decimal.h"

namespace kst {

namespace {

// A value may stand at depths 0 to this; the limit also bounds recursion.
constexpr int maxDepth = 200;

// The most slots the value and name stacks start with.
constexpr std::size_t initialStackSize = 32;

// Objects at the shallow depths have their sizes predicted, up to this many
// members.
constexpr int guessedDepths = 16;
constexpr std::size_t maxSizeGuess = 64;

// Byte classes, looked up once per byte in the two tight loops of the reader.
constexpr unsigned char whiteSpaceClass = 1;
constexpr unsigned char numberClass = 2;

constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    // Exactly these four bytes are white space; form feed and vertical tab
    // are not.
    for (unsigned char c : {' ', '\t', '\n', '\r'}) classes[c] = whiteSpaceClass;
    // A number run is the longest run of these; strtod judges it whole.
    for (unsigned char c = '0'; c <= '9'; ++c) classes[c] = numberClass;
    for (unsigned char c : {'+', '-', '.', 'e', 'E'}) classes[c] = numberClass;
    return classes;
}();

bool isWhiteSpace(char c) {
    return byteClasses[static_cast<unsigned char>(c)] == whiteSpaceClass;
}

bool isNumberByte(char c) {
    return byteClasses[static_cast<unsigned char>(c)] == numberClass;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                               static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

// The offset of the first quote or backslash at or after `pos`, or `length`.
// Eight bytes are tested at a time: a byte equal to the quote or the
// backslash becomes zero after the XOR, and the usual zero-byte test finds
// it; its lowest flagged byte is always a true match.
std::size_t findQuoteOrBackslash(const char* text, std::size_t pos, std::size_t length) {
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

// Predicts the size of the next object at a shallow depth: after two
// completed objects of equal size at one depth (an array of like objects,
// the common case of large texts), the next one is expected to match.
class SizeGuesses {
public:
    // The size to reserve, or 0 for no prediction.
    std::size_t predict(int depth) const {
        if (depth >= guessedDepths || !repeated_[depth]) return 0;
        return std::min(last_[depth], maxSizeGuess);
    }

    void record(int depth, std::size_t size) {
        if (depth >= guessedDepths) return;
        repeated_[depth] = size == last_[depth] && size != 0;
        last_[depth] = size;
    }

private:
    std::size_t last_[guessedDepths] = {};
    bool repeated_[guessedDepths] = {};
};

// The cursor of one read.
//
// Values are built on a stack shared by all nesting levels: a container's
// elements (and an object's member names, on a second stack) sit on top of
// it while the container is read, and are moved into vectors of exactly
// their size once it is complete, so each container allocates its storage
// once whatever its size. The stacks never shrink during a read: a slot
// whose value was moved out is empty and is filled again in place by the
// next value, so no slot is constructed or destroyed more than once per read.
//
// An object in an array whose earlier elements were objects of one size is
// read straight into vectors of that size instead, which spares moving each
// member once more; a wrong guess costs a regrowth or a trim, never a
// different value.
class Reader {
public:
    Reader(const char* text, std::size_t length) : text_(text), length_(length) {}

    // Reads the whole text as one value; Null on any failure.
    Json readDocument() {
        // Room for the values of a small message at once, so that the stacks
        // rarely grow; a value takes at least two bytes of text, a member
        // at least six.
        values_.reserve(std::min<std::size_t>(length_ / 2 + 1, initialStackSize));
        keys_.reserve(std::min<std::size_t>(length_ / 6 + 1, initialStackSize));
        pushValue(0);
        skipWhiteSpace();
        if (pos_ != length_) ok_ = false;
        if (!ok_) return Json();
        return std::move(values_[0]);
    }

    bool ok() const { return ok_; }

private:
    bool atEnd() const { return pos_ >= length_; }

    void skipWhiteSpace() {
        while (pos_ < length_ && isWhiteSpace(text_[pos_])) ++pos_;
    }

    bool startsWith(const char* literal, std::size_t size) const {
        return length_ - pos_ >= size && std::memcmp(text_ + pos_, literal, size) == 0;
    }

    // The next value slot, as an empty value of `kind`. The reference lasts
    // until the next slot is taken.
    Json& takeValueSlot(Json::Kind kind) {
        if (valueTop_ == values_.size()) values_.emplace_back();
        Json& slot = values_[valueTop_++];
        // A slot that was moved from keeps its kind and number, and owns
        // nothing; clearing the text again costs nothing and assumes nothing.
        slot.kind = kind;
        slot.number = 0.0;
        slot.text.clear();
        slot.items.clear();
        slot.keys.clear();
        slot.values.clear();
        return slot;
    }

    std::string& takeKeySlot() {
        if (keyTop_ == keys_.size()) keys_.emplace_back();
        std::string& slot = keys_[keyTop_++];
        slot.clear();
        return slot;
    }

    // Reads one value at `depth` and pushes it onto the value stack. On
    // failure the flag is cleared and the read ends; the stacks are then
    // only destroyed.
    void pushValue(int depth, bool arrayElement = false) {
        skipWhiteSpace();
        if (atEnd() || depth > maxDepth) {
            ok_ = false;
            return;
        }
        switch (text_[pos_]) {
            case '[':
                pushArray(depth);
                return;
            case '{':
                pushObject(depth, arrayElement);
                return;
            default:
                readScalar(takeValueSlot(Json::Null));
                return;
        }
    }

    // Reads one value at `depth` into `target`, a Null value that nothing
    // else touches meanwhile. A container is built on the stack as usual and
    // moved over; a scalar is read in place.
    void readValueInto(Json& target, int depth) {
        skipWhiteSpace();
        if (atEnd() || depth > maxDepth) {
            ok_ = false;
            return;
        }
        const char c = text_[pos_];
        if (c != '[' && c != '{') {
            readScalar(target);
            return;
        }
        pushValue(depth);
        if (!ok_) return;
        target = std::move(values_[--valueTop_]);
    }

    // Reads a string, a literal or a number into `slot`, a Null value; the
    // position is at its first byte.
    void readScalar(Json& slot) {
        if (text_[pos_] == '"') {
            slot.kind = Json::String;
            if (!readString(slot.text)) ok_ = false;
        } else if (startsWith("true", 4)) {
            pos_ += 4;
            slot.kind = Json::Boolean;
            slot.number = 1.0;
        } else if (startsWith("false", 5)) {
            pos_ += 5;
            slot.kind = Json::Boolean;
        } else if (startsWith("null", 4)) {
            pos_ += 4;
        } else {
            readNumber(slot);
        }
    }

    void readNumber(Json& slot) {
        const std::size_t start = pos_;
        while (pos_ < length_ && isNumberByte(text_[pos_])) ++pos_;
        double number = 0.0;
        if (!readDecimalRun(text_ + start, pos_ - start, number)) {
            ok_ = false;
            return;
        }
        slot.kind = Json::Number;
        slot.number = number;
    }

    // Reads four hexadecimal digits; -1 when they are missing or malformed.
    long readHex4() {
        if (length_ - pos_ < 4) return -1;
        long value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(text_[pos_ + i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        pos_ += 4;
        return value;
    }

    // The position is just after "\u".
    bool readCodePointEscape(std::string& out) {
        const long first = readHex4();
        if (first < 0) return false;
        std::uint32_t cp = static_cast<std::uint32_t>(first);
        // A high surrogate joins only a directly following low-surrogate
        // escape. Any other escape after it is left for the string loop and
        // read on its own, so the high surrogate stands alone and no pair can
        // ever give a code point above U+10FFFF.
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
        appendUtf8(cp, out);
        return true;
    }

    // The position is at the opening quote. Appends the decoded bytes to `out`.
    bool readString(std::string& out) {
        ++pos_;
        while (true) {
            // Plain bytes are appended as one run.
            const std::size_t runStart = pos_;
            pos_ = findQuoteOrBackslash(text_, pos_, length_);
            out.append(text_ + runStart, pos_ - runStart);
            if (atEnd()) return false;
            if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
            // A backslash: it needs a byte after it.
            if (length_ - pos_ < 2) return false;
            const char selector = text_[pos_ + 1];
            pos_ += 2;
            switch (selector) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u':
                    if (!readCodePointEscape(out)) return false;
                    break;
                default:
                    // Any other escaped byte stands for itself: \" \\ \/ and
                    // also escapes outside JSON's set.
                    out.push_back(selector);
                    break;
            }
        }
    }

    // Reads the separator after an element or member: true after a comma,
    // false after `close` (setting `closed`) or on anything else (failing).
    bool nextElement(char close, bool& closed) {
        skipWhiteSpace();
        if (atEnd()) {
            ok_ = false;
            return false;
        }
        const char c = text_[pos_++];
        if (c == ',') return true;
        if (c == close) {
            closed = true;
        } else {
            ok_ = false;
        }
        return false;
    }

    void pushArray(int depth) {
        ++pos_;
        skipWhiteSpace();
        if (!atEnd() && text_[pos_] == ']') {
            ++pos_;
            takeValueSlot(Json::Array);
            return;
        }
        const std::size_t base = valueTop_;
        bool closed = false;
        do {
            pushValue(depth + 1, true);
        } while (ok_ && nextElement(']', closed));
        if (!closed) {
            ok_ = false;
            return;
        }
        std::vector<Json> items = moveValuesFrom(base);
        takeValueSlot(Json::Array).items = std::move(items);
    }

    void pushObject(int depth, bool arrayElement) {
        ++pos_;
        skipWhiteSpace();
        if (!atEnd() && text_[pos_] == '}') {
            ++pos_;
            takeValueSlot(Json::Object);
            if (arrayElement) objectSizes_.record(depth, 0);
            return;
        }
        std::vector<std::string> keys;
        std::vector<Json> values;
        const std::size_t guess = arrayElement ? objectSizes_.predict(depth) : 0;
        const bool closed = guess != 0 ? readMembersInPlace(keys, values, guess, depth)
                                       : readMembersOnStack(keys, values, depth);
        if (!closed) {
            ok_ = false;
            return;
        }
        if (arrayElement) objectSizes_.record(depth, keys.size());
        Json& object = takeValueSlot(Json::Object);
        object.keys = std::move(keys);
        object.values = std::move(values);
    }

    // Reads the members of an object expected to have `guess` of them
    // straight into vectors of that size.
    bool readMembersInPlace(std::vector<std::string>& keys, std::vector<Json>& values,
                            std::size_t guess, int depth) {
        keys.reserve(guess);
        values.reserve(guess);
        bool closed = false;
        do {
            keys.emplace_back();
            if (!readMemberName(keys.back())) return false;
            values.emplace_back();
            readValueInto(values.back(), depth + 1);
        } while (ok_ && nextElement('}', closed));
        if (!closed) return false;
        // A wrong guess gives back what it left mostly unused.
        if (keys.size() < keys.capacity() / 2) {
            keys.shrink_to_fit();
            values.shrink_to_fit();
        }
        return true;
    }

    bool readMembersOnStack(std::vector<std::string>& keys, std::vector<Json>& values, int depth) {
        const std::size_t valueBase = valueTop_;
        const std::size_t keyBase = keyTop_;
        bool closed = false;
        do {
            if (!readMemberName(takeKeySlot())) return false;
            pushValue(depth + 1);
        } while (ok_ && nextElement('}', closed));
        if (!closed) return false;
        keys.assign(std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(keyBase)),
                    std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(keyTop_)));
        keyTop_ = keyBase;
        values = moveValuesFrom(valueBase);
        return true;
    }

    // Reads a member name and the colon after it; the position is at the
    // white space before the name. Repeated names are kept as further
    // members.
    bool readMemberName(std::string& name) {
        skipWhiteSpace();
        if (atEnd() || text_[pos_] != '"' || !readString(name)) return ok_ = false;
        skipWhiteSpace();
        if (atEnd() || text_[pos_] != ':') return ok_ = false;
        ++pos_;
        return true;
    }

    // Moves the values from `base` to the top into a vector of their own and
    // pops them; their slots stay, empty, for reuse.
    std::vector<Json> moveValuesFrom(std::size_t base) {
        std::vector<Json> taken(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                                std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(valueTop_)));
        valueTop_ = base;
        return taken;
    }

    const char* text_;
    std::size_t length_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    std::vector<Json> values_;
    std::size_t valueTop_ = 0;  // slots in use; the rest are empty
    std::vector<std::string> keys_;
    std::size_t keyTop_ = 0;
    SizeGuesses objectSizes_;
};

}  // namespace

Json Json::parse(const char* text, std::size_t length, bool* ok) {
    if (text == nullptr) length = 0;
    Reader reader(text, length);
    Json value = reader.readDocument();
    if (ok != nullptr) *ok = reader.ok();
    return value;
}

}  // namespace kst
