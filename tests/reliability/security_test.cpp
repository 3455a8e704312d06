// Nobody may stand in for the application: impostors at the socket are
// refused with the reason, a socket folder that others could tamper with is
// not used (and not touched), names from the bundle cannot lead elsewhere,
// and nothing in the environment changes which socket, which preferences or
// which program the helper uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/socket_path.h"
#include "child_process.h"
#include "code_signing.h"
#include "impostor_listener.h"
#include "linux_only.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "preference_store.h"
#include "process_files.h"
#include "reliability_support.h"
#include "socket_folder.h"
#include "temp_bundle.h"
#include "waiting.h"

namespace kst::reliability {
namespace {

namespace fs = std::filesystem;
using kit::ChildProcess;
using e2e::HelperSession;
using e2e::PeerBundle;
using e2e::ToolReply;

constexpr char disabledAnswer[] =
    R"({"error":{"code":"MCP_DISABLED","message":"Assistant access is off. The user switches it on in Kestrum: )"
    R"(Assistant > Allow Assistants."}})";

std::string refusalLine(const std::string& reason) {
    return "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (" + reason + ")";
}

class Security : public testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    }
};

// A get_status call on a running helper, by a child process of the test
// that speaks MCP.
std::string structuredAnswerOf(kit::ChildProcess& helper, int id, const std::string& tool = "get_status") {
    if (!helper.writeLine(e2e::toolCallRequest(id, tool))) return "<not written>";
    std::string line;
    if (!helper.readLine(line, 10)) return "<no reply>";
    return e2e::readToolReply(line).structured.dump();
}

bool initialized(kit::ChildProcess& helper) {
    std::string line;
    return helper.writeLine(e2e::initializeRequest(0)) && helper.readLine(line, 5) &&
           line.find("\"protocolVersion\"") != std::string::npos;
}

TEST_F(Security, ImpostorsAtTheSocketAreRefusedWithTheReasonAndHearNothing) {
    ChildSubreaper subreaper;  // reaps the listener whose creator ended
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    int id = 0;
    auto expectRefused = [&](const std::string& reason) {
        ASSERT_TRUE(session.call(++id, "get_status"));
        EXPECT_EQ(session.nextToolReply().structured.dump(), notRunningAnswer);
        std::string line;
        ASSERT_TRUE(session.process().readErrorLine(line, 3));
        EXPECT_EQ(line, refusalLine(reason));
    };

    {
        SCOPED_TRACE("a copy of the application, run from elsewhere as another program");
        const std::string copy = bundle.root() + "/elsewhere/Kestrum";
        ASSERT_TRUE(kit::copyExecutable(bundle.appPath(), copy));
        ASSERT_TRUE(kit::makeAnotherProgram(copy, "test.kestrum.impostor"));
        kit::ChildProcess impostor(copy, {"--bundle", bundle.bundlePath(), "--name", "copy", "echo"});
        ASSERT_TRUE(kit::waitUntil([&] { return bundle.listeningPeerPid("copy") == impostor.pid(); }, 5));
        expectRefused("another program");
        EXPECT_TRUE(bundle.waitForPeerLine("#eof", 3, "copy"));
        for (const std::string& line : bundle.peerLines("copy")) {
            EXPECT_TRUE(line == "#accept" || line == "#eof") << "the impostor heard: " << line;
        }
    }
    // Which process a peer's token names once the socket's creator has
    // ended is the system's to decide. On Linux it is still the creator,
    // which can be examined no more: nobody is taken to be there, and
    // nothing is said, as of an application that quit as it was reached.
    // On macOS the token comes from the process that serves the connection.
    if (e2e::onLinux) {
        SCOPED_TRACE("a listener whose creator has ended, so its process id may name anybody");
        ImpostorListener impostor(bundle.socketPath(), ImpostorListener::Kind::CreatorEnded);
        ASSERT_TRUE(impostor.listening());
        ASSERT_TRUE(session.call(++id, "get_status"));
        EXPECT_EQ(session.nextToolReply().structured.dump(), notRunningAnswer);
        EXPECT_EQ(session.process().errorsSoFar(), "");
        EXPECT_EQ(impostor.bytesHeardOnNextConnection(3), 0);
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("a listener of another user");
        ImpostorListener impostor(bundle.socketPath(), ImpostorListener::Kind::AnotherUser);
        ASSERT_TRUE(impostor.listening());
        expectRefused("another user");
        EXPECT_EQ(impostor.bytesHeardOnNextConnection(3), 0);
    } else {
        std::cout << "[ SKIPPED  ] the listener of another user needs root\n";
    }
}

TEST_F(Security, AHelperShortOfDescriptorsSaysItCouldNotPinThePeerDown) {
    KST_LINUX_ONLY("how many descriptors the peer check takes is the Linux check's own");
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    ASSERT_TRUE(bundle.startPeer());
    // Standard input, output and error and the socket take four descriptors;
    // the check needs two more at once (the peer's pidfd and the file read
    // with it). Short of them the genuine application is refused, and the
    // reason says the peer could not be pinned down, not that it is unknown.
    // What this test inherited (from ctest, say) is not handed on, so that
    // the helper starts with its three streams alone.
    for (const auto& [fd, target] : kit::descriptorTargets(getpid())) {
        if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    struct Case {
        int limit;
        const char* refusal;  // nullptr: served
    };
    for (const Case c : {Case{4, "no token"}, Case{5, "no token"}, Case{64, nullptr}}) {
        SCOPED_TRACE("at most " + std::to_string(c.limit) + " descriptors");
        ChildProcess helper("/bin/sh", {"-c", "ulimit -n " + std::to_string(c.limit) + R"( && exec "$0")",
                                        bundle.helperPath()});
        ASSERT_TRUE(initialized(helper)) << helper.readAllErrors(1);
        const std::string answer = structuredAnswerOf(helper, 1);
        if (c.refusal == nullptr) {
            EXPECT_EQ(answer, R"({"tool":"get_status","arguments":{}})");
            EXPECT_EQ(helper.errorsSoFar(), "");
        } else {
            EXPECT_EQ(answer, notRunningAnswer);
            std::string error;
            ASSERT_TRUE(helper.readErrorLine(error, 3));
            EXPECT_EQ(error, refusalLine(c.refusal));
        }
        helper.closeStdin();
        int status = -1;
        EXPECT_TRUE(helper.waitForExit(status, 5));
        EXPECT_EQ(status, 0);
    }
}

// When a file was last modified, to the nanosecond.
std::string modificationTime(const struct stat& info) {
#ifdef __APPLE__
    const timespec& time = info.st_mtimespec;
#else
    const timespec& time = info.st_mtim;
#endif
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// The entries of a folder, with each one's type, mode, owner, modification
// time and (for a link) target: what an untouched folder keeps.
std::set<std::string> snapshot(const std::string& folder) {
    std::set<std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0) continue;
        std::string text = entry.path().filename().string() + " mode " + std::to_string(info.st_mode) + " owner " +
                           std::to_string(info.st_uid) + " mtime " + modificationTime(info);
        if (S_ISLNK(info.st_mode)) text += " -> " + fs::read_symlink(entry.path(), error).string();
        entries.insert(text);
    }
    return entries;
}

TEST_F(Security, ASocketFolderThatCouldBeTamperedWithIsNeitherUsedNorTouched) {
    if (geteuid() != 0 || !canMountPrivately()) GTEST_SKIP() << "needs root and a private mount namespace";
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    // The folder that holds the socket folder, and the socket folder's name.
    const fs::path socketFolder = kit::socketFolder();
    const std::string realSupport = socketFolder.parent_path().string();

    // What stands at the socket folder's place: a link to a private folder,
    // a file, or a folder with the given mode and owner (only the last one
    // may be used). A listener waits wherever a folder leads.
    enum class Place { Link, File, Folder };
    struct Case {
        const char* name;
        Place place;
        mode_t mode;
        uid_t owner;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a private folder", Place::Link, 0700, 0},
        {"a regular file", Place::File, 0600, 0},
        {"a folder open to its group", Place::Folder, 0770, 0},
        {"a folder open to others", Place::Folder, 0703, 0},
        {"a folder of another user", Place::Folder, 0700, 65534},
        {"a private folder of this user", Place::Folder, 0700, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool reachable = &c == &cases.back();
        // In the helper's own mount namespace, `support` stands in place of
        // the real support folder, which stays as it is.
        const std::string support = bundle.root() + "/support" + std::to_string(++n);
        const std::string assistant = support + "/" + socketFolder.filename().string();
        const std::string elsewhere = bundle.root() + "/elsewhere" + std::to_string(n);
        fs::create_directories(support);
        fs::create_directories(elsewhere);
        chmod(elsewhere.c_str(), 0700);
        std::optional<Listener> listener;
        if (c.place == Place::Link) {
            fs::create_symlink(elsewhere, assistant);
            listener.emplace(elsewhere + "/" + bundle.identifier());
        } else if (c.place == Place::File) {
            std::ofstream(assistant) << "not a folder\n";
        } else {
            fs::create_directory(assistant);
            listener.emplace(assistant + "/" + bundle.identifier());
        }
        if (c.place != Place::Link) {
            ASSERT_EQ(chmod(assistant.c_str(), c.mode), 0);
            ASSERT_EQ(chown(assistant.c_str(), c.owner, c.owner), 0);
        }
        if (listener) {
            ASSERT_TRUE(listener->listening());
        }
        const std::set<std::string> supportBefore = snapshot(support);
        const std::set<std::string> elsewhereBefore = snapshot(elsewhere);
        const std::set<std::string> assistantBefore = snapshot(assistant);

        kit::ChildProcess helper("/usr/bin/unshare", {"--mount", "sh", "-c", R"(mount --bind "$1" "$2" && exec "$3")", "sh",
                                                 support, realSupport, bundle.helperPath()});
        ASSERT_TRUE(initialized(helper)) << helper.readAllErrors(1);
        EXPECT_EQ(structuredAnswerOf(helper, 1), notRunningAnswer);

        if (reachable) {
            // The arrangement works: the test's own listener is reached, and
            // refused for not being the application.
            std::string error;
            ASSERT_TRUE(helper.readErrorLine(error, 3));
            EXPECT_EQ(error, refusalLine("another program"));
            EXPECT_TRUE(listener->anyoneConnected());
        } else {
            EXPECT_EQ(helper.errorsSoFar(), "");
            if (listener) {
                EXPECT_FALSE(listener->anyoneConnected()) << "the helper connected";
            }
        }
        EXPECT_EQ(snapshot(support), supportBefore);
        EXPECT_EQ(snapshot(elsewhere), elsewhereBefore);
        EXPECT_EQ(snapshot(assistant), assistantBefore);
        helper.closeStdin();
        int status = -1;
        EXPECT_TRUE(helper.waitForExit(status, 5));
        EXPECT_EQ(status, 0);
    }
}

TEST_F(Security, ASocketPathTooLongForTheAddressIsNotUsed) {
    // The helper takes paths up to what the smallest socket address among
    // its platforms holds with its terminating NUL (macOS: 104 bytes); the
    // test peer listens only where this platform's own address takes the
    // path (Linux: 108 bytes), so a longer path is tried without a listener.
    const std::size_t prefix = kit::socketFolder().size() + 1;
    const std::size_t bindable = sizeof(sockaddr_un{}.sun_path) - 1;
    ASSERT_LE(socketPathMaxBytes, bindable);
    const std::string stem = "test.kestrum.long." + std::to_string(getpid()) + ".";
    if (socketPathMaxBytes <= prefix + stem.size() + 1) GTEST_SKIP() << "the home folder's path is too long for this test";
    // Path lengths: the longest one used, one byte more, and one more than
    // this platform's address holds at all (the same as the second on macOS).
    std::vector<std::size_t> lengths = {socketPathMaxBytes, socketPathMaxBytes + 1};
    if (bindable + 1 != lengths.back()) lengths.push_back(bindable + 1);
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("socket path of " + std::to_string(length) + " bytes");
        const bool used = length <= socketPathMaxBytes;
        const bool listened = length <= bindable;
        PeerBundle::Options options;
        options.identifier = stem + std::string(length - prefix - stem.size(), used ? 'a' : 'b');
        PeerBundle bundle(options);
        ASSERT_EQ(bundle.socketPath().size(), length);
        bundle.setPreferences(true, false);
        if (listened) {
            ASSERT_TRUE(bundle.startPeer());
        }
        HelperSession session(bundle);
        ASSERT_TRUE(session.initialize());
        ASSERT_TRUE(session.call(1, "get_status"));
        const ToolReply reply = session.nextToolReply();
        if (used) {
            EXPECT_EQ(reply.structured.get("tool").textOrEmpty(), "get_status") << reply.line;
        } else {
            EXPECT_EQ(reply.structured.dump(), notRunningAnswer);
            if (listened) {
                EXPECT_TRUE(bundle.peerLines().empty()) << "the helper connected";
            }
        }
        EXPECT_EQ(session.process().errorsSoFar(), "");
    }
}

TEST_F(Security, ABundleIdentifierWithASlashReachesNoOtherSocketOrPreferences) {
    // "../x" would name a socket beside the socket folder and a preference
    // file beside the preference folder; both are there, inviting.
    PeerBundle::Options options;
    options.identifier = "../evil." + std::to_string(getpid());
    PeerBundle bundle(options);
    bundle.setPreferences(true, true);
    ASSERT_TRUE(fs::exists(bundle.preferencePath()));
    Listener listener(bundle.socketPath());
    ASSERT_TRUE(listener.listening());

    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    ASSERT_TRUE(session.call(1, "get_status"));
    EXPECT_EQ(session.nextToolReply().structured.dump(), disabledAnswer);
    ASSERT_TRUE(session.call(2, "get_capabilities"));
    EXPECT_EQ(session.nextToolReply().structured.get("app").textOrEmpty(), "disabled");
    EXPECT_FALSE(listener.anyoneConnected());
    EXPECT_TRUE(bundle.peerStarts().empty()) << "the application was started";
    EXPECT_EQ(session.process().errorsSoFar(), "");
}

TEST_F(Security, AnExecutableNameWithASlashIsNeitherTrustedNorStarted) {
    KST_LINUX_ONLY("on macOS, whether such a bundle can be signed, and what its signature then names, is the "
                   "Security framework's to decide");
    for (const char* kind : {"a path back to the genuine file", "a folder inside MacOS", "an absolute path"}) {
        SCOPED_TRACE(kind);
        PeerBundle bundle;
        const std::string marker = bundle.root() + "/ran";
        std::string executable;
        if (std::string(kind) == "a path back to the genuine file") {
            executable = "../MacOS/Kestrum";
        } else if (std::string(kind) == "a folder inside MacOS") {
            executable = "Sub/Kestrum";
            ASSERT_TRUE(kit::copyExecutable(bundle.appPath(), bundle.bundlePath() + "/Contents/MacOS/Sub/Kestrum"));
        } else {
            executable = bundle.root() + "/fake/Kestrum";
            ASSERT_TRUE(writeScript(executable, "/usr/bin/touch '" + marker + "'"));
        }
        kit::writeInfoPlist(bundle.bundlePath(), bundle.identifier(), std::string("9.8.7"), executable);

        // The genuine application answers, but with no executable that can
        // be named, nothing can be recognised as the application.
        bundle.setPreferences(true, false);
        ASSERT_TRUE(bundle.startPeer());
        HelperSession session(bundle);
        ASSERT_TRUE(session.initialize());
        ASSERT_TRUE(session.call(1, "get_status"));
        EXPECT_EQ(session.nextToolReply().structured.dump(), notRunningAnswer);
        std::string error;
        ASSERT_TRUE(session.process().readErrorLine(error, 3));
        EXPECT_EQ(error, refusalLine("the own program has no signature"));

        // Nor is anything started when a call needs the application.
        bundle.stopPeer();
        bundle.setPreferences(true, true);
        ASSERT_TRUE(session.call(2, "get_status"));
        EXPECT_TRUE(session.process().quietFor(1.5));
        EXPECT_EQ(bundle.peerStarts().size(), 1u) << "the application was started";
        EXPECT_FALSE(fs::exists(marker)) << "the named program was started";
    }
}

TEST_F(Security, AHostileHomePathAndWorkingFolderChangeNothing) {
    KST_NEEDS_LAUNCHING();
    PeerBundle bundle;
    bundle.setScenario("echo");
    // A home of the caller's choosing with its own socket folder (and a
    // listener in it) and preferences that allow everything, named by HOME
    // and by CFFIXED_USER_HOME, which Core Foundation takes for the home
    // folder in place of the password database's when it is set; a PATH and
    // a working folder full of programs with the names a careless helper
    // might run.
    const std::string hostile = bundle.root() + "/hostile";
    const std::string hostileSockets = kit::socketFolderOf(hostile);
    fs::create_directories(hostileSockets);
    chmod(hostileSockets.c_str(), 0700);
    Listener hostileListener(hostileSockets + "/" + bundle.identifier());
    ASSERT_TRUE(hostileListener.listening());
    fs::create_directories(hostile + "/Library/Preferences");
    ASSERT_TRUE(kit::writePreferenceFile(hostile + "/Library/Preferences/" + bundle.identifier() + ".plist", true, true));
    for (const char* name : {"sh", "bash", "open", "Kestrum", "kestrum-mcp", "env"}) {
        ASSERT_TRUE(writeScript(hostile + "/bin/" + name, "/usr/bin/touch '" + hostile + "/ran-" + name + "'"));
    }
    ASSERT_TRUE(writeScript(hostile + "/Kestrum.app/Contents/MacOS/Kestrum", "/usr/bin/touch '" + hostile + "/ran-app'"));
    ASSERT_TRUE(writeScript(hostile + "/Contents/MacOS/Kestrum", "/usr/bin/touch '" + hostile + "/ran-contents'"));
    kit::writeInfoPlist(hostile + "/Kestrum.app", bundle.identifier(), std::string("6.6.6"));

    kit::ChildProcess helper = startWithEnvironment(
        bundle.helperPath(),
        {"HOME=" + hostile, "CFFIXED_USER_HOME=" + hostile, "PATH=" + hostile + "/bin", "PWD=" + hostile,
         "TMPDIR=" + hostile},
        hostile);
    ASSERT_TRUE(initialized(helper)) << helper.readAllErrors(1);

    // The real preferences say nothing, so assistants are off.
    EXPECT_EQ(structuredAnswerOf(helper, 1), disabledAnswer);
    // Switched on for real: the bundle's own application is started and
    // answers at the real socket.
    bundle.setPreferences(true, true);
    const std::string answer = structuredAnswerOf(helper, 2);
    EXPECT_EQ(answer, R"({"tool":"get_status","arguments":{}})");
    ASSERT_EQ(bundle.peerStarts().size(), 1u);
    struct stat app {};
    ASSERT_EQ(stat(bundle.appPath().c_str(), &app), 0);
    EXPECT_TRUE(kit::runsFile(bundle.peerStarts()[0], app)) << "another program was started";

    EXPECT_FALSE(hostileListener.anyoneConnected());
    for (const auto& entry : fs::directory_iterator(hostile)) {
        EXPECT_EQ(entry.path().filename().string().rfind("ran-", 0), std::string::npos) << entry.path() << " ran";
    }
    helper.closeStdin();
    int status = -1;
    EXPECT_TRUE(helper.waitForExit(status, 5));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(helper.readAllErrors(1), "");
}

TEST_F(Security, AnExecutableNameFullOfShellSyntaxIsStartedLiterally) {
    KST_NEEDS_LAUNCHING();
    PeerBundle::Options options;
    options.installPeer = false;
    PeerBundle bundle(options);
    const std::string work = bundle.root() + "/work";
    const std::string name = "Kes trum;touch pwned1|touch pwned2&`touch pwned3`$(touch pwned4)'\"<x>*";
    const std::string executable = bundle.bundlePath() + "/Contents/MacOS/" + name;
    ASSERT_TRUE(kit::copyExecutable(e2e::builtPeerPath(), executable));
    // The bundle's clean-up knows only Contents/MacOS/Kestrum.
    struct EndLaunched {
        const PeerBundle& bundle;
        const std::string& executable;
        ~EndLaunched() { endProcessesRunning(bundle, executable); }
    } endLaunched{bundle, executable};
    kit::writeInfoPlist(bundle.bundlePath(), bundle.identifier(), std::string("9.8.7"), name);
    ASSERT_TRUE(bundle.sign());
    bundle.setPreferences(true, true);
    ASSERT_TRUE(writeScript(work + "/bin/sh", "/usr/bin/touch '" + work + "/ran-sh'"));

    // A fake sh first in PATH, the real tools after it (for what a shell would run).
    kit::ChildProcess helper = startWithEnvironment(bundle.helperPath(), {"PATH=" + work + "/bin:/usr/bin:/bin"}, work);
    ASSERT_TRUE(initialized(helper)) << helper.readAllErrors(1);
    const std::string answer = structuredAnswerOf(helper, 1);
    EXPECT_EQ(answer, R"({"tool":"get_status","arguments":{}})");
    EXPECT_EQ(peerInheritance(bundle)["argv0"], executable);

    for (const std::string& folder : {work, bundle.root(), bundle.bundlePath() + "/Contents/MacOS"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            EXPECT_TRUE(file.rfind("pwned", 0) == std::string::npos && file != "ran-sh") << entry.path();
        }
    }
    helper.closeStdin();
    int status = -1;
    EXPECT_TRUE(helper.waitForExit(status, 5));
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kst::reliability
