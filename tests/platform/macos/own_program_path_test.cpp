// ownProgramPath resolves the symbolic link a program was started through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "macos_test_support.h"
#include "test_files.h"

namespace kst {
namespace {

TEST(OwnProgramPath, ResolvesTheLinkTheProgramWasStartedThrough) {
    test::TempDir dir;
    // /tmp is itself a link on macOS; the resolved path goes through it too.
    const std::string probe = std::filesystem::canonical(KST_MACOS_PROBE).string();
    const std::string link = dir.path() + "/linked-probe";
    std::filesystem::create_symlink(probe, link);
    const std::string output = dir.path() + "/path";
    ASSERT_EQ(test::runCommand({link, "path", output}), 0);
    EXPECT_EQ(test::readFile(output), probe);
}

}  // namespace
}  // namespace kst
