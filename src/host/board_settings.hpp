// Every setting of a board file, once: its key, the member of the board
// (machine/board.hpp) that it sets, how the file writes it (its range or
// its words) and the comment that a written file has beside it. Reading a
// file, refusing an unknown key, writing a board back as a file and naming
// the setting of a fault all go by this one table (host/board_file.cpp).
#pragma once

#include "machine/board.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// How a file writes a setting's value.
enum class setting_form {
    base,       // the name of the built-in board that the file starts from
    text,       // a string
    megahertz,  // a number of MHz, whole or not
    kib,        // a whole number of KiB, of a size in bytes
    decimal,    // a whole number, written in decimal
    hex,        // a whole number, written in hexadecimal
    port,       // a port, 0x00-0xFF, written in hexadecimal
    span,       // how many ports reach a device, written as the board decodes them
    choice,     // one of the setting's words
    flag,       // true or false
    fill,       // a byte, or "pattern"
    bank,       // the bank of the ROM, of the window's size, where the image starts
};

// One of a choice's words, the value it stands for (an enumerator of the
// member's kind, or 1 and 0 for a bool), and what it means, if the comment
// says.
struct choice {
    std::string_view word;
    unsigned meaning;
    std::string_view note = {};
};

using board_member =
    std::variant<std::monostate, std::string board::*, double board::*, std::size_t board::*,
                 unsigned board::*, std::uint8_t board::*, bool board::*,
                 std::optional<std::uint8_t> board::*, paging_kind board::*,
                 rom_out_kind board::*, console_kind board::*, sio_order board::*>;

struct board_setting {
    std::string_view key;  // the setting's name, after its table's and a dot if it has one
    board_field field;
    board_member member;
    setting_form form;
    double low = 0;  // the range of a number, as the file writes it
    double high = 0;
    std::span<const choice> choices = {};
    // Beside the setting in a written file; "{words}" stands for the
    // choice's words, each with its note.
    std::string_view comment = {};
};

// The settings in the order of a written file, tables after the settings
// of no table; base and bank, which a written file leaves out, among them.
std::span<const board_setting> board_settings();

// The setting that names field in a file (for the image's place, rom.offset).
const board_setting& setting_of(board_field field);

// The table that key lies in ("rom" of "rom.offset"), empty for none, and
// its name in it.
std::string_view table_of(std::string_view key);
std::string_view name_in_table(std::string_view key);

// A setting's value on a board, and the board with another value: a
// number as the file writes it (KiB for a size), a choice's meaning.
std::int64_t number_on(const board& b, const board_setting& s);
void set_number(board& b, const board_setting& s, std::int64_t value);
unsigned meaning_on(const board& b, const board_setting& s);
void set_meaning(board& b, const board_setting& s, unsigned meaning);

// The word of a choice's meaning.
std::string_view word_of(const board_setting& s, unsigned meaning);
