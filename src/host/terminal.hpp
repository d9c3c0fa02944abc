// Standard input a terminal, as zandor-boot uses it: in raw mode, so that
// every key reaches the program as its byte (Enter as CR, Ctrl-C as 0x03,
// nothing echoed by the terminal), except the escape key, Ctrl-], which
// stops the run for the monitor, and the terminal's erase key (stty erase,
// usually DEL, which most terminals' Backspace sends), which arrives as BS,
// CP/M's rub-out, unless the keys are to come as typed. While the monitor
// reads its lines, the terminal is as it was before the run (its own
// mode), and stays so through a stop and continue. The terminal is put
// back as it was on every way out: the end of main, exit() (so every
// diagnostic), and every signal that would end the process (SIGTERM,
// SIGINT, SIGUSR1, SIGXCPU, ...), after which the process ends by that
// signal as it would have; a signal that the process was started ignoring
// stays ignored. A stop (SIGTSTP, SIGTTIN, SIGTTOU) puts the terminal back
// before the process stops; when it is continued in the terminal's
// foreground (SIGCONT), raw mode again, unless the monitor reads a line.
#pragma once

#include "host/typed_keys.hpp"

class terminal_input : public typed_keys {
public:
    // Puts the terminal on standard input into raw mode (a process started
    // in the background: once it is continued in the foreground); reports
    // "can't set up the terminal" when that fails. One at a time. flush:
    // as typed_keys takes it.
    terminal_input(bool keys_as_typed, void (*flush)());
    ~terminal_input() override;
    terminal_input(const terminal_input&) = delete;
    terminal_input& operator=(const terminal_input&) = delete;

    void own_mode() override;
    void raw_mode() override;
    std::optional<std::string> read_line() override;

private:
    void take_keys(int timeout) override;

    static constexpr unsigned char bs = 0x08;
    // The key that arrives as BS; BS itself when none does.
    unsigned char erase_ = bs;
};

// Puts the terminal back as it was before raw mode, if it is in raw mode,
// for good: a SIGCONT after it leaves the terminal alone. Any number of
// times.
void restore_terminal();
