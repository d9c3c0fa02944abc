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
// that board reaches every block, the image read where the board reads it
// (a whole chip at the board's bank or offset); exit status 0 when the
// image is sound (and matches the files given, and the board reaches it),
// else one diagnostic on standard error and status 1.
#include "host/board_file.hpp"
#include "host/diagnostic.hpp"
#include "host/files.hpp"
#include "host/image_check.hpp"
#include "host/rom_file.hpp"
#include "image/eprom.hpp"
#include "image/rom_image.hpp"
#include "image/rom_reader.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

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
    // The whole file is the image; with a board, the image is what the
    // board reads of it.
    std::span<const unsigned char> file;
    std::span<const unsigned char> image;
    rom_reading reading;
    board_place place;
    if (the_board) {
        file = read_rom_file(argc, argv, 1, 3, print_usage, rom_buffer);
        place = place_on(*the_board, argv[1], file);
        image = place.image;
        reading = read_on_board(*the_board, place, argv[1], file);
    } else {
        rom_file whole = start_with_rom_file(argc, argv, 1, 3, print_usage, rom_buffer,
                                             broken_image_said::by_fault);
        file = image = whole.bytes;
        reading = std::move(whole.reading);
    }
    // Where the image starts in the file.
    const auto image_at = static_cast<std::size_t>(image.data() - file.data());
    const char* com_name = argc > 2 ? argv[2] : nullptr;
    const char* loader_name = argc > 3 ? argv[3] : nullptr;

    if (com_name != nullptr) {
        compare_program(reading, com_name);
    }
    if (loader_name != nullptr) {
        compare_loader(image, image_at, loader_name);
    }
    const reach reached = the_board ? check_reach(*the_board, place, reading) : reach{0, 0};

    std::fputs(check_listing(reading, image_at, com_name, loader_name,
                             the_board ? &*the_board : nullptr, reached)
                   .c_str(),
               stdout);
    finish_standard_output();
    return 0;
}
