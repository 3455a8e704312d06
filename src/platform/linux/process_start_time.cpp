#include "platform/linux/process_start_time.h"

#include "platform/linux/proc_file.h"

namespace kst::platform {

bool readProcessStartTime(pid_t pid, std::string& startTime) {
    std::string content;
    if (!readProcFile("/proc/" + std::to_string(pid) + "/stat", content)) return false;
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
