/*
 * Passes polls and reads on to the input source and output bytes to stdout, keeping process-wide
 * flags of how the last line stands.
 */
#include "host/standard_console.hpp"

#include "host/diagnostic.hpp"

#include <cstdio>

bool standard_console::line_ended_ = true;
bool standard_console::raw_line_ended_ = true;
bool standard_console::returned_ = true;

void standard_console::flush() {
    if (std::fflush(stdout) != 0) {
        report_fatal("can't write standard output");
    }
}

standard_console::standard_console(console_input& source) : input_(source) {
    input_.before_waiting(flush);
}

console_line::input standard_console::poll(std::uint64_t t_states) {
    return input_.poll(t_states);
}

std::optional<unsigned char> standard_console::read() { return input_.read(); }

void standard_console::write(unsigned char byte) {
    if (std::putc(byte, stdout) == EOF) {
        report_fatal("can't write standard output");
    }
    if (byte == '\n') {
        line_ended_ = true;
        // A LF leaves returned_ alone, so CR LF LF still counts as ended, while "A" LF does not.
        raw_line_ended_ = returned_;
    } else {
        line_ended_ = false;
        raw_line_ended_ = false;
        returned_ = byte == '\r';
    }
    // Output breaks a run of polls: piped input forgets its last poll here.
    input_.wrote(byte);
}
