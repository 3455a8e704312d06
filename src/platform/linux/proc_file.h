// Reading the small text files the kernel shows under /proc.
#pragma once

#include <string>

namespace kst::platform {

// The whole content of `path`. False when it cannot be opened or read, or
// holds more than 64 KiB (none of the files read this way comes near that);
// when it cannot be opened, errno says why (ENOENT for a process that is
// gone, EMFILE or ENFILE when no descriptor is left).
bool readProcFile(const std::string& path, std::string& content);

}  // namespace kst::platform
