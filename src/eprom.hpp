// The EPROMs that a ROM image is burned into, and the largest chip
// read-back that the tools take.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// A 27C series part by its size in bytes.
struct eprom {
    std::size_t size;
    const char* part;
};

inline constexpr std::array<eprom, 4> eproms = {{
    {8 * 1024, "27C64"},
    {16 * 1024, "27C128"},
    {32 * 1024, "27C256"},
    {64 * 1024, "27C512"},
}};

// The largest image (64472 bytes) fits the last of them; a larger chip read
// back is taken up to this size.
inline constexpr std::size_t max_read_back_size = 1024 * 1024;

// The smallest of eproms that holds size bytes, or nullptr if none does.
constexpr const eprom* smallest_eprom(std::size_t size) {
    const auto chip = std::find_if(eproms.begin(), eproms.end(),
                                   [size](const eprom& part) { return size <= part.size; });
    return chip == eproms.end() ? nullptr : chip;
}
