// The reference machine and the reference loader together: images that
// zandor writes with examples/loader.bin in their loader area.
#include "reference_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "broken_images.hpp"
#include "rom_fixtures.hpp"
#include "scripted_console.hpp"

namespace {

// More than loading the largest image and running a short program take.
constexpr std::uint64_t budget = 20'000'000;

bytes example(const char* name) {
    std::ifstream file(std::string(ZANDOR_EXAMPLES) + "/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const bytes& reference_loader() {
    static const bytes loader = example("loader.bin");
    return loader;
}

bytes image_with_loader(const bytes& program) {
    return written_image(std::span<const unsigned char, loader_area_size>(
                             reference_loader().data(), loader_area_size),
                         program, program.size());
}

// What RAM holds from 0x0100 at the hand-over, as long as program.
bytes loaded(const reference_machine& machine, std::size_t size) {
    const auto ram = machine.ram_at_hand_over();
    if (ram.size() < reference_machine::tpa + size) {
        return {};
    }
    const auto from = ram.begin() + reference_machine::tpa;
    return bytes(from, from + static_cast<std::ptrdiff_t>(size));
}

TEST(reference_machine, boots_the_example_which_prints_its_greeting_and_halts) {
    ASSERT_EQ(reference_loader().size(), loader_area_size);
    const bytes hello = example("hello.com");
    scripted_console console;
    reference_machine machine{image_with_loader(hello), console};
    EXPECT_EQ(machine.run(budget, true), reference_machine::stop::hand_over);
    EXPECT_EQ(loaded(machine, hello.size()), hello);
    EXPECT_EQ(machine.run(budget, false), reference_machine::stop::halted);
    EXPECT_EQ(console.output(), "Hello from a ROM made by zandor!\r\n");
}

// Every accepted size, with bytes of its own, reaches the hand-over with
// the program in RAM from 0x0100, byte for byte.
TEST(reference_machine, loads_every_size_the_writer_accepts) {
    for (std::size_t sectors = 1; sectors <= 502; ++sectors) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        const bytes program = random_bytes(sectors * 128, static_cast<unsigned>(sectors + 5000));
        scripted_console console;
        reference_machine machine{image_with_loader(program), console};
        ASSERT_EQ(machine.run(budget, true), reference_machine::stop::hand_over)
            << console.output();
        EXPECT_EQ(loaded(machine, program.size()), program);
        EXPECT_EQ(console.output(), "");
    }
}

// A chip read back, padded with erased bytes to 64 KiB, loads the same as
// the bare image.
TEST(reference_machine, loads_an_image_padded_to_the_chip_as_the_bare_image) {
    for (const std::size_t sectors : {1u, 63u, 502u}) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        const bytes program = random_bytes(sectors * 128, static_cast<unsigned>(sectors));
        const bytes bare = image_with_loader(program);
        bytes padded = bare;
        padded.resize(reference_machine::rom_capacity, 0xFF);
        scripted_console from_bare_console;
        reference_machine from_bare{bare, from_bare_console};
        scripted_console from_padded_console;
        reference_machine from_padded{padded, from_padded_console};
        ASSERT_EQ(from_bare.run(budget, true), reference_machine::stop::hand_over);
        ASSERT_EQ(from_padded.run(budget, true), reference_machine::stop::hand_over);
        EXPECT_TRUE(std::ranges::equal(from_bare.ram_at_hand_over(),
                                       from_padded.ram_at_hand_over()));
        EXPECT_EQ(from_bare.t_states(), from_padded.t_states());
    }
}

// Page zero and the stack as a CP/M program finds them at the hand-over.
TEST(reference_machine, hands_over_with_cp_m_page_zero_set_up) {
    scripted_console console;
    reference_machine machine{image_with_loader(random_bytes(128, 1)), console};
    ASSERT_EQ(machine.run(budget, true), reference_machine::stop::hand_over);
    const auto ram = machine.ram_at_hand_over();
    EXPECT_EQ(ram[0x0000], 0xC3);  // JP warm boot
    EXPECT_EQ(ram[0x0005], 0xC3);  // JP BDOS
    const std::size_t bdos = ram[0x0006] | static_cast<std::size_t>(ram[0x0007]) << 8;
    EXPECT_GE(bdos, 0xFC00u);  // the top of the program area, above the largest program
}

// Each broken image that breaks a rule the loader checks is refused with
// its message, and the program is never started.
TEST(reference_machine, refuses_each_broken_image_the_loader_checks) {
    for (const auto& broken : broken_images()) {
        if (broken.refusal == nullptr) {
            continue;
        }
        SCOPED_TRACE(broken.rule);
        bytes image = image_of(broken.sectors, 7);
        std::copy(reference_loader().begin(), reference_loader().end(), image.begin());
        broken.breakage(image);
        scripted_console console;
        reference_machine machine{image, console};
        EXPECT_EQ(machine.run(budget, true), reference_machine::stop::halted);
        EXPECT_TRUE(machine.ram_at_hand_over().empty());
        EXPECT_EQ(console.output(), broken.refusal);
    }
}

// A CP/M program's calls on the BDOS, through page zero: print a
// character, print a string, the version (0x22, printed as '0' + 0x22),
// and the warm boot.
TEST(reference_machine, serves_the_console_functions_of_the_bdos) {
    const bytes code = {
        0x1E, 'A', 0x0E, 0x02, 0xCD, 0x05, 0x00,        // ld e,'A'; ld c,2; call bdos
        0x11, 0x40, 0x01, 0x0E, 0x09, 0xCD, 0x05, 0x00,  // ld de,text; ld c,9; call bdos
        0x0E, 0x0C, 0xCD, 0x05, 0x00,                    // ld c,12; call bdos
        0xC6, '0', 0x5F, 0x0E, 0x02, 0xCD, 0x05, 0x00,   // add a,'0'; ld e,a; ld c,2; call
        0x0E, 0x00, 0xC3, 0x05, 0x00,                    // ld c,0; jp bdos: warm boot
    };
    bytes program(128, 0x76);  // halt
    std::copy(code.begin(), code.end(), program.begin());
    const std::string text = "B$C";
    std::copy(text.begin(), text.end(), program.begin() + 0x40);
    scripted_console console;
    reference_machine machine{image_with_loader(program), console};
    EXPECT_EQ(machine.run(budget, false), reference_machine::stop::halted);
    EXPECT_EQ(console.output(), "ABR");
}

TEST(reference_machine, stops_a_program_that_never_halts_at_the_budget) {
    bytes program = {0x18, 0xFE};  // jr $
    program.resize(128);
    scripted_console console;
    reference_machine machine{image_with_loader(program), console};
    EXPECT_EQ(machine.run(budget, false), reference_machine::stop::out_of_time);
    EXPECT_GE(machine.t_states(), budget);
}

}  // namespace
