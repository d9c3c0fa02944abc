/*
 * Cuts the program into blocks in a single forward pass, so the stream needs no seeking. If n were
 * 0, the loop would not run and no block would follow the loader area.
 */
#include "image/rom_image.hpp"

#include <algorithm>

void write_rom_image(std::FILE* rom_file,
                     std::span<const unsigned char, loader_area_size> loader_area,
                     std::span<const unsigned char> program_image, std::size_t n) {
    std::fwrite(loader_area.data(), 1, loader_area.size(), rom_file);

    std::size_t remaining = n;
    std::size_t offset = 0;
    std::size_t budget = first_block_budget;
    while (remaining > 0) {
        // A program of 8064 bytes gives a block of 7997 (8000 - 3), then one of 67.
        const std::size_t length = std::min(remaining, budget - block_framing);
        std::putc(static_cast<int>(length & 0xFF), rom_file);
        std::putc(static_cast<int>(length >> 8), rom_file);
        std::fwrite(program_image.data() + offset, 1, length, rom_file);
        offset += length;
        remaining -= length;
        budget = page_size;
        std::putc(remaining > 0 ? 1 : 0, rom_file);
    }
}
