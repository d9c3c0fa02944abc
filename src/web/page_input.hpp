// The page's console input: the keys typed on the page's terminal and the
// text of its script box, in front of the machine's wait_watch, so that
// the machine never waits inside a poll or a read: where zandor-boot's
// input would wait for a key (host/typed_keys.hpp) or for the pipe
// (host/piped_input.hpp), this one stops the run, and the page rests
// until a key is typed or more script comes.
//
// Keys follow the terminal's rule: each shows to a poll as soon as it is
// typed, whatever the program does, and Ctrl-] ends the run. The script
// follows the pipe's: its bytes come in order with each line end as CR (a
// LF as CR, a CR LF pair as one CR); the next one shows to a poll only
// when the program waits (at poll_waiting), and then to every poll until
// it is read, but for a Ctrl-C that is the script's next byte, which shows
// to any poll; a read takes the next byte whenever it comes. The script's
// end is no end of the input: the program then waits for keys.
//
// The reference console's data port is read with a wait, not after a
// poll: on a board with that console, the input watches each instruction
// and stops the run before one that would read it with nothing to take.
#pragma once

#include "machine/board_machine.hpp"
#include "machine/console.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

class page_input : public console_input, public machine_watch {
public:
    // The machine whose console this is, from its reset on. Once only.
    void attach(board_machine& machine);

    void type(std::string_view keys);
    void feed(std::string_view script);

    // Whether the last run stopped because the program waits for input
    // and none is there: the page runs it again once some comes.
    bool resting() const { return resting_; }
    bool has_input() const { return !typed_.empty() || !script_.empty(); }

    input poll(std::uint64_t t_states) override;
    input poll_waiting(std::uint64_t t_states) override;
    bool asks_whether_waiting(std::uint64_t t_states) override;
    std::optional<unsigned char> read() override;
    void before(board_machine& machine) override;
    using machine_watch::read;

private:
    void rest();

    board_machine* machine_ = nullptr;
    port_map ports_{};
    std::deque<unsigned char> typed_;
    std::deque<unsigned char> script_;
    bool after_cr_ = false;  // the script's last byte was a CR
    bool shown_ = false;     // the script's next byte has shown to a poll
    bool ended_ = false;     // Ctrl-] was typed
    bool resting_ = false;
    std::chrono::steady_clock::time_point asked_{};
};
