#include "image/rom_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "broken_images.hpp"
#include "rom_fixtures.hpp"

namespace {

// Every accepted size, written and read back: the reader finds the loader
// area and the program exactly, in the number of blocks and the file size
// that the layout's formulas give.
TEST(read_rom_image, reads_back_every_size_the_writer_accepts) {
    for (std::size_t sectors = 1; sectors <= 502; ++sectors) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        const std::size_t n = sectors * 128;
        const bytes loader = random_bytes(192, static_cast<unsigned>(sectors));
        const bytes program = random_bytes(n, static_cast<unsigned>(sectors + 1000));
        const bytes image = written_image(
            std::span<const unsigned char, loader_area_size>(loader.data(), 192), program, n);

        const rom_reading reading = read_rom_image(image);
        ASSERT_FALSE(reading.fault) << reading.fault->what << " at " << reading.fault->offset;
        const std::size_t blocks = n <= 7997 ? 1 : 1 + (n - 7997 + 8188) / 8189;
        EXPECT_EQ(reading.blocks.size(), blocks);
        EXPECT_EQ(image.size(), 192 + n + 3 * blocks);
        EXPECT_TRUE(std::equal(loader.begin(), loader.end(), image.begin()));
        EXPECT_EQ(reading.program, program);
    }
}

TEST(read_rom_image, lists_each_block_with_its_offset_length_and_continuation) {
    const rom_reading reading = read_rom_image(image_of(127, 1));
    ASSERT_FALSE(reading.fault);
    ASSERT_EQ(reading.blocks.size(), 3u);
    const std::vector<std::tuple<std::size_t, std::size_t, bool>> expected = {
        {192, 7997, true}, {8192, 8189, true}, {16384, 70, false}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(std::tie(reading.blocks[k].offset, reading.blocks[k].length,
                           reading.blocks[k].more),
                  expected[k])
            << "block " << k + 1;
    }
}

// A chip read back holds the image, then erased bytes (0xFF) to its end.
TEST(read_rom_image, takes_erased_bytes_after_the_image_as_a_chip_read_back) {
    for (const std::size_t chip : {8192u, 65536u, 1024u * 1024u}) {
        SCOPED_TRACE("chip of " + std::to_string(chip) + " bytes");
        const bytes bare = image_of(62, 3);
        bytes read_back = bare;
        read_back.resize(chip, 0xFF);
        const rom_reading reading = read_rom_image(read_back);
        ASSERT_FALSE(reading.fault) << reading.fault->what;
        EXPECT_EQ(reading.size, bare.size());
        EXPECT_EQ(reading.erased, chip - bare.size());
        EXPECT_EQ(reading.program, read_rom_image(bare).program);
    }
    const rom_reading bare = read_rom_image(image_of(1, 4));
    EXPECT_EQ(std::tie(bare.size, bare.erased), std::make_tuple(323u, 0u));
}

// In a chip that holds more than the image, the erased bytes may end with
// the last block's page: (what lies after the image, at which offset of
// the chip, and the fault that each reading finds there, or none).
TEST(read_rom_image, takes_the_erased_bytes_to_the_chip_s_end_or_to_the_last_page_s) {
    struct row {
        const char* what;
        std::size_t at;
        std::optional<std::size_t> to_the_end;
        std::optional<std::size_t> to_the_page_end;
    };
    // 62 sectors: one block, which ends at 8131 on page 0.
    const row rows[] = {
        {"nothing but erased bytes", 0, std::nullopt, std::nullopt},
        {"a byte on the last block's page", 8131, 8131, 8131},
        {"a byte at the page's last offset", 8191, 8191, 8191},
        {"a byte at the next page's start", 8192, 8192, std::nullopt},
        {"a byte on a later page", 20000, 20000, std::nullopt},
    };
    const bytes bare = image_of(62, 9);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        bytes chip = bare;
        chip.resize(32768, 0xFF);
        if (r.at != 0) {
            chip[r.at] = 0x00;
        }
        const rom_reading whole = read_rom_image(chip);
        EXPECT_EQ(whole.fault ? std::optional(whole.fault->offset) : std::nullopt, r.to_the_end);
        const rom_reading paged = read_rom_image(chip, erased_to::page_end);
        EXPECT_EQ(paged.fault ? std::optional(paged.fault->offset) : std::nullopt,
                  r.to_the_page_end);
        if (!paged.fault) {
            EXPECT_EQ(std::tie(paged.size, paged.erased), std::make_tuple(8131u, 61u));
        }
    }
}

// Each rule that a loader relies on, broken in a good image; the reader
// names the rule and where.
TEST(read_rom_image, names_the_first_rule_that_an_image_breaks) {
    for (const auto& broken : broken_images()) {
        SCOPED_TRACE(broken.rule);
        bytes image = image_of(broken.sectors, 7);
        ASSERT_FALSE(read_rom_image(image).fault);
        broken.breakage(image);
        const rom_reading reading = read_rom_image(image);
        ASSERT_TRUE(reading.fault);
        EXPECT_EQ(reading.fault->what, broken.what);
        EXPECT_EQ(reading.fault->offset, broken.offset);
    }
}

}  // namespace
