// A character's code point in UTF-8, as the console's keys (Windows) and
// the terminal's screen (--screen) give characters.
#pragma once

#include <cstdint>
#include <string>

// Appends code_point, at most 0x10FFFF, to bytes in UTF-8.
inline void append_utf8(std::string& bytes, std::uint32_t code_point) {
    const auto unit = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code_point < 0x80) {
        bytes += unit(code_point);
    } else if (code_point < 0x800) {
        bytes += unit(0xC0 | code_point >> 6);
        bytes += unit(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        bytes += unit(0xE0 | code_point >> 12);
        bytes += unit(0x80 | (code_point >> 6 & 0x3F));
        bytes += unit(0x80 | (code_point & 0x3F));
    } else {
        bytes += unit(0xF0 | code_point >> 18);
        bytes += unit(0x80 | (code_point >> 12 & 0x3F));
        bytes += unit(0x80 | (code_point >> 6 & 0x3F));
        bytes += unit(0x80 | (code_point & 0x3F));
    }
}
