// zandor-boot's trace: one line for each instruction before it runs,
//
//     T-STATES PC ROM BYTES MNEMONIC AF=.... BC=.... DE=.... HL=.... IX=.... IY=.... SP=....
//
// the T-states spent so far in decimal, the PC in hex, the ROM window as
// in/P (switched in, page P) or out/P, the instruction's bytes in hex and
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
