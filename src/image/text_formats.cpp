#include "image/text_formats.hpp"

#include <algorithm>
#include <vector>

namespace {

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

// The bytes that text spells in pairs of hex digits up to the end of its
// line (or of the file), blanks after them aside, and their sum; false
// when anything else comes first or a digit is left over.
bool read_record(std::span<const unsigned char> text, std::vector<unsigned char>& bytes,
                 unsigned& sum) {
    std::size_t at = 0;
    for (; at + 1 < text.size() && text[at] != '\r' && text[at] != '\n' && !blank(text[at]);
         at += 2) {
        const int high = hex_digit(text[at]);
        const int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
        sum += bytes.back();
    }
    while (at < text.size() && blank(text[at])) {
        ++at;
    }
    return at == text.size() || text[at] == '\r' || text[at] == '\n';
}

// text after what an editor may put before the first record: a UTF-8
// byte order mark, blanks and empty lines.
std::span<const unsigned char> first_record(std::span<const unsigned char> text) {
    static constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};
    if (text.size() >= 3 && std::equal(text.begin(), text.begin() + 3, byte_order_mark)) {
        text = text.subspan(3);
    }
    while (!text.empty() && (blank(text[0]) || text[0] == '\r' || text[0] == '\n')) {
        text = text.subspan(1);
    }
    return text;
}

}  // namespace

const text_format* text_format_of(std::span<const unsigned char> whole) {
    const auto file = first_record(whole);
    static constexpr text_format intel_hex{"Intel HEX", "-intel"};
    static constexpr text_format s_records{"Motorola S-records", "-motorola"};
    std::vector<unsigned char> bytes;
    unsigned sum = 0;
    // :LLAAAATT, L data bytes, then a checksum that brings the sum to 0.
    if (!file.empty() && file[0] == ':' && read_record(file.subspan(1), bytes, sum) &&
        bytes.size() >= 5 && bytes.size() == 5u + bytes[0] && sum % 256 == 0) {
        return &intel_hex;
    }
    // Sn, a count of the bytes after it, an address and data, then a
    // checksum that brings the sum to 0xFF.
    if (file.size() >= 2 && file[0] == 'S' && file[1] >= '0' && file[1] <= '9' &&
        read_record(file.subspan(2), bytes, sum) && bytes.size() >= 4 &&
        bytes.size() == 1u + bytes[0] && sum % 256 == 0xFF) {
        return &s_records;
    }
    return nullptr;
}
