// The files the stand-in keeps: the socket folder, the one-instance claim,
// the preference file, and finding its bundle.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "system/bundle.h"
#include "system/instance.h"
#include "system/preferences.h"
#include "system/property_list.h"

namespace kst::standin::testing {
namespace {

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/standin-files-XXXXXX";
        // mkdtemp writes the chosen suffix into its argument, so the pattern has to be a writable
        // array and not a string literal.
        path = mkdtemp(pattern);
    }
    // The folder may hold subfolders, sockets and links by now, so the whole tree goes; rm removes
    // a link inside it without following it.
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// lstat reports on a link itself and not on its target. The mask drops the file type bits, so a
// folder with st_mode 040700 gives 0700. When lstat fails, the failure is recorded and the zeroed
// struct makes the result 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A file that is missing or cannot be opened reads as an empty string, with no failure recorded.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A socket file that nobody listens on any more.
void leaveStaleSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket does not remove its file, so the path stays behind with nobody
    // to answer it.
    close(fd);
}

TEST(StandinFiles, SocketFolderIsMadePrivateAndAnUnsafeOneIsRefused) {
    TempFolder home;
    std::string error;
    ASSERT_TRUE(prepareSocketFolder(home.path, error)) << error;
    const std::string folder = socketFolderOf(home.path);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(home.path + "/Library"), 0700u);
    EXPECT_EQ(modeOf(home.path + "/Library/Application Support"), 0755u);
    EXPECT_TRUE(prepareSocketFolder(home.path, error)) << "an existing good folder is fine";

    // Group access alone, 0750 in place of 0700, is enough for a refusal.
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    EXPECT_FALSE(prepareSocketFolder(home.path, error));
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    EXPECT_EQ(modeOf(folder), 0750u) << "nothing that exists is changed";

    // rmdir works only on an empty folder, so this also relies on nothing having been put there.
    // The link that follows points to a folder with mode 0700, so a check that followed links
    // would wrongly accept it.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(mkdir((home.path + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((home.path + "/elsewhere").c_str(), folder.c_str()), 0);
    EXPECT_FALSE(prepareSocketFolder(home.path, error)) << "a link is not the folder itself";
}

TEST(StandinFiles, OneInstancePerIdentifierAndOnlyStaleSocketsAreRemoved) {
    TempFolder folder;
    ASSERT_EQ(chmod(folder.path.c_str(), 0700), 0);
    const std::string socketPath = folder.path + "/app.test";
    leaveStaleSocket(socketPath);

    std::string error;
    // Held by pointer so that it can be destroyed in mid-test while the refused second instance is
    // still alive.
    auto first = std::make_unique<Instance>();
    ASSERT_EQ(first->claim(folder.path, "app.test", error), Instance::Claim::Serving) << error;
    EXPECT_EQ(readFile(socketPath + ".pid"), std::to_string(getpid()) + "\n");
    Instance second;
    // Both instances live in this one process, so the claim has to conflict within a process too,
    // not only between two.
    EXPECT_EQ(second.claim(folder.path, "app.test", error), Instance::Claim::AlreadyRunning);
    first.reset();
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "the socket goes with its instance";
    EXPECT_NE(access((socketPath + ".pid").c_str(), F_OK), 0);

    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the claim looks at the path.
    std::ofstream(socketPath) << "not a socket";
    Instance third;
    EXPECT_EQ(third.claim(folder.path, "app.test", error), Instance::Claim::Failed);
    EXPECT_EQ(readFile(socketPath), "not a socket") << "a file that is not a socket is left alone";
}

TEST(StandinFiles, AnInstanceThatAnswersIsNotReplaced) {
    TempFolder folder;
    const std::string socketPath = folder.path + "/app.test";
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No .pid file exists here, so the listening socket is the only sign of a running instance. A
    // connection completes from the backlog, without an accept in the test.
    ASSERT_EQ(listen(listening, 4), 0);
    std::string error;
    Instance instance;
    EXPECT_EQ(instance.claim(folder.path, "app.test", error), Instance::Claim::AlreadyRunning);
    EXPECT_EQ(access(socketPath.c_str(), F_OK), 0);
    close(listening);
}

TEST(StandinFiles, PreferencesKeepOtherKeysAndNeverReplaceAForeignFile) {
    TempFolder home;
    PreferenceChanges changes;
    changes.mcpEnabled = true;
    std::string error;
    ASSERT_TRUE(writePreferences(home.path, "app.test", changes, error)) << error;
    const std::string path = preferencesPath(home.path, "app.test");
    EXPECT_EQ(modeOf(path), 0600u);

    // Another key written by someone else survives the next change.
    {
        PlistNode root;
        bool binary = false;
        ASSERT_EQ(readPlistDictionary(path, root, binary), PlistFileState::Dictionary);
        // The dictionary takes ownership of the new string node, so the test does not free it.
        plist_dict_set_item(root.get(), "WindowFrame", plist_new_string("0 0 800 600"));
        ASSERT_TRUE(writePlistAtomically(path, root.get(), true, error)) << error;
    }
    // mcpEnabled is left unset in this second change, and must still read true afterwards: an
    // unset member means keep, not clear.
    PreferenceChanges more;
    more.mcpLaunch = true;
    more.consent = ConsentPolicy::PairOnly;
    ASSERT_TRUE(writePreferences(home.path, "app.test", more, error)) << error;
    Preferences now = readPreferences(path);
    EXPECT_TRUE(now.mcpEnabled);
    EXPECT_TRUE(now.mcpLaunch);
    EXPECT_EQ(now.consent, ConsentPolicy::PairOnly);
    PlistNode root;
    // Starts as false, so the true expected below can only come from reading the file.
    bool binary = false;
    ASSERT_EQ(readPlistDictionary(path, root, binary), PlistFileState::Dictionary);
    EXPECT_EQ(dictionaryString(root.get(), "WindowFrame"), "0 0 800 600");
    EXPECT_TRUE(binary) << "the file keeps its format";

    std::ofstream(path) << "garbage";
    // A file that is not a property list makes writing fail and keeps its bytes, while reading it
    // falls back to the defaults, as for a missing file.
    EXPECT_FALSE(writePreferences(home.path, "app.test", more, error));
    EXPECT_EQ(readFile(path), "garbage");
    EXPECT_FALSE(readPreferences(path).mcpEnabled);
    EXPECT_EQ(readPreferences(home.path + "/missing.plist").consent, ConsentPolicy::Approve);
}

TEST(StandinFiles, TheBundleIsWhatComesBeforeTheLastContentsMacOS) {
    EXPECT_EQ(bundlePathOf("/Applications/Kestrum.app/Contents/MacOS/Kestrum"), "/Applications/Kestrum.app");
    // The marker occurs twice, and the later one decides: everything before it is the bundle,
    // including the earlier Contents/MacOS.
    EXPECT_EQ(bundlePathOf("/a/Contents/MacOS/b.app/Contents/MacOS/Kestrum"), "/a/Contents/MacOS/b.app");
    EXPECT_EQ(bundlePathOf("/usr/bin/kestrum-standin"), "");
    // Nothing follows the marker, so there is no executable name and no bundle.
    EXPECT_EQ(bundlePathOf("/Kestrum.app/Contents/MacOS/"), "");
    EXPECT_FALSE(isUsableIdentifier(""));
    // The identifier becomes a file name, as in the socket path above, so a slash or a double dot
    // would lead out of the folder.
    EXPECT_FALSE(isUsableIdentifier("a/b"));
    EXPECT_FALSE(isUsableIdentifier(".."));
    EXPECT_TRUE(isUsableIdentifier("app.kestrum.Kestrum"));
}

}  // namespace
}  // namespace kst::standin::testing
