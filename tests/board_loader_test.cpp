// Each board's loader on its board, as the reference loader is tested on
// the reference machine: one row a loader, from board_loaders.txt, with
// what it keeps (the largest program it loads, its BDOS functions, its
// checks of the image), and the same cases for every row that they apply
// to, each run on images that zandor writes with that loader in their
// loader area.
#include "machine/board.hpp"
#include "machine/boot.hpp"
#include "scripted_console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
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

// The checks by the names that board_loaders.txt gives them.
const std::map<std::string, unsigned> check_names = {
    {"lengths", lengths},           {"budgets", budgets},   {"continuations", continuations},
    {"full_blocks", full_blocks},   {"erased_after", erased_after},
    {"whole_sectors", whole_sectors}, {"limit", limit},     {"reach", reach},
};

struct loader_row {
    std::string board;       // as zandor-boot --boards lists it, or a test board below
    std::string loader;      // under examples/, or programs/ for a test loader
    std::size_t largest;     // the largest program it loads, in sectors
    std::uint32_t kept;      // its BDOS functions, a bit for each number (all below 32)
    unsigned checks;         // its checks of the image
    // On an MC6850 console: the part that does nothing until a master reset.
    bool needs_master_reset = false;
};

// A row in a test's failure: its board and loader.
void PrintTo(const loader_row& row, std::ostream* out) {
    *out << row.board << " (" << row.loader << ")"
         << (row.needs_master_reset ? ", the ACIA that needs a master reset" : "");
}

// A fault in board_loaders.txt ends the program before any test is listed
// or run, with the line at fault, so that the build's listing of the tests
// fails on it.
[[noreturn]] void refuse_rows(std::size_t line, const std::string& what) {
    std::fprintf(stderr, "%s:%zu: %s\n", ZANDOR_BOARD_LOADERS, line, what.c_str());
    std::exit(1);
}

// The items of a list of board_loaders.txt: "a,b,c".
std::vector<std::string> items_of(const std::string& list) {
    std::vector<std::string> items;
    std::istringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        items.push_back(item);
    }
    return items;
}

// The row that a line of board_loaders.txt gives.
loader_row row_of(const std::string& text, std::size_t line) {
    std::istringstream fields(text);
    loader_row row{};
    std::string functions;
    std::string checks_left_out;
    std::string more;
    if (!(fields >> row.board >> row.loader >> row.largest >> functions >> checks_left_out) ||
        fields >> more) {
        refuse_rows(line, "not board, loader, largest, functions and left_out");
    }
    for (const std::string& item : items_of(functions)) {
        unsigned function = 32;
        const auto [end, fault] = std::from_chars(item.data(), item.data() + item.size(), function);
        if (fault != std::errc{} || end != item.data() + item.size() || function >= 32) {
            refuse_rows(line, "no BDOS function " + item);
        }
        row.kept |= 1u << function;
    }
    row.checks = every_check;
    for (const std::string& item : checks_left_out == "none" ? std::vector<std::string>{}
                                                             : items_of(checks_left_out)) {
        const auto check = check_names.find(item);
        if (check == check_names.end()) {
            refuse_rows(line, "no check " + item);
        }
        row.checks &= ~check->second;
    }
    return row;
}

// board_loaders.txt's rows, one for each loader.
const std::vector<loader_row>& rows() {
    static const std::vector<loader_row> read = [] {
        std::ifstream file(ZANDOR_BOARD_LOADERS);
        if (!file) {
            refuse_rows(0, "can't open it");
        }
        std::vector<loader_row> each;
        std::string text;
        for (std::size_t line = 1; std::getline(file, text); ++line) {
            if (!text.empty() && text.front() != '#') {
                each.push_back(row_of(text, line));
            }
        }
        return each;
    }();
    return read;
}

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

// A row's board, built in or a test board; none if there is no such board.
std::optional<board> board_of(const loader_row& row) {
    const board* found = find_built_in_board(row.board);
    std::optional<board> b = found != nullptr ? std::optional<board>(*found) : test_board(row.board);
    if (b) {
        b->console_needs_master_reset = row.needs_master_reset;
    }
    return b;
}

// Each row; and each on an MC6850 once more, on the part that keeps to its
// datasheet, which every loader must work on too (it writes a master
// reset first), as well as on the parts that work from power-up.
const std::vector<loader_row>& rows_both_ways() {
    static const std::vector<loader_row> all = [] {
        std::vector<loader_row> each = rows();
        for (const loader_row& row : rows()) {
            const std::optional<board> found = board_of(row);
            if (found && found->console == console_kind::mc6850) {
                loader_row strict = row;
                strict.needs_master_reset = true;
                each.push_back(strict);
            }
        }
        return each;
    }();
    return all;
}

// The rows to which a test applies.
template <typename predicate>
std::vector<loader_row> rows_where(const predicate& applies) {
    std::vector<loader_row> chosen;
    std::ranges::copy_if(rows_both_ways(), std::back_inserter(chosen), applies);
    return chosen;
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
        const std::optional<board> found = board_of(row_);
        ASSERT_TRUE(found) << "no board " << row_.board;
        board_ = *found;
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
        boot booted_machine{image, console, console, board_};
        ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over)
            << console.output();
        const auto loaded = booted_machine.hand_over().program_at_hand_over();
        EXPECT_TRUE(std::ranges::equal(loaded, program))
            << "the program at the hand-over is " << loaded.size() << " bytes, of "
            << program.size();
        EXPECT_EQ(console.output(), "");
    }

    // The loader refuses image: its line on the console, a HALT, and no
    // hand-over.
    void expect_refused(const bytes& image) const {
        scripted_console console;
        boot booted_machine{image, console, console, board_};
        EXPECT_EQ(booted_machine.run(budget, true), boot::stop::halted);
        EXPECT_FALSE(booted_machine.hand_over().handed_over());
        EXPECT_EQ(console.output(), refused);
    }

    loader_row row_{};
    board board_;
    bytes loader_;
};

TEST_P(board_loader, boots_hello_which_prints_its_greeting_and_halts) {
    const bytes hello = example("hello.com");
    scripted_console console;
    boot booted_machine{image_with_loader(hello), console, console, board_};
    ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
    EXPECT_TRUE(std::ranges::equal(booted_machine.hand_over().program_at_hand_over(), hello));
    EXPECT_EQ(booted_machine.run(budget, false), boot::stop::halted);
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

// The loaders whose largest program is less than the format's: by their
// own limit, or by what their board reaches. (Of one that loads the
// format's largest, no image holds a sector more: the broken image of a
// program a sector over the limit stands for it.)
class board_loader_limited : public board_loader {};

// A program a sector over the largest, refused: by the loader's limit
// where the board reaches its image; where it does not (zandor-check
// --board refuses such an image), as much of it as the chip holds from its
// place, whose last block that the board reaches says that another
// follows.
TEST_P(board_loader_limited, refuses_a_program_a_sector_over_its_largest) {
    bytes image = image_with_loader(halt_then_zeros(largest() + 1));
    image.resize(std::min(image.size(), board_.rom_size - board_.image_offset));
    expect_refused(image);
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
        boot booted_machine{image_with_loader(program), console, console, board_};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
        const auto ram = booted_machine.hand_over().ram_at_hand_over();
        EXPECT_EQ(ram[0x0000], 0xC3);  // JP warm boot
        EXPECT_EQ(ram[0x0005], 0xC3);  // JP BDOS
        const std::size_t bdos = word_at(ram, 0x0006);
        // The top of the program's memory, above the largest program.
        EXPECT_GE(bdos, hand_over_watch::tpa + largest() * sector_size + 2);
        EXPECT_GE(word_at(ram, 0x0001), bdos);  // the warm boot is not the program's
        EXPECT_EQ(ram[0x0003], 0);              // IOBYTE
        EXPECT_EQ(ram[0x0004], 0);              // drive A, user 0
        // SP below the BDOS, on the 0x0000 that RET returns to: the warm boot.
        const std::size_t sp = machine.cpu_registers().sp;
        EXPECT_EQ(sp, bdos - 2);
        EXPECT_EQ(word_at(ram, sp), 0u);
        // No command tail, where RAM at reset holds something else.
        EXPECT_NE(board_machine::ram_at_reset(0x0080), 0);
        EXPECT_EQ(ram[0x0080], 0);
        // The ROM out: address 0 reads RAM; and interrupts disabled.
        EXPECT_FALSE(machine.rom_in());
        EXPECT_FALSE(machine.interrupts_enabled());
        EXPECT_EQ(machine.peek(0x0000), ram[0x0000]);
        EXPECT_TRUE(std::ranges::equal(booted_machine.hand_over().program_at_hand_over(), program));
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
        boot booted_machine{image_with_loader(program), console, console, board_};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(budget, false), boot::stop::halted);
        ASSERT_EQ(machine.pc(), 0x010B);
        for (std::uint16_t address = guarded; address < lowest_used; ++address) {
            ASSERT_EQ(machine.peek(address), mark) << "the BDOS wrote at " << address;
        }
    }
}

// The loaders on a board whose console is a serial chip, with a bit rate:
// all but the reference machine's, whose console port has none.
class board_loader_on_a_serial_chip : public board_loader {};

// The console as the loader left it: 115200 baud, 8 data bits, no parity,
// 1 stop bit, as a terminal set so reads it. A program that prints a run
// of bytes through function 2 sends one every character time, 10 bits at
// 115200 baud on the board's clock: a wrong divisor, word length, parity
// or stop bit shows as another pace.
TEST_P(board_loader_on_a_serial_chip, leaves_the_console_at_115200_baud_8n1) {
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
    boot booted_machine{image_with_loader(program), console, console, board_};
    const board_machine& machine = booted_machine.machine();
    ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
    const std::uint64_t handed_over = machine.t_states();
    ASSERT_EQ(booted_machine.run(budget, false), boot::stop::halted);
    EXPECT_EQ(console.output(), std::string(bytes_sent, 'U'));
    // The first two bytes go at once, into the shift register and the
    // buffer behind it; each later one waits for a character to be sent.
    const double per_byte =
        static_cast<double>(booted_machine.machine().t_states() - handed_over) / (bytes_sent - 2);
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
    boot booted_machine{image_with_loader(program), console, console, board_};
    const board_machine& machine = booted_machine.machine();
    ASSERT_EQ(booted_machine.run(budget, false), boot::stop::halted);
    EXPECT_EQ(console.output(), "U");
    EXPECT_EQ(machine.pc(), 0x0119);
}

// A row in a test's name: its board, or a test loader by its name without
// ".bin".
std::string row_name(const testing::TestParamInfo<loader_row>& row) {
    const std::string& loader = row.param.loader;
    std::string name = loader.starts_with(test_programs)
                           ? loader.substr(test_programs.size(),
                                           loader.size() - test_programs.size() - 4)
                           : row.param.board;
    std::replace(name.begin(), name.end(), '-', '_');
    return row.param.needs_master_reset ? name + "_needs_master_reset" : name;
}

// An interrupt-driven program on an ACIA (tests/programs/ring.asm), whose
// handler stores each byte in a ring of 16 and holds RTS off while the ring
// is nearly full, and whose main loop works on each byte for much longer
// than a character takes to come: with keys typed ahead, which a terminal
// sends as fast as the line goes, none is lost, since the other end sends
// nothing while RTS is off; the run ends at the '.'.
TEST(interrupt_driven, a_program_that_holds_rts_off_loses_no_byte) {
    const bytes ring = loader_file("programs/ring.bin");
    ASSERT_FALSE(ring.empty());
    const std::string typed = "The quick brown fox jumps over the lazy dog, twice over.";
    for (const char* name : {"rc2014-pageable", "sc-32k"}) {
        SCOPED_TRACE(name);
        const board& the_board = *find_built_in_board(name);
        const bytes loader = example("loaders/loader-" + std::string(name) + ".bin");
        const bytes program = program_of(ring, (ring.size() + 127) / 128);
        scripted_console console(typed);
        boot booted{written_image(std::span<const unsigned char, loader_area_size>(
                                      loader.data(), loader_area_size),
                                  program, program.size()),
                    console, console, the_board};
        EXPECT_EQ(booted.run(100'000'000, false), boot::stop::halted);
        EXPECT_EQ(console.output(), typed);
    }
}

INSTANTIATE_TEST_SUITE_P(boards, board_loader, testing::ValuesIn(rows_both_ways()), row_name);
INSTANTIATE_TEST_SUITE_P(boards, board_loader_limited,
                         testing::ValuesIn(rows_where([](const loader_row& row) {
                             return row.largest < max_program_size / sector_size;
                         })),
                         row_name);
INSTANTIATE_TEST_SUITE_P(boards, board_loader_on_a_serial_chip,
                         testing::ValuesIn(rows_where([](const loader_row& row) {
                             const std::optional<board> found = board_of(row);
                             return found && found->console != console_kind::reference;
                         })),
                         row_name);

}  // namespace
