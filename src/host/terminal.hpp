// Standard input a terminal, as zandor-boot uses it: in raw mode, so that
// every key reaches the program as its byte (Enter as CR, Ctrl-C as 0x03,
// nothing echoed by the terminal), except the escape key, Ctrl-], which
// ends the run. The terminal is put back as it was on every way out: the
// end of main, exit() (so every diagnostic), and every signal that would
// end the process (SIGTERM, SIGINT, SIGUSR1, SIGXCPU, ...), after which
// the process ends by that signal as it would have; a signal that the
// process was started ignoring stays ignored. A stop (SIGTSTP, SIGTTIN,
// SIGTTOU) puts the terminal back before the process stops; when it is
// continued in the terminal's foreground (SIGCONT), raw mode again.
#pragma once

#include "host/console_input.hpp"
#include "host/poll_pacer.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

class terminal_input : public console_input {
public:
    // Puts the terminal on standard input into raw mode (a process started
    // in the background: once it is continued in the foreground); reports
    // "can't set up the terminal" when that fails. One at a time.
    terminal_input();
    ~terminal_input() override;
    terminal_input(const terminal_input&) = delete;
    terminal_input& operator=(const terminal_input&) = delete;

    // Keys show as soon as they are typed, whatever the program does; a
    // program that polls in a loop is paced (poll_pacer.hpp).
    console_line::input poll(std::uint64_t t_states) override;
    std::optional<unsigned char> read() override;
    void wrote() override;
    bool escaped() override;

private:
    // Takes what has been typed, waiting for a key up to timeout ms (-1:
    // until one comes).
    void take_keys(int timeout);

    poll_pacer pacer_;

    // Typed and not yet read, from next_ on.
    std::string typed_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

// Puts the terminal back as it was before raw mode, if it is in raw mode,
// for good: a SIGCONT after it leaves the terminal alone. Any number of
// times.
void restore_terminal();
