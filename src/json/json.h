// kst::Json: the one JSON value type of the program.
//
// A plain tagged value with value semantics: copying copies everything below
// it, moving takes over the text and the three vectors. Objects keep their
// members in insertion order in two parallel vectors and may hold a key more
// than once (the reader keeps repeated keys); `get` and `set` act on the first
// member with a given key. Every number is a double.
//
// Nothing here throws except the standard allocation exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst {

namespace json_detail {

// Destroys the elements from the last to the first, so that teardown order
// mirrors construction order.
template <typename T>
void destroyBackToFront(std::vector<T>& elements) {
    while (!elements.empty()) elements.pop_back();
}

}  // namespace json_detail

class Json {
public:
    // The kinds of value. Other code only compares kinds with each other;
    // nothing reads meaning into their numbers.
    enum Kind : std::int32_t {
        Null = 0,
        Boolean = 1,
        Number = 2,
        String = 3,
        Array = 4,
        Object = 5,
    };

    // Every value carries all of them, and every module reads them directly;
    // the kind says which mean something. Those that do not belong to the
    // kind are zero or empty in every value the program creates.
    Kind kind = Null;
    double number = 0.0;  // the number of a Number; 1.0 or 0.0 for a Boolean
    std::string text;     // the bytes of a String, unchecked, may hold NUL
    std::vector<Json> items;        // elements of an Array
    std::vector<std::string> keys;  // member names of an Object, in order
    std::vector<Json> values;       // values[i] belongs to keys[i]

    Json() = default;
    Json(bool b);
    Json(double n);
    Json(const char* s);
    Json(std::string s);
    Json(Kind k);
    // Without these, an int would silently pick the bool constructor or be
    // ambiguous; callers convert integers to double explicitly.
    Json(int) = delete;
    Json(long) = delete;
    Json(long long) = delete;

    Json(const Json& other);
    // Moving and destroying are defined here, inline: the reader and every
    // vector of values do them once per value.
    Json(Json&& other) noexcept
        : kind(other.kind),
          number(other.number),
          text(std::move(other.text)),
          items(std::move(other.items)),
          keys(std::move(other.keys)),
          values(std::move(other.values)) {
        // The moved-from value keeps its kind and number but owns nothing;
        // the standard leaves a moved-from string unspecified, so say it
        // outright.
        other.text.clear();
    }
    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    ~Json() {
        // The vectors free their storage themselves afterwards.
        json_detail::destroyBackToFront(values);
        json_detail::destroyBackToFront(keys);
        json_detail::destroyBackToFront(items);
    }

    // The value of the first member with `key`, or the shared Null when this
    // is not an Object or no key matches byte for byte. The reference stays
    // valid until this value changes or is destroyed.
    const Json& get(std::string_view key) const;

    // Boolean: 1 or 0. Number: the number when finite. String: what strtod
    // reads from its first byte when that is finite. Otherwise `fallback`.
    double numberOr(double fallback) const;

    // References to this value's fields when the kind matches, else to shared
    // empty constants that live for the whole run. No copy is made.
    const std::string& textOrEmpty() const;
    const std::vector<Json>& itemsOrEmpty() const;
    const std::vector<std::string>& keysOrEmpty() const;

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

    // The shared constants returned by failed lookups.
    static const Json& sharedNull();
    static const std::string& sharedEmptyText();
    static const std::vector<Json>& sharedEmptyItems();
    static const std::vector<std::string>& sharedEmptyKeys();
};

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
