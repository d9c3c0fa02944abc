// Which signals end a process by their default action, for the units that
// must tidy up first (the terminal, a file that replaces an input). POSIX
// systems only.
#pragma once

#include <algorithm>
#include <csignal>
#include <iterator>

// The signals whose default action leaves the process running: those that
// stop or continue it, and those ignored by default (SIGCHLD, SIGURG,
// SIGWINCH); and SIGKILL, which no handler sees and no mask holds back.
inline constexpr int lasting_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP, SIGCONT,
                                          SIGCHLD, SIGURG,  SIGWINCH, SIGKILL};

// Whether signal's default action ends the process: every one but the
// lasting ones. A caller finds SIGXFSZ ignored where the file units set it
// aside (a write past the limit fails instead).
inline bool ends_the_process(int signal) {
    return std::find(std::begin(lasting_signals), std::end(lasting_signals), signal) ==
           std::end(lasting_signals);
}

// Every signal that ends the process, as a set for sigprocmask.
inline sigset_t ending_signals() {
    sigset_t set;
    sigfillset(&set);
    for (const int lasting : lasting_signals) {
        sigdelset(&set, lasting);
    }
    return set;
}
