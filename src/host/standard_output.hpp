// zandor-boot's end of the machine's console output: standard output, byte
// for byte as the program writes it.
#pragma once

#include "machine/console.hpp"

class standard_output : public console_output {
public:
    // Reports "can't write standard output" when the byte cannot be
    // written, now or at the flush that it causes.
    void write(unsigned char byte) override;

    // Writes out what the program has written so far; reports "can't
    // write standard output" when that fails. The console's input calls it
    // before it waits, so that a prompt is seen before it is answered;
    // otherwise the output goes out in large writes.
    static void flush();

    // Whether output has begun a line that it did not end, as a terminal
    // shows it: in raw mode (raw), a line ends with a CR and any LFs after
    // it, as CP/M ends one, since a LF alone only moves down; otherwise
    // with a LF. Standard output is one for the process, and so is this.
    static bool mid_line(bool raw) { return raw ? !raw_line_ended_ : !line_ended_; }

private:
    static bool line_ended_;
    static bool raw_line_ended_;
    static bool returned_;  // no byte but LFs since a CR
};
