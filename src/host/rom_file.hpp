// The ROM file as the tools read it, refused with what to do when a chip
// programmer saved it in a text format.
#pragma once

#include "image/rom_reader.hpp"

#include <cstdio>
#include <span>

// Reports "ROM file NAME is FORMAT, not a binary image: make one with
// srec_cat NAME OPTION -o NAME.bin -binary" when file, read from the ROM
// file name, is in one of the text formats; else returns. In the command,
// a name that a shell would split or read specially is quoted, so that the
// command works when pasted (in single quotes for a POSIX shell, in double
// quotes for cmd on Windows).
void refuse_text_format(std::span<const unsigned char> file, const char* name);

// A ROM file as the tools take it: its bytes, and what a walk over them as
// a loader walks them found.
struct rom_file {
    std::span<unsigned char> bytes;
    rom_reading reading;
};

// How a broken image is reported: as its fault alone, "RULE at offset N",
// where the whole output is about the image; or as "ROM file NAME is
// broken: RULE at offset N".
enum class broken_image_said { by_fault, with_name };

// The start that the tools whose first argument is a ROM file share: --help
// as the first argument prints the usage on standard output
// (print_usage(stdout, 0)), --version the version, whatever follows; fewer
// than fewest or more than most arguments after the tool's name print it
// on standard error (print_usage(stderr, 1)). print_usage never returns.
// Then the ROM file, argv[1], is read whole into buffer, which holds one
// byte more than the largest chip read-back; a longer file is reported, and
// so is a file in a text format. Returns the file's bytes, not yet walked.
std::span<unsigned char> read_rom_file(int argc, char* argv[], int fewest, int most,
                                       void (*print_usage)(std::FILE* stream, int status),
                                       std::span<unsigned char> buffer);

// read_rom_file, then the file walked from its start as the whole image; a
// broken image is reported as said.
rom_file start_with_rom_file(int argc, char* argv[], int fewest, int most,
                             void (*print_usage)(std::FILE* stream, int status),
                             std::span<unsigned char> buffer, broken_image_said said);
