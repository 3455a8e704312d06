/*
 * Lays out a temporary application bundle and runs the peer program from it. The constructor
 * records its first failure in error_, which ready() reports. startPeer() then checks the socket
 * folder, starts the copied peer with the socket path and answer sizes, and waits for its "ready"
 * line. The bundle identifier links the parts: it stands in Info.plist and also names the socket.
 * Stopping the peer comes before the folder is removed.
 */
#include "bench_bundle.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace kst::bench {

namespace {

std::string homeFolder() {
    // Taken from the user database, so a changed HOME variable has no effect; empty when there is
    // no entry.
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

std::string socketFolder() { return homeFolder() + "/Library/Application Support/Kestrum/Assistant"; }

// Creates each missing folder below `home` down to `path` with mode 0700;
// folders that exist are left exactly as they are.
bool makeMissingFolders(const std::string& home, const std::string& path) {
    // `path` must begin with `home` and a slash. For home /Users/a the first folder tried is
    // /Users/a/Library; at the last part find gives npos, substr then yields the whole path, and
    // the loop ends.
    std::size_t slash = home.size();
    while (slash != std::string::npos) {
        slash = path.find('/', slash + 1);
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The socket folder as the helper demands it: a directory of this user,
// closed to group and others.
bool ensureSocketFolder(std::string& whyNot) {
    const std::string home = homeFolder();
    const std::string folder = socketFolder();
    if (home.empty() || !makeMissingFolders(home, folder)) {
        whyNot = "cannot create " + folder;
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused. Mode 0700
    // passes; 0755 leaves 055 under the mask and fails.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
        whyNot = folder + " is not a private directory of this user; it is left as it is";
        return false;
    }
    return true;
}

bool copyExecutable(const std::string& from, const std::string& to) {
    std::error_code error;
    // This error is overwritten by the next call, but a folder that is still missing makes the
    // copy fail too.
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error && chmod(to.c_str(), 0755) == 0;
}

// Contents must already exist, since a stream creates no folders. The identifier goes in
// unescaped, so it must hold no XML special characters. The executable name must match the peer's
// file name in Contents/MacOS.
bool writeInfoPlist(const std::string& bundle, const std::string& identifier) {
    std::ofstream out(bundle + "/Contents/Info.plist", std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Kestrum</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>"
        << identifier
        << "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>0.0-bench</string>\n"
           "</dict>\n</plist>\n";
    return static_cast<bool>(out);
}

}  // namespace

BenchBundle::BenchBundle(const std::string& helperProgram, const std::string& peerProgram) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kst-bench-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "cannot make a temporary folder";
        return;
    }
    root_ = pattern;
    bundle_ = root_ + "/Kestrum.app";
    // The process id keeps the sockets of benchmarks running at the same time apart, for example
    // bench.kestrum.4321.
    identifier_ = "bench.kestrum." + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::create_directories(bundle_ + "/Contents", ignored);
    if (!writeInfoPlist(bundle_, identifier_)) error_ = "cannot write Info.plist";
    if (error_.empty() && !copyExecutable(helperProgram, helperPath())) error_ = "cannot copy " + helperProgram;
    if (error_.empty() && !copyExecutable(peerProgram, bundle_ + "/Contents/MacOS/Kestrum")) {
        error_ = "cannot copy " + peerProgram;
    }
}

BenchBundle::~BenchBundle() {
    stopPeer();
    // Empty when mkdtemp failed, so there is nothing to remove.
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

bool BenchBundle::ready(std::string& whyNot) const {
    whyNot = error_;
    return error_.empty();
}

std::string BenchBundle::socketPath() const { return socketFolder() + "/" + identifier_; }

bool BenchBundle::startPeer(const std::vector<std::size_t>& answerLineBytes, std::string& whyNot) {
    // A restart uses the same socket path, so the earlier peer has to be gone first.
    stopPeer();
    if (!ensureSocketFolder(whyNot)) return false;
    std::vector<std::string> arguments{socketPath()};
    for (std::size_t bytes : answerLineBytes) arguments.push_back(std::to_string(bytes));
    peer_ = std::make_unique<PipedProcess>(bundle_ + "/Contents/MacOS/Kestrum", arguments);
    std::string line;
    if (!peer_->started() || !peer_->readLine(line, 5) || line != "ready") {
        whyNot = "the bench peer did not come up at " + socketPath();
        stopPeer();
        return false;
    }
    return true;
}

void BenchBundle::stopPeer() {
    // Without a peer the socket path is left untouched, also after a failed constructor.
    if (!peer_) return;
    // The peer ends at the end of its input and removes its socket; the
    // removal here covers a peer that had to be killed.
    peer_->finish(3);
    peer_.reset();
    struct stat info {};
    // Only a socket is unlinked; any other kind of file at that path stays.
    if (lstat(socketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(socketPath().c_str());
}

}  // namespace kst::bench
