// The chips that a ROM image is burned into, by name and size, and the
// largest chip read-back that the tools take.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

struct chip {
    const char* part;  // without a maker's letters: 27C256, not AT27C256
    std::size_t size;  // in bytes
    bool eprom;        // a 27C series EPROM, the kind a loader's ROM usually is
};

inline constexpr std::size_t kib = 1024;

// The 27C series EPROMs come first, smallest first; then the NMOS EPROMs
// before them, whose bare part numbers name them (2764 is a chip, not 2764
// bytes); then the EEPROMs and the flash parts that stand in for them.
inline constexpr std::array<chip, 33> chips = {{
    {"27C64", 8 * kib, true},
    {"27C128", 16 * kib, true},
    {"27C256", 32 * kib, true},
    {"27C512", 64 * kib, true},
    {"27C010", 128 * kib, true},
    {"27C020", 256 * kib, true},
    {"27C040", 512 * kib, true},
    {"27C080", 1024 * kib, true},
    {"2716", 2 * kib, false},
    {"2732", 4 * kib, false},
    {"2764", 8 * kib, false},
    {"27128", 16 * kib, false},
    {"27256", 32 * kib, false},
    {"27512", 64 * kib, false},
    {"27010", 128 * kib, false},
    {"27020", 256 * kib, false},
    {"27040", 512 * kib, false},
    {"27080", 1024 * kib, false},
    {"27E512", 64 * kib, false},
    {"27SF512", 64 * kib, false},
    {"28C16", 2 * kib, false},
    {"28C17", 2 * kib, false},
    {"28C64", 8 * kib, false},
    {"28C256", 32 * kib, false},
    {"28C010", 128 * kib, false},
    {"29C256", 32 * kib, false},
    {"29C010", 128 * kib, false},
    {"29C040", 512 * kib, false},
    {"29F010", 128 * kib, false},
    {"29F040", 512 * kib, false},
    {"39SF010", 128 * kib, false},
    {"39SF020", 256 * kib, false},
    {"39SF040", 512 * kib, false},
}};

// The largest image (64472 bytes) fits the 27C512; a larger chip read back
// is taken up to this size, that of the largest chip named.
inline constexpr std::size_t max_read_back_size = 1024 * kib;

// What an erased cell of a chip reads as, and what a chip file holds where
// no image is placed.
inline constexpr unsigned char erased_byte = 0xFF;

// Places image in the chip's bytes at offset, as zandor-pad writes a chip
// file: chip holds the chip's other bytes already (erased, or a base
// file's). At an offset, only the image's own bytes are replaced; a bank
// (bank_size > 0, from offset) holds one image, and is erased to its end
// first, so that nothing of what the base had there stays. The image fits
// from offset, and the bank in the chip.
void place_image(std::span<unsigned char> chip, std::span<const unsigned char> image,
                 std::size_t offset, std::size_t bank_size);

// The smallest EPROM of chips that holds size bytes, or nullptr if none does.
constexpr const chip* smallest_eprom(std::size_t size) {
    const auto part = std::find_if(chips.begin(), chips.end(), [size](const chip& candidate) {
        return candidate.eprom && size <= candidate.size;
    });
    return part == chips.end() ? nullptr : part;
}

// The chip of chips that name names, as a chip's marking does: in either
// case, with or without a maker's letters in front (AT28C256, sst39sf010),
// and with or without a revision's letters and a grade after a dash behind
// (M27C256B, AT28C256-15PU); or nullptr if none.
constexpr const chip* find_chip(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto without_letters = [&letter](std::string_view text) {
        return text.substr(static_cast<std::size_t>(
            std::find_if_not(text.begin(), text.end(), letter) - text.begin()));
    };
    const auto same = [](char in_part, char in_name) {
        return in_part == (in_name >= 'a' && in_name <= 'z' ? in_name - 'a' + 'A' : in_name);
    };
    // A part's name starts with a digit: what comes before is the maker's.
    const std::string_view marking = without_letters(name);
    for (const chip& candidate : chips) {
        const std::string_view part = candidate.part;
        if (marking.size() < part.size() ||
            !std::equal(part.begin(), part.end(), marking.begin(), same)) {
            continue;
        }
        // A revision's letters, then nothing or a grade after a dash.
        const std::string_view after = without_letters(marking.substr(part.size()));
        if (after.empty() || after.front() == '-') {
            return &candidate;
        }
    }
    return nullptr;
}

// What a SIZE, as zandor-pad takes it, reads as: a number of bytes, or the
// fault that keeps it from being one.
struct size_reading {
    enum class fault_kind {
        none,
        unreadable,    // neither a number nor shaped as a chip's name
        unknown_chip,  // shaped as a chip's name, but none of chips
        over_limit,    // over max_read_back_size
    };
    std::size_t bytes = 0;
    fault_kind fault = fault_kind::none;
};

// text as a number of bytes: a chip's name or bare part number, as
// find_chip takes it; or 0x and hex digits; or decimal digits, then K
// (1024) or M (1024 * 1024) if any, in either case; up to
// max_read_back_size.
size_reading read_size(std::string_view text);

// text as read_size reads it, but never as a chip: a bare part number is
// that many bytes (an offset of 27256 is 27256 bytes).
size_reading read_byte_count(std::string_view text);
