// Where the stand-in application lives: its own bundle, found from the
// resolved path of the running executable (never the current directory or
// the environment), the bundle's identifier and version, and the user's home.
#pragma once

#include <string>

namespace kst::standin {

struct OwnBundle {
    std::string executable;  // resolved path of the running program
    std::string path;        // the bundle: what comes before the last "/Contents/MacOS/"
    std::string identifier;  // CFBundleIdentifier
    std::string version;     // CFBundleShortVersionString, possibly empty
};

// The bundle path for an executable path; empty when it is not inside one.
std::string bundlePathOf(const std::string& executable);

// Reads identifier and version from <bundlePath>/Contents/Info.plist; a
// missing or unusable value is empty.
void readBundleInfo(const std::string& bundlePath, std::string& identifier, std::string& version);

// An identifier that can name the socket and the preference file: not empty,
// no "/", not "." or "..".
bool isUsableIdentifier(const std::string& identifier);

// False, with a message for the user, outside a bundle or without a usable
// identifier.
bool findOwnBundle(OwnBundle& bundle, std::string& error);

// The home directory of the real user from the password database (never
// HOME). False when there is none.
bool userHome(std::string& home);

}  // namespace kst::standin
