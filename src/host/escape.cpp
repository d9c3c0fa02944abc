/*
 * Copies the text byte by byte, replacing control characters; UTF-8 is not decoded beyond the
 * two-byte C1 controls.
 */
#include "host/escape.hpp"

#include <array>
#include <cstdio>

std::string escaped(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A C1 control in UTF-8: 0xC2, then 0x80-0x9F.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        // Room for the longest escape, six characters, and its NUL.
        std::array<char, 8> escape{};
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape.data(), escape.size(), "\\x%02X", byte);
            shown += escape.data();
        } else if (c1) {
            std::snprintf(escape.data(), escape.size(), "\\u00%02X",
                          static_cast<unsigned char>(text[++i]));
            shown += escape.data();
        } else {
            shown += text[i];
        }
    }
    return shown;
}
