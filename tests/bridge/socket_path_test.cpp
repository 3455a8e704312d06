// socketPath: the checks on the socket folder, in a temporary home folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/socket_path.h"
#include "listening_socket.h"
#include "test_files.h"

namespace kst {
namespace {

using test::TempDir;

// The tests spell the folder out themselves instead of asking the code under test, so a change of
// the folder in socketPathUnder shows up as a failure here.
std::string socketFolderOf(const std::string& home) {
    return home + "/Library/Application Support/Kestrum/Assistant";
}

// A socket folder as the application makes it: a directory of the user,
// mode 0700.
std::string makeSocketFolder(const std::string& home) {
    std::string folder = socketFolderOf(home);
    // The new folders get modes that depend on the umask. Only the last one is then set to exactly
    // 0700, and the tests vary that one.
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

mode_t modeOf(const std::string& path) {
    // lstat reports on a link itself, not on its target. If it fails, the zeroed struct gives mode
    // 0, which equals none of the modes compared below.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SocketPath, JoinsTheFolderAndTheNameWhenTheFolderIsPrivate) {
    TempDir home;
    makeSocketFolder(home.path());
    // The socket file itself need not exist.
    EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), "com.example.kestrum"),
              home.path() + "/Library/Application Support/Kestrum/Assistant/com.example.kestrum");
}

TEST(SocketPath, RefusesFoldersOpenToGroupOrOthersAndLeavesThemAlone) {
    // Each mode keeps the owner's 0700 and adds bits for others: 0750 lets the group read and
    // enter, 0701 only lets others enter, 0720 only lets the group write. A check of the write
    // bits alone would let 0750, 0701 and 0704 through.
    for (mode_t mode : {0750, 0701, 0777, 0720, 0704}) {
        SCOPED_TRACE(mode);
        TempDir home;
        std::string folder = makeSocketFolder(home.path());
        ::chmod(folder.c_str(), mode);
        EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), "ident"), "");
        // The refusal must not repair the folder, so the loose mode has to be there afterwards.
        EXPECT_EQ(modeOf(folder), mode);
    }
}

TEST(SocketPath, RefusesWhatIsNotARealDirectoryOfTheUser) {
    {
        SCOPED_TRACE("missing folder, not created");
        TempDir home;
        EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), "ident"), "");
        // Looking at the topmost folder proves that not even a parent was made.
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/Library"));
    }
    {
        SCOPED_TRACE("symbolic link to a private directory");
        TempDir home;
        std::string real = home.path() + "/elsewhere";
        std::filesystem::create_directories(real);
        ::chmod(real.c_str(), 0700);
        // The last component is left out because the link takes its place. The target is private
        // and the user's own, so the link is the only ground for refusal.
        std::filesystem::create_directories(home.path() + "/Library/Application Support/Kestrum");
        std::filesystem::create_directory_symlink(real, socketFolderOf(home.path()));
        EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), "ident"), "");
    }
    {
        SCOPED_TRACE("regular file");
        TempDir home;
        // With the right owner and no bits for group or others, only the file type is left to
        // refuse.
        test::writeFile(socketFolderOf(home.path()), "");
        ::chmod(socketFolderOf(home.path()).c_str(), 0600);
        EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), "ident"), "");
    }
    {
        SCOPED_TRACE("owned by another user");
        TempDir home;
        std::string folder = makeSocketFolder(home.path());
        // Asking on behalf of the next user id makes the owner differ without needing root. As
        // root, the folder is really given away as well.
        EXPECT_EQ(socketPathUnder(home.path(), ::getuid() + 1, "ident"), "");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), "ident"), "");
        }
    }
}

TEST(SocketPath, RefusesBadNames) {
    TempDir home;
    makeSocketFolder(home.path());
    // The length 4 keeps the zero byte inside the last name. Without it the string would end at
    // "id", which is a good name.
    for (const std::string& name :
         {std::string(""), std::string("a/b"), std::string("../x"), std::string("/"),
          std::string("id\0x", 4)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), name), "");
    }
    // The name is good here, so the empty home alone is refused. Plain joining would give a path
    // starting at /Library in the root folder.
    EXPECT_EQ(socketPathUnder("", ::getuid(), "ident"), "");
}

TEST(SocketPath, AllowsAtMost103Bytes) {
    TempDir home;
    std::string folder = makeSocketFolder(home.path());
    // Folder, slash and name add up to 103 bytes. The folder below the home takes 46, so a home of
    // 40 bytes gives 103 - 86 - 1 = 16 letters, and a home may have at most 55 to leave room for
    // one.
    std::string name103(103 - folder.size() - 1, 'n');
    ASSERT_GT(name103.size(), 0u);
    EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), name103).size(), 103u);
    EXPECT_EQ(socketPathUnder(home.path(), ::getuid(), name103 + "n"), "");
}

TEST(SocketPath, UsesThePasswordDatabaseHome) {
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Where the real folder is missing or refused, both sides are empty and still equal, so the
    // test does not depend on an installed application.
    EXPECT_EQ(socketPath("com.example.kestrum"),
              socketPathUnder(entry->pw_dir, ::getuid(), "com.example.kestrum"));
    EXPECT_EQ(socketPath("a/b"), "");
}

// A listener at a path of the longest length, and paths that only a cut
// would turn into it: the connection goes to the first and never to the
// others.
TEST(SocketConnect, ConnectsUpToTheBoundAndRefusesLongerPathsRatherThanCuttingThem) {
    TempDir folder;
    const std::string base = folder.path() + "/";
    // Has to come before the subtraction below, which is unsigned and would wrap for a longer
    // base.
    ASSERT_LT(base.size(), socketPathMaxBytes);
    const std::string longest = base + std::string(socketPathMaxBytes - base.size(), 's');
    ASSERT_EQ(longest.size(), socketPathMaxBytes);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so the bytes after the copied path are already zero.
    std::memcpy(address.sun_path, longest.data(), longest.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    const platform::UniqueFd connected = connectUnixSocket(longest);
    EXPECT_TRUE(connected.valid());
    if (connected.valid()) {
        EXPECT_NE(::fcntl(connected.get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(connected.get(), F_GETFL) & O_NONBLOCK, 0) << "a send could hold the loop";
    }
    // The path with 200 more bytes is also longer than sun_path itself, so it must be refused
    // before it is copied.
    for (const std::string& path : {longest + "x", longest + std::string(200, 'x'), std::string()}) {
        SCOPED_TRACE(path.size());
        EXPECT_FALSE(connectUnixSocket(path).valid());
    }
    // This string has 22 bytes but ends after 20 when read as a C string, so a check of the length
    // alone would accept it.
    EXPECT_FALSE(connectUnixSocket(longest.substr(0, 20) + std::string(1, '\0') + "x").valid());
    ::close(listener);
}

// A listener that accepts nothing: once its queue is full, a connect fails
// at once instead of waiting for room (which a blocking one would do on
// Linux, holding the whole program).
TEST(SocketConnect, AConnectThatCannotCompleteAtOnceFailsAtOnce) {
    TempDir folder;
    const std::string path = folder.path() + "/full";
    kit::ListeningSocket listener(path);
    ASSERT_TRUE(listener.bound()) << listener.error();
    ASSERT_TRUE(listener.listen(1));

    std::vector<platform::UniqueFd> queued;
    const auto start = std::chrono::steady_clock::now();
    bool refused = false;
    // The bound of 64 ends the loop if no connect is ever refused, and the check below then
    // reports that.
    while (!refused && queued.size() < 64) {
        platform::UniqueFd fd = connectUnixSocket(path);
        refused = !fd.valid();
        if (fd.valid()) queued.push_back(std::move(fd));
    }
    EXPECT_TRUE(refused) << "the listen queue never filled";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

}  // namespace
}  // namespace kst
