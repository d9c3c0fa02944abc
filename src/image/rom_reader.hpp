// A reader of zandor ROM images that walks an image as a loader on the
// target does: the loader area, then each block's length, data and
// continuation byte, the next block at the next page boundary. It has code
// of its own, apart from the writer, so that it can catch a fault of the
// writer; only the layout's constants are shared.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct rom_block {
    std::size_t offset;  // of the block's first length byte
    std::size_t length;  // of its data
    bool more;           // whether another block follows
};

struct rom_fault {
    std::string what;  // the rule that the image breaks, in words
    std::size_t offset;
};

struct rom_reading {
    std::vector<rom_block> blocks;
    std::vector<unsigned char> program;
    std::size_t size = 0;    // of the image, up to its last block's end
    std::size_t erased = 0;  // bytes of 0xFF after it that were read, as on a chip read back
    // The first rule that the image breaks, if any; blocks and program then
    // hold what was read before it.
    std::optional<rom_fault> fault;
};

// How far the erased bytes (0xFF) after the last block must go: to the
// end of what is read, a ROM file or a chip read back that holds the image
// alone; or to the end of the last block's page, in a chip whose later
// pages hold what a board keeps beside the image (other images), which no
// loader reads.
enum class erased_to { end, page_end };

// Reads image, from the start of the image to the end of the ROM file or
// chip read back. The image is sound when the result has no fault: the
// loader area is there, every block has a length from 1 to its page's
// budget, every block but the last is full, the continuation bytes are 1
// and then a closing 0, nothing but erased bytes (0xFF) follows the last
// block as far as rest says, and the program is a whole number of sectors
// within the limit. Pages are counted from the image's start.
rom_reading read_rom_image(std::span<const unsigned char> image, erased_to rest = erased_to::end);

