/*
 * Turns a TOML board file into a checked board, and a board back into the text of such a file.
 * find_board resolves a name first among the built-in boards and then as a file. read_board_file
 * loads and parses the file, then hands the table to a reader, which starts from a complete board,
 * overwrites only the settings that the file gives and has check_board judge the merged result.
 * Each fault ends the run through report_fatal, so a caller gets either a board that passed the
 * checks or nothing. The tables of words near the top serve both directions, reading and writing.
 */
#include "host/board_file.hpp"

#include "host/diagnostic.hpp"
#include "host/files.hpp"

// Must stand before the include: with exceptions off, toml::parse returns a result that tests
// false on a syntax error, which read_board_file relies on, instead of throwing.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kib = 1024;
// The read buffer is one byte larger than this, so a file of exactly 65536 bytes is taken and one
// of 65537 fills the buffer and is refused.
constexpr std::size_t largest_board_file = 65536;

// One word of the file and the value it stands for. pick goes from text to meaning and text_of
// from meaning to text, so what is written is spelled as the reader expects.
template <typename value>
struct choice {
    const char* text;
    value meaning;
};

// The count in each of these types must match its entries: a larger one would leave an entry with
// a null text, which pick would then compare with a string. The words are also listed in the
// comments that board_file_text writes, so a new one belongs there too.
constexpr std::array<choice<paging_kind>, 3> paging_kinds{
    {{"none", paging_kind::none}, {"latch", paging_kind::latch}, {"banks", paging_kind::banks}}};
constexpr std::array<choice<rom_out_kind>, 6> rom_out_kinds{{{"never", rom_out_kind::never},
                                                             {"latch_bit", rom_out_kind::latch_bit},
                                                             {"port_bit", rom_out_kind::port_bit},
                                                             {"toggle", rom_out_kind::toggle},
                                                             {"one_shot", rom_out_kind::one_shot},
                                                             {"modem_control", rom_out_kind::modem_control}}};
constexpr std::array<choice<console_kind>, 5> console_kinds{{{"reference", console_kind::reference},
                                                             {"mc6850", console_kind::mc6850},
                                                             {"z80-sio", console_kind::z80_sio},
                                                             {"16550", console_kind::ns16550},
                                                             {"8251", console_kind::i8251}}};
constexpr std::array<choice<sio_order>, 2> sio_orders{
    {{"control-data", sio_order::control_data}, {"data-control", sio_order::data_control}}};
// These two tables map words to booleans. The file must use the words: pick takes only strings, so
// a TOML true or false is refused.
constexpr std::array<choice<bool>, 2> write_fates{{{"ram", true}, {"lost", false}}};
constexpr std::array<choice<bool>, 2> polarities{{{"set", true}, {"clear", false}}};

// A value that is in no entry gets the first entry's text, so the result is never null as long as
// the table is filled.
template <typename value, std::size_t n>
const char* text_of(const std::array<choice<value>, n>& choices, value meaning) {
    const auto found = std::find_if(choices.begin(), choices.end(),
                                    [meaning](const auto& c) { return c.meaning == meaning; });
    return found != choices.end() ? found->text : choices.front().text;
}

// Reads one file's settings into a board, each fault reported with the
// line where it lies.
class reader {
public:
    // Keeps the pointer and the reference, not copies: the file name and the parsed table must
    // outlive the reader.
    reader(const char* file, const toml::table& root) : file_(file), root_(root) {}

    // Order matters here. The base replaces the whole board, so it comes before any other setting;
    // the bank is turned into an offset only after the window and the paging are known; and
    // check_board comes last, when everything is merged.
    board read() {
        board b = reference_board();
        // Without this check a misspelt key would be ignored and the base's value kept without a
        // word.
        known({"base", "name", "description", "clock_mhz", "ram", "rom", "paging", "rom_out",
               "console"},
              root_, "");
        if (const toml::node* base = root_.get("base")) {
            const std::string name = string_at(*base, "base");
            // Only built-in boards can be a base; a file can't build on another file.
            const board* built_in = find_built_in_board(name);
            if (built_in == nullptr) {
                fail(*base, "base", "no built-in board named '" + name + "'");
            }
            b = *built_in;
        }
        // Name and description are not inherited from the base: unless the file gives them, the
        // board is called by its file name and has no description.
        b.name = file_;
        b.description.clear();
        if (const toml::node* n = root_.get("name")) {
            b.name = string_at(*n, "name");
        }
        if (const toml::node* n = root_.get("description")) {
            b.description = string_at(*n, "description");
        }
        if (const toml::node* n = root_.get("clock_mhz")) {
            b.clock_mhz = megahertz(*n, "clock_mhz");
        }
        if (const toml::table* t = table("ram")) {
            known({"size_kib", "power_up"}, *t, "ram.");
            if (const toml::node* n = t->get("size_kib")) {
                b.ram_size = integer_at(*n, "ram.size_kib", 1, 512) * kib;
            }
            if (const toml::node* n = t->get("power_up")) {
                if (n->is_string()) {
                    if (string_at(*n, "ram.power_up") != "pattern") {
                        fail(*n, "ram.power_up", "must be \"pattern\" or a byte, 0-255");
                    }
                    // An empty ram_fill means the pattern. The reset is needed because the base
                    // may have set a byte.
                    b.ram_fill.reset();
                } else {
                    b.ram_fill = static_cast<std::uint8_t>(integer_at(*n, "ram.power_up", 0, 255));
                }
            }
        }
        // The bank is only noted here, since its size in bytes depends on settings that may still
        // change further down.
        bool bank_given = false;
        std::size_t bank = 0;
        if (const toml::table* t = table("rom")) {
            known({"size_kib", "offset", "bank", "window_base", "window_kib", "writes_under"}, *t,
                  "rom.");
            if (const toml::node* n = t->get("size_kib")) {
                b.rom_size = integer_at(*n, "rom.size_kib", 1, 512) * kib;
            }
            if (const toml::node* n = t->get("offset")) {
                b.image_offset = integer_at(*n, "rom.offset", 0, 512 * kib - 1);
            }
            if (const toml::node* n = t->get("bank")) {
                // Looks only at this file: an offset that came from the base is no clash, the bank
                // simply replaces it.
                if (t->get("offset") != nullptr) {
                    fail(*n, "rom.bank", "is given with rom.offset: give one of them");
                }
                bank = integer_at(*n, "rom.bank", 0, 63);
                bank_given = true;
            }
            if (const toml::node* n = t->get("window_base")) {
                b.window_base = integer_at(*n, "rom.window_base", 0, 0xFFFF);
            }
            if (const toml::node* n = t->get("window_kib")) {
                b.window_size = integer_at(*n, "rom.window_kib", 1, 64) * kib;
            }
            if (const toml::node* n = t->get("writes_under")) {
                b.writes_under_rom_reach_ram = pick(*n, "rom.writes_under", write_fates);
            }
        }
        if (const toml::table* t = table("paging")) {
            known({"kind", "port", "page_bits", "bank_port", "enable_port"}, *t, "paging.");
            if (const toml::node* n = t->get("kind")) {
                b.paging = pick(*n, "paging.kind", paging_kinds);
            }
            port(*t, "port", "paging.port", b.latch_port);
            if (const toml::node* n = t->get("page_bits")) {
                b.page_bits = static_cast<std::uint8_t>(integer_at(*n, "paging.page_bits", 0, 255));
            }
            port(*t, "bank_port", "paging.bank_port", b.bank_port);
            port(*t, "enable_port", "paging.enable_port", b.bank_enable_port);
        }
        // For example, bank 2 with a 32 KiB window starts at 0x10000, but at 0x8000 with bank
        // registers, whatever the window.
        if (bank_given) {
            // The jumpers choose a bank of the window's size (16 KiB with
            // bank registers).
            b.image_offset = bank * (b.paging == paging_kind::banks ? bank_size : b.window_size);
        }
        if (const toml::table* t = table("rom_out")) {
            known({"kind", "port", "in_port", "bit", "when"}, *t, "rom_out.");
            if (const toml::node* n = t->get("kind")) {
                b.rom_out = pick(*n, "rom_out.kind", rom_out_kinds);
            }
            port(*t, "port", "rom_out.port", b.out_port);
            port(*t, "in_port", "rom_out.in_port", b.in_port);
            if (const toml::node* n = t->get("bit")) {
                b.out_bit = static_cast<std::uint8_t>(integer_at(*n, "rom_out.bit", 0, 255));
            }
            if (const toml::node* n = t->get("when")) {
                b.out_when_set = pick(*n, "rom_out.when", polarities);
            }
        }
        if (const toml::table* t = table("console")) {
            known({"chip", "port", "order", "clock_mhz"}, *t, "console.");
            if (const toml::node* n = t->get("chip")) {
                b.console = pick(*n, "console.chip", console_kinds);
            }
            port(*t, "port", "console.port", b.console_port);
            if (const toml::node* n = t->get("order")) {
                b.order = pick(*n, "console.order", sio_orders);
            }
            if (const toml::node* n = t->get("clock_mhz")) {
                b.console_clock_mhz = megahertz(*n, "console.clock_mhz");
            }
        }
        // Checks the merged board, so a setting in the file that doesn't fit one inherited from
        // the base is found as well.
        if (const auto fault = check_board(b)) {
            // The offset that a bank gave is the bank's fault.
            const std::string key =
                fault->key == "rom.offset" && bank_given ? "rom.bank" : fault->key;
            // Of two settings that clash, the one that the file gives.
            if (!fault->other_key.empty() && !given(key) && given(fault->other_key)) {
                fail_at(line_of(fault->other_key), fault->other_key, fault->other_message);
            }
            // Reached when the file gives the first setting, or neither of the two, or when there
            // is no second one. The key may then be absent from the file, and line_of finds the
            // nearest line to name.
            fail_at(line_of(key), key, fault->message);
        }
        return b;
    }

private:
    // Prints, for example, "my.toml:12: rom.bank: message". Being noreturn, it lets pick end in a
    // failure without a return value.
    [[noreturn]] void fail_at(std::uint32_t line, const std::string& key,
                              const std::string& message) const {
        report_fatal("%s:%" PRIu32 ": %s: %s", file_, line, key.c_str(), message.c_str());
    }
    [[noreturn]] void fail(const toml::node& n, const std::string& key,
                           const std::string& message) const {
        fail_at(n.source().begin.line, key, message);
    }

    // Follows the dots of a key such as "rom.offset" into its table. It sees the file alone, so a
    // setting inherited from the base doesn't count as given.
    bool given(const std::string& key) const { return root_.at_path(key).node() != nullptr; }

    // The line of a setting; for one that the file leaves out, its table's,
    // or the base's, or the first.
    std::uint32_t line_of(const std::string& key) const {
        const std::size_t dot = key.find('.');
        if (const toml::node* n = root_.at_path(key).node()) {
            return n->source().begin.line;
        }
        // A missing rom.window_base is reported at the line of [rom]; a missing top-level key has
        // no table and goes on to the base.
        if (dot != std::string::npos) {
            if (const toml::node* n = root_.get(key.substr(0, dot))) {
                return n->source().begin.line;
            }
        }
        if (const toml::node* n = root_.get("base")) {
            return n->source().begin.line;
        }
        return 1;
    }

    // The prefix carries its own dot ("ram."), so the message shows the full key. Of several
    // unknown keys only the first that the table yields is reported, as the failure ends the run.
    void known(std::initializer_list<const char*> keys, const toml::table& t,
               const std::string& prefix) const {
        for (const auto& [key, n] : t) {
            bool found = false;
            for (const char* k : keys) {
                found = found || key.str() == k;
            }
            if (!found) {
                fail(n, prefix + std::string(key.str()), "unknown key");
            }
        }
    }

    // Returns nullptr for a table that the file leaves out, and the caller then keeps all its
    // settings. A plain value in its place, such as ram = 64, is a fault.
    const toml::table* table(const char* key) const {
        const toml::node* n = root_.get(key);
        if (n == nullptr) {
            return nullptr;
        }
        if (!n->is_table()) {
            fail(*n, key, "must be a table, [" + std::string(key) + "]");
        }
        return n->as_table();
    }

    std::string string_at(const toml::node& n, const std::string& key) const {
        if (!n.is_string()) {
            fail(n, key, "must be a string, in quotes");
        }
        return std::string(n.as_string()->get());
    }

    // Both bounds are inclusive. Every caller passes a low of 0 or 1, so the cast never meets a
    // negative number. A float is refused even if it is whole, such as 64.0.
    std::size_t integer_at(const toml::node& n, const std::string& key, std::int64_t low,
                           std::int64_t high) const {
        if (!n.is_integer()) {
            fail(n, key, "must be a whole number");
        }
        const std::int64_t value = n.as_integer()->get();
        if (value < low || value > high) {
            fail(n, key,
                 std::to_string(value) + " is out of range " + std::to_string(low) + "-" +
                     std::to_string(high));
        }
        return static_cast<std::size_t>(value);
    }

    // value_exact yields a double only for a TOML float, so a whole number such as 4 takes the
    // second path and becomes 4.0.
    double megahertz(const toml::node& n, const std::string& key) const {
        if (const auto real = n.value_exact<double>()) {
            return *real;
        }
        if (!n.is_integer()) {
            fail(n, key, "must be a number of MHz, such as 7.3728");
        }
        return static_cast<double>(integer_at(n, key, 0, 100));
    }

    // Leaves port as it was when the key is absent, which keeps the base's value. It does its own
    // range check rather than use integer_at so that 256 is reported as 0x100.
    void port(const toml::table& t, const char* name, const std::string& key,
              unsigned& port) const {
        if (const toml::node* n = t.get(name)) {
            if (!n->is_integer()) {
                fail(*n, key, "must be a whole number");
            }
            const std::int64_t value = n->as_integer()->get();
            if (value < 0 || value > 0xFF) {
                // In hexadecimal, as ports are written, unless negative.
                std::array<char, 24> text{};
                // The longest text, the lowest 64-bit number, takes 20 characters and the
                // terminator, within the 24.
                if (value < 0) {
                    std::snprintf(text.data(), text.size(), "%" PRId64, value);
                } else {
                    std::snprintf(text.data(), text.size(), "0x%02" PRIX64, value);
                }
                fail(*n, key, "port " + std::string(text.data()) + " is out of range 0x00-0xFF");
            }
            port = static_cast<unsigned>(value);
        }
    }

    // The match is exact, including case. The names gathered on the way are used only when nothing
    // matched, and by then they list every choice.
    template <typename value, std::size_t count>
    value pick(const toml::node& n, const std::string& key,
               const std::array<choice<value>, count>& choices) const {
        const std::string text = string_at(n, key);
        std::string names;
        for (const auto& c : choices) {
            if (text == c.text) {
                return c.meaning;
            }
            names += names.empty() ? "" : ", ";
            names += std::string("\"") + c.text + "\"";
        }
        fail(n, key, "must be one of " + names + ", not \"" + text + "\"");
    }

    const char* file_;
    const toml::table& root_;
};

// Whether the name leads to a file, by the file unit's own way with names
// (a Windows name in UTF-8 too).
bool is_file(const char* name) { return same_file(name, name); }

}  // namespace

board read_board_file(const char* name) {
    // Static, so the 64 KiB stay off the stack; calls share it and must not overlap.
    static std::array<unsigned char, largest_board_file + 1> buffer;
    const auto text = read_whole_input(name, buffer, "board file", "the largest board file");
    const std::string_view document(reinterpret_cast<const char*>(text.data()), text.size());
    toml::parse_result parsed = toml::parse(document, std::string_view(name));
    if (!parsed) {
        const auto& error = parsed.error();
        // A syntax error belongs to no key, so only file and line precede it. The description is a
        // view, copied into a string because %s needs a terminator.
        report_fatal("%s:%" PRIu32 ": %s", name, error.source().begin.line,
                     std::string(error.description()).c_str());
    }
    // The reader borrows from parsed, which lives until the board has been returned by value.
    return reader(name, parsed.table()).read();
}

// A built-in name wins over a file of the same name; writing ./name reaches the file.
board find_board(const char* name_or_file) {
    if (const board* built_in = find_built_in_board(name_or_file)) {
        return *built_in;
    }
    // A name with a slash, backslash or dot is taken as a file even if there is none, so a
    // mistyped my.toml is reported as a file that can't be opened, not as an unknown board.
    if (is_file(name_or_file) || std::strpbrk(name_or_file, "/\\.") != nullptr) {
        return read_board_file(name_or_file);
    }
    std::string names;
    for (const board& b : built_in_boards()) {
        names += names.empty() ? "" : ", ";
        names += b.name;
    }
    report_fatal("no board named '%s'; the built-in boards: %s", name_or_file, names.c_str());
}

// Writes every setting that the reader knows, even those that the board's kinds don't use, and no
// base, so the text stands alone. Only rom.bank is left out, since the board keeps just the
// offset. A new setting needs its place here, in the reader and in the list passed to known.
std::string board_file_text(const board& b) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("# zandor-boot board: " + b.name);
    line("name = \"" + b.name + "\"");
    std::string description;
    // Escapes quotes and backslashes, so that none can end the string or start an escape: 5"
    // becomes 5\".
    for (const char c : b.description) {
        if (c == '\\' || c == '"') {
            description += '\\';
        }
        description += c;
    }
    // TOML drops a newline right after the opening quotes, and the closing ones follow the text
    // directly, so neither adds a line to the description.
    line("description = \"\"\"\n" + description + "\"\"\"");
    std::array<char, 32> clock{};
    // Always has a decimal point, so it reads back as a float; digits past the fourth are rounded
    // away.
    std::snprintf(clock.data(), clock.size(), "%.4f", b.clock_mhz);
    line("clock_mhz = " + std::string(clock.data()) + "  # the Z80's clock");
    line("");
    line("[ram]");
    line("size_kib = " + std::to_string(b.ram_size / kib) + "  # 64, or 512 with bank registers");
    // The reader tells the two forms apart by type, so the byte is written bare, in decimal (0xE5
    // as 229), and the pattern in quotes.
    line("power_up = " + (b.ram_fill ? std::to_string(*b.ram_fill) : std::string("\"pattern\"")) +
         "  # every cell's byte at power-up, or \"pattern\": 0xE5 ^ low ^ high byte of the address");
    line("");
    line("[rom]");
    line("size_kib = " + std::to_string(b.rom_size / kib) + "  # the chip, up to 512");
    line("offset = " + hex(static_cast<unsigned>(b.image_offset)) +
         "  # where the image starts in the chip; or bank = N, chosen by jumpers");
    line("window_base = " + hex(static_cast<unsigned>(b.window_base)) + "  # where the CPU sees the ROM");
    line("window_kib = " + std::to_string(b.window_size / kib) + "  # 8, 16 or 32");
    line(std::string("writes_under = \"") + text_of(write_fates, b.writes_under_rom_reach_ram) +
         "\"  # a write under the window: \"ram\" reaches the RAM beneath, or is \"lost\"");
    line("");
    line("[paging]");
    line(std::string("kind = \"") + text_of(paging_kinds, b.paging) +
         "\"  # \"none\", \"latch\" (page bits of a port) or \"banks\" (four 16 KiB registers)");
    line("port = " + hex(b.latch_port) + "  # the latch");
    line("page_bits = " + hex(b.page_bits) + "  # of the latch: the page's number, low bit first");
    line("bank_port = " + hex(b.bank_port) + "  # the first of four bank registers: 0-31 ROM, 32-63 RAM");
    line("enable_port = " + hex(b.bank_enable_port) + "  # bit 0 of a write: the bank registers in use");
    line("");
    line("[rom_out]");
    line(std::string("kind = \"") + text_of(rom_out_kinds, b.rom_out) +
         "\"  # \"never\", \"latch_bit\", \"port_bit\", \"toggle\", \"one_shot\" or \"modem_control\"");
    line("port = " + hex(b.out_port) + "  # written to put the ROM out (port_bit, toggle, one_shot)");
    line("in_port = " + hex(b.in_port) + "  # written to put it back in (toggle)");
    line("bit = " + hex(b.out_bit) + "  # of the latch, the port's value or the UART's MCR");
    line(std::string("when = \"") + text_of(polarities, b.out_when_set) +
         "\"  # the ROM is out while the bit is \"set\" or \"clear\"");
    line("");
    line("[console]");
    line(std::string("chip = \"") + text_of(console_kinds, b.console) +
         "\"  # \"reference\", \"mc6850\", \"z80-sio\", \"16550\" or \"8251\"");
    line("port = " + hex(b.console_port) + "  # its first port");
    // The buffer can be used again because line has already copied the first clock into out.
    std::snprintf(clock.data(), clock.size(), "%.4f", b.console_clock_mhz);
    line("clock_mhz = " + std::string(clock.data()) + "  # the chip's clock, of its bit rate");
    line(std::string("order = \"") + text_of(sio_orders, b.order) +
         "\"  # the SIO/2's ports: \"control-data\" (A control, A data, B control, B data) or "
         "\"data-control\" (A data, B data, A control, B control)");
    return out;
}
