#include <CoreFoundation/CoreFoundation.h>

#include <cstring>

#include "platform/macos/cf_ref.h"
#include "platform/platform.h"

namespace kst::platform {

namespace {

// A bundle value as UTF-8, used only when it is a string that converts
// within 256 bytes (at most 255 bytes and the terminating zero) and holds no
// U+0000. CFStringGetCString copies such a character as a zero byte, so the
// C string would end early: an identifier cut there names another socket
// and another preference domain. Where the whole conversion is longer than
// the C string, the value is refused, as the Linux reader refuses a string
// with a NUL, so that a bundle reads the same on both.
std::string utf8Value(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
    const auto string = static_cast<CFStringRef>(value);
    char buffer[256];
    if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) return {};
    // With no buffer CFStringGetBytes only counts the bytes of the conversion.
    CFIndex convertedBytes = 0;
    const CFIndex length = CFStringGetLength(string);
    if (CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0,
                         &convertedBytes) != length) {
        return {};
    }
    const std::size_t cStringBytes = std::strlen(buffer);
    if (static_cast<std::size_t>(convertedBytes) != cStringBytes) return {};
    return std::string(buffer, cStringBytes);
}

// The bundle at `bundlePath`; null when there is none. The URL is needed
// only to open it.
CfRef<CFBundleRef> openBundle(const std::string& bundlePath) {
    CfRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundlePath.data()),
        static_cast<CFIndex>(bundlePath.size()), true));
    if (!url) return {};
    return CfRef<CFBundleRef>(CFBundleCreate(kCFAllocatorDefault, url.get()));
}

}  // namespace

BundleInfo readBundle(const std::string& bundlePath) {
    BundleInfo bundle;
    CfRef<CFBundleRef> handle = openBundle(bundlePath);
    if (!handle) return bundle;
    // Both values follow the get rule: the bundle owns them.
    bundle.identifier = utf8Value(CFBundleGetIdentifier(handle.get()));
    bundle.version = utf8Value(
        CFBundleGetValueForInfoDictionaryKey(handle.get(), CFSTR("CFBundleShortVersionString")));
    return bundle;
}

}  // namespace kst::platform
