// Linux only: everything here is read from /proc.
#include "process_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kst::kit {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

}  // namespace

long memoryKiB(pid_t pid, const char* field) {
    std::istringstream status(readFile(procPath(pid, "status")));
    const std::string name = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
    }
    return -1;
}

std::map<int, std::string> descriptorTargets(pid_t pid) {
    std::map<int, std::string> targets;
    const std::string folder = procPath(pid, "fd");
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return targets;
    const int own = pid == ::getpid() ? ::dirfd(listing) : -1;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[4096];
        const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        targets[fd] = std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    ::closedir(listing);
    return targets;
}

std::size_t openDescriptorCount(pid_t pid) {
    std::size_t count = 0;
    DIR* listing = ::opendir(procPath(pid, "fd").c_str());
    if (listing == nullptr) return 0;
    const int own = pid == ::getpid() ? ::dirfd(listing) : -1;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) ++count;
    }
    ::closedir(listing);
    return count;
}

long residentKiB(pid_t pid) { return memoryKiB(pid, "VmRSS"); }

bool isZombie(pid_t pid) {
    const std::string stat = readFile(procPath(pid, "stat"));
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool runsFile(pid_t pid, const struct stat& file) {
    struct stat running {};
    if (::stat(procPath(pid, "exe").c_str(), &running) != 0) return false;
    return running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

std::string ignoredSignalMask() {
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
    }
    return "";
}

}  // namespace kst::kit
