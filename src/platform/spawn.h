// The spawn that both launchers share: a program started so that it keeps
// nothing of this one but its standard error, and never waited for.
#pragma once

#include <spawn.h>

namespace kst::platform {

// What a backend adds to the spawn: the descriptor action that leaves the
// child only its three standard descriptors, and the spawn flag that goes
// with it (a session of its own on Linux, closing by default on macOS).
struct SpawnCloseOthers {
    bool (*addAction)(posix_spawn_file_actions_t& actions);
    short flag;
};

// Starts `program` with `arguments` (ending in nullptr; no shell and no PATH
// search) and never waits for it: standard output and then standard input
// on /dev/null, standard error inherited, every other descriptor closed as
// `closeOthers` arranges, every signal at its default and none blocked.
// Ignored and blocked signals would otherwise carry over (the program
// ignores SIGPIPE and SIGCHLD; an assistant's app may ignore or block
// others); SIGKILL and SIGSTOP cannot be set, so they stay out of the set.
// Nothing is started when any of this cannot be arranged: the child would
// then get the program's protocol channel.
void spawnUnwaited(const char* program, char* const arguments[], SpawnCloseOthers closeOthers);

}  // namespace kst::platform
