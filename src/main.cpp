// zandor: turns a CP/M program (a .com file) into a ROM image.
//
//     zandor loader.bin file.com file.rom
//
// Every fault ends the run at once with one line on standard error and exit
// status 1. All faults in the inputs are found before the ROM file is
// created, so an existing ROM file is left as it was.
#include "fatal.hpp"
#include "rom_image.hpp"

#include <sys/stat.h>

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

// An incomplete ROM file must not be mistaken for a good one, but a device
// such as /dev/full, or any other special file, is never removed.
void remove_if_regular(const char* name) {
    struct stat status {};
    if (stat(name, &status) == 0 && S_ISREG(status.st_mode)) {
        std::remove(name);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        print_usage();
    }
    const char* loader_name = argv[1];
    const char* com_name = argv[2];
    const char* rom_name = argv[3];

    static std::array<unsigned char, loader_area_size> loader_area;
    static std::array<unsigned char, program_buffer_size> program_image;

    if (read_input(loader_name, loader_area, "can't open loader file %s",
                   "can't read loader file %s") < loader_area.size()) {
        report_fatal("loader file is too small");
    }
    const std::size_t n = read_input(com_name, program_image, "can't open .com file %s",
                                     "can't read .com file %s");
    if (n > max_program_size) {
        report_fatal(".com file is too big");
    }
    if (n == 0 || n % sector_size != 0) {
        report_fatal(".com file is not one or more CP/M sectors in size");
    }

    std::FILE* rom_file = std::fopen(rom_name, "wb");
    if (rom_file == nullptr) {
        report_fatal("can't create ROM file %s", rom_name);
    }
    // A buffer that holds the largest image, so that the ROM goes out in one
    // write when the file is closed.
    static std::array<char, max_rom_size> rom_buffer;
    std::setvbuf(rom_file, rom_buffer.data(), _IOFBF, rom_buffer.size());
    write_rom_image(rom_file, loader_area, program_image, n);
    // A write error often shows only when the buffer is flushed at the close.
    const bool write_failed = std::ferror(rom_file) != 0;
    if (std::fclose(rom_file) != 0 || write_failed) {
        remove_if_regular(rom_name);
        report_fatal("can't write ROM file %s", rom_name);
    }
    return 0;
}
