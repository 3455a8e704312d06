/*
 * Support for tests that drive a helper process against a peer inside a temporary bundle. The
 * functions cover one test's course: set up a bundle with a scenario, start a program in a bare
 * environment, send requests while reading replies, then look at what came back and end leftover
 * processes. What the peer did is learned from files it leaves in the bundle's resources folder,
 * not from a direct channel. The reply tally holds parsed replies by id, so that lost, doubled and
 * swapped answers can be told apart.
 */
#include "child_process.h"
#include "process_files.h"
#include "reliability_support.h"
#include "temp_bundle.h"
#include "waiting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kst::reliability {

std::unique_ptr<e2e::PeerBundle> bundleWithPeer(const std::string& scenario) {
    auto bundle = std::make_unique<e2e::PeerBundle>();
    bundle->setScenario(scenario);
    return bundle;
}

// Writes on a second thread while this one reads, since a helper blocked on a full output pipe
// would stop taking requests. Reading ends at the wanted count or at the first failed read, so the
// result may be shorter than `replies` and the caller must check its size.
std::vector<std::string> pipeline(kit::ChildProcess& helper, const std::string& requests, std::size_t replies,
                                  double quietSeconds, const std::function<void(std::size_t)>& afterReply) {
    bool written = false;
    // The writer waits while the reader pauses (up to 10 s in the tests).
    std::thread writer([&] { written = helper.write(requests, 10 + quietSeconds); });
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < replies && helper.readLine(line, quietSeconds)) {
        lines.push_back(line);
        if (afterReply) afterReply(lines.size());
    }
    // The join must come before `written` is read, as the other thread sets it.
    writer.join();
    EXPECT_TRUE(written) << "the helper stopped taking requests";
    return lines;
}

std::map<std::string, std::string> peerInheritance(const e2e::PeerBundle& bundle) {
    std::map<std::string, std::string> recorded;
    std::ifstream in(bundle.resourcesPath() + "/peer-inherited");
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) recorded[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return recorded;
}

void endProcessesRunning(const e2e::PeerBundle& bundle, const std::string& executable) {
    struct stat file {};
    if (stat(executable.c_str(), &file) != 0) return;
    for (pid_t pid : bundle.peerStarts()) {
        // Checked again for each recorded id: the process may have ended and its number gone to an
        // unrelated program.
        if (pid <= 0 || !kit::runsFile(pid, file)) continue;
        kill(pid, SIGTERM);
        if (!kit::waitUntil([&] { return !kit::runsFile(pid, file); }, 3)) {
            kill(pid, SIGKILL);
            kit::waitUntil([&] { return !kit::runsFile(pid, file); }, 2);
        }
    }
}

kit::ChildProcess startWithEnvironment(const std::string& program, const std::vector<std::string>& environment,
                                       const std::string& workingFolder) {
    // The shell only changes the folder (not every env can): env -i then
    // leaves nothing of the shell's own environment.
    std::vector<std::string> arguments{"-c", R"(cd "$0" && exec /usr/bin/env -i "$@")", workingFolder};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    arguments.push_back(program);
    return kit::ChildProcess("/bin/sh", arguments);
}

bool writeScript(const std::string& path, const std::string& body) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    {
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
        if (!out) return false;
    }
    return chmod(path.c_str(), 0755) == 0;
}

bool ReplyTally::add(const std::string& line) {
    bool ok = false;
    Json reply = Json::parse(line.data(), line.size(), &ok);
    if (!ok || reply.kind() != Json::Object || reply.get("jsonrpc").textOrEmpty() != "2.0") return false;
    // The id's JSON text is the key, so number 5 and string "5" stay apart.
    const std::string id = reply.get("id").dump();
    replies_[id].push_back(std::move(reply));
    return true;
}

int ReplyTally::count(const std::string& idText) const {
    const auto found = replies_.find(idText);
    return found == replies_.end() ? 0 : static_cast<int>(found->second.size());
}

const Json& ReplyTally::last(const std::string& idText) const {
    // Gives the returned reference something that outlives the call when the id has no reply.
    static const Json none;
    const auto found = replies_.find(idText);
    return found == replies_.end() ? none : found->second.back();
}

std::vector<std::string> ReplyTally::duplicates() const {
    std::vector<std::string> twice;
    for (const auto& [id, replies] : replies_) {
        // Errors for unreadable requests share the id null, so several are no duplicate.
        if (replies.size() > 1 && id != "null") twice.push_back(id);
    }
    return twice;
}

void expectNoSanitizerReport(const std::string& errors) {
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
}

}  // namespace kst::reliability
