#include "machine/boot.hpp"

boot::boot(std::span<const unsigned char> rom, console_input& input, console_output& output,
           const board& the_board)
    : console_(input),
      machine_(rom, console_, output, the_board),
      hand_over_(machine_, this),
      bios_table_(hand_over_) {
    console_.attach(machine_);
}

void boot::handed_over(board_machine& machine) {
    bios_table_.start(machine);
    console_.typing_from(machine.t_states());
}

boot::stop boot::run(std::uint64_t end, bool stop_at_hand_over) {
    // The input ended, or the program reached for the BIOS table, in the
    // instruction that brought the hand-over.
    hand_over_.run_begins();
    bios_table_.run_begins();
    hand_over_.stop_there(stop_at_hand_over);
    const board_machine::stop why = machine_.run(end);
    hand_over_.stop_there(false);
    // The program's first instruction may be a HALT, or read the input:
    // the hand-over comes first.
    if (stop_at_hand_over && hand_over_.came_in_last_run()) {
        return stop::hand_over;
    }
    switch (why) {
        case board_machine::stop::halted:
            return stop::halted;
        case board_machine::stop::out_of_time:
            return stop::out_of_time;
        case board_machine::stop::asked:
            break;
    }
    if (bios_table_.reached_in_last_run()) {
        return stop::no_bios_table;
    }
    if (console_.input_ended()) {
        return stop::input_ended;
    }
    return stop::watch;
}
