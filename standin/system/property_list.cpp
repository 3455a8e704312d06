/*
 * Loads, queries and saves property lists through libplist. A file is read into memory within a
 * size bound, parsed, and handed out as a PlistNode that owns the tree; the dictionary getters
 * only borrow it. Saving serialises the tree and swaps the finished file into place.
 */
#include "system/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kst::standin {

namespace {

// Property lists of preferences and bundles are small; anything larger is
// not one of them.
constexpr off_t maxPlistBytes = 16 * 1024 * 1024;

bool readWholeFile(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so a file that grows while being read is stopped too, at most
        // one 64 KiB buffer past the bound.
        if (bytes.size() > static_cast<std::size_t>(maxPlistBytes)) return false;
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
    // write may take fewer bytes than offered; the loop goes on from where it stopped.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

PlistNode::~PlistNode() {
    if (node_ != nullptr) plist_free(node_);
}

PlistNode::PlistNode(PlistNode&& other) noexcept : node_(other.node_) {
    other.node_ = nullptr;
}

// The tree held so far is freed first. Without the self-check, moving a node onto itself would
// free the tree it is to keep.
PlistNode& PlistNode::operator=(PlistNode&& other) noexcept {
    if (this != &other) {
        if (node_ != nullptr) plist_free(node_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

// `root` and `binary` change only when the result is Dictionary, so callers can rely on their
// earlier values otherwise.
PlistFileState readPlistDictionary(const std::string& path, PlistNode& root, bool& binary) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a file that does not exist is Missing. One that cannot be opened for another reason is
    // Other, which keeps writePreferences from replacing it.
    if (fd < 0) return errno == ENOENT ? PlistFileState::Missing : PlistFileState::Other;
    struct stat st {};
    std::string bytes;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readWholeFile(fd, bytes);
    close(fd);
    if (!ok || bytes.empty()) return PlistFileState::Other;
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    // Takes ownership before the type check, so a tree whose root is, say, an array is freed on
    // the early return.
    PlistNode parsed(node);
    if (node == nullptr || plist_get_node_type(node) != PLIST_DICT) return PlistFileState::Other;
    binary = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
    root = std::move(parsed);
    return PlistFileState::Dictionary;
}

std::string dictionaryString(plist_t dictionary, const char* key) {
    plist_t item = plist_dict_get_item(dictionary, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return "";
    char* value = nullptr;
    plist_get_string_val(item, &value);
    // The text is copied before libplist's buffer is freed. 255 bytes still pass; 256 give "",
    // like a missing key.
    std::string result = value != nullptr && std::strlen(value) <= 255 ? value : "";
    std::free(value);
    return result;
}

bool dictionaryBoolean(plist_t dictionary, const char* key) {
    plist_t item = plist_dict_get_item(dictionary, key);
    // Only a real boolean counts: the number 1 or the string "true" reads as false.
    if (item == nullptr || plist_get_node_type(item) != PLIST_BOOLEAN) return false;
    uint8_t value = 0;
    plist_get_bool_val(item, &value);
    return value != 0;
}

bool writePlistAtomically(const std::string& path, plist_t root, bool binary, std::string& error) {
    char* data = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &data, &length);
    } else {
        plist_to_xml(root, &data, &length);
    }
    if (data == nullptr) {
        error = "could not write the property list";
        return false;
    }
    std::string bytes(data, length);
    if (binary) {
        plist_to_bin_free(data);
    } else {
        plist_to_xml_free(data);
    }

    // The temporary file lies in the same folder because rename replaces a file in one step only
    // within one file system. mkostemp writes the chosen name over the X's in place.
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // fsync comes before the rename, so that after a crash the path does not name a file whose
    // contents never reached the disk.
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    int saved = errno;
    // close stands first so that it also runs after a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        saved = ok ? errno : saved;
        // The old file is still untouched here; only the temporary one has to go.
        unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

}  // namespace kst::standin
