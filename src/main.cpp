// zandor: turns a CP/M program (a .com file) into a ROM image.
//
//     zandor loader.bin file.com file.rom
//
// Every fault ends the run at once with one line on standard error and exit
// status 1. All faults in the inputs are found before the ROM file is
// created, so an existing ROM file is left as it was.
#include "rom_image.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

constexpr const char* program_name = "zandor";

[[noreturn]] void print_usage() {
    std::fprintf(stderr,
                 "usage: %s loader.bin file.com file.rom\n"
                 "flags: loader.bin  input ROM loader file\n"
                 "       file.com    input CP/M .com file\n"
                 "       file.rom    output ROM file\n",
                 program_name);
    std::exit(1);
}

// Prints "zandor: " and the message made from format and its arguments, then
// ends the run with status 1. A long file name is printed whole, never cut.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void report_fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::vector<char> message(length > 0 ? static_cast<std::size_t>(length) + 1 : 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", program_name, message.data());
    std::exit(1);
}

// Reads up to buffer.size() bytes from the start of the named file with a
// single request, closes the file, and returns how many bytes came. A read
// error is a fault, never a short input.
std::size_t read_input(const char* name, std::span<unsigned char> buffer,
                       const char* cannot_open, const char* cannot_read) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        report_fatal(cannot_open, name);
    }
    // Unbuffered, so that the request goes to the file as it is instead of
    // being copied through a stream buffer of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        report_fatal(cannot_read, name);
    }
    return count;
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
