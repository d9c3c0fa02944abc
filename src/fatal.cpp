#include "fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

void report_fatal(const char* format, ...) {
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

std::size_t read_input(const char* name, std::span<unsigned char> buffer,
                       const char* cannot_open, const char* cannot_read) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        report_fatal(cannot_open, name);
    }
    // Unbuffered, so that the request goes to the file as it is instead of
    // being copied through a stream buffer of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        report_fatal(cannot_read, name);
    }
    return count;
}
