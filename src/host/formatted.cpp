/*
 * Measures the text with one vsnprintf pass, then writes it with a second into a buffer of that
 * size.
 */
#include "host/formatted.hpp"

#include <cstdio>
#include <vector>

std::string formatted_list(const char* format, std::va_list args) {
    std::va_list measure;
    // A pass uses up its list, so the measuring one gets a copy.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return text.data();
}

std::string formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatted_list(format, args);
    va_end(args);
    return text;
}
