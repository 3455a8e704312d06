// How an assistant's app is told to start the helper: for each host the
// text to paste or the command to run, in that host's own documented form,
// with the helper's path written for the format, and where it goes. The
// application offers these to its user; nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kst::registration {

// The name every host knows the helper by.
inline constexpr std::string_view serverName = "kestrum";

// How a host takes its text.
enum class Form : std::uint8_t {
    Command,  // run in a terminal: the host's own command writes its settings
    OwnFile,  // saved as a file of its own at `place`
    Entry,    // merged into the settings file at `place`, or saved as it when there is none
};

struct Host {
    std::string_view name;   // as the user types it: "codex"
    std::string_view title;  // as the user knows it: "Codex CLI"
    Form form = Form::Command;
    std::string_view place;  // the file, "~" for the home folder, on macOS; empty for a command
};

// Every host, in the order they are shown.
std::span<const Host> hosts();

// The host called `name`, if there is one.
std::optional<Host> hostNamed(std::string_view name);

struct Registration {
    enum class Failure : std::uint8_t {
        None,
        UnknownHost,
        // Not an absolute path, holds a NUL, or is not well-formed UTF-8:
        // no settings file could name that file exactly.
        UnusablePath,
    };
    Failure failure = Failure::None;
    Host host;         // empty for the common document
    std::string text;  // what to run or paste, ending in a line feed
};

// The registration for the host called `hostName`, for the helper at
// `helperPath` (its real path, as the helper resolves its own).
Registration registrationFor(std::string_view hostName, std::string_view helperPath);

// The `mcpServers` document that several hosts read as their settings file
// (Claude Desktop, Cursor, Windsurf, LM Studio), offered when the user names
// no host.
Registration commonDocument(std::string_view helperPath);

}  // namespace kst::registration
