// Who may answer at the socket: an impostor is refused, and a socket folder
// that others could reach counts as no application at all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "process_files.h"
#include "socket_folder.h"
#include "system_support.h"
#include "waiting.h"

namespace kst::e2e {
namespace {

// Compared byte for byte with the dump of structuredContent, so key order and wording both count.
// All three tests expect this one answer; what tells their situations apart is the error output
// and what the listening side saw.
constexpr char notRunningAnswer[] =
    R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum is not running. Ask the user to open it."}})";
// Written to the helper's standard error at each refusal. The caller itself gets only the plain
// not-running answer.
constexpr char impostorLine[] = "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (another program)";

TEST(Connection, NobodyListeningMeansNotRunningSilentlyAndNoDescriptorLeft) {
    std::string whyNot;
    if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    {
        // A socket file that nobody listens at any more.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, bundle.socketPath().c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    // The count is taken after a first call: the first reading of the
    // preferences may leave the framework a descriptor of its own for good.
    std::size_t before = 0;
    for (int id = 1; id <= 5; ++id) {
        ASSERT_TRUE(session.call(id, "get_status"));
        EXPECT_EQ(session.nextToolReply().structured.dump(), notRunningAnswer);
        if (id == 1) before = kit::openDescriptorCount(session.process().pid());
    }
    EXPECT_EQ(kit::openDescriptorCount(session.process().pid()), before);
    EXPECT_EQ(session.process().errorsSoFar(), "");
}

TEST(Connection, AnImpostorIsRefusedAtEveryAttemptAndHearsNothing) {
    std::string whyNot;
    if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    // The peer program itself, but not the bundle's copy of it.
    kit::ChildProcess impostor(builtPeerPath(), {"--bundle", bundle.bundlePath(), "--name", "impostor", "echo"});
    ASSERT_TRUE(kit::waitUntil([&] { return bundle.listeningPeerPid("impostor") == impostor.pid(); }, 5));

    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    // The count is taken after a first refusal: the first use of the
    // preferences and of the code-signing framework may leave the framework
    // a descriptor of its own for good.
    std::size_t before = 0;
    for (int id : {1, 2, 3}) {
        ASSERT_TRUE(session.call(id, "get_status"));
        const ToolReply reply = session.nextToolReply();
        EXPECT_EQ(reply.structured.dump(), notRunningAnswer);
        std::string line;
        ASSERT_TRUE(session.process().readErrorLine(line, 3));
        EXPECT_EQ(line, impostorLine);
        if (id == 1) before = kit::openDescriptorCount(session.process().pid());
    }
    EXPECT_EQ(kit::openDescriptorCount(session.process().pid()), before);
    EXPECT_TRUE(bundle.waitForPeerLine("#eof", 3, "impostor"));
    for (const std::string& line : bundle.peerLines("impostor")) {
        EXPECT_TRUE(line == "#accept" || line == "#eof") << "the impostor heard: " << line;
    }
}

TEST(Connection, ASocketFolderOpenToOthersOrNotOursCountsAsNoApplication) {
    std::string whyNot;
    if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    // Root is needed to give a folder to another owner, and the mount must not be visible outside
    // the helper's own namespace.
    if (getuid() != 0 || !canMountPrivately()) GTEST_SKIP() << "needs root and a private mount namespace";

    PeerBundle bundle;
    bundle.setPreferences(true, false);
    struct Case {
        mode_t mode;
        uid_t owner;
        bool reachable;
    };
    // Each of the first four rows breaks privacy in one way: group access, search permission for
    // others, access for everybody, a foreign owner. The last row is the control: it proves that
    // the set-up can reach the listener, so the refusals above it mean something.
    const std::vector<Case> cases = {
        {0750, 0, false}, {0701, 0, false}, {0777, 0, false}, {0700, 65534, false}, {0700, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // to_string prints the mode in decimal: 0750 shows up as 488.
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", owner " + std::to_string(c.owner));
        const std::string folder = bundle.root() + "/folder" + std::to_string(++n);
        std::filesystem::create_directory(folder);
        // The socket is named after the bundle's identifier, the name the helper looks for once
        // this folder is mounted over the real one.
        Listener listener(folder + "/" + bundle.identifier());
        ASSERT_TRUE(listener.listening());
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        ASSERT_EQ(chown(folder.c_str(), c.owner, 0), 0);

        // The helper runs in a mount namespace of its own in which `folder`
        // stands in place of the real socket folder, which stays untouched.
        const std::string command = "mount --bind \"$1\" \"$2\" && exec \"$3\"";
        // After -c and the command, sh takes the next word as $0, so folder is $1, the real socket
        // folder $2 and the helper $3. The && keeps the helper from running against the real
        // folder when the mount fails; exec puts it in the shell's place, on the same pipes.
        kit::ChildProcess helper("/usr/bin/unshare", {"--mount", "sh", "-c", command, "sh", folder, kit::socketFolder(),
                                                 bundle.helperPath()});
        ASSERT_TRUE(helper.writeLine(initializeRequest(1)));
        std::string line;
        ASSERT_TRUE(helper.readLine(line, 5)) << helper.readAllErrors(1);
        ASSERT_TRUE(helper.writeLine(toolCallRequest(2, "get_status")));
        ASSERT_TRUE(helper.readLine(line, 5));
        // The same answer in all five rows; the branches below find out whether a connection was
        // tried.
        EXPECT_EQ(readToolReply(line).structured.dump(), notRunningAnswer);

        if (c.reachable) {
            // The same set-up with a private folder does reach the listener,
            // which is then refused for not being the application.
            std::string error;
            ASSERT_TRUE(helper.readErrorLine(error, 3));
            EXPECT_EQ(error, impostorLine);
            EXPECT_TRUE(listener.anyoneConnected());
        } else {
            EXPECT_FALSE(listener.anyoneConnected());
            EXPECT_EQ(helper.errorsSoFar(), "");
        }
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        // st_mode also holds the file type, so a folder of mode 0750 reads 040750 until masked.
        // The helper must turn a folder down without repairing its mode.
        EXPECT_EQ(info.st_mode & 07777, c.mode) << "the folder was changed";
    }
}

}  // namespace
}  // namespace kst::e2e
