#include "platform/linux/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/unique_fd.h"

namespace kst::platform {

bool readProcFile(const std::string& path, std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    content.clear();
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > 65536) return false;
    }
}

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

namespace {

// Field `wanted` (3 or more) of /proc/<pid>/stat, as text. The fields are
// counted after the last ")", because the command name before it may itself
// hold blanks and parentheses.
bool readStatField(pid_t pid, int wanted, std::string& value) {
    std::string content;
    if (!readProcFile("/proc/" + std::to_string(pid) + "/stat", content)) return false;
    std::size_t position = content.rfind(')');
    if (position == std::string::npos) return false;
    // Field 3 on follow the name, each after one blank.
    for (int field = 3; field <= wanted; ++field) {
        position = content.find(' ', position);
        if (position == std::string::npos) return false;
        ++position;
    }
    std::size_t end = content.find_first_of(" \n", position);
    if (end == std::string::npos || end == position) return false;
    value = content.substr(position, end - position);
    return true;
}

}  // namespace

bool readProcessStartTime(pid_t pid, std::string& startTime) { return readStatField(pid, 22, startTime); }

bool readProcessState(pid_t pid, char& state) {
    std::string field;
    if (!readStatField(pid, 3, field) || field.size() != 1) return false;
    state = field[0];
    return true;
}

}  // namespace kst::platform
