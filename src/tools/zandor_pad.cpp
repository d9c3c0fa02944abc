// zandor-pad: fills a ROM image with erased bytes (0xFF) up to the size of
// the chip it is burned into, for programmer software that wants a file of
// exactly that size; or places it at an offset or a bank of a bigger chip,
// into erased bytes or into a base file of the chip's size.
//
//     zandor-pad [--at OFFSET | --bank N --bank-size SIZE] [--base FILE]
//                file.rom SIZE padded.bin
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
#include <span>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

const char* const program_name = "zandor-pad";

namespace {

// The usage, on standard error for a call that lacks names, or on standard
// output, checked, for --help.
[[noreturn]] void print_usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: %s [--at OFFSET | --bank N --bank-size SIZE] [--base FILE]\n"
                 "                  file.rom SIZE padded.bin\n"
                 "       %s --help | --version\n"
                 "flags: file.rom    input ROM file to pad\n"
                 "       SIZE        size of the chip in bytes, in hex, or with K or M (65536,\n"
                 "                   0x10000, 64K, 1M), or the chip's name or part number\n"
                 "                   (27C512, AT28C256, 27512: a chip, not 27512 bytes)\n"
                 "       padded.bin  output: the image, then 0xFF bytes up to SIZE\n"
                 "To place the image in a bigger chip, before file.rom:\n"
                 "       --at OFFSET       at that offset in the chip, in bytes as SIZE's\n"
                 "                         (0x8000, 32K; a bare number is bytes)\n"
                 "       --bank N --bank-size SIZE\n"
                 "                         in bank N (from 0) of banks of SIZE bytes\n"
                 "       --base FILE       input: the chip's other bytes, from a file of\n"
                 "                         SIZE bytes (default: 0xFF); may be padded.bin\n",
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

const char* const unreadable_hint =
    "give a number of bytes, in hex, or with K or M, such as 65536, 0x10000 or 64K";

// SIZE as a number of bytes (read_size), or the diagnostic that says why
// it is none.
std::size_t parse_size(const char* text) {
    using enum size_reading::fault_kind;
    const size_reading size = read_size(text);
    if (size.fault == unknown_chip) {
        report_unknown_chip(text);
    }
    if (size.fault == unreadable) {
        report_fatal("can't read SIZE %s: %s", text, unreadable_hint);
    }
    if (size.fault == over_limit) {
        report_fatal("SIZE %s is over 1M (%zu bytes), the largest that zandor-pad writes",
                     text, max_read_back_size);
    }
    return size.bytes;
}

// The number that an option (what: OFFSET, bank, bank size) gives, in
// bytes as SIZE is read but never as a chip.
std::size_t parse_number(const char* what, const char* text) {
    const size_reading count = read_byte_count(text);
    if (count.fault != size_reading::fault_kind::none) {
        report_fatal("can't read %s %s: %s", what, text, unreadable_hint);
    }
    return count.bytes;
}

// The options as given, each nullptr when absent.
struct placement {
    const char* at = nullptr;
    const char* bank = nullptr;
    const char* bank_size = nullptr;
    const char* base = nullptr;
};

// The options before file.rom: returns how many arguments they took.
int read_options(int argc, const char* const argv[], placement& place) {
    int i = 1;
    while (i + 1 < argc) {
        const std::string_view option = argv[i];
        const char** value = option == "--at"          ? &place.at
                             : option == "--bank"      ? &place.bank
                             : option == "--bank-size" ? &place.bank_size
                             : option == "--base"      ? &place.base
                                                       : nullptr;
        if (value == nullptr) {
            break;
        }
        *value = argv[i + 1];
        i += 2;
    }
    return i - 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    guard_standard_streams();
    // Room for the largest padded file, and one byte more to tell an input
    // that is longer still.
    static std::array<unsigned char, max_read_back_size + 1> buffer;
    static std::array<unsigned char, max_read_back_size + 1> chip_bytes;
    placement place;
    const int taken = read_options(argc, argv, place);
    argc -= taken;
    argv += taken;
    const rom_file rom =
        start_with_rom_file(argc, argv, 3, 3, print_usage, buffer, broken_image_said::with_name);
    const char* rom_name = argv[1];
    const char* size_text = argv[2];
    const char* padded_name = argv[3];
    const std::size_t size = parse_size(size_text);
    if (size < rom.reading.size) {
        report_fatal("SIZE %s is %zu bytes, smaller than the image of %zu bytes in %s",
                     size_text, size, rom.reading.size, rom_name);
    }


    std::size_t offset = 0;
    std::size_t room = size;  // from offset on
    if (place.at != nullptr && place.bank != nullptr) {
        report_fatal("--at and --bank both place the image: give one");
    }
    if ((place.bank == nullptr) != (place.bank_size == nullptr)) {
        report_fatal("--bank and --bank-size go together: bank N of banks of SIZE bytes");
    }
    if (place.at != nullptr) {
        offset = parse_number("OFFSET", place.at);
        if (offset >= size) {
            report_fatal("OFFSET %s is past the end of the chip of %zu bytes", place.at, size);
        }
        room = size - offset;
    }
    if (place.bank != nullptr) {
        const std::size_t bank = parse_number("bank", place.bank);
        room = parse_number("bank size", place.bank_size);
        if (room == 0 || bank >= size / room) {
            report_fatal("bank %s of %zu bytes is not in the chip of %zu bytes", place.bank,
                         room, size);
        }
        offset = bank * room;
    }
    if (rom.reading.size > room) {
        if (place.bank != nullptr) {
            report_fatal("the image of %zu bytes in %s does not fit in bank %s of %zu bytes",
                         rom.reading.size, rom_name, place.bank, room);
        }
        report_fatal("the image of %zu bytes in %s does not fit at offset %zu in the chip of "
                     "%zu bytes",
                     rom.reading.size, rom_name, offset, size);
    }

    // The chip's other bytes: the base file's, or erased ones.
    const auto chip_file = std::span(chip_bytes).first(size);
    if (place.base != nullptr) {
        const auto base = read_whole_input(place.base, chip_bytes, "base file",
                                           "the largest chip read-back");
        if (base.size() != size) {
            report_fatal("base file %s has %zu bytes, not the chip's %zu", place.base,
                         base.size(), size);
        }
    } else {
        std::fill(chip_file.begin(), chip_file.end(), erased_byte);
    }
    place_image(chip_file, rom.bytes.first(rom.reading.size), offset,
                place.bank != nullptr ? room : 0);
    output_file padded_file =
        create_output(padded_name, "padded file",
                      {rom_name, place.base == nullptr ? rom_name : place.base}, size);
    std::fwrite(chip_bytes.data(), 1, size, padded_file.stream);
    close_output(padded_file, padded_name, "padded file");
    return 0;
}
