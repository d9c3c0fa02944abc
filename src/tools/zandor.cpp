// zandor: turns a CP/M program (a .com file) into a ROM image.
//
//     zandor loader.bin file.com file.rom
//
// Every fault ends the run at once with one line on standard error and exit
// status 1. All faults in the inputs are found before the ROM file is
// created, so an existing ROM file is left as it was; a ROM file that could
// not be written whole leaves nothing of itself behind, and when it is one
// of the inputs, that input stays as it was.
#include "host/conversion.hpp"
#include "host/diagnostic.hpp"
#include "host/files.hpp"
#include "image/rom_image.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

const char* const program_name = "zandor";

namespace {

[[noreturn]] void print_usage() {
    std::fprintf(stderr,
                 "usage: %s loader.bin file.com file.rom\n"
                 "flags: loader.bin  input ROM loader file\n"
                 "       file.com    input CP/M .com file\n"
                 "       file.rom    output ROM file\n",
                 program_name);
    std::exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    guard_standard_streams();
    if (argc < 4) {
        print_usage();
    }
    const char* loader_name = argv[1];
    const char* com_name = argv[2];
    const char* rom_name = argv[3];

    static std::array<unsigned char, loader_area_size> loader_area;
    static std::array<unsigned char, program_buffer_size> program_image;

    const std::size_t n =
        read_conversion_inputs(loader_name, com_name, loader_area, program_image);

    output_file rom_file =
        create_output(rom_name, "ROM file", {loader_name, com_name}, rom_size(n));
    // A buffer that holds the largest image, so that the ROM goes out in one
    // write when the file is closed.
    static std::array<char, max_rom_size> rom_buffer;
    std::setvbuf(rom_file.stream, rom_buffer.data(), _IOFBF, rom_buffer.size());
    write_rom_image(rom_file.stream, loader_area, program_image, n);
    close_output(rom_file, rom_name, "ROM file");
    return 0;
}
