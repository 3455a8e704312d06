#include "process_stats.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace kst::bench {

namespace {

std::string readProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

double statCpuSeconds(pid_t pid) {
    const std::string stat = readProcFile(pid, "stat");
    // The command name may hold blanks and parentheses: count fields after
    // its last ')'. Field 3 (state) follows it; utime and stime are 14, 15.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (number == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (!fields) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double schedCpuSeconds(pid_t pid) {
    const std::string text = readProcFile(pid, "schedstat");
    if (text.empty()) return -1;
    return static_cast<double>(std::strtoull(text.c_str(), nullptr, 10)) / 1e9;
}

}  // namespace kst::bench
