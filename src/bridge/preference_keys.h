// The two preferences of the application's domain that decide what becomes
// of a tool call while the application is not connected. The application
// owns them (the user sets them there); whoever writes them for the helper
// must use these names.
#pragma once

namespace kst {

// Assistants may use the application at all.
inline constexpr char enabledPreference[] = "McpEnabled";
// The application may be started when a call needs it.
inline constexpr char launchPreference[] = "McpLaunch";

}  // namespace kst
