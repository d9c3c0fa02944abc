// zandor-boot's end of the machine's console: input from a console_input,
// output to standard output, byte for byte as the program writes it.
#pragma once

#include "host/console_input.hpp"
#include "machine/reference_machine.hpp"

#include <cstdint>

class standard_console : public console_line {
public:
    // The output is written out whenever source is about to wait for
    // input, so that a prompt is seen before it is answered; else it goes
    // out in large writes.
    explicit standard_console(console_input& source);

    input poll(std::uint64_t t_states) override;
    input look(std::uint64_t t_states) override { return input_.look(t_states); }
    std::optional<unsigned char> read() override;
    // Reports "can't write standard output" when the byte cannot be
    // written, now or at the flush that it causes.
    void write(unsigned char byte) override;

    // Writes out what the program has written so far; reports "can't
    // write standard output" when that fails.
    static void flush();

    // Whether output has begun a line that it did not end, as a terminal
    // shows it: in raw mode (raw), a line ends with a CR and any LFs after
    // it, as CP/M ends one, since a LF alone only moves down; otherwise
    // with a LF. Standard output is one for the process, and so is this.
    static bool mid_line(bool raw) { return raw ? !raw_line_ended_ : !line_ended_; }

private:
    console_input& input_;
    static bool line_ended_;
    static bool raw_line_ended_;
    static bool returned_;  // no byte but LFs since a CR
};
