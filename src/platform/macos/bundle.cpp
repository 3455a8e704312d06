#include <CoreFoundation/CoreFoundation.h>

#include "platform/macos/cf_ref.h"
#include "platform/platform.h"

namespace kst::platform {

namespace {

// A bundle value as UTF-8, used only when it is a string that converts
// within 256 bytes (at most 255 bytes and the terminating zero).
std::string utf8Value(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
    char buffer[256];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                            kCFStringEncodingUTF8)) {
        return {};
    }
    return std::string(buffer);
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
