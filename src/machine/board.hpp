// A Z80 board as data: its memory map, how a page of its ROM is chosen
// and how the ROM goes out, its console and its clock. The machine
// (machine/board_machine.hpp) runs whichever board it is given; a
// board that a user describes in a file and a built-in one are the same
// thing. Ports are the low 8 bits of the address, as the boards decode them;
// a device answers from its first port over its span of ports, its
// registers repeating through them where the board leaves address lines
// undecoded (RC2014's ACIA over 0x80-0xBF, say).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How the CPU chooses what it sees of the ROM.
enum class paging_kind {
    none,   // the window shows one fixed part of the ROM
    latch,  // a latch port's page bits choose the window's page
    banks,  // four bank registers map 16 KiB each of ROM or RAM
};

// How the ROM window goes out, leaving the RAM beneath it.
enum class rom_out_kind {
    never,          // it stays (with bank registers, the banks choose)
    latch_bit,      // out_bit of the latch, with out_when_set's polarity
    port_bit,       // out_bit of a write to out_port, with out_when_set's polarity
    toggle,         // each write to out_port toggles it; a write to in_port puts it in
    one_shot,       // any write to out_port puts it out until reset
    modem_control,  // out_bit of the console UART's modem control register
};

enum class console_kind { reference, mc6850, z80_sio, ns16550, i8251 };

// The two port orders of the SIO/2 that boards use.
enum class sio_order {
    control_data,  // A control, A data, B control, B data (RC2014)
    data_control,  // A data, B data, A control, B control (Grant Searle)
};

struct board {
    std::string name{};
    std::string description{};  // where the facts come from: one line or more

    // RAM: 64 KiB, or 512 KiB that bank registers map in 16 KiB banks.
    std::size_t ram_size = 65536;
    // What every RAM cell holds at power-up: a byte, or (none) the
    // reference pattern, board_machine::ram_at_reset.
    std::optional<std::uint8_t> ram_fill{};

    std::size_t rom_size = 65536;      // the chip, up to 512 KiB
    std::size_t image_offset = 0;      // where the ROM file starts in it
    std::size_t window_base = 0;       // the ROM window, in the CPU's space
    std::size_t window_size = 8192;    // 8, 16 or 32 KiB
    bool writes_under_rom_reach_ram = true;  // else they are lost

    // Each device's ports: its first, and its span, the ports from there
    // that reach it (0: its own ports alone, one a register).
    paging_kind paging = paging_kind::latch;
    unsigned latch_port = 0x00;
    unsigned latch_span = 0;
    std::uint8_t page_bits = 0x07;     // of the latch: the page, from bit 0 up
    unsigned bank_port = 0x78;         // the first of the four bank registers
    unsigned bank_span = 0;
    unsigned bank_enable_port = 0x7C;  // bit 0 of a write: the banks in use
    unsigned bank_enable_span = 0;

    rom_out_kind rom_out = rom_out_kind::latch_bit;
    unsigned out_port = 0x00;
    unsigned out_span = 0;
    unsigned in_port = 0x00;
    unsigned in_span = 0;
    std::uint8_t out_bit = 0x80;
    bool out_when_set = true;

    console_kind console = console_kind::reference;
    unsigned console_port = 0x01;
    unsigned console_span = 0;
    sio_order order = sio_order::control_data;
    // The console chip's clock, from which its bit rate is divided.
    double console_clock_mhz = 4.0;
    // An MC6850 that keeps to its datasheet: nothing until a master reset
    // (mc6850.hpp); else it works from power-up, as the parts on boards do.
    bool console_needs_master_reset = false;

    double clock_mhz = 4.0;

    // What a read of a port that no chip answers gives: the bus's pull-ups
    // hold it at 0xFF on most boards.
    std::uint8_t unused_port_value = 0xFF;

    // How much of the ROM chip, from the image's place, a loader can read:
    // the window alone where nothing pages; with a latch, the windows that
    // its page bits choose; with bank registers, the rest of the chip.
    std::size_t reachable_rom() const {
        const std::size_t rest = rom_size - image_offset;
        if (paging == paging_kind::none) {
            return window_size < rest ? window_size : rest;
        }
        if (paging == paging_kind::latch) {
            // The page bits, packed, number the pages.
            const std::size_t pages = std::size_t{1} << std::popcount(page_bits);
            return pages * window_size < rest ? pages * window_size : rest;
        }
        return rest;
    }

    // Where in the ROM chip the window's page starts, for the page bits'
    // value page (paging none or latch).
    std::size_t rom_page_offset(std::size_t page) const {
        return (image_offset + page * window_size) % rom_size;
    }
};

// In a bank register, numbers below this are the ROM's 16 KiB banks; from
// it up, the RAM's.
inline constexpr unsigned first_ram_bank = 32;
inline constexpr std::size_t bank_size = 16384;

// A port or a byte as the board's messages write it: 0x38, 0x100.
std::string hex(unsigned value);

// The ports that the console of each kind takes, from console_port up.
unsigned console_port_count(console_kind kind);

// What a port reaches: a device of the board and its register (the port's
// place among the device's own ports), or nothing.
enum class port_device : std::uint8_t {
    none,
    console,
    latch,
    bank,         // a bank register
    bank_enable,  // the bank registers' enable
    rom_out,      // the port that puts the ROM out
    rom_in,       // the port that puts it back in
};
struct port_use {
    port_device device = port_device::none;
    std::uint8_t reg = 0;
};
using port_map = std::array<port_use, 256>;
// Every port of a sound board (check_board) as it decodes it.
port_map map_ports(const board& b);

// The built-in boards, the reference machine first.
std::span<const board> built_in_boards();
const board* find_built_in_board(const std::string& name);
inline const board& reference_board() { return built_in_boards().front(); }

// The settings of a board, as a fault names one: whoever describes boards
// (a board file's reader) knows what each is called there.
enum class board_field {
    name,
    description,
    clock,
    ram_size,
    ram_fill,
    rom_size,
    image_offset,
    window_base,
    window_size,
    writes_under,
    paging,
    latch_port,
    page_bits,
    bank_port,
    bank_enable_port,
    rom_out,
    out_port,
    in_port,
    out_bit,
    out_when_set,
    console,
    console_port,
    order,
    console_clock,
    needs_master_reset,
    latch_span,
    bank_span,
    bank_enable_span,
    out_span,
    in_span,
    console_span,
    unused_port_value,
};

// The span of ports of the device whose span setting is field: the
// setting, or for 0 the device's own ports.
unsigned span_of(const board& b, board_field field);

// The setting whose value leaves field unused on b: the paging (a window
// where bank registers map the ROM, a latch's port where there is none),
// the ROM's switch (a port that it does not have) or the console chip (the
// SIO's port order on another chip); none if b uses field.
std::optional<board_field> left_unused_by(const board& b, board_field field);

// Another setting that a fault's message names: the setting itself, one of
// its values (a kind's enumerator, as unsigned), or the setting with that
// value.
struct fault_mention {
    enum class form { setting, value, setting_and_value };
    form shown;
    board_field field;
    unsigned value = 0;
};

// One setting's side of a fault: the setting, and what is wrong with it,
// with a "{}" where each of the mentions goes, in order; and a setting
// whose fault it is as much (a device's span, beside its first port).
struct fault_side {
    board_field field;
    std::string message;
    std::vector<fault_mention> mentions{};
    std::optional<board_field> also{};
};

// What is wrong with a board, if anything; where two settings clash, the
// other one's side too, the fault as it says it.
struct board_fault {
    fault_side fault;
    std::optional<fault_side> other{};
};
std::optional<board_fault> check_board(const board& b);
