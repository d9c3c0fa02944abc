// Where zandor-boot's console input comes from: the terminal or a pipe
// (or file) on standard input. Each source answers the machine's two
// questions, as console_line asks them.
#pragma once

#include "machine/reference_machine.hpp"

#include <optional>

// The key that ends a run on a terminal or a console window, whose byte
// the program never sees.
inline constexpr unsigned char escape_key = 0x1D;  // Ctrl-]

class console_input {
public:
    virtual ~console_input() = default;
    // Whether a byte waits (a terminal answers at once; a pipe waits for
    // its next byte, as what it holds counts as typed ahead); ended once no
    // more will come.
    virtual console_line::input poll() = 0;
    // The next byte, waiting for it; nullopt once the input has ended.
    virtual std::optional<unsigned char> read() = 0;
    // Whether the user has asked to end the run, from what has been typed
    // so far (without waiting).
    virtual bool escaped() { return false; }
};
