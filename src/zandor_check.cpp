// zandor-check: verifies a ROM image as a loader would walk it, and compares
// the program inside it with a .com file.
//
//     zandor-check file.rom [file.com]
//
// Prints one line per block, then the program's size; exit status 0 when
// the image is sound (and matches the .com file), else one diagnostic on
// standard error and status 1.
#include "diagnostic.hpp"
#include "files.hpp"
#include "rom_image.hpp"
#include "rom_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

const char* const program_name = "zandor-check";

namespace {

[[noreturn]] void print_usage() {
    std::fprintf(stderr,
                 "usage: %s file.rom [file.com]\n"
                 "flags: file.rom    input ROM file to verify\n"
                 "       file.com    input CP/M .com file to compare with it\n",
                 program_name);
    std::exit(1);
}

// Where byte offset of the program stands in the image.
std::size_t rom_offset(const std::vector<rom_block>& blocks, std::size_t offset) {
    for (const rom_block& block : blocks) {
        if (offset < block.length) {
            return block.offset + 2 + offset;
        }
        offset -= block.length;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        print_usage();
    }
    const char* rom_name = argv[1];
    const char* com_name = argc > 2 ? argv[2] : nullptr;

    // One byte more than the largest sound image: any longer file breaks a
    // rule within the bytes read.
    static std::array<unsigned char, max_rom_size + 1> rom;
    const std::size_t rom_bytes =
        read_input(rom_name, rom, "ROM file");
    const rom_reading reading = read_rom_image(std::span(rom).first(rom_bytes));
    if (reading.fault) {
        report_fatal("%s at offset %zu", reading.fault->what.c_str(), reading.fault->offset);
    }

    if (com_name != nullptr) {
        static std::array<unsigned char, program_buffer_size> com;
        const std::size_t com_bytes =
            read_input(com_name, com, ".com file");
        const auto program = std::span(reading.program);
        const auto expected = std::span(com).first(com_bytes);
        const auto [in_rom, in_com] = std::mismatch(program.begin(), program.end(),
                                                    expected.begin(), expected.end());
        const bool rom_ended = in_rom == program.end();
        const bool com_ended = in_com == expected.end();
        if (rom_ended != com_ended) {
            report_fatal("program in the ROM has %zu bytes, %s has %zu", program.size(),
                         com_name, com_bytes);
        }
        if (!rom_ended) {
            const auto offset = static_cast<std::size_t>(in_rom - program.begin());
            report_fatal("program in the ROM differs from %s at offset %zu (ROM offset %zu)",
                         com_name, offset, rom_offset(reading.blocks, offset));
        }
    }

    for (std::size_t k = 0; k < reading.blocks.size(); ++k) {
        const rom_block& block = reading.blocks[k];
        std::printf("block %zu: offset %zu, page %zu, length %zu, %s\n", k + 1, block.offset,
                    block.offset / page_size, block.length,
                    block.more ? "another block follows" : "last block");
    }
    const std::size_t sectors = reading.program.size() / sector_size;
    std::printf("program: %zu bytes, %zu %s\n", reading.program.size(), sectors,
                sectors == 1 ? "sector" : "sectors");
    if (com_name != nullptr) {
        std::printf("program matches %s\n", com_name);
    }
    finish_standard_output();
    return 0;
}
