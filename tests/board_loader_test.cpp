// Each board's loader on its board, as the reference loader is tested on
// the reference machine: one row a loader, with what it keeps (the largest
// program it loads, its BDOS functions, its checks of the image), and the
// same cases for every row, each run on images that zandor writes with that
// loader in their loader area.
#include "machine/board.hpp"
#include "machine/reference_machine.hpp"
#include "machine/scripted_console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "broken_images.hpp"
#include "loader_fixtures.hpp"
#include "rom_fixtures.hpp"

namespace {

// The checks of the image that a loader may keep, each a rule of the
// layout that it refuses an image for breaking.
enum check : unsigned {
    lengths = 1u << 0,        // a block's length of 0, or the erased 0xFFFF of one not there
    budgets = 1u << 7,        // a block's length over its page's budget
    continuations = 1u << 1,  // a continuation byte other than 0 and 1
    full_blocks = 1u << 2,    // a block that says another follows fills its page
    erased_after = 1u << 3,   // the rest of the last block's page is erased
    whole_sectors = 1u << 4,  // the program is whole sectors
    limit = 1u << 5,          // the program overruns neither the resident part nor a buffer
    reach = 1u << 6,          // no block lies past the pages the board's ROM window reaches
};
constexpr unsigned every_check =
    lengths | budgets | continuations | full_blocks | erased_after | whole_sectors | limit | reach;

// BDOS functions, as a set of their numbers (all below 32).
constexpr std::uint32_t functions(std::initializer_list<unsigned> numbers) {
    return std::accumulate(numbers.begin(), numbers.end(), std::uint32_t{0},
                           [](std::uint32_t set, unsigned n) { return set | 1u << n; });
}

struct loader_row {
    const char* board;       // as zandor-boot --boards lists it, or a test board below
    const char* loader;      // under examples/, or tests/ for a test loader
    std::size_t largest;     // the largest program it loads, in sectors
    std::uint32_t kept;      // its BDOS functions
    unsigned checks;         // its checks of the image
    // On an MC6850 console: the part that does nothing until a master reset.
    bool needs_master_reset = false;
};

// A row in a test's failure: its board and loader.
void PrintTo(const loader_row& row, std::ostream* out) {
    *out << row.board << " (" << row.loader << ")"
         << (row.needs_master_reset ? ", the ACIA that needs a master reset" : "");
}

// One row for each loader.
const loader_row rows[] = {
    {"reference", "loader.bin", 502, functions({0, 1, 2, 6, 9, 10, 11, 12}), every_check},
    {"rc2014-512k", "loaders/loader-rc2014-512k.bin", 502, functions({0, 2, 6, 9, 11}),
     lengths | continuations | full_blocks | whole_sectors | limit | reach},
    {"rc2014-512k-sio", "loaders/loader-rc2014-512k-sio.bin", 502, functions({0, 2, 6, 9, 11}),
     lengths | continuations | full_blocks | reach},
    {"sc-32k", "loaders/loader-sc-32k.bin", 254, functions({0, 2, 6, 9, 11}), every_check},
    {"sbc-v2", "loaders/loader-sbc-v2.bin", 502, functions({0, 2, 6, 9, 11}),
     lengths | continuations | full_blocks | whole_sectors | limit | reach},
    {"rc2014-pageable", "loaders/loader-rc2014-pageable.bin", 254, functions({0, 2, 6, 9, 11}),
     every_check},
    {"searle-cpm", "loaders/loader-searle-cpm.bin", 126, functions({0, 2, 6, 9, 11}), every_check},
    {"z80-playground", "loaders/loader-z80-playground.bin", 254, functions({0, 2, 6, 9, 11}),
     lengths | budgets | continuations | full_blocks | erased_after | limit | reach},
    // Test loaders for the resident part's options that no board's loader
    // takes, on the reference machine with an ACIA console.
    {"reference-acia", "programs/loader-acia-table.bin", 502,
     functions({0, 1, 2, 6, 9, 11, 12}), lengths | continuations | whole_sectors | limit},
    {"reference-acia", "programs/loader-acia-read-line.bin", 62,
     functions({0, 2, 6, 9, 10, 11}),
     lengths | budgets | continuations | whole_sectors | limit | reach},
    {"reference-acia", "programs/loader-acia-table-line.bin", 62,
     functions({0, 2, 6, 9, 10, 11}),
     lengths | budgets | continuations | whole_sectors | limit | reach},
    {"reference-acia", "programs/loader-acia-no-print.bin", 502, functions({0, 1, 2, 6, 11, 12}),
     lengths | budgets | continuations | full_blocks | erased_after | whole_sectors},
};

// The boards that only the tests know: the reference machine with an
// MC6850 at 0x80 for its console, on a 7.3728 MHz clock (115200 baud
// divided by 64), as a board file with base = "reference" describes it.
std::optional<board> test_board(const std::string& name) {
    if (name != "reference-acia") {
        return std::nullopt;
    }
    board acia = reference_board();
    acia.name = name;
    acia.console = console_kind::mc6850;
    acia.console_port = 0x80;
    acia.console_clock_mhz = 7.3728;
    return acia;
}

// The board a row names.
board board_of(const loader_row& row) {
    const board* found = find_built_in_board(row.board);
    return found != nullptr ? *found : test_board(row.board).value_or(board{});
}

// Each row; and each on an MC6850 once more, on the part that keeps to its
// datasheet, which every loader must work on too (it writes a master
// reset first), as well as on the parts that work from power-up.
std::vector<loader_row> rows_both_ways() {
    std::vector<loader_row> all(std::begin(rows), std::end(rows));
    for (const loader_row& row : rows) {
        if (board_of(row).console == console_kind::mc6850) {
            loader_row strict = row;
            strict.needs_master_reset = true;
            all.push_back(strict);
        }
    }
    return all;
}

// A row's loader named with this prefix is a test loader from
// tests/programs/, any other is from examples/.
constexpr std::string_view test_programs = "programs/";

bytes loader_file(const std::string& name) {
    if (name.starts_with(test_programs)) {
        std::ifstream file(std::string(ZANDOR_TEST_PROGRAMS) + "/" +
                               name.substr(test_programs.size()),
                           std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return example(name);
}

// Which check refuses each broken image that the reference loader refuses.
const std::map<std::string, unsigned>& check_for_rule() {
    static const std::map<std::string, unsigned> checks = {
        {"length of 0", lengths},
        {"first block over its budget", budgets},
        {"later block over its budget", budgets},
        {"continuation byte of 2", continuations},
        {"continuation byte of 0xFF", continuations},
        {"a block that is not full but not the last", full_blocks},
        // The next page is erased: a length of 0xFFFF.
        {"image ends after a block that says another follows", lengths},
        {"image ends after a full block that says another follows", lengths},
        // Any block after the eighth takes the program over the limit.
        {"a ninth page", limit},
        {"a programmed byte among erased ones", erased_after},
        // Block 1 of 7997 bytes, the last: not whole sectors.
        {"first block ends the image early", whole_sectors},
        {"a byte after the last block", erased_after},
        // The continuation byte read is erased, 0xFF.
        {"cut inside the data", continuations},
        {"cut inside a length", lengths},
        {"no block at all", lengths},
        {"program not whole sectors", whole_sectors},
        {"program over the limit", limit},
        {"program a sector over the limit", limit},
    };
    return checks;
}

// More than any loader takes to load the largest image and run a short
// program, on any board.
constexpr std::uint64_t budget = 100'000'000;

class board_loader : public testing::TestWithParam<loader_row> {
protected:
    void SetUp() override {
        row_ = GetParam();
        ASSERT_TRUE(find_built_in_board(row_.board) != nullptr || test_board(row_.board))
            << "no board " << row_.board;
        board_ = board_of(row_);
        board_.console_needs_master_reset = row_.needs_master_reset;
        ASSERT_FALSE(check_board(board_)) << row_.board;
        loader_ = loader_file(row_.loader);
        ASSERT_EQ(loader_.size(), loader_area_size) << row_.loader;
    }

    // What the row says its loader keeps.
    std::size_t largest() const { return row_.largest; }
    bool keeps_check(unsigned check) const { return (row_.checks & check) != 0; }
    bool keeps_function(unsigned function) const {
        return function < 32 && (row_.kept >> function & 1) != 0;
    }

    bytes image_with_loader(const bytes& program) const {
        return written_image(
            std::span<const unsigned char, loader_area_size>(loader_.data(), loader_area_size),
            program, program.size());
    }

    // What the board's loader can read of its ROM from the image's place.
    std::size_t room() const {
        return std::min(board_.reachable_rom(), board_.rom_size - board_.image_offset);
    }
    // Whether an image of that many bytes fits there.
    bool fits(std::size_t image_size) const { return image_size <= room(); }

    // The loader takes image to the hand-over with exactly program at
    // 0x0100, as zandor-boot's compare with file.com sees it.
    void expect_loads(const bytes& image, const bytes& program) const {
        scripted_console console;
        reference_machine machine{image, console, board_};
        ASSERT_EQ(machine.run(budget, true), reference_machine::stop::hand_over)
            << console.output();
        const auto loaded = machine.program_at_hand_over();
        EXPECT_TRUE(std::ranges::equal(loaded, program))
            << "the program at the hand-over is " << loaded.size() << " bytes, of "
            << program.size();
        EXPECT_EQ(console.output(), "");
    }

    // The loader refuses image: its line on the console, a HALT, and no
    // hand-over.
    void expect_refused(const bytes& image) const {
        scripted_console console;
        reference_machine machine{image, console, board_};
        EXPECT_EQ(machine.run(budget, true), reference_machine::stop::halted);
        EXPECT_FALSE(machine.handed_over());
        EXPECT_EQ(console.output(), refused);
    }

    loader_row row_{};
    board board_;
    bytes loader_;
};

TEST_P(board_loader, boots_hello_which_prints_its_greeting_and_halts) {
    const bytes hello = example("hello.com");
    scripted_console console;
    reference_machine machine{image_with_loader(hello), console, board_};
    ASSERT_EQ(machine.run(budget, true), reference_machine::stop::hand_over);
    EXPECT_TRUE(std::ranges::equal(machine.program_at_hand_over(), hello));
    EXPECT_EQ(machine.run(budget, false), reference_machine::stop::halted);
    // It prints through function 9, which returns at once where it is left out.
    EXPECT_EQ(console.output(),
              keeps_function(9) ? "Hello from a ROM made by zandor!\r\n" : "");
}

// One sector; the last size whose image ends on each page, and the first
// on the next; the largest: each loaded byte for byte, alone and padded
// with erased bytes to all that the board reaches, as a chip read back.
TEST_P(board_loader, loads_one_sector_each_page_edge_and_the_largest) {
    std::vector<std::size_t> sizes = {1};
    for (std::size_t room = max_first_block_length; room / sector_size < largest();
         room += max_block_length) {
        sizes.insert(sizes.end(), {room / sector_size, room / sector_size + 1});
    }
    sizes.push_back(largest());
    for (const std::size_t sectors : sizes) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        const bytes program = random_bytes(sectors * sector_size,
                                           static_cast<unsigned>(sectors + 6000));
        const bytes image = image_with_loader(program);
        ASSERT_TRUE(fits(image.size()));
        expect_loads(image, program);
        bytes padded = image;
        padded.resize(room(), 0xFF);
        expect_loads(padded, program);
    }
}

// A program a sector over the largest, where the board reaches its image
// (where it does not, zandor-check --board refuses it).
TEST_P(board_loader, refuses_a_program_a_sector_over_its_largest) {
    const std::size_t sectors = largest() + 1;
    if (sectors * sector_size > max_program_size) {
        GTEST_SKIP() << "no image holds " << sectors << " sectors: the broken image of a "
                     << "program a sector over the limit stands for it";
    }
    if (!fits(rom_size(sectors * sector_size))) {
        GTEST_SKIP() << "the board does not reach an image of " << sectors
                     << " sectors: zandor-check --board refuses it";
    }
    expect_refused(image_with_loader(halt_then_zeros(sectors)));
}

// Each broken image that breaks a rule the loader checks is refused, and
// the program is never started; and the largest image whose last block
// says that another follows, past what the board reaches.
TEST_P(board_loader, refuses_each_broken_image_its_checks_cover) {
    for (const auto& broken : broken_images()) {
        if (broken.refusal == nullptr) {
            continue;
        }
        SCOPED_TRACE(broken.rule);
        const auto check = check_for_rule().find(broken.rule);
        ASSERT_NE(check, check_for_rule().end()) << "no check named for this rule";
        if (!keeps_check(check->second) || broken.sectors > largest()) {
            continue;
        }
        bytes image = image_of(broken.sectors, 7);
        std::copy(loader_.begin(), loader_.end(), image.begin());
        broken.breakage(image);
        if (!fits(image.size())) {
            continue;
        }
        expect_refused(image);
    }
    if (keeps_check(reach) && largest() < max_program_size / sector_size) {
        SCOPED_TRACE("a block past the board's reach");
        bytes image = image_with_loader(halt_then_zeros(largest()));
        image.back() = 1;
        expect_refused(image);
    }
}

// Page zero and the stack as a CP/M program finds them at the hand-over,
// after a program of one sector and after the largest.
TEST_P(board_loader, hands_over_with_cp_m_page_zero_and_the_rom_out) {
    for (const std::size_t sectors : {std::size_t{1}, largest()}) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        scripted_console console;
        const bytes program = random_bytes(sectors * sector_size, 1);
        reference_machine machine{image_with_loader(program), console, board_};
        ASSERT_EQ(machine.run(budget, true), reference_machine::stop::hand_over);
        const auto ram = machine.ram_at_hand_over();
        EXPECT_EQ(ram[0x0000], 0xC3);  // JP warm boot
        EXPECT_EQ(ram[0x0005], 0xC3);  // JP BDOS
        const std::size_t bdos = word_at(ram, 0x0006);
        // The top of the program's memory, above the largest program.
        EXPECT_GE(bdos, reference_machine::tpa + largest() * sector_size + 2);
        EXPECT_GE(word_at(ram, 0x0001), bdos);  // the warm boot is not the program's
        EXPECT_EQ(ram[0x0003], 0);              // IOBYTE
        EXPECT_EQ(ram[0x0004], 0);              // drive A, user 0
        // SP below the BDOS, on the 0x0000 that RET returns to: the warm boot.
        const std::size_t sp = machine.cpu_registers().sp;
        EXPECT_EQ(sp, bdos - 2);
        EXPECT_EQ(word_at(ram, sp), 0u);
        // No command tail, where RAM at reset holds something else.
        EXPECT_NE(reference_machine::ram_at_reset(0x0080), 0);
        EXPECT_EQ(ram[0x0080], 0);
        // The ROM out: address 0 reads RAM; and interrupts disabled.
        EXPECT_FALSE(machine.rom_in());
        EXPECT_FALSE(machine.interrupts_enabled());
        EXPECT_EQ(machine.peek(0x0000), ram[0x0000]);
        EXPECT_TRUE(std::ranges::equal(machine.program_at_hand_over(), program));
    }
}

// Programs that end the ways CP/M programs do, after they have taken the
// whole of their memory, each at the warm boot: of one sector, two pages
// and the largest.
TEST_P(board_loader, ends_a_program_that_took_all_its_memory_at_the_warm_boot) {
    for (const std::size_t sectors : {std::size_t{1}, std::min(largest(), std::size_t{63}),
                                      largest()}) {
        SCOPED_TRACE("sectors = " + std::to_string(sectors));
        expect_ends_at_warm_boot(sectors,
                                 [this](const bytes& program) { return image_with_loader(program); },
                                 board_, budget);
    }
}

// Each BDOS function that the loader keeps returns what CP/M 2.2 returns;
// each that it leaves out, and each unknown one, returns 0xFF and does
// nothing.
TEST_P(board_loader, returns_what_cp_m_2_2_returns_from_each_function_it_keeps) {
    for (const auto& call : bdos_calls()) {
        SCOPED_TRACE(call.what);
        expect_bdos_call(keeps_function(call.function) ? call : left_out(call),
                         [this](const bytes& program) { return image_with_loader(program); },
                         board_, budget);
    }
}

// The BDOS has no stack of its own: of the caller's, it uses the return
// address that CALL pushed and the four bytes below it (conout's return
// and the byte it holds while the chip is busy), nothing further down,
// where a program with a small stack of its own keeps its data.
TEST_P(board_loader, uses_four_bytes_of_the_program_s_stack_below_the_return_address) {
    constexpr std::uint16_t stack_top = 0x0400;
    constexpr std::uint16_t lowest_used = stack_top - 2 - 4;
    constexpr std::uint16_t guarded = 0x0380;
    constexpr unsigned char mark = 0x55;
    for (const auto& call : bdos_calls()) {
        if (!keeps_function(call.function)) {
            continue;
        }
        SCOPED_TRACE(call.what);
        const auto de_low = static_cast<unsigned char>(call.argument);
        const auto de_high = static_cast<unsigned char>(call.argument >> 8);
        bytes program = program_of({
            0x31, 0x00, 0x04,         // 0100h: ld sp,0400h
            0x0E, call.function,      // 0103h: ld c,function
            0x11, de_low, de_high,    // 0105h: ld de,argument
            0xCD, 0x05, 0x00,         // 0108h: call 5
            0x76,                     // 010Bh: halt
        }, 8);
        std::copy(call.data.begin(), call.data.end(), program.begin() + 0x80);
        std::fill(program.begin() + (guarded - 0x0100), program.begin() + (stack_top - 0x0100),
                  mark);
        idle_console console(call.input);
        reference_machine machine{image_with_loader(program), console, board_};
        ASSERT_EQ(machine.run(budget, false), reference_machine::stop::halted);
        ASSERT_EQ(machine.pc(), 0x010B);
        for (std::uint16_t address = guarded; address < lowest_used; ++address) {
            ASSERT_EQ(machine.peek(address), mark) << "the BDOS wrote at " << address;
        }
    }
}

// The console as the loader left it: 115200 baud, 8 data bits, no parity,
// 1 stop bit, as a terminal set so reads it. A program that prints a run
// of bytes through function 2 sends one every character time, 10 bits at
// 115200 baud on the board's clock: a wrong divisor, word length, parity
// or stop bit shows as another pace.
TEST_P(board_loader, leaves_the_console_at_115200_baud_8n1) {
    if (board_.console == console_kind::reference) {
        GTEST_SKIP() << "the reference machine's console has no bit rate";
    }
    constexpr unsigned bytes_sent = 64;
    const bytes program = program_of({
        0x06, bytes_sent,         // 0100h: ld b,64
        0xC5,                     // 0102h: push bc
        0x0E, 0x02,               // 0103h: ld c,2
        0x1E, 0x55,               // 0105h: ld e,'U'
        0xCD, 0x05, 0x00,         // 0107h: call 5
        0xC1,                     // 010Ah: pop bc
        0x10, 0xF5,               // 010Bh: djnz 0102h
        0x76,                     // 010Dh: halt
    }, 1);
    scripted_console console;
    reference_machine machine{image_with_loader(program), console, board_};
    ASSERT_EQ(machine.run(budget, true), reference_machine::stop::hand_over);
    const std::uint64_t handed_over = machine.t_states();
    ASSERT_EQ(machine.run(budget, false), reference_machine::stop::halted);
    EXPECT_EQ(console.output(), std::string(bytes_sent, 'U'));
    // The first two bytes go at once, into the shift register and the
    // buffer behind it; each later one waits for a character to be sent.
    const double per_byte =
        static_cast<double>(machine.t_states() - handed_over) / (bytes_sent - 2);
    const double character_time = board_.clock_mhz * 1e6 * 10 / 115200;
    EXPECT_NEAR(per_byte, character_time, character_time * 0.03);
}

// The console chip raises no interrupt: a program that sets RST 7 up and
// enables interrupts, with a byte waiting and one just sent, gets none, as
// under a CP/M whose BIOS polls. One there would print '!'.
TEST_P(board_loader, leaves_the_console_chip_s_interrupts_off) {
    const bytes program = program_of({
        0x3E, 0xC3,               // 0100h: ld a,0C3h
        0x32, 0x38, 0x00,         // 0102h: ld (0038h),a: JP at RST 7
        0x21, 0x1A, 0x01,         // 0105h: ld hl,011Ah
        0x22, 0x39, 0x00,         // 0108h: ld (0039h),hl: to the handler
        0xED, 0x56,               // 010Bh: im 1
        0x0E, 0x02,               // 010Dh: ld c,2
        0x1E, 0x55,               // 010Fh: ld e,'U'
        0xCD, 0x05, 0x00,         // 0111h: call 5: the transmitter busy
        0xFB,                     // 0114h: ei
        0x06, 0x00,               // 0115h: ld b,0
        0x10, 0xFE,               // 0117h: djnz 0117h: while it empties
        0x76,                     // 0119h: halt
        0xF3,                     // 011Ah: di: the handler
        0x0E, 0x02,               // 011Bh: ld c,2
        0x1E, 0x21,               // 011Dh: ld e,'!'
        0xCD, 0x05, 0x00,         // 011Fh: call 5
        0x76,                     // 0122h: halt
    }, 1);
    scripted_console console("k");
    reference_machine machine{image_with_loader(program), console, board_};
    ASSERT_EQ(machine.run(budget, false), reference_machine::stop::halted);
    EXPECT_EQ(console.output(), "U");
    EXPECT_EQ(machine.pc(), 0x0119);
}

INSTANTIATE_TEST_SUITE_P(boards, board_loader, testing::ValuesIn(rows_both_ways()),
                         [](const testing::TestParamInfo<loader_row>& row) {
                             // A test loader by its name, without ".bin".
                             const std::string loader = row.param.loader;
                             std::string name =
                                 loader.starts_with(test_programs)
                                     ? loader.substr(test_programs.size(),
                                                     loader.size() - test_programs.size() - 4)
                                     : row.param.board;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return row.param.needs_master_reset ? name + "_needs_master_reset"
                                                                 : name;
                         });

}  // namespace
