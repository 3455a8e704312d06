// What the Linux backend reads of a bundle directory: its Info.plist and the
// application executable it names.
#pragma once

#include <string>

#include "platform/linux/property_list.h"

namespace kst::platform {

// <bundlePath>/Contents/Info.plist with a dictionary root; null when
// `bundlePath` is not a directory or the file cannot be used.
PropertyList readInfoPlist(const std::string& bundlePath);

// <bundlePath>/Contents/MacOS/<CFBundleExecutable>. Empty when the bundle
// names no executable: the value is missing, not a usable string, empty, or
// holds a "/" (a name that could point outside Contents/MacOS). Whether the
// file exists is left to the caller.
std::string applicationExecutablePath(const std::string& bundlePath);

}  // namespace kst::platform
