/*
 * Holds the built-in boards, decides whether a board's settings fit together, and works out which
 * device and register answers at a port. One list of devices, made from a board's paging, ROM
 * switch and console, serves both the check for clashing ports and the port map, so the two agree
 * about what sits where. A board goes through check_board before map_ports, which itself reports
 * no faults. A span setting of 0 is resolved by span_of before it is used. Faults come back as
 * data, a message with numbered settings left out as "{}", for a caller that knows what each
 * setting is called.
 */
#include "machine/board.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kib = 1024;

// The built-in boards, each a row of its values; what a row leaves out is
// the reference machine's (board.hpp's defaults).
std::span<const board> boards() {
    // The table is static because the spans and pointers handed out refer straight into it. The
    // reference stays first, since reference_board() takes the front. A row depends on the
    // defaults for all it omits: sbc-v2 gives neither paging nor rom_out and so gets a latch with
    // the ROM's out bit in it, and a changed default in board.hpp would change that row too.
    static const board all[] = {
    {.name = "reference",
     .description =
         "the project's reference machine, docs/reference-machine.md\n"
         "64 KiB of RAM, a 27C512 in eight 8 KiB pages through a window at 0x0000;\n"
         "the latch at port 0x00 (bits 0-2 the page, bit 7 set: ROM out); writes\n"
         "under the window reach the RAM; the console's data at port 0x01 and its\n"
         "status at 0x02."},
    // RC2014's 512K ROM 512K RAM module: four 6-bit bank registers at
    // 0x78-0x7B for the CPU's four 16 KiB quarters (0-31 the flash, 32-63
    // the RAM), used once bit 0 of a write to 0x7C sets the paging
    // flip-flop; until then every quarter shows the flash's first bank.
    {.name = "rc2014-512k",
     .description =
         "RC2014's 512K ROM 512K RAM module, with an ACIA\n"
         "Bank registers at 0x78-0x7B map 16 KiB each (0-31 the flash, 32-63 the\n"
         "RAM), in use once bit 0 of a write to 0x7C is set, every quarter the\n"
         "flash's first bank until then; an MC6850 ACIA at 0x80 (control/status)\n"
         "and 0x81 (data); a 7.3728 MHz clock.",
     .ram_size = 512 * kib,
     .rom_size = 512 * kib,
     .window_size = 16 * kib,
     .paging = paging_kind::banks,
     .bank_span = 4,
     .bank_enable_span = 4,
     .rom_out = rom_out_kind::never,
     .console = console_kind::mc6850,
     .console_port = 0x80,
     .console_span = 64,
     .console_clock_mhz = 7.3728,
     .clock_mhz = 7.3728},
    {.name = "rc2014-512k-sio",
     .description =
         "RC2014's 512K ROM 512K RAM module, with an SIO/2\n"
         "As rc2014-512k, with the SIO/2 module at 0x80-0x83 in RC2014's order: A\n"
         "control, A data, B control, B data; channel A the console.",
     .ram_size = 512 * kib,
     .rom_size = 512 * kib,
     .window_size = 16 * kib,
     .paging = paging_kind::banks,
     .bank_span = 4,
     .bank_enable_span = 4,
     .rom_out = rom_out_kind::never,
     .console = console_kind::z80_sio,
     .console_port = 0x80,
     .console_clock_mhz = 7.3728,
     .clock_mhz = 7.3728},
    {.name = "rc2014-pageable",
     .description =
         "RC2014's pageable ROM module with 64K RAM, with an ACIA\n"
         "A 27C512 whose 32 KiB bank is chosen by jumpers, at 0x0000-0x7FFF; a\n"
         "write to 0x38 toggles the ROM out and in, a write to 0x30 puts it in;\n"
         "writes under the ROM are lost (set writes_under to \"ram\" for the\n"
         "emulators that let them through); an MC6850 ACIA at 0x80 (an SIO/2\n"
         "there: console.chip = \"z80-sio\"); 7.3728 MHz.",
     .window_size = 32 * kib,
     .writes_under_rom_reach_ram = false,
     .paging = paging_kind::none,
     .rom_out = rom_out_kind::toggle,
     .out_port = 0x38,
     .out_span = 8,
     .in_port = 0x30,
     .in_span = 8,
     .console = console_kind::mc6850,
     .console_port = 0x80,
     .console_span = 64,
     .console_clock_mhz = 7.3728,
     .clock_mhz = 7.3728},
    {.name = "sc-32k",
     .description =
         "the SC108 and SC114 class, with an ACIA\n"
         "A 32 KiB ROM at 0x0000-0x7FFF, out while bit 0 of the last write to port\n"
         "0x38 is 1; writes under the ROM are lost; an MC6850 ACIA at 0x80 (an\n"
         "SIO/2 there: console.chip = \"z80-sio\"); 7.3728 MHz.",
     .rom_size = 32 * kib,
     .window_size = 32 * kib,
     .writes_under_rom_reach_ram = false,
     .paging = paging_kind::none,
     .rom_out = rom_out_kind::port_bit,
     .out_port = 0x38,
     .out_span = 8,
     .out_bit = 0x01,
     .console = console_kind::mc6850,
     .console_port = 0x80,
     .console_span = 64,
     .console_clock_mhz = 7.3728,
     .clock_mhz = 7.3728},
    {.name = "sbc-v2",
     .description =
         "the Retrobrew SBC V2 and Zeta, with a 16550\n"
         "A 512 KiB ROM in 32 KiB banks at 0x0000-0x7FFF, the bank in bits 0-3 of\n"
         "the latch at 0x7C, whose bit 7 set puts RAM there instead; writes under\n"
         "the ROM are lost; a 16550 UART at 0x68-0x6F on a 1.8432 MHz clock of its\n"
         "own; an 8 MHz Z80. The RAM's own bank latch (0x78) is not modelled: the\n"
         "lower 32 KiB of RAM is its first bank, the upper its last.",
     .rom_size = 512 * kib,
     .window_size = 32 * kib,
     .writes_under_rom_reach_ram = false,
     .latch_port = 0x7C,
     .latch_span = 4,
     .page_bits = 0x0F,
     .console = console_kind::ns16550,
     .console_port = 0x68,
     .console_clock_mhz = 1.8432,
     .clock_mhz = 8.0},
    {.name = "searle-cpm",
     .description =
         "Grant Searle's CP/M computer, with an SIO/2\n"
         "A 16 KiB ROM at 0x0000-0x3FFF that any write to port 0x38 switches out\n"
         "until reset; writes under the ROM are lost; a Z80 SIO/2 at 0x00-0x03 in\n"
         "his order: A data, B data, A control, B control; channel A the console;\n"
         "7.3728 MHz.",
     .rom_size = 16 * kib,
     .window_size = 16 * kib,
     .writes_under_rom_reach_ram = false,
     .paging = paging_kind::none,
     .rom_out = rom_out_kind::one_shot,
     .out_port = 0x38,
     .console = console_kind::z80_sio,
     .console_port = 0x00,
     .order = sio_order::data_control,
     .console_clock_mhz = 7.3728,
     .clock_mhz = 7.3728},
    {.name = "z80-playground",
     .description =
         "the Z80 Playground, with a 16C550\n"
         "A 32 KiB EEPROM at 0x0000-0x7FFF, out while bit 3 (OUT2) of the 16C550's\n"
         "modem control register, port 0x0C, is 1; writes under the EEPROM are\n"
         "lost; the 16C550 at 0x08-0x0F on a 7.3728 MHz clock of its own.",
     .rom_size = 32 * kib,
     .window_size = 32 * kib,
     .writes_under_rom_reach_ram = false,
     .paging = paging_kind::none,
     .rom_out = rom_out_kind::modem_control,
     .out_bit = 0x08,
     .console = console_kind::ns16550,
     .console_port = 0x08,
     .console_clock_mhz = 7.3728},
    };
    return all;
}

// The count must be at least 1, as the last port is first + count - 1: 0x78 and 4 give "ports
// 0x78-0x7B", 0x38 and 1 give "port 0x38".
std::string ports(unsigned first, unsigned count) {
    return count == 1 ? "port " + hex(first) : "ports " + hex(first) + "-" + hex(first + count - 1);
}

// A device of the board at its ports: what it is, the settings of its
// first port and its span, its first port, its own ports (its registers)
// and the span of ports that reach it.
struct device {
    port_device kind;
    board_field port_setting;
    board_field span_setting;
    unsigned first;
    // Used as a divisor by check_board and map_ports, so it is never 0.
    unsigned registers;
    // The span after span_of has replaced a 0, not the raw setting.
    unsigned span;
};

// The devices that the board's paging, ROM switch and console put at its
// ports.
std::vector<device> devices_of(const board& b) {
    using field = board_field;
    std::vector<device> devices;
    // Takes the settings' names along with the numbers, so that a fault found later can point at
    // the setting to change.
    const auto add = [&b, &devices](port_device kind, field port, field span, unsigned first,
                                    unsigned registers) {
        devices.push_back({kind, port, span, first, registers, span_of(b, span)});
    };
    if (b.paging == paging_kind::latch) {
        add(port_device::latch, field::latch_port, field::latch_span, b.latch_port, 1);
    }
    if (b.paging == paging_kind::banks) {
        add(port_device::bank, field::bank_port, field::bank_span, b.bank_port, 4);
        add(port_device::bank_enable, field::bank_enable_port, field::bank_enable_span,
            b.bank_enable_port, 1);
    }
    // The other switches add no device: latch_bit lives in the latch's own byte and modem_control
    // in the console chip's register, both already listed at their ports, while never has no port
    // at all.
    if (b.rom_out == rom_out_kind::port_bit || b.rom_out == rom_out_kind::toggle ||
        b.rom_out == rom_out_kind::one_shot) {
        add(port_device::rom_out, field::out_port, field::out_span, b.out_port, 1);
    }
    // The toggle is the one switch with two ports, so it gets two entries, each with its own span.
    if (b.rom_out == rom_out_kind::toggle) {
        add(port_device::rom_in, field::in_port, field::in_span, b.in_port, 1);
    }
    // Each board has a console, and it comes last. check_board compares a device with those before
    // it, so in a clash with the console the console's setting is the first side of the fault.
    add(port_device::console, field::console_port, field::console_span, b.console_port,
        console_port_count(b.console));
    return devices;
}

fault_side side(board_field field, std::string message, std::vector<fault_mention> mentions = {}) {
    return fault_side{field, std::move(message), std::move(mentions)};
}
// Makes a fault with one side only; a clash of two settings builds its board_fault from two sides
// instead.
board_fault fault(board_field field, std::string message, std::vector<fault_mention> mentions = {}) {
    return board_fault{side(field, std::move(message), std::move(mentions))};
}
fault_mention setting(board_field field) { return {fault_mention::form::setting, field}; }
// The enumerator travels as a plain unsigned, and field is what tells the reader which enum it
// belongs to, so the two must match: rom_out with a rom_out_kind, paging with a paging_kind.
template <typename kind>
fault_mention value(board_field field, kind meaning) {
    return {fault_mention::form::value, field, static_cast<unsigned>(meaning)};
}
template <typename kind>
fault_mention setting_with(board_field field, kind meaning) {
    return {fault_mention::form::setting_and_value, field, static_cast<unsigned>(meaning)};
}

}  // namespace

// At least two digits, more when needed: 5 gives 0x05 and 256 gives 0x100. The buffer holds five
// digits after the 0x, and snprintf cuts off what is longer.
std::string hex(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", value);
    return text.data();
}

// This count is both the console's default span and the modulus that finds a register from a port,
// so a new chip with other than two ports needs a case of its own here.
unsigned console_port_count(console_kind kind) {
    switch (kind) {
        case console_kind::z80_sio:
            return 4;
        case console_kind::ns16550:
            return 8;
        default:
            return 2;
    }
}

std::span<const board> built_in_boards() { return boards(); }

// The name must match exactly, case included. The pointer is into the static table, so it stays
// valid and the caller does not free it; it is null when no board has the name.
const board* find_built_in_board(const std::string& name) {
    const auto all = boards();
    const auto found =
        std::find_if(all.begin(), all.end(), [&name](const board& b) { return b.name == name; });
    return found != all.end() ? &*found : nullptr;
}

// Stops at the first fault, and the order matters: later checks rely on earlier ones, such as a
// window size that is not 0 before it divides, and spans of at least one port before they are
// compared for overlap.
std::optional<board_fault> check_board(const board& b) {
    using field = board_field;
    if (b.ram_size != 64 * kib && b.ram_size != 512 * kib) {
        return fault(field::ram_size, "the RAM is 64 or 512 KiB");
    }
    // The size is one of the two by now, so comparing the two truths catches both mismatches: 512
    // KiB with a latch, and 64 KiB with bank registers.
    if ((b.ram_size == 512 * kib) != (b.paging == paging_kind::banks)) {
        return fault(field::ram_size,
                     "512 KiB of RAM goes with bank registers ({}), 64 KiB with the others",
                     {setting_with(field::paging, paging_kind::banks)});
    }
    // The bounds together with the single bit leave just the seven sizes that the message lists;
    // 48 KiB, say, is in range but has two bits set.
    if (b.rom_size < 8 * kib || b.rom_size > 512 * kib || !std::has_single_bit(b.rom_size)) {
        return fault(field::rom_size, "the ROM is 8, 16, 32, 64, 128, 256 or 512 KiB");
    }
    // Checked with bank registers too, although they leave the window unused.
    if (b.window_size != 8 * kib && b.window_size != 16 * kib && b.window_size != 32 * kib) {
        return fault(field::window_size, "the window is 8, 16 or 32 KiB");
    }
    if (b.paging != paging_kind::banks) {
        // A window may end exactly at the top: base 0xE000 with 8 KiB reaches 0x10000 and passes.
        // Base 0x4000 with 32 KiB fails, not being a multiple of 0x8000.
        if (b.window_base % b.window_size != 0 || b.window_base + b.window_size > 64 * kib) {
            return fault(field::window_base,
                         "the window does not fit: it starts at a multiple of its size, "
                         "below 0x10000");
        }
        if (b.window_size > b.rom_size) {
            return fault(field::window_size, "the window is larger than the ROM");
        }
        // With the offset a multiple of the window, and both sizes powers of two, a page never
        // straddles the chip's end when rom_page_offset wraps: offset 0xE000 in 64 KiB with 8 KiB
        // pages puts page 1 at 0. An offset below the ROM's size also keeps the subtraction in
        // reachable_rom above zero.
        if (b.image_offset % b.window_size != 0 || b.image_offset >= b.rom_size) {
            return fault(field::image_offset,
                         "the image starts at a multiple of the window's size, in the ROM");
        }
    } else if (b.image_offset >= b.rom_size || b.image_offset % bank_size != 0) {
        return fault(field::image_offset, "the image starts at a 16 KiB bank, in the ROM");
    }
    // No page bits are fine when the latch switches the ROM out; with neither, a write to the
    // latch would have no effect.
    if (b.paging == paging_kind::latch && b.page_bits == 0 &&
        b.rom_out != rom_out_kind::latch_bit) {
        return fault(field::page_bits, "a latch needs page bits or the ROM's out bit");
    }
    // With bank registers the machine's page mapping does not consult the ROM switch, so any other
    // kind would be a setting without effect.
    if (b.paging == paging_kind::banks && b.rom_out != rom_out_kind::never) {
        return fault(field::rom_out, "with bank registers, the banks choose what the CPU sees: {}",
                     {value(field::rom_out, rom_out_kind::never)});
    }
    if (b.rom_out == rom_out_kind::latch_bit && b.paging != paging_kind::latch) {
        return fault(field::rom_out, "{} needs a latch ({})",
                     {value(field::rom_out, rom_out_kind::latch_bit),
                      setting_with(field::paging, paging_kind::latch)});
    }
    // toggle and one_shot act on any write, whatever its value, so their out_bit is not checked.
    // Where it is used, a value of 0 fails as well as one with several bits.
    const bool uses_bit = b.rom_out == rom_out_kind::latch_bit ||
                          b.rom_out == rom_out_kind::port_bit ||
                          b.rom_out == rom_out_kind::modem_control;
    if (uses_bit && !std::has_single_bit(b.out_bit)) {
        return fault(field::out_bit, "the ROM's out bit is one bit, such as 0x80");
    }
    // One written byte carries both, so a shared bit would choose a page and switch the ROM at
    // once: page bits 0x07 with out bit 0x80 share nothing, with 0x04 they clash.
    if (b.rom_out == rom_out_kind::latch_bit && (b.out_bit & b.page_bits) != 0) {
        // The fault of whichever of the two the file gives.
        return board_fault{side(field::out_bit, "the ROM's out bit is one of the page bits"),
                           side(field::page_bits, "the page bits take the ROM's out bit")};
    }
    if (b.rom_out == rom_out_kind::modem_control && b.console != console_kind::ns16550) {
        return fault(field::rom_out, "{} needs a 16550 console",
                     {value(field::rom_out, rom_out_kind::modem_control)});
    }
    if (!(b.clock_mhz > 0 && b.clock_mhz <= 100)) {  // NaN too
        return fault(field::clock, "the clock is over 0 and at most 100 MHz");
    }
    // The machine divides the CPU's clock by this one to time the console chip, so it must not be
    // 0. It is checked for the reference console too, which does not use it.
    if (!(b.console_clock_mhz > 0 && b.console_clock_mhz <= 100)) {  // NaN too
        return fault(field::console_clock, "the clock is over 0 and at most 100 MHz");
    }
    const std::vector<device> devices = devices_of(b);
    for (const device& d : devices) {
        const std::string span = std::to_string(d.span) + " ports ";
        const std::string registers = " its " + std::to_string(d.registers) + " registers";
        if (d.span < d.registers) {
            return fault(d.span_setting, span + "are fewer than" + registers);
        }
        // Registers repeat as whole sets: 64 ports over an MC6850's 2 make 32 sets, but 6 ports
        // over an SIO's 4 would leave half a set. A span left at 0 passes, having become the
        // register count.
        if (d.span % d.registers != 0) {
            return fault(d.span_setting, span + "do not repeat" + registers + " whole");
        }
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const device& one = devices[i];
        // The sum is one past the last port, so 256 is still allowed: 8 ports from 0xF8 end at
        // 0xFF.
        if (one.first + one.span > 256) {
            board_fault past = fault(one.port_setting, ports(one.first, one.span) + " go past 0xFF");
            // A smaller span could cure this as well as a lower first port, so the fault names
            // both settings.
            past.fault.also = one.span_setting;
            return past;
        }
        // Only earlier devices are looked at, so each pair is compared once and no device with
        // itself.
        for (std::size_t j = 0; j < i; ++j) {
            const device& other = devices[j];
            // Each range runs up to but not including first + span, so neighbours do not clash:
            // bank registers at 0x78 over 4 ports end where an enable at 0x7C begins, and 0x7C <
            // 0x7C is false.
            if (one.first < other.first + other.span && other.first < one.first + one.span) {
                // Words the clash from the first argument's point of view; the "{}" stands for the
                // other device's port setting. Calling it both ways round gives the two sides of
                // one fault.
                const auto overlap = [](const device& these, const device& those) {
                    fault_side said = side(these.port_setting,
                                           ports(these.first, these.span) +
                                               (these.span == 1 ? " overlaps " : " overlap ") +
                                               "{}'s " + ports(those.first, those.span),
                                           {setting(those.port_setting)});
                    said.also = these.span_setting;
                    return said;
                };
                return board_fault{overlap(one, other), overlap(other, one)};
            }
        }
    }
    return std::nullopt;
}

// The numbers used for 0 must equal the register counts that devices_of gives, or a board that
// leaves its spans out would fail check_board.
unsigned span_of(const board& b, board_field field) {
    using f = board_field;
    switch (field) {
        case f::latch_span:
            return b.latch_span != 0 ? b.latch_span : 1;
        case f::bank_span:
            return b.bank_span != 0 ? b.bank_span : 4;
        case f::bank_enable_span:
            return b.bank_enable_span != 0 ? b.bank_enable_span : 1;
        case f::out_span:
            return b.out_span != 0 ? b.out_span : 1;
        case f::in_span:
            return b.in_span != 0 ? b.in_span : 1;
        case f::console_span:
            // The default follows the chip: changing only the console from mc6850 to z80_sio
            // widens it from 2 ports to 4.
            return b.console_span != 0 ? b.console_span : console_port_count(b.console);
        default:
            // Not a span setting; 0 is never the span of a device.
            return 0;
    }
}

std::optional<board_field> left_unused_by(const board& b, board_field field) {
    using f = board_field;
    const bool banks = b.paging == paging_kind::banks;
    const rom_out_kind out = b.rom_out;
    // A field counts as used unless its case says otherwise, and by matters only when it is not.
    // Paging is the commonest reason, so the cases that depend on another setting replace it.
    bool used = true;
    f by = f::paging;
    switch (field) {
        // image_offset is not among these, because bank registers use it too: it places the ROM
        // file in the chip.
        case f::window_base:
        case f::window_size:
        case f::writes_under:
            used = !banks;
            break;
        case f::latch_port:
        case f::latch_span:
        case f::page_bits:
            used = b.paging == paging_kind::latch;
            break;
        case f::bank_port:
        case f::bank_span:
        case f::bank_enable_port:
        case f::bank_enable_span:
            used = banks;
            break;
        case f::out_port:
        case f::out_span:
            by = f::rom_out;
            // The same kinds for which devices_of adds the out port; a new kind with a port must
            // be added in both places.
            used = out == rom_out_kind::port_bit || out == rom_out_kind::toggle ||
                   out == rom_out_kind::one_shot;
            break;
        case f::in_port:
        case f::in_span:
            by = f::rom_out;
            used = out == rom_out_kind::toggle;
            break;
        case f::out_bit:
        case f::out_when_set:
            by = f::rom_out;
            // The same three kinds whose out_bit check_board requires to be a single bit.
            used = out == rom_out_kind::latch_bit || out == rom_out_kind::port_bit ||
                   out == rom_out_kind::modem_control;
            break;
        case f::order:
            by = f::console;
            used = b.console == console_kind::z80_sio;
            break;
        case f::console_clock:
            by = f::console;
            // The reference console has no chip behind it to be timed.
            used = b.console != console_kind::reference;
            break;
        case f::needs_master_reset:
            by = f::console;
            used = b.console == console_kind::mc6850;
            break;
        // The remaining settings, such as the sizes of the RAM and ROM, count as used on every
        // board.
        default:
            break;
    }
    return used ? std::nullopt : std::optional<board_field>(by);
}

port_map map_ports(const board& b) {
    // Value-initialised, so a port that no device claims reads as none, register 0.
    port_map map{};
    for (const device& d : devices_of(b)) {
        // The bound on map.size() keeps a span that runs past 0xFF inside the array. Where devices
        // overlap the later one would win, which is why the board is checked first.
        for (unsigned port = d.first; port < d.first + d.span && port < map.size(); ++port) {
            // The remainder folds repeated ports onto the device's registers: with an MC6850 at
            // 0x80 over 64 ports, port 0x85 is 5 % 2, register 1. For bank registers at 0x78, port
            // 0x7A is register 2, the CPU's third 16 KiB.
            map[port] = {d.kind, static_cast<std::uint8_t>((port - d.first) % d.registers)};
        }
    }
    return map;
}
