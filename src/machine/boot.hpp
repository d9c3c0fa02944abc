// An image booted on a board, as zandor-boot and the tests run one: the
// board's machine with the watches that a boot needs. The hand-over's
// (hand_over_watch.hpp) tells where the program starts and what the loader
// left; the BIOS table's (bios_table_watch.hpp) stops a program that reaches
// for a table that is not there; the console's (wait_watch.hpp) shows the
// input to the program as a person types it, and ends the run at the
// input's end.
#pragma once

#include "machine/bios_table_watch.hpp"
#include "machine/board_machine.hpp"
#include "machine/hand_over_watch.hpp"
#include "machine/wait_watch.hpp"

#include <cstdint>
#include <span>

class boot : private hand_over_watch::listener {
public:
    // rom as board_machine takes it; input and output must outlive the boot.
    boot(std::span<const unsigned char> rom, console_input& input, console_output& output,
         const board& the_board = reference_board());
    boot(const boot&) = delete;
    boot& operator=(const boot&) = delete;

    // Why a run stopped: the CPU halted; the hand-over; the budget of
    // T-states was spent; the program asked the console for input after
    // the input had ended (or the user ended the run); it reached for a
    // BIOS table that is not there; or another watch stopped the run.
    enum class stop { halted, hand_over, out_of_time, input_ended, no_bios_table, watch };
    // Runs until one of those, or until t_states() reaches end, T-states
    // since reset; with stop_at_hand_over, also at the hand-over, before
    // the program's first instruction. A hand-over in an earlier run does
    // not stop this one.
    stop run(std::uint64_t end, bool stop_at_hand_over);

    board_machine& machine() { return machine_; }
    const board_machine& machine() const { return machine_; }
    const hand_over_watch& hand_over() const { return hand_over_; }
    const bios_table_watch& bios_table() const { return bios_table_; }
    wait_watch& console() { return console_; }

private:
    void handed_over(board_machine& machine) override;

    wait_watch console_;
    board_machine machine_;
    hand_over_watch hand_over_;
    bios_table_watch bios_table_;
};
