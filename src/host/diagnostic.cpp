#include "host/diagnostic.hpp"

#include "host/formatted.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

void (*before_fatal)() = nullptr;

void report_fatal(const char* format, ...) {
    if (before_fatal != nullptr) {
        // Once: a fault on the way out must not come back here.
        auto* const first = before_fatal;
        before_fatal = nullptr;
        first();
    }
    std::va_list args;
    va_start(args, format);
    const std::string message = formatted_list(format, args);
    va_end(args);
    // Whatever a tool printed before the fault comes first.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    std::exit(1);
}

void finish_standard_output() {
    // An error may have come at any earlier write, or only now at the flush.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        report_fatal("can't write standard output");
    }
}

void print_version() {
    std::printf("%s %s\n", program_name, ZANDOR_VERSION);
    finish_standard_output();
    std::exit(0);
}
