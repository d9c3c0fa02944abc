/*
 * Hands each byte to stdio's buffer and notes, in state the whole process shares, how the line
 * stands for mid_line.
 */
#include "host/standard_output.hpp"

#include "host/diagnostic.hpp"

#include <cstdio>

bool standard_output::line_ended_ = true;
bool standard_output::raw_line_ended_ = true;
bool standard_output::returned_ = true;

void standard_output::flush() {
    if (std::fflush(stdout) != 0) {
        report_fatal("can't write standard output");
    }
}

void standard_output::write(unsigned char byte) {
    if (std::putc(byte, stdout) == EOF) {
        report_fatal("can't write standard output");
    }
    if (byte == '\n') {
        line_ended_ = true;
        // A LF leaves returned_ as it is, so CR LF LF still ends a raw line, while a LF straight
        // after text does not.
        raw_line_ended_ = returned_;
    } else {
        line_ended_ = false;
        raw_line_ended_ = false;
        returned_ = byte == '\r';
    }
}
