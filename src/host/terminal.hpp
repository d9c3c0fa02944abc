// Standard input a terminal, as zandor-boot uses it: in raw mode, so that
// every key reaches the program as its byte (Enter as CR, Ctrl-C as 0x03,
// nothing echoed by the terminal), except the escape key, Ctrl-], which
// ends the run. The terminal is put back as it was on every way out: the
// end of main, exit() (so every diagnostic), and SIGTERM, SIGHUP, SIGINT,
// SIGQUIT or SIGPIPE sent by another process, after which the process ends
// by that signal as it would have.
#pragma once

#include "host/console_input.hpp"

#include <cstddef>
#include <string>

class terminal_input : public console_input {
public:
    // Puts the terminal on standard input into raw mode; reports "can't set
    // up the terminal" when that fails. One at a time.
    terminal_input();
    ~terminal_input() override;
    terminal_input(const terminal_input&) = delete;
    terminal_input& operator=(const terminal_input&) = delete;

    console_line::input poll() override;
    std::optional<unsigned char> read() override;
    bool escaped() override;

private:
    // Takes what has been typed, waiting for a key if wait.
    void take_keys(bool wait);

    // Typed and not yet read, from next_ on.
    std::string typed_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

// Puts the terminal back as it was before raw mode, if it is in raw mode;
// any number of times.
void restore_terminal();
