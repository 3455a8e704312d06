// Reading property-list files (XML or binary) with libplist, and the two
// kinds of value the program takes from them.
#pragma once

#include <memory>
#include <string>

namespace kst::platform {

struct PropertyListFree {
    void operator()(void* node) const;
};

// A parsed property list (a libplist node), freed with its owner.
using PropertyList = std::unique_ptr<void, PropertyListFree>;

// The property list in the file at `path`, whose root must be a dictionary.
// Null when the file is missing, unreadable, not a regular file, larger than
// 16 MiB, not a property list, or has another root. Each call reads the file
// afresh.
PropertyList readDictionaryFile(const std::string& path);

// The string value of `key` in the dictionary `root`: empty when the key is
// missing, the value is not a string, is longer than 255 bytes or holds a
// NUL byte (it could not be passed on as a C string unchanged).
std::string dictionaryString(const PropertyList& root, const char* key);

// True only when `key` in the dictionary `root` holds the boolean true.
bool dictionaryBoolean(const PropertyList& root, const char* key);

}  // namespace kst::platform
