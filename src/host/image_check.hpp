// What zandor-check finds in a ROM file, in the order in which it looks:
// where a board reads the image in it, the image walked there, the program
// and the loader area compared with the files they were made from, the
// pages that the board's loader reaches; then the listing that it prints.
// Each fault is reported where it is found (report_fatal), in the words
// of zandor-check's diagnostics. The command line and the page both check
// so.
#pragma once

#include "image/rom_reader.hpp"
#include "machine/board.hpp"

#include <cstddef>
#include <span>
#include <string>

// Where a board reads the image in a ROM file. The file is the board's
// whole chip, or goes to the image's place in it, as zandor-boot puts it
// there; the board starts from the window's first page at the image's
// place or, with bank registers, from the chip's first bank, which they
// show in every quarter until they are in use.
struct board_place {
    std::size_t start = 0;    // where the board starts, in its chip
    std::size_t file_at = 0;  // where the ROM file lies in the chip
    bool whole_chip = false;
    std::span<const unsigned char> image;  // from the start to the file's end
};

// The pages of the ROM that b's loader reaches from where it reads the
// image, and the pages that the image takes.
struct reach {
    std::size_t pages;
    std::size_t taken;
};

// Where b reads the image in the ROM file name, which holds file; a file
// that b cannot read the image from is refused with where it reads, but
// first a file in a text format with how to make a binary of it.
board_place place_on(const board& b, const char* name, std::span<const unsigned char> file);

// The image that b reads at place in the ROM file name, which holds file,
// walked to the end of its last page: the chip's later pages are not the
// image's. A broken image is refused with where the board reads it, and
// the offset in the file. The blocks' offsets are the file's.
rom_reading read_on_board(const board& b, const board_place& place, const char* name,
                          std::span<const unsigned char> file);

// Compares the program that reading holds with the named .com file's, and
// reports where they differ.
void compare_program(const rom_reading& reading, const char* com_name);

// zandor takes the first 192 bytes of a longer loader file: a file whose
// bytes after them are more than padding (all 0x00 or all 0xFF) holds a
// loader that does not fit, however well those 192 match. The image is at
// offset image_at of the ROM file.
void compare_loader(std::span<const unsigned char> image, std::size_t image_at,
                    const char* loader_name);

// The reach of b's loader from place over the image, which is refused
// when it takes more pages.
reach check_reach(const board& b, const board_place& place, const rom_reading& reading);

// The listing of a sound image, read from image_at in its file: a line for
// each block, the program's size, the image's and the smallest EPROM that
// holds it; that the program and the loader area match the files named,
// when they are; and with on_board, that it reaches every block (reached,
// as check_reach found it).
std::string check_listing(const rom_reading& reading, std::size_t image_at, const char* com_name,
                          const char* loader_name, const board* on_board, reach reached);
