/*
 * Flushes standard output before asking input_ for anything, so that a prompt is out before the
 * program waits for its answer; written bytes may stay in stdout's buffer until then.
 */
#include "standard_console.hpp"

#include "diagnostic.hpp"

#include <cstdio>

bool standard_console::mid_line_ = false;

namespace {

void flush_standard_output() {
    if (std::fflush(stdout) != 0) {
        report_fatal("can't write standard output");
    }
}

}  // namespace

console_line::input standard_console::poll() {
    flush_standard_output();
    return input_.poll();
}

std::optional<unsigned char> standard_console::read() {
    flush_standard_output();
    return input_.read();
}

void standard_console::write(unsigned char byte) {
    if (std::putc(byte, stdout) == EOF) {
        report_fatal("can't write standard output");
    }
    // A CR alone leaves the line open.
    mid_line_ = byte != '\n';
}
