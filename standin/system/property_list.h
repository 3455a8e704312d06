// Property-list files through libplist: reading a dictionary (XML or binary)
// and writing one back atomically.
#pragma once

#include <plist/plist.h>

#include <string>

namespace kst::standin {

// Owns one libplist node tree.
class PlistNode {
public:
    PlistNode() = default;
    explicit PlistNode(plist_t node) : node_(node) {}
    ~PlistNode();
    PlistNode(PlistNode&& other) noexcept;
    PlistNode& operator=(PlistNode&& other) noexcept;
    PlistNode(const PlistNode&) = delete;
    PlistNode& operator=(const PlistNode&) = delete;

    plist_t get() const { return node_; }

private:
    plist_t node_ = nullptr;
};

enum class PlistFileState {
    Missing,     // no file at the path
    Dictionary,  // read; its root is a dictionary
    Other,       // unreadable, not a property list, or another root
};

// Reads the file at `path`. With Dictionary, `root` holds it and `binary`
// tells its format.
PlistFileState readPlistDictionary(const std::string& path, PlistNode& root, bool& binary);

// The string under `key` of a dictionary, when it is a string of at most 255
// bytes; else empty.
std::string dictionaryString(plist_t dictionary, const char* key);
// True only when `key` holds the boolean true.
bool dictionaryBoolean(plist_t dictionary, const char* key);

// Writes `root` to `path` (XML, or binary when `binary`) through a temporary
// file in the same folder, synced and renamed over the old one, so that a
// reader sees the old file or the new one and nothing in between. The file
// gets mode 0600. False with a message.
bool writePlistAtomically(const std::string& path, plist_t root, bool binary, std::string& error);

}  // namespace kst::standin
