// kst::Json: the one JSON value type of the program.
//
// A tagged value with value semantics: copying copies everything below it,
// moving takes it over. Objects keep their members in insertion order and
// may hold a key more than once (the reader keeps repeated keys); `get` and
// `set` act on the first member with a given key. Every number is a double.
//
// A value is 16 bytes. A string of up to seven bytes, and so most member
// names, lies inside the value; a longer string, and the elements or members
// of a container, lie in one block of their own. A parsed container's block
// has exactly its size, followed by the bytes of the longer strings among its
// own elements, member names included, so that reading allocates once per
// container whatever its strings; such a string borrows its bytes from the
// block. A container that grows by push or set first gives each of those
// strings a block of its own, then doubles its room. Only a container's own
// elements ever borrow, and callers reach those only as const: a copy owns
// what it holds.
//
// Nothing here throws except the standard allocation exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace kst {

class Json {
public:
    // The kinds of value. Other code only compares kinds with each other;
    // nothing reads meaning into their numbers.
    enum Kind : std::uint8_t {
        Null = 0,
        Boolean = 1,
        Number = 2,
        String = 3,
        Array = 4,
        Object = 5,
    };

    class Member;
    class Keys;

    Json() noexcept : payload_{}, size_(0), kind_(Null), inline_(false), roomShift_(0), borrowed_(false) {}
    Json(bool b);
    Json(double n);
    Json(const char* s);
    Json(std::string_view s);
    Json(const std::string& s) : Json(std::string_view(s)) {}
    Json(Kind k);
    // Without these, an int would silently pick the bool constructor or be
    // ambiguous; callers convert integers to double explicitly.
    Json(int) = delete;
    Json(long) = delete;
    Json(long long) = delete;

    Json(const Json& other);
    // Moving takes the bits over; the moved-from value keeps its kind (and
    // number) but holds nothing.
    Json(Json&& other) noexcept : Json() { takeFrom(other); }
    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    ~Json() {
        if (ownsBlock()) release();
    }

    Kind kind() const { return static_cast<Kind>(kind_); }
    // The number of a Number; 1 or 0 for a Boolean; 0 for any other kind.
    double number() const { return kind_ == Number || kind_ == Boolean ? payload_.number : 0.0; }

    // The value of the first member with `key`, or the shared Null when this
    // is not an Object or no key matches byte for byte. The reference stays
    // valid until this value changes or is destroyed.
    const Json& get(std::string_view key) const;

    // Boolean: 1 or 0. Number: the number when finite. String: what strtod
    // reads from its first byte when that is finite. Otherwise `fallback`.
    double numberOr(double fallback) const;

    // Views of this value's contents when the kind matches, else empty
    // views. No copy is made; they stay valid until this value changes or is
    // destroyed. A String's bytes are unchecked, may hold NUL, and are
    // followed by a NUL that is not theirs.
    std::string_view textOrEmpty() const;
    std::span<const Json> itemsOrEmpty() const;
    std::span<const Member> membersOrEmpty() const;
    // The member names, in order.
    Keys keysOrEmpty() const;

    // Moves the value of the first member with `key` out, leaving Null in
    // its place, so that a part of a value that is done with goes on
    // without a copy (but for a parsed string that keeps its bytes in this
    // object's block: that one leaves as a copy); Null when this is not an
    // Object or no key matches.
    Json take(std::string_view key);

    // Makes this an Object (discarding anything else it held), then replaces
    // the first member named `key` in place or appends a new one at the end.
    void set(std::string_view key, Json value);

    // Makes this an Array (discarding anything else it held), then appends.
    void push(Json value);

    // Reads one complete JSON text of `length` bytes (need not end in NUL).
    // Gives Null on any failure; `ok`, when given, receives the outcome.
    static Json parse(const char* text, std::size_t length, bool* ok = nullptr);

    // The compact JSON text of the value: members in stored order, numbers in
    // one canonical form, never a raw line break, and always well-formed
    // UTF-8 (json_string_escape.h says what becomes of the bytes of a string
    // or key that are not).
    std::string dump() const;
    // Appends the same text to `out`.
    void dumpTo(std::string& out) const;

    // The shared constant returned by failed lookups.
    static const Json& sharedNull();

    // A String shorter than this lies inside the value: the data of its
    // textOrEmpty() may then be read as this many bytes at once, so that a
    // writer tests and copies such a string, as most member names are, as one
    // word. The bytes past the string's own are not part of it.
    static constexpr std::size_t shortTextRoom = 8;

private:
    friend class JsonBuilding;

    // The longest string held inside the value, with its NUL.
    static constexpr std::size_t inlineRoom = 8;
    static_assert(shortTextRoom == inlineRoom, "a short text is one held inside the value");

    union Payload {
        double number;
        char* text;       // a String's bytes and NUL, when not inline
        Json* items;      // an Array's elements
        Member* members;  // an Object's members
        char chars[inlineRoom];
    };

    bool ownsBlock() const {
        return (kind_ == String && !inline_ && !borrowed_) ||
               ((kind_ == Array || kind_ == Object) && payload_.items != nullptr);
    }
    // The room of a container's block, in elements or members.
    std::size_t room() const { return roomShift_ == 0 ? size_ : std::size_t{1} << roomShift_; }
    void release() noexcept;
    void takeFrom(Json& other) noexcept;
    void setText(const char* bytes, std::size_t size);
    void copyFrom(const Json& other);
    // Makes room for one more element or member of `elementBytes` bytes
    // and gives where it goes.
    void* growBy(std::size_t elementBytes);
    // Gives each string among the `values` values at the start of this
    // container's block that borrows from the block a block of its own.
    void ownBorrowedTexts(std::size_t values);

    Payload payload_;
    std::uint32_t size_;     // a String's length, a container's count
    std::uint8_t kind_;
    bool inline_;            // a String whose bytes lie in payload_.chars
    std::uint8_t roomShift_; // 0: the block is exactly size_ long, else 2^roomShift_
    bool borrowed_;          // a String whose bytes lie in a block it does not own
};

// One member of an Object: its name and its value.
class Json::Member {
public:
    std::string_view key() const { return key_.textOrEmpty(); }
    const Json& value() const { return value_; }

private:
    friend class Json;

    Json key_;
    Json value_;
};

// The member names of an Object, as a range of views.
class Json::Keys {
public:
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        explicit Iterator(const Member* at) : at_(at) {}
        std::string_view operator*() const { return at_->key(); }
        std::string_view operator[](difference_type i) const { return at_[i].key(); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(at_++); }
        Iterator& operator--() {
            --at_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(at_--); }
        Iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(Iterator a, Iterator b) { return a.at_ - b.at_; }
        friend bool operator==(Iterator a, Iterator b) { return a.at_ == b.at_; }
        friend auto operator<=>(Iterator a, Iterator b) { return a.at_ <=> b.at_; }

    private:
        const Member* at_ = nullptr;
    };

    explicit Keys(std::span<const Member> members) : members_(members) {}
    Iterator begin() const { return Iterator(members_.data()); }
    Iterator end() const { return Iterator(members_.data() + members_.size()); }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    std::string_view operator[](std::size_t i) const { return members_[i].key(); }
    std::string_view front() const { return members_.front().key(); }
    std::string_view back() const { return members_.back().key(); }

private:
    std::span<const Member> members_;
};

static_assert(sizeof(Json) == 16, "a value is meant to be 16 bytes");

// Inline: the reader and every container move values all the time.
inline void Json::takeFrom(Json& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Json));
    // The source keeps its kind and number and holds nothing.
    if (other.kind_ == String) {
        other.inline_ = true;
        other.borrowed_ = false;
        other.size_ = 0;
        other.payload_.chars[0] = '\0';
    } else if (other.kind_ == Array || other.kind_ == Object) {
        other.payload_.items = nullptr;
        other.size_ = 0;
        other.roomShift_ = 0;
    }
}

inline std::string_view Json::textOrEmpty() const {
    if (kind_ != String) return {};
    return std::string_view(inline_ ? payload_.chars : payload_.text, size_);
}

inline std::span<const Json> Json::itemsOrEmpty() const {
    if (kind_ != Array || size_ == 0) return {};
    return std::span<const Json>(payload_.items, size_);
}

inline std::span<const Json::Member> Json::membersOrEmpty() const {
    if (kind_ != Object || size_ == 0) return {};
    return std::span<const Member>(payload_.members, size_);
}

inline Json::Keys Json::keysOrEmpty() const { return Keys(membersOrEmpty()); }

// Appends the number text of `x` exactly as `dump` writes numbers.
void appendNumberText(double x, std::string& out);

// Appends `bytes` as a JSON string literal exactly as `dump` writes strings.
void appendStringText(std::string_view bytes, std::string& out);

// The length of the text between the quotes of that literal.
std::size_t escapedTextLength(std::string_view bytes);

// Writes that text at `to`, where escapedTextLength(bytes) bytes of room
// must be, and gives the end of it. `to` may lie before `bytes` in the same
// buffer as long as the text written never reaches bytes not read yet (no
// part of the text is shorter than the bytes it comes from, so a text whose
// end lies at or before the end of `bytes` never does).
char* writeEscapedText(std::string_view bytes, char* to);

}  // namespace kst
