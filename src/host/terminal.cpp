#include "host/terminal.hpp"
#include "host/terminal_keys.hpp"

#include "host/diagnostic.hpp"
#include "host/ending_signals.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

// What the handlers read and change, at any moment: the terminal as it
// was and in raw mode, whether the run wants raw mode (from the set-up to
// the last restore_terminal) and whether the terminal is in it now.
termios saved;
termios raw_settings;
volatile std::sig_atomic_t wanted = 0;
volatile std::sig_atomic_t raw = 0;

// Everything below runs in the handlers too, and calls only functions that
// are async-signal-safe.

void leave_raw_mode() {
    if (raw != 0) {
        raw = 0;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    }
}

// Raw mode, when the run wants it and the process is in the terminal's
// foreground: a job continued in the background leaves the terminal to the
// shell, and is stopped (SIGTTIN) when it reads, until fg brings it back.
// False only when the terminal refuses.
bool enter_raw_mode() {
    if (wanted == 0 || raw != 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        return true;
    }
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw_settings) != 0) {
        return false;
    }
    raw = 1;
    return true;
}

bool stops(int signal) {
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// The terminal as it was, then the process ends by the signal as it would
// have: the handler gone, the signal raised again, and delivered once the
// handler returns. (A trace written beside an earlier one has a name only
// while the file unit holds the ending signals back.)
extern "C" void restore_and_end(int signal) {
    wanted = 0;
    leave_raw_mode();
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigaction(signal, &by_default, nullptr);
    raise(signal);
}

// The terminal as it was, then the process stops as it would have; when it
// is continued, raw mode again.
extern "C" void restore_and_stop(int signal) {
    const int error = errno;
    leave_raw_mode();
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    struct sigaction handler {};
    sigaction(signal, &by_default, &handler);
    kill(getpid(), signal);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    // Stops here; a process in an orphaned group is not stopped, and goes on.
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    sigaction(signal, &handler, nullptr);
    enter_raw_mode();
    errno = error;
}

// Whether settings are the raw ones in all that raw mode changes.
bool in_raw_mode(const termios& settings) {
    return settings.c_iflag == raw_settings.c_iflag && settings.c_oflag == raw_settings.c_oflag &&
           settings.c_cflag == raw_settings.c_cflag && settings.c_lflag == raw_settings.c_lflag &&
           settings.c_cc[VMIN] == raw_settings.c_cc[VMIN] &&
           settings.c_cc[VTIME] == raw_settings.c_cc[VTIME];
}

// Also after a SIGSTOP, which no handler sees, and after which the shell
// has put its own settings back when it took the terminal: raw mode again
// whenever the terminal is not in it, whatever this process last set.
extern "C" void raw_again(int) {
    const int error = errno;
    termios now {};
    if (raw != 0 && (tcgetattr(STDIN_FILENO, &now) != 0 || !in_raw_mode(now))) {
        raw = 0;
    }
    enter_raw_mode();
    errno = error;
}

extern "C" void restore_at_exit() { restore_terminal(); }

// Every signal blocked while a handler runs (and while the run changes the
// terminal), so that none of them sees the flags half changed; SA_RESTART,
// so that a stop in the middle of a read or a write is not taken for its
// failure.
void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

class signals_blocked {
public:
    signals_blocked() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t before_{};
};

}  // namespace

void restore_terminal() {
    const signals_blocked blocked;
    wanted = 0;
    leave_raw_mode();
}

bool is_terminal(int descriptor) { return isatty(descriptor) != 0; }

bool same_terminal(int one, int other) {
    struct stat first {};
    struct stat second {};
    return isatty(one) != 0 && isatty(other) != 0 && fstat(one, &first) == 0 &&
           fstat(other, &second) == 0 && first.st_rdev == second.st_rdev;
}

void restore_keys() { restore_terminal(); }

void prepare_standard_streams(bool) {}

terminal_input::terminal_input(bool keys_as_typed, void (*flush)()) : typed_keys(flush) {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        report_fatal("can't set up the terminal");
    }
    // The terminal's erase key (stty erase), which raw mode passes as it
    // is, is CP/M's rub-out, BS.
    if (!keys_as_typed && saved.c_cc[VERASE] != _POSIX_VDISABLE) {
        erase_ = saved.c_cc[VERASE];
    }
    raw_settings = saved;
    cfmakeraw(&raw_settings);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    std::atexit(restore_at_exit);
    bool set_up = false;
    {
        const signals_blocked blocked;
        for (int signal = 1; signal <= SIGRTMAX; ++signal) {
            struct sigaction found {};
            // A signal that the process was started ignoring would not
            // have ended it (nohup, a background job of a script).
            if (sigaction(signal, nullptr, &found) != 0 || found.sa_handler == SIG_IGN) {
                continue;
            }
            if (stops(signal)) {
                handle(signal, restore_and_stop);
            } else if (ends_the_process(signal)) {
                handle(signal, restore_and_end);
            }
        }
        handle(SIGCONT, raw_again);
        wanted = 1;
        set_up = enter_raw_mode();
    }
    if (!set_up) {
        restore_terminal();
        report_fatal("can't set up the terminal");
    }
}

terminal_input::~terminal_input() { restore_terminal(); }

void terminal_input::own_mode() {
    // The same as the end's, but for a while: raw_mode() brings it back.
    restore_terminal();
}

void terminal_input::raw_mode() {
    bool set_up = false;
    {
        const signals_blocked blocked;
        wanted = 1;
        set_up = enter_raw_mode();
    }
    if (!set_up) {
        restore_terminal();
        report_fatal("can't set up the terminal");
    }
}

std::optional<std::string> terminal_input::read_line() {
    std::string line;
    for (;;) {
        char typed = 0;
        const ssize_t count = ::read(STDIN_FILENO, &typed, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (line.empty()) {
                return std::nullopt;
            }
            return line;
        }
        // A terminal left without line editing ends a line with CR.
        if (typed == '\n' || typed == '\r') {
            return line;
        }
        line += typed;
    }
}

void terminal_input::take_keys(int timeout) {
    if (timeout >= 0) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, timeout) <= 0) {
            return;
        }
    }
    std::array<char, 64> keys{};
    const ssize_t count = ::read(STDIN_FILENO, keys.data(), keys.size());
    if (count < 0 && errno == EINTR) {
        return;
    }
    if (count <= 0) {
        // The terminal has gone (hung up): no key will ever come.
        end();
        return;
    }
    const auto typed = std::span(keys).first(static_cast<std::size_t>(count));
    std::replace(typed.begin(), typed.end(), static_cast<char>(erase_), static_cast<char>(bs));
    add(std::string_view(typed.data(), typed.size()));
}
