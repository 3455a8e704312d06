// Small file-system fixtures for the platform and bridge tests: a temporary
// folder removed with everything below it, and writers for files, property
// lists and bundles.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kst::test {

class TempDir {
public:
    TempDir() {
        // Always under /tmp: socket paths must stay short.
        char pattern[] = "/tmp/kst-pl-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes `content` to `path`, creating the folders above it.
inline void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// An XML property list whose root dictionary holds `members`.
inline std::string xmlPlist(const std::string& members) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           members + "</dict>\n</plist>\n";
}

inline std::string xmlString(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>\n";
}

// A bundle at `bundlePath` whose Contents/Info.plist is `infoPlist`.
inline void writeBundle(const std::string& bundlePath, const std::string& infoPlist) {
    writeFile(bundlePath + "/Contents/Info.plist", infoPlist);
}

// Copies the executable `from` to `to` (a new inode), mode 0755.
inline void copyExecutable(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

}  // namespace kst::test
