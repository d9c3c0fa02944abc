#include "host/diagnostic.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::vector<char> message(length > 0 ? static_cast<std::size_t>(length) + 1 : 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    // Whatever a tool printed before the fault comes first.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_name, message.data());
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
