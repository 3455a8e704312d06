// Reading the small text files the kernel shows under /proc.
#pragma once

#include <string>

namespace kst::platform {

// The whole content of `path`. False when it cannot be opened or read, or
// holds more than 64 KiB (none of the files read this way comes near that).
bool readProcFile(const std::string& path, std::string& content);

}  // namespace kst::platform
