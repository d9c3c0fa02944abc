// zandor-check: verifies a ROM image, or a chip read back, as a loader would
// walk it, and compares it with the .com file and the loader it was made
// from.
//
//     zandor-check file.rom [file.com [loader.bin]]
//     zandor-check --board NAME|FILE file.rom [file.com [loader.bin]]
//     zandor-check --help | --version
//
// Prints one line per block, then the program's size, the image's size and
// the smallest EPROM that holds it, and with --board whether a loader on
// that board reaches every block; exit status 0 when the image is sound
// (and matches the files given, and the board reaches it), else one
// diagnostic on standard error and status 1.
#include "host/board_file.hpp"
#include "host/diagnostic.hpp"
#include "image/eprom.hpp"
#include "host/files.hpp"
#include "host/rom_file.hpp"
#include "image/rom_image.hpp"
#include "image/rom_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

const char* const program_name = "zandor-check";

namespace {

// The usage, on standard error for a call that lacks names, or on standard
// output, checked, for --help.
[[noreturn]] void print_usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: %s file.rom [file.com [loader.bin]]\n"
                 "       %s --board NAME|FILE file.rom [file.com [loader.bin]]\n"
                 "       %s --help | --version\n"
                 "flags: file.rom    input ROM file, or chip read-back, to verify\n"
                 "       file.com    input CP/M .com file to compare with it\n"
                 "       loader.bin  input ROM loader file to compare with it\n"
                 "       --board     a built-in board (zandor-boot --boards) or a board\n"
                 "                   file: check that its loader reaches every block\n",
                 program_name, program_name, program_name);
    if (to == stdout) {
        finish_standard_output();
    }
    std::exit(status);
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

void compare_program(const rom_reading& reading, const char* com_name) {
    static std::array<unsigned char, program_buffer_size> com;
    const std::size_t com_bytes = read_input(com_name, com, ".com file");
    if (com_bytes > max_program_size) {
        report_fatal("program in the ROM has %zu bytes, %s has more than %zu",
                     reading.program.size(), com_name, max_program_size);
    }
    const auto program = std::span(reading.program);
    const auto expected = std::span(com).first(com_bytes);
    const auto [in_rom, in_com] =
        std::mismatch(program.begin(), program.end(), expected.begin(), expected.end());
    const bool rom_ended = in_rom == program.end();
    const bool com_ended = in_com == expected.end();
    if (rom_ended != com_ended) {
        report_fatal("program in the ROM has %zu bytes, %s has %zu", program.size(), com_name,
                     com_bytes);
    }
    if (!rom_ended) {
        const auto offset = static_cast<std::size_t>(in_rom - program.begin());
        report_fatal("program in the ROM differs from %s at offset %zu (ROM offset %zu)",
                     com_name, offset, rom_offset(reading.blocks, offset));
    }
}

// zandor takes the first 192 bytes of a longer loader file: a file whose
// bytes after them are more than padding (all 0x00 or all 0xFF) holds a
// loader that does not fit, however well those 192 match.
void compare_loader(std::span<const unsigned char> rom, const char* loader_name) {
    static std::array<unsigned char, max_read_back_size + 1> buffer;
    const auto loader = read_whole_input(loader_name, buffer, "loader file",
                                         "the largest chip read-back");
    if (loader.size() < loader_area_size) {
        report_fatal("loader file %s has %zu bytes, fewer than the loader area's %zu",
                     loader_name, loader.size(), loader_area_size);
    }
    const auto past = loader.subspan(loader_area_size);
    if (!past.empty()) {
        const unsigned char padding = past[0] == 0xFF ? 0xFF : 0x00;
        const auto code = std::find_if(past.begin(), past.end(),
                                       [padding](unsigned char byte) { return byte != padding; });
        if (code != past.end()) {
            report_fatal("loader file %s has %zu bytes, more than the loader area's %zu, and "
                         "is not padding (all 0x00 or all 0xFF) from offset %zu on: the "
                         "loader does not fit",
                         loader_name, loader.size(), loader_area_size,
                         loader_area_size + static_cast<std::size_t>(code - past.begin()));
        }
    }
    const auto area = loader.first(loader_area_size);
    const auto in_rom = std::mismatch(area.begin(), area.end(), rom.begin()).second;
    if (in_rom != rom.begin() + loader_area_size) {
        report_fatal("loader area in the ROM differs from %s at offset %zu", loader_name,
                     static_cast<std::size_t>(in_rom - rom.begin()));
    }
}

// The program bytes that pages pages of the ROM hold, up to the largest
// program.
std::size_t program_room(std::size_t pages) {
    return std::min(first_block_budget - block_framing + (pages - 1) * max_block_length,
                    max_program_size);
}

// The pages of the ROM that b's loader reaches, and the page that the
// image's last block stands on.
struct reach {
    std::size_t pages;
    std::size_t last_page;
};

// The reach of b's loader over the image, which is refused when its last
// block stands on a page past it.
reach check_reach(const board& b, const rom_reading& reading) {
    const reach r{b.reachable_rom() / page_size, reading.blocks.back().offset / page_size};
    if (r.last_page >= r.pages) {
        report_fatal("board %s reaches %zu KiB of ROM from the image's place, %zu %s "
                     "(up to %zu program bytes): the image's block %zu is on page %zu",
                     b.name.c_str(), r.pages * page_size / kib, r.pages,
                     r.pages == 1 ? "page" : "pages", program_room(r.pages),
                     reading.blocks.size(), r.last_page);
    }
    return r;
}

}  // namespace

int main(int argc, char* argv[]) {
    guard_standard_streams();
    // A listing past the file size limit is then a failed write, reported.
    set_aside_file_size_signal();
    // One byte more than the largest read-back, to tell a longer file.
    static std::array<unsigned char, max_read_back_size + 1> rom_buffer;
    std::optional<board> the_board;
    if (argc > 1 && std::strcmp(argv[1], "--board") == 0) {
        if (argc < 4) {
            print_usage(stderr, 1);
        }
        the_board = find_board(argv[2]);
        // What follows the board reads as a call without it: the ROM file first.
        argc -= 2;
        argv += 2;
    }
    const auto [rom, reading] =
        start_with_rom_file(argc, argv, 1, 3, print_usage, rom_buffer, broken_image_said::by_fault);
    const char* com_name = argc > 2 ? argv[2] : nullptr;
    const char* loader_name = argc > 3 ? argv[3] : nullptr;

    if (com_name != nullptr) {
        compare_program(reading, com_name);
    }
    if (loader_name != nullptr) {
        compare_loader(rom, loader_name);
    }
    const reach reached = the_board ? check_reach(*the_board, reading) : reach{0, 0};

    for (std::size_t k = 0; k < reading.blocks.size(); ++k) {
        const rom_block& block = reading.blocks[k];
        std::printf("block %zu: offset %zu, page %zu, length %zu, %s\n", k + 1, block.offset,
                    block.offset / page_size, block.length,
                    block.more ? "another block follows" : "last block");
    }
    const std::size_t sectors = reading.program.size() / sector_size;
    std::printf("program: %zu bytes, %zu %s\n", reading.program.size(), sectors,
                sectors == 1 ? "sector" : "sectors");
    if (reading.erased == 0) {
        std::printf("image: %zu bytes\n", reading.size);
    } else {
        std::printf("image: %zu bytes, then %zu erased bytes (0xFF) up to %zu\n", reading.size,
                    reading.erased, rom.size());
    }
    // Every sound image fits the largest of the parts.
    const chip* part = smallest_eprom(reading.size);
    std::printf("smallest EPROM: %s (%zu KiB)\n", part->part, part->size / kib);
    if (com_name != nullptr) {
        std::printf("program matches %s\n", com_name);
    }
    if (loader_name != nullptr) {
        std::printf("loader area matches %s\n", loader_name);
    }
    if (the_board) {
        std::printf("board %s reaches every block: %zu of its %zu %s (up to %zu program bytes)\n",
                    the_board->name.c_str(), reached.last_page + 1, reached.pages,
                    reached.pages == 1 ? "page" : "pages", program_room(reached.pages));
    }
    finish_standard_output();
    return 0;
}
