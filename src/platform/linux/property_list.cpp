#include "platform/linux/property_list.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/unique_fd.h"

namespace kst::platform {

namespace {

// Far above any real Info.plist or preferences file; it keeps a stray huge
// file from being pulled into memory on every call.
constexpr std::size_t maxPropertyListBytes = 16u * 1024u * 1024u;

// The whole content of the regular file at `path`. Opening without blocking
// keeps a FIFO put in place of the file from hanging the program.
bool readRegularFile(const std::string& path, std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    content.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (content.size() + static_cast<std::size_t>(got) > maxPropertyListBytes) return false;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

plist_t dictionaryItem(const PropertyList& root, const char* key) {
    if (!root || key == nullptr) return nullptr;
    plist_t node = root.get();
    if (plist_get_node_type(node) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(node, key);
}

}  // namespace

void PropertyListFree::operator()(void* node) const {
    if (node != nullptr) plist_free(static_cast<plist_t>(node));
}

PropertyList readDictionaryFile(const std::string& path) {
    std::string content;
    if (!readRegularFile(path, content) || content.empty()) return nullptr;
    plist_t node = nullptr;
    plist_from_memory(content.data(), static_cast<std::uint32_t>(content.size()), &node);
    PropertyList root(node);
    if (!root || plist_get_node_type(node) != PLIST_DICT) return nullptr;
    return root;
}

std::string dictionaryString(const PropertyList& root, const char* key) {
    plist_t item = dictionaryItem(root, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return {};
    std::uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(item, &length);
    if (bytes == nullptr || length > 255) return {};
    std::string value(bytes, static_cast<std::size_t>(length));
    if (value.find('\0') != std::string::npos) return {};
    return value;
}

bool dictionaryBoolean(const PropertyList& root, const char* key) {
    plist_t item = dictionaryItem(root, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 0;
    plist_get_bool_val(item, &value);
    return value != 0;
}

}  // namespace kst::platform
