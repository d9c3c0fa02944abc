/*
 * Checks the bytes that write_rom_image produces against a table worked out by hand, and that the
 * loader area passes through unchanged. Each case writes an image through written_image, compares
 * its size first, then walks the blocks with a running count of program bytes consumed. Because
 * the expected offsets and lengths are literals, a mistake shared by the writer, rom_size and
 * block_count still shows.
 */
#include "image/rom_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "rom_fixtures.hpp"

namespace {

// A loader area full of bytes that look like block framing, so that a writer
// that interprets it, or lets it shift, shows.
std::array<unsigned char, loader_area_size> framing_like_loader() {
    std::array<unsigned char, loader_area_size> loader{};
    // 0x3D, 0x1F is the length of a full first block, low byte first; 0x01 and 0x00 are the two
    // continuation values.
    const std::array<unsigned char, 6> pattern{0x3D, 0x1F, 0x01, 0x00, 0xFF, 0x1A};
    for (std::size_t i = 0; i < loader.size(); ++i) {
        loader[i] = pattern[i % pattern.size()];
    }
    return loader;
}

// The whole program buffer, filled with random bytes beyond n as well, so
// that a writer that reads past n shows.
bytes random_program(unsigned seed) {
    return random_bytes(program_buffer_size, seed);
}

struct block {
    std::size_t offset;
    unsigned char length_low;
    unsigned char length_high;
};

struct layout_case {
    std::size_t n;
    std::size_t file_size;
    std::vector<block> blocks;
};

// The sizes sit on both sides of a block boundary. The first block shares its 8192-byte page with
// the loader area, so it holds 8192 - 192 - 3 = 7997 bytes (0x1F3D); later ones hold 8189
// (0x1FFD). For n = 8064, 67 bytes (0x43) are left for block two, and the file is 192 + 8064 + 2 *
// 3 = 8262 bytes.
const std::vector<layout_case> layout_cases = {
    {128, 323, {{192, 0x80, 0x00}}},
    {7936, 8131, {{192, 0x00, 0x1F}}},
    {8064, 8262, {{192, 0x3D, 0x1F}, {8192, 0x43, 0x00}}},
    {8192, 8390, {{192, 0x3D, 0x1F}, {8192, 0xC3, 0x00}}},
    {16256, 16457, {{192, 0x3D, 0x1F}, {8192, 0xFD, 0x1F}, {16384, 0x46, 0x00}}},
    {16384, 16585, {{192, 0x3D, 0x1F}, {8192, 0xFD, 0x1F}, {16384, 0xC6, 0x00}}},
    {64256,
     64472,
     {{192, 0x3D, 0x1F},
      {8192, 0xFD, 0x1F},
      {16384, 0xFD, 0x1F},
      {24576, 0xFD, 0x1F},
      {32768, 0xFD, 0x1F},
      {40960, 0xFD, 0x1F},
      {49152, 0xFD, 0x1F},
      {57344, 0xD5, 0x1B}}},
};

TEST(write_rom_image, lays_out_blocks_on_pages) {
    const auto loader = framing_like_loader();
    for (const auto& expected : layout_cases) {
        SCOPED_TRACE("n = " + std::to_string(expected.n));
        const auto program = random_program(static_cast<unsigned>(expected.n));
        const bytes image = written_image(loader, program, expected.n);

        ASSERT_EQ(image.size(), expected.file_size);
        EXPECT_EQ(rom_size(expected.n), expected.file_size);
        EXPECT_EQ(block_count(expected.n), expected.blocks.size());
        EXPECT_TRUE(std::equal(loader.begin(), loader.end(), image.begin()));

        std::size_t consumed = 0;
        for (std::size_t k = 0; k < expected.blocks.size(); ++k) {
            SCOPED_TRACE("block " + std::to_string(k + 1));
            const block& want = expected.blocks[k];
            const std::size_t length = want.length_low + 256u * want.length_high;
            // Two length bytes, the data and one continuation byte must fit; an assertion, because
            // the checks below index the image.
            ASSERT_LE(want.offset + 3 + length, image.size());
            EXPECT_EQ(image[want.offset], want.length_low);
            EXPECT_EQ(image[want.offset + 1], want.length_high);
            EXPECT_TRUE(std::equal(program.begin() + static_cast<long>(consumed),
                                   program.begin() + static_cast<long>(consumed + length),
                                   image.begin() + static_cast<long>(want.offset + 2)))
                << "the block's data is not the program's next " << length << " bytes";
            const bool last = k + 1 == expected.blocks.size();
            EXPECT_EQ(image[want.offset + 2 + length], last ? 0 : 1);
            consumed += length;
        }
        // Fails if the lengths in a table row don't add up to n.
        EXPECT_EQ(consumed, expected.n);
    }
}

TEST(write_rom_image, copies_the_loader_area_whatever_it_holds) {
    const auto program = random_program(7);
    for (const int fill : {0x00, 0x01, 0x1A, 0xFF}) {
        std::array<unsigned char, loader_area_size> loader{};
        loader.fill(static_cast<unsigned char>(fill));
        const bytes image = written_image(loader, program, 256);
        ASSERT_EQ(image.size(), rom_size(256));
        EXPECT_TRUE(std::equal(loader.begin(), loader.end(), image.begin()))
            << "fill " << fill;
    }
}

}  // namespace
