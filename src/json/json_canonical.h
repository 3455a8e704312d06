// The canonical compact text of a JSON text, in one pass without a tree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kst {

// Where the value of an object text's first top-level member named `key`
// (byte for byte, after unescaping) lies in the text: its first byte and
// its length, white space excluded.
struct MemberSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// One member looked for.
struct MemberQuery {
    MemberQuery(std::string_view name) : key(name) {}

    std::string_view key;
    bool found = false;
    MemberSpan span;
};

// Appends to `out` exactly the bytes that Json::parse followed by dump
// would give for the `length` bytes at `text`, and gives true; gives false,
// leaving `out` as it was, exactly when Json::parse fails. The text is read
// once and no value is built, so a large text costs its output and nothing
// beside it.
bool appendCanonicalText(const char* text, std::size_t length, std::string& out);

// The same canonical text, handed to `take` in pieces as it is made, through
// `buffer`, whose capacity the caller reserves beforehand and which is not
// grown: a text of any length costs that buffer and nothing else. Each
// piece ends at a character boundary, so that a piece can be escaped on its
// own. For a text known to be one JSON text (read whole beforehand): on one
// that is not, pieces may have been taken before the fault is found, and
// false is given.
bool streamCanonicalText(const char* text, std::size_t length, std::string& buffer,
                         const std::function<void(const char* bytes, std::size_t size)>& take);

// The least capacity that buffer may have: the writer's largest request for
// room (a number's text) must fit a quarter of it.
inline constexpr std::size_t smallestStreamBufferBytes = 1024;

// The text that writeEscapedText gives for the `length` bytes at `text`,
// handed to `take` in pieces made in bounded room on the stack: bytes of
// any length are escaped without an allocation.
void streamEscapedText(const char* text, std::size_t length,
                       const std::function<void(const char* bytes, std::size_t size)>& take);

// Finds the value of the first top-level member named `key` in the `length`
// bytes at `text`. False when the text is not one JSON text (exactly as
// Json::parse fails), is not an object, or has no member named `key`.
bool findTopLevelMember(const char* text, std::size_t length, std::string_view key, MemberSpan& span);

// Finds the first member of each query's name in one pass over the text.
// False, with no query found, when the text is not one JSON text or not an
// object; true otherwise, with `found` set on the queries whose member is
// there.
bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count);

// What the same pass learns of one value besides where it lies, so that a
// large value read once is never read again: whether its text is already
// canonical, and where its own first top-level member of a name lies.
struct ValueReading {
    explicit ValueReading(std::string_view innerKey) : inner(innerKey) {}

    // True only when the value's text is byte for byte what Json::parse
    // followed by dump gives for it, so that it can be written as it stands.
    // The judgement errs only the other way: a text it does not follow
    // cheaply (the escape of a lone surrogate) counts as not canonical and
    // is transcoded like any other.
    bool canonical = false;
    // The value's first top-level member of that name, when the value is an
    // object that has one; its span counted from the first byte of what was
    // read: the member's value, or the whole text.
    MemberQuery inner;
};

// findTopLevelMembers, which also reads the value of queries[read] (the
// first member of its name) as `reading` says; the reading is left unfound
// and not canonical when the search gives false or that member is missing.
bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count,
                         std::size_t read, ValueReading& reading);

// Whether the `length` bytes at `text` are one JSON text, exactly as
// Json::parse succeeds, reading the whole text as `reading` says.
bool readJsonText(const char* text, std::size_t length, ValueReading& reading);

}  // namespace kst
