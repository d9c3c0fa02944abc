// The reference machine and the reference loader together: images that
// zandor writes with examples/loader.bin in their loader area.
#include "machine/boot.hpp"
#include "scripted_console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "broken_images.hpp"
#include "loader_fixtures.hpp"
#include "rom_fixtures.hpp"

namespace {

// More than loading the largest image and running a short program take.
constexpr std::uint64_t budget = 20'000'000;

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
bytes loaded(const boot& booted, std::size_t size) {
    const auto ram = booted.hand_over().ram_at_hand_over();
    if (ram.size() < hand_over_watch::tpa + size) {
        return {};
    }
    const auto from = ram.begin() + hand_over_watch::tpa;
    return bytes(from, from + static_cast<std::ptrdiff_t>(size));
}

// The loader refuses image: its line on the console, a HALT, and no
// hand-over.
void expect_refused(const bytes& image) {
    scripted_console console;
    boot booted_machine{image, console, console};
    EXPECT_EQ(booted_machine.run(budget, true), boot::stop::halted);
    EXPECT_FALSE(booted_machine.hand_over().handed_over());
    EXPECT_EQ(console.output(), refused);
}

TEST(reference_machine, boots_the_example_which_prints_its_greeting_and_halts) {
    ASSERT_EQ(reference_loader().size(), loader_area_size);
    const bytes hello = example("hello.com");
    scripted_console console;
    boot booted_machine{image_with_loader(hello), console, console};
    EXPECT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
    EXPECT_EQ(loaded(booted_machine, hello.size()), hello);
    EXPECT_EQ(booted_machine.run(budget, false), boot::stop::halted);
    EXPECT_EQ(console.output(), "Hello from a ROM made by zandor!\r\n");
}

// Every accepted size, with bytes of its own, reaches the hand-over with
// the program in RAM from 0x0100, byte for byte.
TEST(reference_machine, loads_every_size_the_writer_accepts) {
    for (std::size_t sectors = 1; sectors <= 502; ++sectors) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        const bytes program = random_bytes(sectors * 128, static_cast<unsigned>(sectors + 5000));
        scripted_console console;
        boot booted_machine{image_with_loader(program), console, console};
        ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over)
            << console.output();
        EXPECT_EQ(loaded(booted_machine, program.size()), program);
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
        padded.resize(board_machine::rom_capacity, 0xFF);
        scripted_console from_bare_console;
        boot booted_from_bare{bare, from_bare_console, from_bare_console};
        board_machine& from_bare = booted_from_bare.machine();
        scripted_console from_padded_console;
        boot booted_from_padded{padded, from_padded_console, from_padded_console};
        board_machine& from_padded = booted_from_padded.machine();
        ASSERT_EQ(booted_from_bare.run(budget, true), boot::stop::hand_over);
        ASSERT_EQ(booted_from_padded.run(budget, true), boot::stop::hand_over);
        EXPECT_TRUE(std::ranges::equal(booted_from_bare.hand_over().ram_at_hand_over(),
                                       booted_from_padded.hand_over().ram_at_hand_over()));
        EXPECT_EQ(from_bare.t_states(), from_padded.t_states());
    }
}

// Page zero and the stack as a CP/M program finds them at the hand-over.
TEST(reference_machine, hands_over_with_cp_m_page_zero_set_up) {
    scripted_console console;
    boot booted_machine{image_with_loader(random_bytes(128, 1)), console, console};
    ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
    const auto ram = booted_machine.hand_over().ram_at_hand_over();
    EXPECT_EQ(ram[0x0000], 0xC3);  // JP warm boot
    EXPECT_EQ(ram[0x0005], 0xC3);  // JP BDOS
    const std::size_t bdos = word_at(ram, 0x0006);
    EXPECT_GE(bdos, 0xFC00u);  // the top of the program area, above the largest program
    EXPECT_GE(word_at(ram, 0x0001), bdos);  // the warm boot is not the program's
    EXPECT_EQ(ram[0x0003], 0);              // IOBYTE
    EXPECT_EQ(ram[0x0004], 0);              // drive A, user 0
    EXPECT_EQ(word_at(ram, bdos - 2), 0u);  // what RET returns to: the warm boot
    // No command tail, where RAM at reset holds something else.
    EXPECT_NE(board_machine::ram_at_reset(0x0080), 0);
    EXPECT_EQ(ram[0x0080], 0);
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
        boot booted_machine{image, console, console};
        EXPECT_EQ(booted_machine.run(budget, true), boot::stop::halted);
        EXPECT_TRUE(booted_machine.hand_over().ram_at_hand_over().empty());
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
    boot booted_machine{image_with_loader(program), console, console};
    EXPECT_EQ(booted_machine.run(budget, false), boot::stop::halted);
    EXPECT_EQ(console.output(), "ABR");
}

// Each poll of the console's status is given the T-states spent before the
// instruction that polls: the clock by which the other end tells how long
// the program has gone without input.
TEST(reference_machine, gives_each_poll_the_t_states_spent_before_it) {
    const bytes program = program_of({
        0xDB, 0x02,  // 0100h: in a,(2)      11 T-states
        0xDB, 0x02,  // 0102h: in a,(2)
        0x76,        // 0104h: halt          4 T-states
    }, 1);
    idle_console console;
    boot booted_machine{image_with_loader(program), console, console};
    const board_machine& machine = booted_machine.machine();
    ASSERT_EQ(booted_machine.run(budget, false), boot::stop::halted);
    const std::uint64_t end = machine.t_states();
    EXPECT_EQ(console.polled_at(), (std::vector<std::uint64_t>{end - 26, end - 15}));
}

// Every BDOS function, called as a CP/M program calls it, with HL and B
// set to something else first: what it prints, what it reads, and what it
// returns in A and L, with H = B = 0.
TEST(reference_machine, returns_what_cp_m_2_2_returns_from_each_bdos_function) {
    for (const auto& call : bdos_calls()) {
        SCOPED_TRACE(call.what);
        expect_bdos_call(call, image_with_loader, reference_board(), budget);
    }
}

// Every single-bit change of a length or continuation byte of an image of
// one or two blocks is refused before the hand-over, whatever the program
// holds. The changed image may still look like a sound walk, but never
// like a whole program. A length made shorter reads the continuation byte
// from the data: with a program of zeros (a HALT, then the zero-filled
// buffers real programs end in) that byte is 0, a sound-looking end.
TEST(reference_machine, refuses_every_single_bit_change_of_the_framing_of_one_and_two_block_images) {
    struct framed {
        bool zeros;  // a HALT, then zeros; else random bytes
        std::size_t sectors;
    };
    const framed programs[] = {
        {true, 3},   {true, 62},  {true, 63},  {true, 64},  {true, 100},  {true, 126},
        {false, 3},  {false, 62}, {false, 63}, {false, 64}, {false, 100}, {false, 126},
    };
    constexpr std::size_t first_budget = 7997;
    for (const auto& program : programs) {
        const std::size_t size = program.sectors * 128;
        const bytes good = image_with_loader(
            program.zeros ? halt_then_zeros(program.sectors)
                          : random_bytes(size, static_cast<unsigned>(program.sectors)));
        // Block 1's length and continuation byte, then block 2's.
        std::vector<std::size_t> framing = {192, 193, 194 + std::min(size, first_budget)};
        if (size > first_budget) {
            framing.insert(framing.end(), {8192, 8193, good.size() - 1});
        }
        for (const std::size_t offset : framing) {
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE(std::string(program.zeros ? "zeros" : "random") + ", sectors = " +
                             std::to_string(program.sectors) + ", offset " +
                             std::to_string(offset) + ", bit " + std::to_string(bit));
                bytes image = good;
                image[offset] ^= static_cast<unsigned char>(1 << bit);
                expect_refused(image);
            }
        }
    }
}

// A sound image followed, on its last block's page, by a byte that is not
// erased is refused wherever that byte lies; followed by 0xFF there, as a
// chip read back is, it loads.
TEST(reference_machine, refuses_a_byte_after_the_last_block_on_its_page_but_not_an_erased_one) {
    constexpr std::size_t page = 8192;
    const unsigned char after[] = {0x00, 0x01, 0x76, 0xFE, 0xFF};
    for (const std::size_t sectors : {1u, 63u, 502u}) {
        const bytes program = halt_then_zeros(sectors);
        const bytes good = image_with_loader(program);
        const std::size_t page_end = (good.size() + page - 1) / page * page;
        for (const std::size_t offset : {good.size(), good.size() + 1, page_end - 1}) {
            for (const unsigned char byte : after) {
                SCOPED_TRACE("sectors = " + std::to_string(sectors) + ", offset " +
                             std::to_string(offset) + ", byte " + std::to_string(byte));
                bytes image = good;
                image.resize(offset + 1, 0xFF);
                image[offset] = byte;
                if (byte != 0xFF) {
                    expect_refused(image);
                    continue;
                }
                scripted_console console;
                boot booted_machine{image, console, console};
                ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
                EXPECT_EQ(loaded(booted_machine, program.size()), program);
            }
        }
    }
}

// A first block that says another follows but does not fill its page is
// refused, even with a sound block at the next page and a whole number of
// sectors in all.
TEST(reference_machine, refuses_a_short_first_block_that_says_another_follows) {
    for (const std::size_t first : {128u, 7936u, 7996u}) {
        SCOPED_TRACE("block 1 of " + std::to_string(first) + " bytes");
        const std::size_t second = 128 - first % 128;
        bytes image = reference_loader();
        image.insert(image.end(), {static_cast<unsigned char>(first),
                                   static_cast<unsigned char>(first >> 8)});
        const bytes data = random_bytes(first + second, 3);
        image.insert(image.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(first));
        image.push_back(1);
        image.resize(8192, 0xFF);
        image.insert(image.end(), {static_cast<unsigned char>(second), 0x00});
        image.insert(image.end(), data.begin() + static_cast<std::ptrdiff_t>(first), data.end());
        image.push_back(0);
        expect_refused(image);
    }
}

// Programs that end the ways CP/M programs do, after they have taken the
// whole of their memory, each at the warm boot, whatever its size.
TEST(reference_machine, ends_a_program_that_took_all_its_memory_at_the_warm_boot) {
    for (const std::size_t sectors : {1u, 63u, 502u}) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        expect_ends_at_warm_boot(sectors, image_with_loader, reference_board(), budget);
    }
}

TEST(reference_machine, stops_a_program_that_never_halts_at_the_budget) {
    bytes program = {0x18, 0xFE};  // jr $
    program.resize(128);
    scripted_console console;
    boot booted_machine{image_with_loader(program), console, console};
    const board_machine& machine = booted_machine.machine();
    EXPECT_EQ(booted_machine.run(budget, false), boot::stop::out_of_time);
    const std::uint64_t spent = machine.t_states();
    EXPECT_GE(spent, budget);
    EXPECT_LT(spent, budget + 12) << "the JR that passes the end runs whole";
    // The end counts from reset: one reached already runs nothing, a later
    // one only what lies before it.
    EXPECT_EQ(booted_machine.run(budget, false), boot::stop::out_of_time);
    EXPECT_EQ(booted_machine.machine().t_states(), spent);
    EXPECT_EQ(booted_machine.run(spent + 120, false), boot::stop::out_of_time);
    EXPECT_EQ(booted_machine.machine().t_states(), spent + 120);
}

// A loader of its own for the BIOS table's watch, in ROM page 0: it copies
// the page to RAM, leaves page zero's JPs to the warm boot at 0x1800 and to
// the BDOS, where its resident part starts, and starts program. The table
// of JPs at 0x1803 leads each entry to a RET; without SECTRAN's, the last,
// it is no table. The BDOS at 0x1700 reads its own table and returns; one
// elsewhere, in the table's place, only returns.
bytes image_with_table(const bytes& code, bool whole_table, unsigned bdos = 0x1700) {
    bytes rom = {
        0x21, 0x00, 0x00,  // 0000h: ld hl,0
        0x11, 0x00, 0x00,  // 0003h: ld de,0
        0x01, 0x00, 0x20,  // 0006h: ld bc,2000h
        0xED, 0xB0,        // 0009h: ldir: the page, into the RAM under it
        0x21, 0x00, 0x18,  // 000Bh: ld hl,1800h
        0x22, 0x01, 0x00,  // 000Eh: ld (1),hl: the warm boot
        0x21, static_cast<unsigned char>(bdos), static_cast<unsigned char>(bdos >> 8),
                           // 0011h: ld hl,bdos
        0x22, 0x06, 0x00,  // 0014h: ld (6),hl
        0x3E, 0xC3,        // 0017h: ld a,0C3h
        0x32, 0x00, 0x00,  // 0019h: ld (0),a
        0x32, 0x05, 0x00,  // 001Ch: ld (5),a
        0x31, 0x00, 0x17,  // 001Fh: ld sp,1700h
        0x3E, 0x80,        // 0022h: ld a,80h
        0xD3, 0x00,        // 0024h: out (0),a: the ROM out, the same bytes in RAM
        0xC3, 0x00, 0x01,  // 0026h: jp 0100h
    };
    rom.resize(z80::page_size, 0x00);
    std::copy(code.begin(), code.end(), rom.begin() + 0x0100);
    rom[0x1800] = 0x76;  // halt: the warm boot
    for (std::size_t entry = 0; entry < (whole_table ? 15u : 14u); ++entry) {
        const bytes jp = {0xC3, 0x00, 0x19};  // jp 1900h
        std::copy(jp.begin(), jp.end(), rom.begin() + 0x1803 + 3 * static_cast<std::ptrdiff_t>(entry));
    }
    const bytes reads_its_table = {0x2A, 0x04, 0x18, 0xC9};  // ld hl,(1804h); ret
    const bytes returns = {0xC9};                            // ret
    const bytes& code_of_bdos = bdos == 0x1700 ? reads_its_table : returns;
    std::copy(code_of_bdos.begin(), code_of_bdos.end(), rom.begin() + bdos);
    rom[0x1900] = 0xC9;  // ret
    return rom;
}

// A program that takes the BIOS's entries from the table beside the warm
// boot, or jumps into it, where the loader left no table of JPs: the run
// stops there. The reference loader's warm boot is 0xFFFF, so that the
// table's place wraps round into page zero: CONIN's JP is page zero's JP
// to the BDOS, which every program calls, and page zero's first 8 bytes
// are every program's to read. A program's own bytes there are its own.
TEST(reference_machine, stops_a_program_that_reaches_for_a_bios_table_that_is_not_there) {
    using reach = bios_table_watch::reach;
    const bytes basic_start = {
        0x2A, 0x01, 0x00,        // 0100h: ld hl,(1): the warm boot, 0FFFFh
        0x23, 0x23, 0x23, 0x23,  // 0103h: inc hl (x4): CONST's operand, at 0003h
        0x5E, 0x23, 0x56,        // 0107h: ld e,(hl); inc hl; ld d,(hl)
        0x23, 0x23, 0x5E, 0x23, 0x56,  // 010Ah: CONIN's, at 0006h
        0x23, 0x23, 0x5E,        // 010Fh: CONOUT's, at 0009h
        0x76,                    // 0112h: halt
    };
    const bytes jump_to_conout = {
        0x2A, 0x01, 0x00,  // 0100h: ld hl,(1)
        0x11, 0x09, 0x00,  // 0103h: ld de,9
        0x19,              // 0106h: add hl,de: CONOUT's entry
        0xCD, 0x0B, 0x01,  // 0107h: call 010Bh
        0x76,              // 010Ah: halt
        0xE9,              // 010Bh: jp (hl)
    };
    const bytes page_zero_and_bdos = {
        0x2A, 0x00, 0x00,  // 0100h: ld hl,(0)
        0x2A, 0x02, 0x00,  // 0103h: ld hl,(2)
        0x2A, 0x04, 0x00,  // 0106h: ld hl,(4)
        0x2A, 0x06, 0x00,  // 0109h: ld hl,(6)
        0x2A, 0x01, 0x00,  // 010Ch: ld hl,(1)
        0x11, 0x06, 0x00,  // 010Fh: ld de,6
        0x19,              // 0112h: add hl,de: CONIN's entry, 0005h
        0x1E, 'A',         // 0113h: ld e,'A'
        0x0E, 0x02,        // 0115h: ld c,2: console output
        0xCD, 0x1D, 0x01,  // 0117h: call 011Dh
        0xC3, 0x00, 0x00,  // 011Ah: jp 0
        0xE9,              // 011Dh: jp (hl)
    };
    const bytes own_rst_handler = {
        0x21, 0x3E, 'R',   // 0100h: ld hl,'R' << 8 | 3Eh
        0x22, 0x08, 0x00,  // 0103h: ld (8),hl: ld a,'R' at 0008h
        0x3E, 0xC9,        // 0106h: ld a,0C9h
        0x32, 0x0A, 0x00,  // 0108h: ld (000Ah),a: then ret
        0xCF,              // 010Bh: rst 8
        0x2A, 0x09, 0x00,  // 010Ch: ld hl,(9)
        0xC3, 0x00, 0x00,  // 010Fh: jp 0
    };
    const bytes own_bios = {
        0x21, 0x00, 0x02,  // 0100h: ld hl,0200h
        0x22, 0x01, 0x00,  // 0103h: ld (1),hl: a warm boot of its own
        0x2A, 0x09, 0x00,  // 0106h: ld hl,(9)
        0x76,              // 0109h: halt
    };
    const bytes late = {
        0x01, 0x00, 0x00,  // 0100h: ld bc,0
        0x0B,              // 0103h: dec bc
        0x78, 0xB1,        // 0104h: ld a,b; or c
        0x20, 0xFB,        // 0106h: jr nz,0103h: 1.7 million T-states
        0x2A, 0x09, 0x00,  // 0108h: ld hl,(9)
        0x76,              // 010Bh: halt
    };
    const bytes after_output = {
        0x1E, 'A',         // 0100h: ld e,'A'
        0x0E, 0x02,        // 0102h: ld c,2
        0xCD, 0x05, 0x00,  // 0104h: call 5: console output
        0x2A, 0x09, 0x00,  // 0107h: ld hl,(9)
        0x76,              // 010Ah: halt
    };
    const bytes bdos_call = {
        0x0E, 0x0B,        // 0100h: ld c,11
        0xCD, 0x05, 0x00,  // 0102h: call 5
        0x76,              // 0105h: halt
    };
    const bytes bdos_then_conout = {
        0x0E, 0x0B,        // 0100h: ld c,11
        0xCD, 0x05, 0x00,  // 0102h: call 5: its BDOS reads its table
        0x2A, 0x01, 0x00,  // 0105h: ld hl,(1): 1800h
        0x11, 0x0A, 0x00,  // 0108h: ld de,10
        0x19,              // 010Bh: add hl,de: CONOUT's operand
        0x5E, 0x23, 0x56,  // 010Ch: ld e,(hl); inc hl; ld d,(hl)
        0xEB,              // 010Fh: ex de,hl
        0xCD, 0x14, 0x01,  // 0110h: call 0114h
        0x76,              // 0113h: halt
        0xE9,              // 0114h: jp (hl)
    };
    const auto reference_loader_with = [](const bytes& code) {
        return image_with_loader(program_of(code, 1));
    };
    struct reaching {
        const char* what;
        bytes image;
        std::optional<reach> reached;
        const char* output;
    };
    const reaching cases[] = {
        {"BASIC-80's start", reference_loader_with(basic_start), reach{0x0009, false, 0xFFFF}, ""},
        {"a call of CONOUT's entry", reference_loader_with(jump_to_conout),
         reach{0x0008, true, 0xFFFF}, ""},
        {"page zero's first 8 bytes, and the BDOS through CONIN's entry",
         reference_loader_with(page_zero_and_bdos), std::nullopt, "A"},
        {"an RST handler of its own at 0008h, called and read",
         reference_loader_with(own_rst_handler), std::nullopt, ""},
        {"a warm boot of its own first", reference_loader_with(own_bios), std::nullopt, ""},
        {"a read after the watch", reference_loader_with(late), std::nullopt, ""},
        {"a read after its first output", reference_loader_with(after_output), std::nullopt, "A"},
        {"a loader's table of JPs", image_with_table(bdos_then_conout, true), std::nullopt, ""},
        {"a loader's BDOS and no table in its memory", image_with_table(bdos_then_conout, false),
         reach{0x180A, false, 0x1800}, ""},
        {"a call of CONOUT's entry in a loader's memory", image_with_table(jump_to_conout, false),
         reach{0x1809, true, 0x1800}, ""},
        {"a loader's BDOS where CONST's JP would be", image_with_table(bdos_call, false, 0x1803),
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_console console;
        boot booted_machine{c.image, console, console};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
        const auto stop = booted_machine.run(budget, false);
        EXPECT_EQ(console.output(), c.output);
        if (!c.reached) {
            EXPECT_EQ(stop, boot::stop::halted);
            EXPECT_FALSE(booted_machine.bios_table().reached());
            continue;
        }
        EXPECT_EQ(stop, boot::stop::no_bios_table);
        const auto reached = booted_machine.bios_table().reached();
        ASSERT_TRUE(reached);
        EXPECT_EQ(reached->address, c.reached->address);
        EXPECT_EQ(reached->jumped, c.reached->jumped);
        EXPECT_EQ(reached->warm_boot, c.reached->warm_boot);
        // A jump stops before the instruction at the entry runs.
        if (c.reached->jumped) {
            EXPECT_EQ(machine.pc(), c.reached->address);
        }
    }
}

}  // namespace
