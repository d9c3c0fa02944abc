// A CP/M program's calls of its system, as the machine runs them: the BDOS
// through page zero's JP at 0x0005 or straight at the address that the word
// at 0x0006 holds (the BDOS's entry), and the BIOS through an entry of the
// table of JPs at the warm boot entry W, the word at 0x0001: W itself
// (WBOOT), W + 3 (CONST), ... W + 45 (SECTRAN), when all 16 of them are JPs
// (a loader or a runtime in front of the program left a table there; the
// reference loader leaves none). Only the program's calls count: those
// made from the hand-over on, and not from inside a call that has not yet
// returned (the BDOS's own calls of its BIOS are part of the BDOS's work).
//
// A call returns at the first instruction that starts at the address that
// its CALL pushed, with the stack back where it was before the CALL (the
// BDOS may run on a stack of its own meanwhile). One that never returns (a
// warm boot) is the last call seen.
#pragma once

#include "machine/board_machine.hpp"
#include "machine/hand_over_watch.hpp"

#include <cstdint>
#include <optional>

struct cpm_entry {
    enum class part { bdos, bios };
    part system;
    // The BDOS's function, C; or the BIOS entry's number, 0 for WBOOT to 15
    // for SECTRAN.
    unsigned number;
};

// The BIOS entry number's name, WBOOT to SECTRAN; the BDOS function's, as
// CP/M 2.2 names it ("print string"), or "" for a number it has none for.
const char* bios_entry_name(unsigned number);
const char* bdos_function_name(unsigned number);

// The call of the BDOS or the BIOS that the instruction about to run on
// machine starts, if it starts one; previous: the address of the
// instruction that ran before it (a JP at 0x0005 to the BDOS's entry is one
// call). It looks at memory as the CPU sees it now, and knows nothing of
// the hand-over or of calls that have not returned.
std::optional<cpm_entry> cpm_entry_at(const board_machine& machine, std::uint16_t previous);

class cpm_calls : public machine_watch {
public:
    struct call {
        cpm_entry entry;
        std::uint64_t t_states;            // when it started
        board_machine::registers at_call;  // the arguments, with the PC at the entry
        std::uint16_t return_address;      // the word at SP
        std::uint16_t sp;                  // SP at the entry
    };

    class listener {
    public:
        // The call has returned: machine's registers hold its result.
        virtual void returned(const board_machine& machine, const call& done) = 0;

    protected:
        ~listener() = default;
    };

    // Watches machine's every instruction from now on, for the calls of the
    // program that hand_over sees start; tells them to heard. All three
    // must outlive the watch.
    cpm_calls(board_machine& machine, const hand_over_watch& hand_over, listener& heard);

    // The call made and not yet returned, if one is.
    const std::optional<call>& pending() const { return pending_; }

    void before(board_machine& machine) override;

private:
    const hand_over_watch& hand_over_;
    listener& heard_;
    std::optional<call> pending_;
    std::uint16_t previous_ = 0;
};
