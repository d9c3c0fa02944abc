// zandor-pad: fills a ROM image with erased bytes (0xFF) up to the size of
// the chip it is burned into, for programmer software that wants a file of
// exactly that size.
//
//     zandor-pad file.rom SIZE padded.bin
//     zandor-pad --help | --version
//
// SIZE is a number of bytes or a chip's name or part number. The image is checked first; a
// broken image, a SIZE that cannot be read or that is smaller than the image
// ends the run with one diagnostic and status 1 before the padded file is
// created. A padded file that could not
// be written whole leaves nothing of itself behind.
#include "host/diagnostic.hpp"
#include "image/eprom.hpp"
#include "host/files.hpp"
#include "host/rom_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

const char* const program_name = "zandor-pad";

namespace {

// The usage, on standard error for a call that lacks names, or on standard
// output, checked, for --help.
[[noreturn]] void print_usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: %s file.rom SIZE padded.bin\n"
                 "       %s --help | --version\n"
                 "flags: file.rom    input ROM file to pad\n"
                 "       SIZE        size of the chip in bytes, in hex, or with K or M (65536,\n"
                 "                   0x10000, 64K, 1M), or the chip's name or part number\n"
                 "                   (27C512, AT28C256, 27512: a chip, not 27512 bytes)\n"
                 "       padded.bin  output: the image, then 0xFF bytes up to SIZE\n",
                 program_name, program_name);
    if (to == stdout) {
        finish_standard_output();
    }
    std::exit(status);
}

[[noreturn]] void report_unknown_chip(const char* text) {
    std::string known;
    for (const chip& part : chips) {
        known += known.empty() ? "" : ", ";
        known += part.part;
    }
    report_fatal("unknown chip %s: the chips known are %s, with or without the maker's "
                 "letters in front and a grade behind (AT28C256-15PU)",
                 text, known.c_str());
}

// SIZE as a number of bytes (read_size), or the diagnostic that says why
// it is none.
std::size_t parse_size(const char* text) {
    using enum size_reading::fault_kind;
    const size_reading size = read_size(text);
    if (size.fault == unknown_chip) {
        report_unknown_chip(text);
    }
    if (size.fault == unreadable) {
        report_fatal("can't read SIZE %s: give a number of bytes, in hex, or with K or M, "
                     "such as 65536, 0x10000 or 64K",
                     text);
    }
    if (size.fault == over_limit) {
        report_fatal("SIZE %s is over 1M (%zu bytes), the largest that zandor-pad writes",
                     text, max_read_back_size);
    }
    return size.bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
    guard_standard_streams();
    // Room for the largest padded file, and one byte more to tell an input
    // that is longer still.
    static std::array<unsigned char, max_read_back_size + 1> buffer;
    const rom_file rom =
        start_with_rom_file(argc, argv, 3, print_usage, buffer, broken_image_said::with_name);
    const char* rom_name = argv[1];
    const char* size_text = argv[2];
    const char* padded_name = argv[3];
    const std::size_t size = parse_size(size_text);
    if (size < rom.reading.size) {
        report_fatal("SIZE %s is %zu bytes, smaller than the image of %zu bytes in %s",
                     size_text, size, rom.reading.size, rom_name);
    }

    // Any erased bytes that the input already had are written anew.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(rom.reading.size),
              buffer.begin() + static_cast<std::ptrdiff_t>(size), 0xFF);
    output_file padded_file = create_output(padded_name, "padded file", {rom_name});
    std::fwrite(buffer.data(), 1, size, padded_file.stream);
    close_output(padded_file, padded_name, "padded file");
    return 0;
}
