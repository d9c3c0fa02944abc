// zandor-boot's --calls: a line for each call of the BDOS or the BIOS that
// the program makes (machine/cpm_calls.hpp), written when it returns, with
// the T-states when it was made:
//
//     T-STATES bdos N NAME ARGUMENTS -> A=0x.. HL=0x....
//     T-STATES bios ENTRY ARGUMENTS -> RESULT
//
// the arguments that the function or entry takes (E, with its character,
// DE, C, BC), and what it returns; "(no return)" for the call in which the
// run ended.
#pragma once

#include "host/trace.hpp"
#include "machine/cpm_calls.hpp"

#include <string>

class call_log final : public cpm_calls::listener {
public:
    // Writes to output, which must outlive it.
    explicit call_log(line_output& output) : output_(output) {}

    void returned(const board_machine& machine, const cpm_calls::call& done) override;
    // The run has ended inside the call.
    void unreturned(const cpm_calls::call& made);

private:
    line_output& output_;
};

// The call's line up to its arguments.
std::string call_line(const cpm_calls::call& made);
