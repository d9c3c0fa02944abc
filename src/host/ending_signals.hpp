// Which signals end a process by their default action, for the units that
// must tidy up first (the terminal, a file that replaces an input). POSIX
// systems only.
#pragma once

#include <csignal>

// Whether signal's default action ends the process: every one but those
// that stop or continue it, those ignored by default (SIGCHLD, SIGURG,
// SIGWINCH), and SIGKILL, which no handler sees. A caller finds SIGXFSZ
// ignored where the file units set it aside (a write past the limit fails
// instead).
inline bool ends_the_process(int signal) {
    return signal != SIGTSTP && signal != SIGTTIN && signal != SIGTTOU && signal != SIGKILL &&
           signal != SIGSTOP && signal != SIGCONT && signal != SIGCHLD && signal != SIGURG &&
           signal != SIGWINCH;
}

// Removes the new file that stands in for an output until its close
// (files.hpp), if there is one: for a handler of an ending signal that ends
// the process without passing the signal on to the file unit's own.
// Async-signal-safe.
void remove_unfinished_output();
