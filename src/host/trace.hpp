// zandor-boot's trace: one line for each instruction before it runs,
//
//     T-STATES PC ROM BYTES MNEMONIC AF=.... BC=.... DE=.... HL=.... IX=.... IY=.... SP=....
//
// the T-states spent so far in decimal, the PC in hex, the ROM window as
// in/P (switched in, page P) or out/P (on a board with bank registers,
// b/ and the four banks in hex, or b/off before they are in use), the
// instruction's bytes in hex and
// its mnemonic as disassemble_z80 writes it (numbers in hex, as 0x0100),
// then the registers in hex.
#pragma once

#include "host/files.hpp"
#include "machine/board_machine.hpp"
#include "machine/hand_over_watch.hpp"

class trace : public machine_watch {
public:
    // Writes to output, made by create_output as the trace file name; a
    // write that fails is reported as close_output does. The machine must
    // show it each instruction (board_machine::watch).
    trace(output_file& output, const char* name) : output_(output), name_(name) {}

    void before(board_machine& machine) override;

private:
    output_file& output_;
    const char* name_;
};

// Passes the instructions on to a trace from the hand-over on: the first
// that it sees is the program's first instruction, at tpa with the ROM
// switched out. It must see each instruction after hand_over does.
class trace_from_hand_over : public machine_watch {
public:
    trace_from_hand_over(machine_watch& trace, const hand_over_watch& hand_over)
        : trace_(trace), hand_over_(hand_over) {}

    void before(board_machine& machine) override {
        if (hand_over_.handed_over()) {
            trace_.before(machine);
        }
    }

private:
    machine_watch& trace_;
    const hand_over_watch& hand_over_;
};
