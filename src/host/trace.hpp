// zandor-boot's trace: one line for each instruction before it runs,
//
//     T-STATES PC ROM BYTES MNEMONIC AF=.... BC=.... DE=.... HL=.... IX=.... IY=.... SP=....
//
// the T-states spent so far in decimal, the PC in hex, the ROM window as
// in/P (switched in, page P) or out/P (on a board with bank registers,
// b/ and the four banks in hex, or b/off before they are in use), the
// instruction's bytes in hex and
// its mnemonic as disassemble_z80 writes it (numbers in hex, as 0x0100),
// then the registers in hex. The same line shows where a run stopped, and
// each instruction that the monitor steps.
#pragma once

#include "host/files.hpp"
#include "machine/board_machine.hpp"
#include "machine/hand_over_watch.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One instruction as the trace shows it, taken before it runs: small, so
// that a history of many can be kept.
struct trace_record {
    std::uint64_t t_states;
    board_machine::registers registers;
    std::array<std::uint8_t, 4> code;
    // The ROM column: on a board with bank registers, whether they are in
    // use and the four banks; else whether the ROM is in, and its page.
    bool banked;
    bool in;
    std::uint8_t page;
    std::array<std::uint8_t, 4> banks;
};

trace_record trace_record_of(const board_machine& machine);
// The record as a line of the trace, without a line end.
std::string trace_line(const trace_record& record);
inline std::string trace_line(const board_machine& machine) {
    return trace_line(trace_record_of(machine));
}

// Where lines of a trace go: the trace file, or standard error.
class line_output {
public:
    // To output, made by create_output as the trace file name; a write
    // that fails is reported as close_output does.
    line_output(output_file& output, const char* name) : output_(&output), name_(name) {}
    // To standard error; on a terminal in raw mode (raw), each line ended
    // with CR LF, since a LF alone only moves down.
    explicit line_output(bool raw) : raw_(raw) {}

    void write(const std::string& line);
    // From now on a write that fails to the trace file is left for the
    // close to find (try_close_output): for the lines written before a
    // diagnostic, which must still come.
    void leave_faults_to_close() { report_ = false; }

private:
    output_file* output_ = nullptr;
    const char* name_ = nullptr;
    bool raw_ = false;
    bool report_ = true;
};

class trace : public machine_watch {
public:
    // Writes to output. The machine must show it each instruction
    // (board_machine::watch).
    explicit trace(line_output& output) : output_(output) {}

    void before(board_machine& machine) override;

private:
    line_output& output_;
};

// The last lines of a trace, kept in memory as the instructions come, and
// written when asked: the history of how a run ended. The machine must
// show it each instruction.
class trace_tail : public machine_watch {
public:
    // Up to count instructions, count above 0.
    explicit trace_tail(std::size_t count) : records_(count) {}

    void before(board_machine& machine) override;
    // The instructions kept, oldest first.
    void write(line_output& output) const;

private:
    std::vector<trace_record> records_;
    std::size_t next_ = 0;
    bool full_ = false;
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
