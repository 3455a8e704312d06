#include "platform/linux/process_start_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.h"

namespace kst::platform {

bool readProcessStartTime(pid_t pid, std::string& startTime) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    std::string content;
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > 65536) return false;
    }
    std::size_t position = content.rfind(')');
    if (position == std::string::npos) return false;
    // Fields 3 to 22 follow the name, each after one blank.
    for (int field = 3; field <= 22; ++field) {
        position = content.find(' ', position);
        if (position == std::string::npos) return false;
        ++position;
    }
    std::size_t end = content.find_first_of(" \n", position);
    if (end == std::string::npos || end == position) return false;
    startTime = content.substr(position, end - position);
    return true;
}

}  // namespace kst::platform
