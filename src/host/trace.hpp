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
#include "machine/reference_machine.hpp"


class trace : public instruction_observer {
public:
    // Writes to output, made by create_output as the trace file name; a
    // write that fails is reported as close_output does.
    trace(output_file& output, const char* name) : output_(output), name_(name) {}

    void before(const reference_machine& machine) override;

private:
    output_file& output_;
    const char* name_;
};

// Passes the instructions on to a trace from the hand-over on: the first
// that it sees is the program's first instruction, at tpa with the ROM
// switched out, or the one after it when the hand-over came in the middle
// of an instruction.
class trace_from_hand_over : public instruction_observer {
public:
    explicit trace_from_hand_over(instruction_observer& trace) : trace_(trace) {}

    void before(const reference_machine& machine) override {
        const bool at_hand_over = machine.pc() == reference_machine::tpa && !machine.rom_in();
        if (at_hand_over || machine.handed_over()) {
            trace_.before(machine);
        }
    }

private:
    instruction_observer& trace_;
};
