// The broken images of the layout's tests: each rule that a loader relies
// on, broken in a good image by changing, adding or cutting a byte or two,
// with what the reader says of it and what the reference loader does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "rom_fixtures.hpp"

struct broken_case {
    const char* rule;
    std::size_t sectors;                   // of the good image that is broken
    std::function<void(bytes&)> breakage;  // what is done to it
    std::string what;                      // the reader's fault
    std::size_t offset;                    // and where
    // What the reference loader prints as it refuses the image, or nullptr
    // where it does not check that rule (it starts the program, or the
    // loader itself is cut).
    const char* refusal;
};

// The reference loader's one line for every image it refuses.
inline const char* const refused = "?\r\n";

inline std::vector<broken_case> broken_images() {
    return {
        {"length of 0", 63, [](bytes& i) { i[192] = i[193] = 0; }, "block 1 has a length of 0",
         192, refused},
        {"first block over its budget", 63, [](bytes& i) { i[192] = 0x3E; },
         "block 1 has a length of 7998, over its page's budget of 7997", 192, refused},
        {"later block over its budget", 127, [](bytes& i) { i[8192] = 0xFE; },
         "block 2 has a length of 8190, over its page's budget of 8189", 8192, refused},
        {"continuation byte of 2", 63, [](bytes& i) { i[8191] = 2; },
         "block 1 has a continuation byte of 2, not 0 or 1", 8191, refused},
        {"continuation byte of 0xFF", 1, [](bytes& i) { i[322] = 0xFF; },
         "block 1 has a continuation byte of 255, not 0 or 1", 322, refused},
        // The loader reads the next block at the next page, which is erased.
        {"a block that is not full but not the last", 1,
         [](bytes& i) {
             i[322] = 1;
             i.insert(i.end(), {0x80, 0x00});
             i.resize(i.size() + 128);
             i.push_back(0);
         },
         "block 1 holds 128 of its 7997 bytes, so the block after it is off its page boundary",
         192, refused},
        {"image ends after a block that says another follows", 1, [](bytes& i) { i[322] = 1; },
         "image ends after block 1, whose continuation byte says that another block follows",
         323, refused},
        {"image ends after a full block that says another follows", 63,
         [](bytes& i) { i.resize(8192); },
         "image ends after block 1, whose continuation byte says that another block follows",
         8192, refused},
        {"a ninth page", 502, [](bytes& i) { i.back() = 1; },
         "image ends after block 8, whose continuation byte says that another block follows",
         64472, refused},
        {"a programmed byte among erased ones", 1,
         [](bytes& i) {
             i.resize(8192, 0xFF);
             i[5000] = 0xFE;
         },
         "image goes on after the last block", 5000, refused},
        {"first block ends the image early", 63, [](bytes& i) { i[8191] = 0; },
         "image goes on after the last block", 8192, refused},
        {"a byte after the last block", 1, [](bytes& i) { i.push_back(0); },
         "image goes on after the last block", 323, refused},
        // Cut short: the loader reads erased bytes (0xFF) past the end.
        {"cut inside the data", 63, [](bytes& i) { i.pop_back(); },
         "image ends inside block 2, which needs 70 bytes", 8261, refused},
        {"cut inside a length", 63, [](bytes& i) { i.resize(8193); },
         "image ends inside the length of block 2", 8193, refused},
        {"cut inside the loader area", 1, [](bytes& i) { i.resize(100); },
         "image is shorter than the loader area of 192 bytes", 100, nullptr},
        {"no block at all", 1, [](bytes& i) { i.resize(192); },
         "image ends inside the length of block 1", 192, refused},
        {"program not whole sectors", 1,
         [](bytes& i) {
             i[192] = 0x7F;
             i[321] = 0;
             i.pop_back();
         },
         "program of 127 bytes is not a whole number of 128-byte sectors", 322, refused},
        {"program over the limit", 502, [](bytes& i) { i[57344] = 0xD6; },
         "block 8 takes the program to 64257 bytes, over the limit of 64256", 57344, refused},
        // Whole sectors, each block within its budget: only the limit is broken.
        {"program a sector over the limit", 502,
         [](bytes& i) {
             i[57344] = 0x55;  // 7125 + 128 = 0x1C55
             i[57345] = 0x1C;
             i.insert(i.end() - 1, 128, 0x76);
         },
         "block 8 takes the program to 64384 bytes, over the limit of 64256", 57344, refused},
    };
}
