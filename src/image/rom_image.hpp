// The layout of a zandor ROM image and the routine that writes it.
//
// A ROM image is the loader area, then the program cut into blocks. Each
// block is a 2-byte little-endian length, that many program bytes, and a
// continuation byte (1 if another block follows, 0 for the last). Each block
// fills at most one page, framing included, and every block after the first
// starts on a page boundary. Nothing follows the last block.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

// The loader area: the first bytes of the loader file, copied untouched to
// the start of the ROM.
inline constexpr std::size_t loader_area_size = 192;

// A CP/M program is a whole number of 128-byte sectors, at most 502 of them.
inline constexpr std::size_t sector_size = 128;
inline constexpr std::size_t max_program_size = 64256;
// One byte more than the limit, so that a single read tells a program of
// exactly the limit from one that is too big.
inline constexpr std::size_t program_buffer_size = max_program_size + 1;

inline constexpr std::size_t page_size = 8192;
// The loader area shares the first page with the first block.
inline constexpr std::size_t first_block_budget = page_size - loader_area_size;
// Two length bytes in front of a block's data, one continuation byte behind.
inline constexpr std::size_t block_framing = 3;
inline constexpr std::size_t max_first_block_length = first_block_budget - block_framing;
inline constexpr std::size_t max_block_length = page_size - block_framing;

// The number of blocks that a program of n bytes (n >= 1) is cut into.
constexpr std::size_t block_count(std::size_t n) {
    if (n <= max_first_block_length) {
        return 1;
    }
    return 1 + (n - max_first_block_length + max_block_length - 1) / max_block_length;
}

// The size in bytes of the ROM image of a program of n bytes (n >= 1).
constexpr std::size_t rom_size(std::size_t n) {
    return loader_area_size + n + block_framing * block_count(n);
}

inline constexpr std::size_t max_rom_size = rom_size(max_program_size);

// Writes the whole ROM image of the first n bytes of program_image to
// rom_file, an output stream opened in binary mode at its start: the loader
// area, then the framed blocks, front to back. n is a multiple of
// sector_size from sector_size to max_program_size, and at most
// program_image.size(). The stream is left open, and the results of the
// writes are not examined: the caller checks the stream's error state and
// the result of closing it.
void write_rom_image(std::FILE* rom_file,
                     std::span<const unsigned char, loader_area_size> loader_area,
                     std::span<const unsigned char> program_image, std::size_t n);
