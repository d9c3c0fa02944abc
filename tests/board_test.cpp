// Each built-in board's memory map through small programs: a write under
// the ROM window, the ROM out and back where the board allows it, a page
// or bank of the ROM chosen, the console at the board's ports; then the
// hand-over and the interrupts that a console chip raises.
#include "machine/boot.hpp"
#include "scripted_console.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Z80 code, written a few instructions at a time.
struct code {
    bytes b;
    code& raw(std::initializer_list<unsigned char> some) {
        b.insert(b.end(), some);
        return *this;
    }
    static unsigned char lo(unsigned word) { return static_cast<unsigned char>(word & 0xFF); }
    static unsigned char hi(unsigned word) { return static_cast<unsigned char>(word >> 8); }
    code& ld_a(unsigned n) { return raw({0x3E, lo(n)}); }
    code& out(unsigned port) { return raw({0xD3, lo(port)}); }                        // out (n), a
    code& out(unsigned port, unsigned n) { return ld_a(n).out(port); }
    code& in(unsigned port) { return raw({0xDB, lo(port)}); }                         // in a, (n)
    code& store(unsigned address) { return raw({0x32, lo(address), hi(address)}); }  // ld (nn), a
    code& load(unsigned address) { return raw({0x3A, lo(address), hi(address)}); }   // ld a, (nn)
    code& copy(unsigned from, unsigned to) { return load(from).store(to); }
    code& jp(unsigned address) { return raw({0xC3, lo(address), hi(address)}); }
    code& ld_hl(unsigned n) { return raw({0x21, lo(n), hi(n)}); }
    code& ld_de(unsigned n) { return raw({0x11, lo(n), hi(n)}); }
    code& ld_bc(unsigned n) { return raw({0x01, lo(n), hi(n)}); }
    code& ldir() { return raw({0xED, 0xB0}); }
    code& halt() { return raw({0x76}); }
    code& append(const code& more) {
        b.insert(b.end(), more.b.begin(), more.b.end());
        return *this;
    }
};

// Each console's set-up as firmware writes it, then 'k' sent through it.
code acia_says_k(unsigned control) { return code().out(control, 0x03).out(control, 0x96).out(control + 1, 'k'); }
code sio_says_k(unsigned control, unsigned data) {
    return code().out(control, 0x18).out(control, 0x05).out(control, 0xEA).out(data, 'k');
}
code uart_says_k(unsigned base) { return code().out(base + 3, 0x03).out(base, 'k'); }

constexpr unsigned body_at = 0xF000;  // where the program runs, above every window
constexpr unsigned results = 0xE000;  // where it leaves what it saw
constexpr unsigned under = 0x0080;    // a cell under every window
constexpr unsigned char page_marker = 0xA1;

// A ROM whose prelude runs at reset, then copies body up to body_at and
// runs it there, where the ROM going out or another page coming in leaves
// it running.
bytes running_above(const code& body, const code& prelude = {}) {
    code copier = prelude;
    const std::size_t copier_size = copier.b.size() + 14;  // with the copy and the jump
    copier.ld_hl(static_cast<unsigned>(copier_size)).ld_de(body_at)
        .ld_bc(static_cast<unsigned>(body.b.size())).ldir().jp(body_at);
    bytes rom = copier.b;
    rom.insert(rom.end(), body.b.begin(), body.b.end());
    return rom;
}

// The board's console chip set up through the block of its registers that
// starts at first, 'k' sent through it, and the port of its status there
// (the reference console's, the 16550's LSR) in status.
code console_says_k(const board& b, unsigned first, unsigned& status) {
    switch (b.console) {
        case console_kind::mc6850:
            status = first;
            return acia_says_k(first);
        case console_kind::z80_sio: {
            const bool control_first = b.order == sio_order::control_data;
            status = control_first ? first : first + 2;
            return sio_says_k(status, control_first ? first + 1 : first);
        }
        case console_kind::ns16550:
            status = first + 5;
            return uart_says_k(first);
        case console_kind::i8251:
        case console_kind::reference:
            break;
    }
    status = first + 1;
    return code().out(first, 'k');
}

struct map_case {
    const char* board;
    code console;
    code prelude;    // at reset, before the body is copied up (the 512K board's banks)
    code rom_out;
    code rom_in;     // what the board has to put the ROM back; nothing if it has none
    code page_one;   // shows the ROM's second page or bank at address 0; nothing if none
    std::size_t page_one_at;  // where that page starts in the ROM file
    bool writes_reach_ram;
    bool comes_back;
};

TEST(board, each_built_in_board_has_the_memory_map_it_claims) {
    const std::vector<map_case> cases{
        {"reference", code().out(0x01, 'k'), {}, code().out(0x00, 0x80), code().out(0x00, 0x00), code().out(0x00, 0x01),
         8192, true, true},
        {"rc2014-512k", acia_says_k(0x80), code().out(0x79, 33).out(0x7A, 34).out(0x7B, 35).out(0x78, 0).out(0x7C, 1),
         code().out(0x78, 32), code().out(0x78, 0), code().out(0x78, 1), 16384, false, true},
        {"rc2014-512k-sio", sio_says_k(0x80, 0x81),
         code().out(0x79, 33).out(0x7A, 34).out(0x7B, 35).out(0x78, 0).out(0x7C, 1),
         code().out(0x78, 32), code().out(0x78, 0), {}, 0, false, true},
        // The second write to 0x38 would toggle it back in; 0x30 puts it in.
        {"rc2014-pageable", acia_says_k(0x80), {}, code().out(0x38, 0), code().out(0x30, 0), {}, 0, false, true},
        {"sc-32k", acia_says_k(0x80), {}, code().out(0x38, 0x01), code().out(0x38, 0x00), {}, 0, false, true},
        {"sbc-v2", uart_says_k(0x68), {}, code().out(0x7C, 0x80), code().out(0x7C, 0x00), code().out(0x7C, 0x01),
         32768, false, true},
        // Once out, the ROM stays out until reset.
        {"searle-cpm", sio_says_k(0x02, 0x00), {}, code().out(0x38, 0x00), code().out(0x38, 0x00), {}, 0, false, false},
        {"z80-playground", uart_says_k(0x08), {}, code().out(0x0C, 0x08), code().out(0x0C, 0x00), {}, 0, false,
         true},
    };
    for (const map_case& c : cases) {
        SCOPED_TRACE(c.board);
        const board* b = find_built_in_board(c.board);
        ASSERT_NE(b, nullptr);
        code body;
        body.append(c.console)
            .ld_a(0x5A)
            .store(under)
            .append(c.rom_out)
            .copy(under, results)
            .copy(0x0000, results + 1)
            .append(c.rom_in)
            .copy(0x0000, results + 2);
        if (!c.page_one.b.empty()) {
            body.append(c.page_one).copy(0x0000, results + 3);
        }
        body.halt();
        bytes rom = running_above(body, c.prelude);
        if (c.page_one_at != 0) {
            rom.resize(c.page_one_at + 1, 0xFF);
            rom[c.page_one_at] = page_marker;
        }
        scripted_console console;
        boot booted_machine{rom, console, console, *b};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(1'000'000, false), boot::stop::halted);
        EXPECT_EQ(console.output(), "k");
        const unsigned char beneath = board_machine::ram_at_reset(under);
        EXPECT_EQ(int{machine.peek(results)}, c.writes_reach_ram ? 0x5A : int{beneath})
            << "a write under the window";
        EXPECT_EQ(int{machine.peek(results + 1)}, int{board_machine::ram_at_reset(0)})
            << "address 0 with the ROM out";
        EXPECT_EQ(int{machine.peek(results + 2)},
                  c.comes_back ? int{rom[0]} : int{board_machine::ram_at_reset(0)})
            << "address 0 with the ROM back in";
        if (!c.page_one.b.empty()) {
            EXPECT_EQ(int{machine.peek(results + 3)}, int{page_marker}) << "the second page";
        }
    }
}

// A console on which no byte ever comes and the input never ends.
class quiet_console : public scripted_console {
public:
    input poll(std::uint64_t) override { return input::none; }
    input poll_waiting(std::uint64_t) override { return input::none; }
};

// Each built-in board's ports as its modules decode them: a device answers
// over its span of ports, its registers repeating (RC2014's ACIA over
// 0x80-0xBF), and a port beside the span reaches nothing. One port a row:
// for the console, the first of a block of its registers, through which a
// program sets the chip up, sends 'k' and reads its status; for a latch, a
// bank register, the bank registers' enable or the ROM's switch, the port
// written. A read of a port that no chip answers gives 0xFF, a write-only
// latch's too.
TEST(board, each_built_in_board_decodes_its_ports_as_its_modules_do) {
    struct decode_case {
        const char* board;
        port_device device;
        unsigned port;
        bool reaches;
    };
    using d = port_device;
    const std::vector<decode_case> cases{
        {"reference", d::console, 0x01, true},
        {"reference", d::console, 0x03, false},
        {"reference", d::latch, 0x00, true},
        {"reference", d::latch, 0x04, false},
        {"rc2014-512k", d::console, 0x80, true},
        {"rc2014-512k", d::console, 0x82, true},  // a monitor's probe for a second chip
        {"rc2014-512k", d::console, 0xA0, true},  // a firmware build's ACIA
        {"rc2014-512k", d::console, 0xBE, true},
        {"rc2014-512k", d::console, 0xC0, false},
        {"rc2014-512k", d::bank, 0x78, true},
        {"rc2014-512k", d::bank, 0x7B, true},
        {"rc2014-512k", d::bank, 0x77, false},
        {"rc2014-512k", d::bank_enable, 0x7C, true},
        {"rc2014-512k", d::bank_enable, 0x7F, true},
        {"rc2014-512k", d::bank_enable, 0x70, false},
        {"rc2014-512k-sio", d::console, 0x80, true},
        {"rc2014-512k-sio", d::console, 0x84, false},
        {"rc2014-pageable", d::console, 0xBE, true},
        {"rc2014-pageable", d::console, 0xC0, false},
        {"rc2014-pageable", d::rom_out, 0x38, true},
        {"rc2014-pageable", d::rom_out, 0x3F, true},
        {"rc2014-pageable", d::rom_out, 0x40, false},
        {"rc2014-pageable", d::rom_in, 0x30, true},
        {"rc2014-pageable", d::rom_in, 0x37, true},
        {"rc2014-pageable", d::rom_in, 0x2F, false},
        {"sc-32k", d::console, 0xA0, true},
        {"sc-32k", d::console, 0x40, false},
        {"sc-32k", d::rom_out, 0x3F, true},
        {"sc-32k", d::rom_out, 0x37, false},
        {"sbc-v2", d::console, 0x68, true},
        {"sbc-v2", d::console, 0x70, false},
        {"sbc-v2", d::latch, 0x7C, true},
        {"sbc-v2", d::latch, 0x7F, true},
        {"sbc-v2", d::latch, 0x7B, false},  // the RAM's own latch, not modelled
        {"searle-cpm", d::console, 0x00, true},
        {"searle-cpm", d::console, 0x04, false},
        {"searle-cpm", d::rom_out, 0x38, true},
        {"searle-cpm", d::rom_out, 0x39, false},
        {"z80-playground", d::console, 0x08, true},
        {"z80-playground", d::console, 0x10, false},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " port " + hex(c.port));
        const board* b = find_built_in_board(c.board);
        ASSERT_NE(b, nullptr);
        code body;
        unsigned read_port = c.port;
        switch (c.device) {
            case d::console:
                body.append(console_says_k(*b, c.port, read_port));
                break;
            case d::latch:
                body.out(c.port, 0x01);  // page 1
                break;
            case d::bank:
                body.out(c.port, 33);
                break;
            case d::bank_enable:
                body.out(c.port, 0x01);
                break;
            case d::rom_out:
                body.out(c.port, 0x01);
                break;
            case d::rom_in:
                body.out(0x38, 0x00).out(c.port, 0x00);  // the toggle puts it out first
                break;
            case d::none:
                break;
        }
        body.in(read_port).halt();
        // The bank registers change nothing while they are not in use: the
        // 512K board's programs run from its flash at 0x0000.
        const bytes rom = b->paging == paging_kind::banks ? body.b : running_above(body);
        quiet_console console;
        boot booted_machine{rom, console, console, *b};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(1'000'000, false), boot::stop::halted);
        const unsigned read = machine.cpu_registers().af >> 8;
        switch (c.device) {
            case d::console:
                EXPECT_EQ(console.output(), c.reaches ? "k" : "");
                EXPECT_EQ(read != 0xFF, c.reaches) << "the status read " << read;
                continue;
            case d::latch:
                EXPECT_EQ(machine.page(), c.reaches ? 1u : 0u);
                break;
            case d::bank:
                EXPECT_EQ(machine.banks()[c.port % 4], c.reaches ? 33 : 0);
                break;
            case d::bank_enable:
                EXPECT_EQ(machine.banks_in_use(), c.reaches);
                break;
            case d::rom_out:
                EXPECT_EQ(machine.rom_in(), !c.reaches);
                break;
            case d::rom_in:
                EXPECT_EQ(machine.rom_in(), c.reaches);
                break;
            case d::none:
                break;
        }
        EXPECT_EQ(read, 0xFFu) << "a latch's read";
    }
}

// A board file may say what an unused port reads, a write-only latch's too.
TEST(board, an_unused_port_reads_what_the_board_says) {
    board b = reference_board();
    b.unused_port_value = 0x5A;
    for (const unsigned port : {0x00u, 0x40u, 0xFFu}) {
        SCOPED_TRACE(port);
        scripted_console console;
        const code program = code().in(port).halt();
        boot booted_machine{program.b, console, console, b};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(1'000'000, false), boot::stop::halted);
        EXPECT_EQ(machine.cpu_registers().af >> 8, 0x5Au);
    }
}

// A loader on a board that loses writes under its ROM copies the program
// through RAM above the window and moves it down once the ROM is out: the
// program at the hand-over is what that move left at 0x0100.
TEST(board, hands_over_the_program_that_a_copy_through_a_buffer_left) {
    constexpr unsigned buffer = 0x8000;
    bytes program(256, 0x00);
    program[0] = 0x76;  // halt
    for (std::size_t i = 1; i < program.size(); ++i) {
        program[i] = static_cast<unsigned char>(i * 3);
    }
    code body;
    body.ld_hl(0).ld_de(buffer).ld_bc(0).ldir();  // from the ROM, patched below
    body.out(0x38, 0x01);                         // sc-32k: the ROM out
    body.ld_hl(buffer).ld_de(0x0100).ld_bc(static_cast<unsigned>(program.size())).ldir();
    body.jp(0x0100);
    code copier;
    copier.ld_hl(14).ld_de(body_at).ld_bc(static_cast<unsigned>(body.b.size())).ldir().jp(body_at);
    const std::size_t program_at = copier.b.size() + body.b.size();
    body.b[1] = code::lo(static_cast<unsigned>(program_at));
    body.b[2] = code::hi(static_cast<unsigned>(program_at));
    body.b[7] = code::lo(static_cast<unsigned>(program.size()));
    body.b[8] = code::hi(static_cast<unsigned>(program.size()));
    bytes rom = copier.b;
    rom.insert(rom.end(), body.b.begin(), body.b.end());
    rom.insert(rom.end(), program.begin(), program.end());

    scripted_console console;
    boot booted_machine{rom, console, console, *find_built_in_board("sc-32k")};
    const board_machine& machine = booted_machine.machine();
    ASSERT_EQ(booted_machine.run(1'000'000, true), boot::stop::hand_over);
    const auto loaded = booted_machine.hand_over().program_at_hand_over();
    EXPECT_EQ(bytes(loaded.begin(), loaded.end()), program);
    EXPECT_EQ(booted_machine.run(1'000'000, false), boot::stop::halted);
    EXPECT_EQ(machine.pc(), 0x0100);
}

struct counting_observer : machine_watch {
    void before(board_machine&) override { ++instructions; }
    std::uint64_t instructions = 0;
};

// Interrupt-driven firmware: the console chip's receive interrupt, enabled
// in the chip, raises INT, and each byte is echoed by the handler while the
// main loop halts, until the input ends.
TEST(board, a_receive_interrupt_enabled_in_the_chip_raises_int) {
    struct interrupt_case {
        const char* board;
        code set_up;      // the chip, with its receive interrupt, and the mode
        unsigned handler;  // where the CPU must go
        code echo;        // the handler's body: read the byte, send it back
        unsigned table;    // IM 2: where the vector's word lies; 0 for IM 1
    };
    const std::vector<interrupt_case> cases{
        {"rc2014-pageable",
         code().out(0x80, 0x03).out(0x80, 0x96).raw({0xED, 0x56}),  // im 1
         0x0038, code().in(0x81).out(0x81), 0},
        // Searle's SIO: channel B's vector 0xE0, status affects vector, so
        // a character on channel A gives 0xEC.
        {"searle-cpm",
         code().out(0x03, 0x18).out(0x03, 0x02).out(0x03, 0xE0).out(0x03, 0x01).out(0x03, 0x04)
             .out(0x02, 0x18).out(0x02, 0x03).out(0x02, 0xC1).out(0x02, 0x05).out(0x02, 0xEA)
             .out(0x02, 0x01).out(0x02, 0x18)
             .ld_a(0x01).raw({0xED, 0x47, 0xED, 0x5E}),  // ld i, a; im 2
         0x0200, code().in(0x00).out(0x00), 0x01EC},
        // 9600 baud from the 1.8432 MHz clock: divisor 12.
        {"sbc-v2",
         code().out(0x6B, 0x80).out(0x68, 12).out(0x69, 0).out(0x6B, 0x03).out(0x6C, 0x03)
             .out(0x69, 0x01)
             .raw({0xED, 0x56}),
         0x0038,
         code().in(0x68).out(0x68), 0},
    };
    for (const interrupt_case& c : cases) {
        SCOPED_TRACE(c.board);
        code main;
        main.raw({0x31, 0x00, 0xF0}).append(c.set_up);  // ld sp, 0xF000
        main.raw({0xFB, 0x76, 0x18, 0xFD});            // ei; loop: halt; jr loop
        bytes rom(0x0300, 0x00);
        std::copy(main.b.begin(), main.b.end(), rom.begin());
        code handler = c.echo;
        handler.raw({0xFB, 0xED, 0x4D});  // ei; reti
        std::copy(handler.b.begin(), handler.b.end(), rom.begin() + c.handler);
        if (c.table != 0) {
            rom[c.table] = code::lo(c.handler);
            rom[c.table + 1] = code::hi(c.handler);
        }
        // Observed instruction by instruction, as a trace does, the run
        // takes its interrupts at the same instructions.
        std::vector<std::uint64_t> ends;
        for (const bool observed : {false, true}) {
            scripted_console console("hi!");
            boot booted_machine{rom, console, console, *find_built_in_board(c.board)};
            counting_observer counter;
            if (observed) {
                booted_machine.machine().watch(counter, {true, 0x00, 0x00});
            }
            EXPECT_EQ(booted_machine.run(10'000'000, false), boot::stop::input_ended);
            EXPECT_EQ(console.output(), "hi!");
            // The observed run was seen instruction by instruction.
            EXPECT_EQ(counter.instructions != 0, observed);
            ends.push_back(booted_machine.machine().t_states());
        }
        EXPECT_EQ(ends[0], ends[1]);
    }
}

}  // namespace
