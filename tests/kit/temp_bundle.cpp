#include "temp_bundle.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "code_signing.h"
#include "preference_store.h"
#include "process_files.h"
#include "socket_folder.h"
#include "waiting.h"

extern char** environ;

namespace kst::kit {

std::string builtHelperPath() { return KST_KIT_HELPER_PATH; }

namespace {

std::string escapeXml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

bool writeFile(const std::string& path, const std::string& content) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc | std::ios::binary);
        out << content;
        if (!out) return false;
    }
    return rename(partial.c_str(), path.c_str()) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Unique beyond this process: a run that was killed may have left files
// for an identifier that a later process with the same pid would meet again.
std::string freshIdentifier(const std::string& randomPart) {
    static std::atomic<int> counter{0};
    return "test.kestrum." + std::to_string(getpid()) + "." + std::to_string(++counter) + "." +
           randomPart;
}

// Gone, or only a zombie left (reaped here when it is our child).
bool processGone(pid_t pid) {
    int waitStatus = 0;
    if (waitpid(pid, &waitStatus, WNOHANG) == pid) return true;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    return isZombie(pid);
}

}  // namespace

void endProcess(pid_t pid) {
    kill(pid, SIGTERM);
    if (waitUntil([&] { return processGone(pid); }, 3)) return;
    kill(pid, SIGKILL);
    waitUntil([&] { return processGone(pid); }, 2);
}

bool writeInfoPlist(const std::string& bundlePath, const std::optional<std::string>& identifier,
                    const std::optional<std::string>& version, const std::string& executable) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    xml += "\t<key>CFBundleExecutable</key>\n\t<string>" + escapeXml(executable) + "</string>\n";
    // What Launch Services needs to start the bundle as an application, and
    // as one without a Dock tile or a menu bar (a test launches many).
    xml += "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n";
    xml += "\t<key>LSUIElement</key>\n\t<true/>\n";
    if (identifier) xml += "\t<key>CFBundleIdentifier</key>\n\t<string>" + escapeXml(*identifier) + "</string>\n";
    if (version) xml += "\t<key>CFBundleShortVersionString</key>\n\t<string>" + escapeXml(*version) + "</string>\n";
    xml += "</dict>\n</plist>\n";
    std::error_code error;
    std::filesystem::create_directories(bundlePath + "/Contents", error);
    return writeFile(bundlePath + "/Contents/Info.plist", xml);
}

bool copyExecutable(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
    return chmod(to.c_str(), 0755) == 0;
}

TempBundle::TempBundle(const Options& options) {
    char pattern[] = "/tmp/kst-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "cannot make a temporary folder";
        return;
    }
    // Resolved, as the helper and the peer resolve their own paths: on macOS
    // /tmp is a link to /private/tmp, and a path the helper hands on must
    // equal the one the test expects.
    char resolved[PATH_MAX];
    root_ = realpath(pattern, resolved) != nullptr ? resolved : pattern;
    bundle_ = root_ + "/Kestrum.app";
    identifier_ = options.identifier.empty() ? freshIdentifier(root_.substr(root_.size() - 6))
                                             : options.identifier;

    if (!writeInfoPlist(bundle_, identifier_, options.version)) error_ = "cannot write Info.plist";
    if (!copyExecutable(options.helper, helperPath())) error_ = "cannot copy " + options.helper;
    if (!options.application.empty() && !copyExecutable(options.application, appPath())) {
        error_ = "cannot copy " + options.application;
    }
    std::error_code ignored;
    std::filesystem::create_directories(resourcesPath(), ignored);
    // Without an application there is nothing to seal yet: the test that
    // places one signs the bundle then.
    if (error_.empty() && !options.application.empty()) sign();
}

bool TempBundle::sign() {
    std::string whyNot;
    if (signBundle(bundle_, helperPath(), identifier_, whyNot)) return true;
    error_ = whyNot;
    return false;
}

bool TempBundle::ready(std::string& whyNot) const {
    whyNot = error_;
    return error_.empty();
}

std::string TempBundle::socketPath() const { return socketFolder() + "/" + identifier_; }

TempBundle::~TempBundle() {
    if (root_.empty()) return;
    endApplicationProcesses();
    struct stat info {};
    if (lstat(socketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(socketPath().c_str());
    removePreferences(identifier_, preferencePath());
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempBundle::preferencePath() const {
    return homeFolder() + "/Library/Preferences/" + identifier_ + ".plist";
}

void TempBundle::setScenario(const std::string& words) const {
    writeFile(resourcesPath() + "/peer-scenario", words + "\n");
}

void TempBundle::setPreferences(std::optional<bool> enabled, std::optional<bool> launch) const {
    const std::string home = homeFolder();
    makeMissingFolders(home, home + "/Library/Preferences");
    writePreferences(identifier_, preferencePath(), enabled, launch);
}

bool TempBundle::startPeer() {
    const std::string program = appPath();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    peerPid_ = pid;
    return waitUntil([&] { return listeningPeerPid() == pid; }, 5);
}

void TempBundle::stopPeer() {
    if (peerPid_ <= 0) return;
    endProcess(peerPid_);
    peerPid_ = -1;
}

pid_t TempBundle::listeningPeerPid(const std::string& name) const {
    const std::string text = readFile(resourcesPath() + "/" + name + ".pid");
    if (text.empty()) return -1;
    return static_cast<pid_t>(std::atoi(text.c_str()));
}

std::vector<pid_t> TempBundle::peerStarts(const std::string& name) const {
    std::vector<pid_t> starts;
    std::istringstream lines(readFile(resourcesPath() + "/" + name + "-starts"));
    for (long pid; lines >> pid;) starts.push_back(static_cast<pid_t>(pid));
    return starts;
}

std::vector<PeerLogLine> TempBundle::peerLog(const std::string& name) const {
    std::vector<PeerLogLine> log;
    std::istringstream lines(readFile(resourcesPath() + "/" + name + "-log"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        log.push_back({std::strtod(line.c_str(), nullptr), line.substr(tab + 1)});
    }
    return log;
}

std::vector<std::string> TempBundle::peerLines(const std::string& name) const {
    std::vector<std::string> texts;
    for (const PeerLogLine& line : peerLog(name)) texts.push_back(line.text);
    return texts;
}

bool TempBundle::waitForPeerLine(const std::string& text, double timeoutSeconds, const std::string& name) const {
    return waitUntil(
        [&] {
            for (const std::string& line : peerLines(name)) {
                if (line == text) return true;
            }
            return false;
        },
        timeoutSeconds);
}

void TempBundle::endApplicationProcesses() const {
    struct stat app {};
    std::vector<pid_t> candidates = peerStarts();
    if (peerPid_ > 0) candidates.push_back(peerPid_);
    const bool appKnown = stat(appPath().c_str(), &app) == 0;
    for (pid_t pid : candidates) {
        if (pid <= 0 || processGone(pid)) continue;
        // Only a process that runs this bundle's application file is ours
        // to end: a pid of a start long gone may belong to anybody now.
        if (pid == peerPid_ || (appKnown && runsFile(pid, app))) endProcess(pid);
    }
}

}  // namespace kst::kit
