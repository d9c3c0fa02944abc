// host/diagnostic.hpp's contract, for the page.
#include "web/page_diagnostic.hpp"

#include "host/diagnostic.hpp"
#include "host/formatted.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The tools' name when no step runs, which no diagnostic shows.
const char* const program_name = "zandor";
void (*before_fatal)() = nullptr;
page_step* current_step = nullptr;

namespace {

std::string fault_line;

}  // namespace

const std::string& last_fault() { return fault_line; }

void report_fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string message = formatted_list(format, args);
    va_end(args);
    fault_line = std::string(current_step != nullptr ? current_step->tool : program_name) +
                 ": " + message;
    if (current_step == nullptr) {
        // A fault outside every step is the page's own: it cannot go on.
        std::fprintf(stderr, "%s\n", fault_line.c_str());
        std::abort();
    }
    // What the step made before the fault is the step's own, held by name
    // in the page's files or dropped with it; only memory that its objects
    // held is not given back, a few KiB at most for a board file.
    std::longjmp(current_step->fault, 1);
}

void finish_standard_output() {}

void print_version() {
    report_fatal("the page prints no version");
}
