#include "rom_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

struct broken_case {
    const char* rule;
    std::size_t sectors;                  // of the good image that is broken
    std::function<void(bytes&)> breakage;  // what is done to it
    std::string what;
    std::size_t offset;
};

// Each rule that a loader relies on, broken in a good image by changing,
// adding or cutting a byte or two; the reader names the rule and where.
TEST(read_rom_image, names_the_first_rule_that_an_image_breaks) {
    const std::vector<broken_case> cases = {
        {"length of 0", 63, [](bytes& i) { i[192] = i[193] = 0; }, "block 1 has a length of 0",
         192},
        {"first block over its budget", 63, [](bytes& i) { i[192] = 0x3E; },
         "block 1 has a length of 7998, over its page's budget of 7997", 192},
        {"later block over its budget", 127, [](bytes& i) { i[8192] = 0xFE; },
         "block 2 has a length of 8190, over its page's budget of 8189", 8192},
        {"continuation byte of 2", 63, [](bytes& i) { i[8191] = 2; },
         "block 1 has a continuation byte of 2, not 0 or 1", 8191},
        {"continuation byte of 0xFF", 1, [](bytes& i) { i[322] = 0xFF; },
         "block 1 has a continuation byte of 255, not 0 or 1", 322},
        {"a block that is not full but not the last", 1,
         [](bytes& i) {
             i[322] = 1;
             i.insert(i.end(), {0x80, 0x00});
             i.resize(i.size() + 128);
             i.push_back(0);
         },
         "block 1 holds 128 of its 7997 bytes, so the block after it is off its page boundary",
         192},
        {"image ends after a block that says another follows", 1, [](bytes& i) { i[322] = 1; },
         "image ends after block 1, whose continuation byte says that another block follows",
         323},
        {"image ends after a full block that says another follows", 63,
         [](bytes& i) { i.resize(8192); },
         "image ends after block 1, whose continuation byte says that another block follows",
         8192},
        {"a programmed byte among erased ones", 1,
         [](bytes& i) {
             i.resize(8192, 0xFF);
             i[5000] = 0xFE;
         },
         "image goes on after the last block", 5000},
        {"first block ends the image early", 63, [](bytes& i) { i[8191] = 0; },
         "image goes on after the last block", 8192},
        {"a byte after the last block", 1, [](bytes& i) { i.push_back(0); },
         "image goes on after the last block", 323},
        {"cut inside the data", 63, [](bytes& i) { i.pop_back(); },
         "image ends inside block 2, which needs 70 bytes", 8261},
        {"cut inside a length", 63, [](bytes& i) { i.resize(8193); },
         "image ends inside the length of block 2", 8193},
        {"cut inside the loader area", 1, [](bytes& i) { i.resize(100); },
         "image is shorter than the loader area of 192 bytes", 100},
        {"no block at all", 1, [](bytes& i) { i.resize(192); },
         "image ends inside the length of block 1", 192},
        {"program not whole sectors", 1,
         [](bytes& i) {
             i[192] = 0x7F;
             i[321] = 0;
             i.pop_back();
         },
         "program of 127 bytes is not a whole number of 128-byte sectors", 322},
        {"program over the limit", 502, [](bytes& i) { i[57344] = 0xD6; },
         "block 8 takes the program to 64257 bytes, over the limit of 64256", 57344},
    };
    for (const auto& broken : cases) {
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
