/*
 * Checks a ROM image against a program file, a loader file and a board, and words the listing of
 * its contents. For a board, place_on finds the bytes of the file that the board starts from,
 * read_on_board reads the blocks there and turns their offsets into offsets in the file, and
 * check_reach weighs the number of blocks against the pages in reach. A mismatch goes to
 * report_fatal, and the code after such a call counts on it not returning. check_listing compares
 * nothing itself, so the comparisons belong before it.
 */
#include "host/image_check.hpp"

#include "host/diagnostic.hpp"
#include "host/escape.hpp"
#include "host/files.hpp"
#include "host/formatted.hpp"
#include "host/rom_file.hpp"
#include "image/eprom.hpp"
#include "image/rom_image.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Where byte offset of the program stands in the image.
std::size_t rom_offset(const std::vector<rom_block>& blocks, std::size_t offset) {
    // Walks the blocks in program order, taking off the length of each one passed. With blocks of
    // 100 and 50 bytes, program offset 120 is byte 20 of the second, and the 2 skips the bytes
    // that stand before a block's data.
    for (const rom_block& block : blocks) {
        if (offset < block.length) {
            return block.offset + 2 + offset;
        }
        offset -= block.length;
    }
    return 0;
}

// The largest program, in bytes, that pages pages of the ROM hold: whole
// sectors, up to the largest of all.
std::size_t program_room(std::size_t pages) {
    // The first page has a budget of its own, framing included; each further page adds one block
    // of full length. The division drops a sector that would fit only in part: were sectors 128
    // bytes, 1000 bytes of data would count as 896.
    const std::size_t data =
        first_block_budget - block_framing + (pages - 1) * max_block_length;
    return std::min(data / sector_size * sector_size, max_program_size);
}

const char* pages_word(std::size_t pages) { return pages == 1 ? "page" : "pages"; }

// " (bank N of S KiB)" for a place in b's chip past its start, in the banks
// that its board file and zandor-pad's --bank count: of the window's size,
// or of 16 KiB with bank registers.
std::string bank_words(const board& b, std::size_t chip_offset) {
    if (chip_offset == 0) {
        return {};
    }
    // Banks count from 0 and the division rounds down: with 16 KiB banks, offset 40960 lies in
    // bank 2.
    const std::size_t bank = b.paging == paging_kind::banks ? bank_size : b.window_size;
    return " (bank " + std::to_string(chip_offset / bank) + " of " +
           std::to_string(bank / kib) + " KiB)";
}

}  // namespace

void compare_program(const rom_reading& reading, const char* com_name) {
    static std::array<unsigned char, program_buffer_size> com;
    const std::size_t com_bytes = read_input(com_name, com, ".com file");
    if (com_bytes > max_program_size) {
        report_fatal("program in the ROM has %zu bytes, %s has more than %zu",
                     reading.program.size(), com_name, max_program_size);
    }
    const auto program = std::span(reading.program);
    const auto expected = std::span(com).first(com_bytes);
    // Given both ends, mismatch stops at the first difference or at the end of the shorter side.
    // If 256 bytes in the ROM equal the start of a 300-byte file, only the ROM side has ended and
    // the sizes are reported; if byte 10 differs, neither has ended and offset 10 is reported,
    // even when the sizes differ too.
    const auto [in_rom, in_com] =
        std::mismatch(program.begin(), program.end(), expected.begin(), expected.end());
    const bool rom_ended = in_rom == program.end();
    const bool com_ended = in_com == expected.end();
    if (rom_ended != com_ended) {
        report_fatal("program in the ROM has %zu bytes, %s has %zu", program.size(), com_name,
                     com_bytes);
    }
    if (!rom_ended) {
        const auto offset = static_cast<std::size_t>(in_rom - program.begin());
        report_fatal("program in the ROM differs from %s at offset %zu (ROM offset %zu)",
                     com_name, offset, rom_offset(reading.blocks, offset));
    }
}

// The image must hold at least loader_area_size bytes, as the comparison takes its length from the
// loader alone. image_at is where the image starts in the ROM file and serves only to report a
// difference as an offset in that file.
void compare_loader(std::span<const unsigned char> image, std::size_t image_at,
                    const char* loader_name) {
    static std::array<unsigned char, max_read_back_size + 1> buffer;
    const auto loader = read_whole_input(loader_name, buffer, "loader file",
                                         "the largest chip read-back");
    if (loader.size() < loader_area_size) {
        report_fatal("loader file %s has %zu bytes, fewer than the loader area's %zu",
                     loader_name, loader.size(), loader_area_size);
    }
    const auto past = loader.subspan(loader_area_size);
    // A loader file may be longer than the area if the rest is one repeated padding byte. The
    // first byte past the area picks which: 0xFF asks for 0xFF throughout, anything else for 0x00,
    // so a first byte of 0x12 is itself found as code. The emptiness test must come first, since
    // past[0] needs a byte to read.
    if (!past.empty()) {
        const unsigned char padding = past[0] == 0xFF ? 0xFF : 0x00;
        const auto code = std::find_if(past.begin(), past.end(),
                                       [padding](unsigned char byte) { return byte != padding; });
        if (code != past.end()) {
            report_fatal("loader file %s has %zu bytes, more than the loader area's %zu, and "
                         "is not padding (all 0x00 or all 0xFF) from offset %zu on: the "
                         "loader does not fit",
                         loader_name, loader.size(), loader_area_size,
                         loader_area_size + static_cast<std::size_t>(code - past.begin()));
        }
    }
    const auto area = loader.first(loader_area_size);
    const auto in_rom = std::mismatch(area.begin(), area.end(), image.begin()).second;
    if (in_rom != image.begin() + loader_area_size) {
        report_fatal("loader area in the ROM differs from %s at offset %zu", loader_name,
                     image_at + static_cast<std::size_t>(in_rom - image.begin()));
    }
}

// Works with two offsets in the chip: start, where the board begins to read, and file_at, where
// the file's first byte goes. A file of exactly the chip's size is taken as the whole chip and
// goes to 0; any other goes to the board's image offset.
board_place place_on(const board& b, const char* name, std::span<const unsigned char> file) {
    board_place place{b.paging == paging_kind::banks ? 0 : b.rom_page_offset(0), 0,
                      file.size() == b.rom_size, {}};
    place.file_at = place.whole_chip ? 0 : b.image_offset;
    const std::string at = std::to_string(place.start) + bank_words(b, place.start);
    // A board file's name as a diagnostic shows it.
    const std::string shown_name = escaped(b.name);
    const char* board_name = shown_name.c_str();
    const bool larger = file.size() > b.rom_size;
    const bool past_end = !place.whole_chip && file.size() > b.rom_size - place.file_at;
    const bool not_started_from = place.start < place.file_at;
    // A file about to be refused for its size or place goes through refuse_text_format first,
    // ahead of the reports below.
    if (larger || past_end || not_started_from) {
        refuse_text_format(file, name);
    }
    if (larger) {
        report_fatal("board %s reads the image at offset %s of its %zu KiB ROM chip: ROM file "
                     "%s, of %zu bytes, is larger than the chip",
                     board_name, at.c_str(), b.rom_size / kib, name, file.size());
    }
    if (past_end) {
        report_fatal("board %s reads the image at offset %s of its %zu KiB ROM chip: ROM file "
                     "%s, of %zu bytes, is not the whole chip and does not fit in the %zu "
                     "bytes from there",
                     board_name, at.c_str(), b.rom_size / kib, name, file.size(),
                     b.rom_size - place.file_at);
    }
    if (not_started_from) {
        report_fatal("board %s reads the image at offset %s of its %zu KiB ROM chip, the first "
                     "bank, which its bank registers show at reset: ROM file %s, not the whole "
                     "chip, goes to the image's place at offset %zu%s, where the board does not "
                     "start",
                     board_name, at.c_str(), b.rom_size / kib, name, place.file_at,
                     bank_words(b, place.file_at).c_str());
    }
    // The refusal above keeps start from being below file_at, where this unsigned difference would
    // wrap. With start at 16384, a whole chip is read from its byte 16384, while a smaller file
    // placed at 16384 is read from its byte 0.
    place.image = file.subspan(place.start - place.file_at);
    return place;
}

rom_reading read_on_board(const board& b, const board_place& place, const char* name,
                          std::span<const unsigned char> file) {
    rom_reading reading = read_rom_image(place.image, erased_to::page_end);
    // Both the reader's fault and its blocks count from the start of place.image; adding this
    // distance makes them offsets in the ROM file, which is what the user can look up.
    const std::size_t at = place.start - place.file_at;
    if (reading.fault) {
        refuse_text_format(file, name);
        const std::string where =
            place.whole_chip ? "at offset " + std::to_string(at) + bank_words(b, at) +
                                   " of ROM file " + name + ", the whole chip"
            : place.file_at == 0
                ? std::string("at the start of ROM file ") + name
                : std::string("at the start of ROM file ") + name +
                      ", which it places at offset " + std::to_string(place.file_at) +
                      bank_words(b, place.file_at) + " of its ROM chip";
        report_fatal("board %s reads the image %s: %s at offset %zu", escaped(b.name).c_str(),
                     where.c_str(), reading.fault->what.c_str(), at + reading.fault->offset);
    }
    // After this shift, compare_program reports file offsets as well, and check_listing needs the
    // same distance as its image_at to number the pages from 0.
    for (rom_block& block : reading.blocks) {
        block.offset += at;
    }
    return reading;
}

reach check_reach(const board& b, const board_place& place, const rom_reading& reading) {
    // Reach is asked of a copy of the board whose image offset is where reading really starts,
    // which can differ from the board's own for a whole chip. The caller's board stays unchanged.
    board from_start = b;
    from_start.image_offset = place.start;
    // The number of blocks stands for the number of pages taken, one block to a page. Using
    // exactly as many as are in reach is allowed.
    const reach r{from_start.reachable_rom() / page_size, reading.blocks.size()};
    if (r.taken > r.pages) {
        const std::size_t room = program_room(r.pages);
        const std::size_t program = reading.program.size();
        report_fatal("board %s reads %zu KiB of its ROM chip from offset %zu%s, %zu %s: a "
                     "program of up to %zu sectors (%zu bytes); the image's program of %zu "
                     "sectors (%zu bytes) takes %zu pages",
                     escaped(b.name).c_str(), r.pages * page_size / kib, place.start,
                     bank_words(b, place.start).c_str(), r.pages, pages_word(r.pages),
                     room / sector_size, room, program / sector_size, program, r.taken);
    }
    return r;
}


// com_name, loader_name and on_board may each be nullptr, which leaves out their line; reached is
// read only when on_board is given. The lines that say a file matches rest on the caller having
// run compare_program or compare_loader already.
std::string check_listing(const rom_reading& reading, std::size_t image_at, const char* com_name,
                          const char* loader_name, const board* on_board, reach reached) {
    std::string text;
    for (std::size_t k = 0; k < reading.blocks.size(); ++k) {
        const rom_block& block = reading.blocks[k];
        text += formatted("block %zu: offset %zu, page %zu, length %zu, %s\n", k + 1,
                          block.offset, (block.offset - image_at) / page_size, block.length,
                          block.more ? "another block follows" : "last block");
    }
    const std::size_t sectors = reading.program.size() / sector_size;
    text += formatted("program: %zu bytes, %zu %s\n", reading.program.size(), sectors,
                      sectors == 1 ? "sector" : "sectors");
    const std::string from = image_at == 0 ? "" : " from offset " + std::to_string(image_at);
    if (reading.erased == 0) {
        text += formatted("image: %zu bytes%s\n", reading.size, from.c_str());
    } else {
        // The end is an offset in the file: an image of 1000 bytes from offset 16384 with 24
        // erased bytes after it runs up to 17408.
        text += formatted("image: %zu bytes%s, then %zu erased bytes (0xFF) up to %zu\n",
                          reading.size, from.c_str(), reading.erased,
                          image_at + reading.size + reading.erased);
    }
    // Every sound image fits the largest of the parts.
    const chip* part = smallest_eprom(reading.size);
    text += formatted("smallest EPROM: %s (%zu KiB)\n", part->part, part->size / kib);
    if (com_name != nullptr) {
        text += formatted("program matches %s\n", com_name);
    }
    if (loader_name != nullptr) {
        text += formatted("loader area matches %s\n", loader_name);
    }
    if (on_board != nullptr) {
        const std::size_t room = program_room(reached.pages);
        text += formatted("board %s reaches every block: %zu of its %zu %s, which hold a program "
                          "of up to %zu sectors (%zu bytes)\n",
                          on_board->name.c_str(), reached.taken, reached.pages,
                          pages_word(reached.pages), room / sector_size, room);
    }
    return text;
}
