/*
 * Ties each key of a board file to one member of board through a single table, and reads or writes
 * that member through the table's row. A caller takes a row from the whole list or looks it up by
 * field, then passes it with a board to the number functions or the meaning functions, which share
 * one visitor to reach the member. Numbers pass in the file's unit, and enums and bools pass as an
 * unsigned meaning that a row's choices pair with a word. No range is checked here: the rows carry
 * the limits, and the setters store what they are given.
 */
#include "host/board_settings.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace {

using field = board_field;
using form = setting_form;

// Each enumerator is cast to unsigned so that choices for different enums, and for bools, have one
// type and fit one column of the table; set_meaning casts back. The first entry matters beyond its
// order, as word_of falls back on it.
constexpr std::array<choice, 3> paging_kinds{{
    {"none", static_cast<unsigned>(paging_kind::none)},
    {"latch", static_cast<unsigned>(paging_kind::latch), "page bits of a port"},
    {"banks", static_cast<unsigned>(paging_kind::banks), "four 16 KiB registers"},
}};
constexpr std::array<choice, 6> rom_out_kinds{{
    {"never", static_cast<unsigned>(rom_out_kind::never)},
    {"latch_bit", static_cast<unsigned>(rom_out_kind::latch_bit)},
    {"port_bit", static_cast<unsigned>(rom_out_kind::port_bit)},
    {"toggle", static_cast<unsigned>(rom_out_kind::toggle)},
    {"one_shot", static_cast<unsigned>(rom_out_kind::one_shot)},
    {"modem_control", static_cast<unsigned>(rom_out_kind::modem_control)},
}};
constexpr std::array<choice, 5> console_kinds{{
    {"reference", static_cast<unsigned>(console_kind::reference)},
    {"mc6850", static_cast<unsigned>(console_kind::mc6850)},
    {"z80-sio", static_cast<unsigned>(console_kind::z80_sio)},
    {"16550", static_cast<unsigned>(console_kind::ns16550)},
    {"8251", static_cast<unsigned>(console_kind::i8251)},
}};
constexpr std::array<choice, 2> sio_orders{{
    {"control-data", static_cast<unsigned>(sio_order::control_data),
     "A control, A data, B control, B data"},
    {"data-control", static_cast<unsigned>(sio_order::data_control),
     "A data, B data, A control, B control"},
}};
// Choices for a bool member: 1 is true and 0 false, so "lost" clears writes_under_rom_reach_ram.
constexpr std::array<choice, 2> write_fates{{{"ram", 1}, {"lost", 0}}};
constexpr std::array<choice, 2> polarities{{{"set", 1}, {"clear", 0}}};

// A double, like the limits it helps to write, some of which are fractions such as 0.001. Whole
// numbers of this size stay exact: 512 * kib - 1 is 524287.
constexpr double kib = 1024;

// Limits are in the unit that the file uses, not the member's: ram.size_kib runs from 1 to 512,
// while board::ram_size holds bytes. Rows for choices and flags leave both limits 0. Two rows may
// share a field, as rom.offset and rom.bank do, and their order then decides which one setting_of
// finds.
const board_setting settings[] = {
    {"base", field::name, {}, form::base},
    {"name", field::name, &board::name, form::text},
    {"description", field::description, &board::description, form::text},
    // A kHz (the CMOS Z80 is static, and boards have slow clocks to watch it
    // step) up to 50 MHz, the fastest of the family, the eZ80.
    {"clock_mhz", field::clock, &board::clock_mhz, form::megahertz, 0.001, 50, {},
     "the Z80's clock"},
    {"unused_ports", field::unused_port_value, &board::unused_port_value, form::hex, 0, 255, {},
     "what a read of a port that no chip answers gives, a latch's too"},
    {"ram.size_kib", field::ram_size, &board::ram_size, form::kib, 1, 512, {},
     "64, or 512 with bank registers"},
    {"ram.power_up", field::ram_fill, &board::ram_fill, form::fill, 0, 255, {},
     "every cell's byte at power-up, or \"pattern\": 0xE5 ^ low ^ high byte of the address"},
    {"rom.size_kib", field::rom_size, &board::rom_size, form::kib, 1, 512, {},
     "the chip, up to 512"},
    {"rom.offset", field::image_offset, &board::image_offset, form::hex, 0, 512 * kib - 1, {},
     "where the image starts in the chip; or bank = N, chosen by jumpers"},
    {"rom.bank", field::image_offset, &board::image_offset, form::bank, 0, 63},
    {"rom.window_base", field::window_base, &board::window_base, form::hex, 0, 0xFFFF, {},
     "where the CPU sees the ROM"},
    {"rom.window_kib", field::window_size, &board::window_size, form::kib, 1, 64, {},
     "8, 16 or 32"},
    {"rom.writes_under", field::writes_under, &board::writes_under_rom_reach_ram, form::choice,
     0, 0, write_fates,
     "a write under the window: \"ram\" reaches the RAM beneath, or is \"lost\""},
    {"paging.kind", field::paging, &board::paging, form::choice, 0, 0, paging_kinds, "{words}"},
    {"paging.port", field::latch_port, &board::latch_port, form::port, 0, 0xFF, {},
     "the latch"},
    {"paging.span", field::latch_span, &board::latch_span, form::span, 1, 256, {},
     "the ports from port up that reach it"},
    {"paging.page_bits", field::page_bits, &board::page_bits, form::hex, 0, 255, {},
     "of the latch: the page's number, low bit first"},
    {"paging.bank_port", field::bank_port, &board::bank_port, form::port, 0, 0xFF, {},
     "the first of four bank registers: 0-31 ROM, 32-63 RAM"},
    {"paging.bank_span", field::bank_span, &board::bank_span, form::span, 1, 256, {},
     "the ports from bank_port up that reach them, the four repeating"},
    {"paging.enable_port", field::bank_enable_port, &board::bank_enable_port, form::port, 0,
     0xFF, {}, "bit 0 of a write: the bank registers in use"},
    {"paging.enable_span", field::bank_enable_span, &board::bank_enable_span, form::span, 1,
     256, {}, "the ports from enable_port up that reach it"},
    {"rom_out.kind", field::rom_out, &board::rom_out, form::choice, 0, 0, rom_out_kinds,
     "{words}"},
    {"rom_out.port", field::out_port, &board::out_port, form::port, 0, 0xFF, {},
     "written to put the ROM out (port_bit, toggle, one_shot)"},
    {"rom_out.span", field::out_span, &board::out_span, form::span, 1, 256, {},
     "the ports from port up that reach it"},
    {"rom_out.in_port", field::in_port, &board::in_port, form::port, 0, 0xFF, {},
     "written to put it back in (toggle)"},
    {"rom_out.in_span", field::in_span, &board::in_span, form::span, 1, 256, {},
     "the ports from in_port up that reach it"},
    {"rom_out.bit", field::out_bit, &board::out_bit, form::hex, 0, 255, {},
     "of the latch, the port's value or the UART's MCR"},
    {"rom_out.when", field::out_when_set, &board::out_when_set, form::choice, 0, 0, polarities,
     "the ROM is out while the bit is {words}"},
    {"console.chip", field::console, &board::console, form::choice, 0, 0, console_kinds,
     "{words}"},
    {"console.port", field::console_port, &board::console_port, form::port, 0, 0xFF, {},
     "its first port"},
    {"console.span", field::console_span, &board::console_span, form::span, 1, 256, {},
     "the ports from port up that reach it, its registers repeating"},
    // A kHz (a chip clocked at 16 times a slow bit rate) up to 50 MHz, past
    // the fastest 16C550's.
    {"console.clock_mhz", field::console_clock, &board::console_clock_mhz, form::megahertz,
     0.001, 50, {}, "the chip's clock, of its bit rate"},
    {"console.order", field::order, &board::order, form::choice, 0, 0, sio_orders,
     "the SIO/2's ports: {words}"},
    {"console.needs_master_reset", field::needs_master_reset,
     &board::console_needs_master_reset, form::flag, 0, 0, {},
     "an MC6850 that does nothing until a master reset, as its datasheet says; else it works "
     "from power-up, as the parts do"},
};

// Calls act with the board's member that s sets, if it sets one.
template <typename board_type, typename action>
void with_member(board_type& b, const board_setting& s, action act) {
    // The lambda is compiled for every type of member that a row can hold, so act must accept them
    // all; the callers sort the types out with if constexpr. A const board gives act a const
    // reference, which lets readers and writers share this.
    std::visit(
        [&b, &act](auto member) {
            // The "base" row has no member, so act isn't called for it: a getter then returns its
            // initial 0 and a setter changes nothing.
            if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                act(b.*member);
            }
        },
        s.member);
}

// The scale of a size that the file writes in KiB.
std::int64_t scale(const board_setting& s) { return s.form == form::kib ? 1024 : 1; }

}  // namespace

std::span<const board_setting> board_settings() { return settings; }

// The result refers into the static table, so it stays valid. f must have a row whose form isn't
// base, because the search result is dereferenced without a test for the end.
const board_setting& setting_of(board_field f) {
    // The first that names it: rom.offset before rom.bank, name before base.
    return *std::find_if(std::begin(settings), std::end(settings), [f](const board_setting& s) {
        // "base" shares field::name with "name" and stands before it, so without the test of the
        // form a lookup of field::name would give the row that has no member.
        return s.field == f && s.form != form::base;
    });
}

// Splits at the first dot: "rom.size_kib" gives "rom", and a top-level key such as "clock_mhz"
// gives an empty view. The result points into key's characters and lasts no longer than they do.
std::string_view table_of(std::string_view key) {
    const std::size_t dot = key.find('.');
    return dot == std::string_view::npos ? std::string_view{} : key.substr(0, dot);
}

// The other half of table_of's split: "rom.size_kib" gives "size_kib", and a key without a dot
// comes back whole.
std::string_view name_in_table(std::string_view key) {
    const std::size_t dot = key.find('.');
    return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// The member in the file's unit: a ram_size of 65536 gives 64. The division drops any part of a
// KiB. Only form::kib is scaled, so rom.bank gives the same plain image_offset as rom.offset.
std::int64_t number_on(const board& b, const board_setting& s) {
    std::int64_t number = 0;
    with_member(b, s, [&number, &s](const auto& value) {
        using value_type = std::remove_cvref_t<decltype(value)>;
        // bool counts as an integral type in C++, so it is shut out by name and left to
        // meaning_on. Text, enums and floating-point members also leave number at 0.
        if constexpr (std::is_integral_v<value_type> && !std::is_same_v<value_type, bool>) {
            number = static_cast<std::int64_t>(value) / scale(s);
        }
    });
    return number;
}

// The inverse of number_on: 64 for ram.size_kib stores 65536. The number should already be within
// the row's limits, as the cast to the member's type would silently change a value that doesn't
// fit.
void set_number(board& b, const board_setting& s, std::int64_t number) {
    with_member(b, s, [number, &s](auto& value) {
        using value_type = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_integral_v<value_type> && !std::is_same_v<value_type, bool>) {
            value = static_cast<value_type>(number * scale(s));
        }
    });
}

// Enums and bools only, the types that number_on passes over or excludes; for other members the
// result is 0, which can't be told from a real meaning of 0.
unsigned meaning_on(const board& b, const board_setting& s) {
    unsigned meaning = 0;
    with_member(b, s, [&meaning](const auto& value) {
        using value_type = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_enum_v<value_type> || std::is_same_v<value_type, bool>) {
            meaning = static_cast<unsigned>(value);
        }
    });
    return meaning;
}

// For an enum, meaning should come from the row's choices, since the cast takes any number, even
// one that no enumerator has.
void set_meaning(board& b, const board_setting& s, unsigned meaning) {
    with_member(b, s, [meaning](auto& value) {
        using value_type = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_enum_v<value_type>) {
            value = static_cast<value_type>(meaning);
        } else if constexpr (std::is_same_v<value_type, bool>) {
            // Anything but 0 is true, though the tables use just 1.
            value = meaning != 0;
        }
    });
}

// A meaning that isn't among the choices gets the first word: 7 for paging.kind gives "none". The
// row must have choices, because front() needs at least one; the flag console.needs_master_reset
// has none, though meaning_on reads it.
std::string_view word_of(const board_setting& s, unsigned meaning) {
    const auto found = std::find_if(s.choices.begin(), s.choices.end(),
                                    [meaning](const choice& c) { return c.meaning == meaning; });
    return found != s.choices.end() ? found->word : s.choices.front().word;
}
