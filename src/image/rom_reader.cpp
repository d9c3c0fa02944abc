/*
 * Walks the image block by block, collecting the program's bytes and a record of each block, and
 * returns at the first rule broken with what was gathered so far. Only after the closing block
 * does it check the bytes behind the image and the program's total length.
 */
#include "image/rom_reader.hpp"

#include "image/rom_image.hpp"

#include <algorithm>

rom_reading read_rom_image(std::span<const unsigned char> image, erased_to rest) {
    rom_reading reading;
    // Works on reading by reference and returns a copy, so a fault keeps the blocks and program
    // bytes read before it.
    auto fail = [&reading](std::string what, std::size_t offset) {
        reading.fault = rom_fault{std::move(what), offset};
        return reading;
    };
    if (image.size() < loader_area_size) {
        return fail("image is shorter than the loader area of " +
                        std::to_string(loader_area_size) + " bytes",
                    image.size());
    }

    std::size_t at = loader_area_size;
    // The first block may hold 8192 - 192 - 3 = 7997 bytes, later ones 8189.
    std::size_t room = first_block_budget - block_framing;
    for (std::size_t number = 1;; ++number) {
        const std::string block = "block " + std::to_string(number);
        // at never passes image.size() here, so the unsigned subtraction cannot wrap; the checks
        // on the loader area and on each block's end keep it so.
        if (image.size() - at < 2) {
            return fail("image ends inside the length of " + block, image.size());
        }
        // Low byte first: 0x3D 0x1F is 0x1F3D, or 7997.
        const std::size_t length = image[at] | static_cast<std::size_t>(image[at + 1]) << 8;
        if (length == 0) {
            return fail(block + " has a length of 0", at);
        }
        if (length > room) {
            return fail(block + " has a length of " + std::to_string(length) +
                            ", over its page's budget of " + std::to_string(room),
                        at);
        }
        // Checked before the insert, so program never grows past the limit.
        if (reading.program.size() + length > max_program_size) {
            return fail(block + " takes the program to " +
                            std::to_string(reading.program.size() + length) +
                            " bytes, over the limit of " + std::to_string(max_program_size),
                        at);
        }
        // The 1 is the continuation byte, which is read below without another check.
        if (image.size() - at - 2 < length + 1) {
            return fail("image ends inside " + block + ", which needs " +
                            std::to_string(length + block_framing) + " bytes",
                        image.size());
        }
        const auto data = image.subspan(at + 2, length);
        // The data goes in before the continuation byte is judged, so a bad one leaves program
        // with bytes of a block that blocks does not list.
        reading.program.insert(reading.program.end(), data.begin(), data.end());
        const std::size_t continuation_at = at + 2 + length;
        const unsigned char continuation = image[continuation_at];
        if (continuation > 1) {
            return fail(block + " has a continuation byte of " + std::to_string(continuation) +
                            ", not 0 or 1",
                        continuation_at);
        }
        reading.blocks.push_back({at, length, continuation == 1});
        at = continuation_at + 1;
        if (continuation == 0) {
            break;
        }
        if (at == image.size()) {
            return fail("image ends after " + block +
                            ", whose continuation byte says that another block follows",
                        at);
        }
        // A full block ends exactly at its page's end (192 + 2 + 7997 + 1 = 8192), so at needs no
        // rounding up. By now at is past the short block, hence the offset from its record.
        if (length != room) {
            return fail(block + " holds " + std::to_string(length) + " of its " +
                            std::to_string(room) +
                            " bytes, so the block after it is off its page boundary",
                        reading.blocks.back().offset);
        }
        room = page_size - block_framing;
    }

    // What follows the image on a chip is erased: all 0xFF, to the chip's
    // end or to the last page's.
    const std::size_t page_end = (at + page_size - 1) / page_size * page_size;
    // With at = 8193 the page ends at 16384, with at = 8192 the tail is empty; min covers an image
    // that stops before its page does.
    const auto tail = image.subspan(at).first(
        rest == erased_to::page_end ? std::min(image.size(), page_end) - at : image.size() - at);
    const auto programmed =
        std::find_if(tail.begin(), tail.end(), [](unsigned char byte) { return byte != 0xFF; });
    if (programmed != tail.end()) {
        return fail("image goes on after the last block",
                    at + static_cast<std::size_t>(programmed - tail.begin()));
    }
    reading.size = at;
    reading.erased = tail.size();
    // Only the total must be whole sectors, since a full first block of 7997 bytes is not; size
    // and erased are already set if this fails.
    if (reading.program.size() % sector_size != 0) {
        return fail("program of " + std::to_string(reading.program.size()) +
                        " bytes is not a whole number of " + std::to_string(sector_size) +
                        "-byte sectors",
                    at);
    }
    return reading;
}

