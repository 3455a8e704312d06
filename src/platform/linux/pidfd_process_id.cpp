#include "platform/linux/pidfd_process_id.h"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/linux/proc_file.h"

namespace kst::platform {

namespace {

// "Pid:" is followed by blanks or tabs and a decimal number, nothing else.
bool parseProcessId(std::string_view text, pid_t& pid) {
    const std::size_t digits = text.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return false;
    text.remove_prefix(digits);
    pid_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < -1) return false;
    pid = number;
    return true;
}

}  // namespace

bool readPidfdProcessId(int pidfd, pid_t& pid) {
    std::string content;
    if (!readProcFile("/proc/self/fdinfo/" + std::to_string(pidfd), content)) return false;
    constexpr std::string_view label = "Pid:";
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string_view line(content.data() + start, end - start);
        if (line.substr(0, label.size()) == label) return parseProcessId(line.substr(label.size()), pid);
        start = end + 1;
    }
    return false;
}

}  // namespace kst::platform
