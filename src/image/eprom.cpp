/*
 * Turns a size typed as text into a number of bytes, and lays an image into a chip's bytes. A size
 * is looked up among the known chips first and read as a number only after that, and the shape of
 * a chip's name merely decides which fault a failed reading carries.
 */
#include "image/eprom.hpp"

#include <charconv>
#include <cstdint>

namespace {

// Whether text has the shape of a chip's name: letters if any, digits, then
// letters and digits again, as in AT28C256; then letters and a grade after
// a dash, if any, as in AT28C256B-15PU.
bool chip_shaped(std::string_view text) {
    const auto skip = [&text](auto kind) {
        const auto end = std::find_if_not(text.begin(), text.end(), kind);
        const auto count = static_cast<std::size_t>(end - text.begin());
        text.remove_prefix(count);
        return count;
    };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    skip(letter);
    // Each skip eats from text, so the order is the pattern: AT28C256B-15PU loses AT, 28, C and
    // 256 here, then B, and stops at the dash.
    if (skip(digit) < 2 || skip(letter) < 1 || skip(digit) < 1) {
        return false;
    }
    skip(letter);
    return text.empty() || text.front() == '-';
}

}  // namespace

size_reading read_size(std::string_view text) {
    using enum size_reading::fault_kind;
    if (const chip* part = find_chip(text)) {
        return {part->size, none};
    }
    const size_reading count = read_byte_count(text);
    // 99C999 fails as a number at its C but has a chip's shape, so it is an unknown chip; 12Q
    // stays unreadable.
    if (count.fault == unreadable && chip_shaped(text)) {
        return {0, unknown_chip};
    }
    return count;
}

size_reading read_byte_count(std::string_view text) {
    using enum size_reading::fault_kind;
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? text.substr(2) : text;
    std::size_t value = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves value at 0 on overflow, which would pass as a size of 0.
        value = SIZE_MAX;  // over every limit
    }
    const bool any_digit = stop != digits.data();
    std::string_view rest = digits.substr(static_cast<std::size_t>(stop - digits.data()));
    std::size_t unit = 1;
    // No unit after hex digits.
    if (!hex && any_digit && !rest.empty()) {
        if (rest.front() == 'K' || rest.front() == 'k') {
            unit = 1024;
            rest.remove_prefix(1);
        } else if (rest.front() == 'M' || rest.front() == 'm') {
            unit = 1024 * 1024;
            rest.remove_prefix(1);
        }
    }
    if (!any_digit || !rest.empty()) {
        return {0, unreadable};
    }
    // Dividing the limit keeps the product from overflowing: with K the limit is 1024, so 1024K
    // passes and 1025K does not.
    if (value > max_read_back_size / unit) {
        return {0, over_limit};
    }
    return {value * unit, none};
}

void place_image(std::span<unsigned char> chip, std::span<const unsigned char> image,
                 std::size_t offset, std::size_t bank_size) {
    const auto place = chip.subspan(offset);
    // A bank_size of 0 erases nothing; the fill must precede the copy, or it would wipe the image.
    std::fill_n(place.begin(), bank_size, erased_byte);
    std::copy(image.begin(), image.end(), place.begin());
}
