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
// beside it. With `mark`, the value of the first top-level member of its
// name is found on the way, its span given in the text appended (from the
// first byte appended), so that the member can be read alone afterwards.
bool appendCanonicalText(const char* text, std::size_t length, std::string& out, MemberQuery* mark = nullptr);

// The same canonical text, handed to `take` in pieces as it is made, through
// `buffer`, whose capacity the caller reserves beforehand and which is not
// grown: a text of any length costs that buffer and nothing else. Each
// piece ends at a character boundary, so that a piece can be escaped on its
// own. For a text known to be one JSON text (checkJsonText): on one that is
// not, pieces may have been taken before the fault is found, and false is
// given.
bool streamCanonicalText(const char* text, std::size_t length, std::string& buffer,
                         const std::function<void(const char* bytes, std::size_t size)>& take);

// Whether the `length` bytes at `text` are one JSON text, exactly as
// Json::parse succeeds, in one pass that builds nothing; with `mark`, the
// span (in the text) of the first top-level member of its name, when the
// text is an object that has one.
bool checkJsonText(const char* text, std::size_t length, MemberQuery* mark);

// Finds that member in the `length` bytes at `text`. False when the text is
// not one JSON text (exactly as Json::parse fails), is not an object, or has
// no member named `key`.
bool findTopLevelMember(const char* text, std::size_t length, std::string_view key, MemberSpan& span);

// Finds the first member of each query's name in one pass over the text.
// False, with no query found, when the text is not one JSON text or not an
// object; true otherwise, with `found` set on the queries whose member is
// there.
bool findTopLevelMembers(const char* text, std::size_t length, MemberQuery* queries, std::size_t count);

}  // namespace kst
