// Where the helper and the application meet: the real user's socket folder,
// <home>/Library/Application Support/Kestrum/Assistant, spelled here once for
// every test program, peer and benchmark.
#pragma once

#include <string>

namespace kst::kit {

// The real user's home folder ("" when the user has none).
std::string homeFolder();

// The socket folder below the home folder `home`.
std::string socketFolderOf(const std::string& home);
// The real user's socket folder.
std::string socketFolder();

// Creates each missing folder from `below` (which must exist) down to
// `path`, with mode 0700; existing folders are left exactly as they are.
bool makeMissingFolders(const std::string& below, const std::string& path);

// True when the socket folder exists (or could be created) as the helper
// demands: a directory of this user, closed to group and others. Otherwise
// false with a reason, and what needs it does not run.
bool ensureSocketFolder(std::string& whyNot);

}  // namespace kst::kit
