// Where zandor-boot's console input comes from: the terminal or a pipe
// (or file) on standard input. Each source answers the machine's two
// questions, as console_line asks them.
#pragma once

#include "machine/reference_machine.hpp"

#include <cstdint>
#include <optional>

// The key that ends a run on a terminal or a console window, whose byte
// the program never sees.
inline constexpr unsigned char escape_key = 0x1D;  // Ctrl-]

class console_input {
public:
    virtual ~console_input() = default;
    // Whether a byte waits, asked when the machine had spent t_states
    // T-states since reset (a terminal answers at once; a pipe shows its
    // next byte once the program waits for one); ended once no more will
    // come.
    virtual console_line::input poll(std::uint64_t t_states) = 0;
    // The next byte, waiting for it; nullopt once the input has ended.
    virtual std::optional<unsigned char> read() = 0;
    // The program has written a byte to the console.
    virtual void wrote() {}
    // Whether the user has asked to end the run, from what has been typed
    // so far (without waiting).
    virtual bool escaped() { return false; }
};
