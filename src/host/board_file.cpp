#include "host/board_file.hpp"

#include "host/board_settings.hpp"
#include "host/diagnostic.hpp"
#include "host/escape.hpp"
#include "host/files.hpp"

#include <charconv>

// toml++ writes a double as it reads back, in the fewest digits, only
// through std::to_chars, where the library has it for floating point (not
// the page's, Emscripten's libc++: number_text does it there).
#define TOML_EXCEPTIONS 0
#if defined(__cpp_lib_to_chars)
#define TOML_FLOAT_CHARCONV 1
#else
#define TOML_FLOAT_CHARCONV 0
#endif
// toml++ 3.3.0's parser asserts what it takes for granted of the text
// ahead (in a build without NDEBUG: an abort), or has the optimiser assume
// it (with NDEBUG: undefined behaviour where it does not hold), and some
// malformed files break it: a table's header with no name, a } where an
// array's value should be. Its parser finds each such fault again a step
// later and reports it, so both are turned off, the assumption with the
// assertion (a build with NDEBUG is the one that makes it).
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// The read buffer is one byte larger than this, so a file of exactly 65536 bytes is taken and one
// of 65537 fills the buffer and is refused.
constexpr std::size_t largest_board_file = 65536;

// The words of a choice as its comment and its fault list them: each in
// quotes, with its note, the last after "or" in a comment.
std::string words(const board_setting& s, bool with_notes) {
    std::string listed;
    for (std::size_t i = 0; i < s.choices.size(); ++i) {
        const choice& c = s.choices[i];
        if (i != 0) {
            listed += with_notes && i + 1 == s.choices.size() ? " or " : ", ";
        }
        listed += '"';
        listed += c.word;
        listed += '"';
        if (with_notes && !c.note.empty()) {
            listed += " (";
            listed += c.note;
            listed += ')';
        }
    }
    return listed;
}

// Reads one file's settings into a board, each fault reported with the
// line where it lies.
class reader {
public:
    // Keeps the pointer and the reference, not copies: the file name and the parsed table must
    // outlive the reader.
    reader(const char* file, const toml::table& root) : file_(file), root_(root) {}

    board read() {
        check_keys();
        board b = reference_board();
        if (const toml::node* base = base_node()) {
            const std::string key(base_setting().key);
            const std::string name = string_at(*base, key);
            const board* built_in = find_built_in_board(name);
            if (built_in == nullptr) {
                fail(*base, key, "no built-in board named '" + escaped(name) + "'");
            }
            b = *built_in;
        }
        b.name = file_;
        b.description.clear();
        const board_setting* bank = nullptr;
        for (const board_setting& s : board_settings()) {
            if (const toml::node* n = node_of(s)) {
                if (s.form == setting_form::bank) {
                    bank = &s;
                }
                read_setting(*n, s, b);
            }
        }
        if (bank != nullptr) {
            if (node_of(setting_of(board_field::image_offset)) != nullptr) {
                fail(*node_of(*bank), std::string(bank->key),
                     "is given with " + std::string(setting_of(board_field::image_offset).key) +
                         ": give one of them");
            }
            // The jumpers choose a bank of the window's size (16 KiB with
            // bank registers).
            const auto number = node_of(*bank)->as_integer()->get();
            b.image_offset = static_cast<std::size_t>(number) *
                             (b.paging == paging_kind::banks ? bank_size : b.window_size);
        }
        // A setting that the board does not use is a mistake of the file's,
        // not one to pass over: a window on a board whose banks map the ROM.
        for (const board_setting& s : board_settings()) {
            const toml::node* n = node_of(s);
            if (n == nullptr) {
                continue;
            }
            if (const auto by = left_unused_by(b, s.field)) {
                const board_setting& kind = setting_of(*by);
                fail(*n, std::string(s.key),
                     "is not used with " +
                         mentioned({fault_mention::form::setting_and_value, *by,
                                    meaning_on(b, kind)}));
            }
        }
        if (const auto fault = check_board(b)) {
            const fault_side& side = fault->fault;
            // Of two settings that clash, the one that the file gives.
            if (fault->other && !given(key_of(side, bank)) && given(key_of(*fault->other, bank))) {
                fail_with(*fault->other, bank);
            }
            fail_with(side, bank);
        }
        return b;
    }

private:
    [[noreturn]] void fail_at(std::uint32_t line, const std::string& key,
                              const std::string& message) const {
        // A key the file gave that no setting has is the file's own text.
        report_fatal("%s:%" PRIu32 ": %s: %s", file_, line, escaped(key).c_str(), message.c_str());
    }
    [[noreturn]] void fail(const toml::node& n, const std::string& key,
                           const std::string& message) const {
        fail_at(n.source().begin.line, key, message);
    }

    // A fault of check_board's, at its setting's line, in the file's words:
    // the image's place a bank's fault if a bank gave it.
    [[noreturn]] void fail_with(const fault_side& side, const board_setting* bank) const {
        const std::string key = key_of(side, bank);
        std::string message;
        std::size_t mention = 0;
        for (std::size_t at = 0; at < side.message.size(); ++at) {
            if (side.message.compare(at, 2, "{}") == 0 && mention < side.mentions.size()) {
                message += mentioned(side.mentions[mention++]);
                ++at;
            } else {
                message += side.message[at];
            }
        }
        fail_at(line_of(key), key, message);
    }

    // The setting of a fault's side: the image's place a bank's if a bank
    // gave it; a device's span where the file gives it and not the port.
    std::string key_of(const fault_side& side, const board_setting* bank) const {
        if (side.field == board_field::image_offset && bank != nullptr) {
            return std::string(bank->key);
        }
        const std::string key(setting_of(side.field).key);
        if (side.also && !given(key) && given(std::string(setting_of(*side.also).key))) {
            return std::string(setting_of(*side.also).key);
        }
        return key;
    }

    // Another setting as a fault's message names it.
    static std::string mentioned(const fault_mention& m) {
        const board_setting& s = setting_of(m.field);
        if (m.shown == fault_mention::form::setting) {
            return std::string(s.key);
        }
        std::string word = "\"";
        word += word_of(s, m.value);
        word += '"';
        return m.shown == fault_mention::form::value ? word : std::string(s.key) + " = " + word;
    }

    // Follows the dots of a key such as "rom.offset" into its table. It sees the file alone, so a
    // setting inherited from the base doesn't count as given.
    bool given(const std::string& key) const { return root_.at_path(key).node() != nullptr; }

    static const board_setting& base_setting() {
        const auto settings = board_settings();
        return *std::find_if(settings.begin(), settings.end(), [](const board_setting& s) {
            return s.form == setting_form::base;
        });
    }
    const toml::node* base_node() const { return root_.get(base_setting().key); }

    const toml::node* node_of(const board_setting& s) const {
        if (s.form == setting_form::base) {
            return nullptr;  // read before all others
        }
        const std::string_view table = table_of(s.key);
        if (table.empty()) {
            return root_.get(s.key);
        }
        const toml::table* t = root_.get_as<toml::table>(table);
        return t != nullptr ? t->get(name_in_table(s.key)) : nullptr;
    }

    // The line of a setting; for one that the file leaves out, its table's,
    // or the base's, or the first.
    std::uint32_t line_of(const std::string& key) const {
        if (const toml::node* n = root_.at_path(key).node()) {
            return n->source().begin.line;
        }
        if (const toml::node* n = root_.get(table_of(key))) {
            return n->source().begin.line;
        }
        if (const toml::node* n = base_node()) {
            return n->source().begin.line;
        }
        return 1;
    }

    // Every key the file gives is a setting's, and every table a table.
    void check_keys() const {
        const auto settings = board_settings();
        const auto is_table = [&settings](std::string_view name) {
            return std::any_of(settings.begin(), settings.end(), [name](const board_setting& s) {
                return table_of(s.key) == name;
            });
        };
        const auto is_setting = [&settings](std::string_view key) {
            return std::any_of(settings.begin(), settings.end(),
                               [key](const board_setting& s) { return s.key == key; });
        };
        for (const auto& [key, n] : root_) {
            if (!is_table(key.str()) && !is_setting(key.str())) {
                fail(n, std::string(key.str()), "unknown key");
            }
        }
        for (const board_setting& s : settings) {
            const std::string_view table = table_of(s.key);
            const toml::node* n = table.empty() ? nullptr : root_.get(table);
            // Each table once, at its first setting.
            if (n == nullptr || s.key != first_in(table)) {
                continue;
            }
            const std::string name(table);
            if (!n->is_table()) {
                fail(*n, name, "must be a table, [" + name + "]");
            }
            for (const auto& [key, value] : *n->as_table()) {
                const std::string full = name + "." + std::string(key.str());
                if (!is_setting(full)) {
                    fail(value, full, "unknown key");
                }
            }
        }
    }

    static std::string_view first_in(std::string_view table) {
        const auto settings = board_settings();
        return std::find_if(settings.begin(), settings.end(),
                            [table](const board_setting& s) { return table_of(s.key) == table; })
            ->key;
    }

    void read_setting(const toml::node& n, const board_setting& s, board& b) const {
        const std::string key(s.key);
        switch (s.form) {
            case setting_form::base:
                break;
            case setting_form::text:
                b.*std::get<std::string board::*>(s.member) = string_at(n, key);
                break;
            case setting_form::megahertz:
                b.*std::get<double board::*>(s.member) = megahertz(n, s);
                break;
            case setting_form::kib:
            case setting_form::decimal:
            case setting_form::hex:
            case setting_form::span:
                set_number(b, s, integer_at(n, key, s));
                break;
            case setting_form::bank:
                integer_at(n, key, s);  // the image's place, once the window is known
                break;
            case setting_form::port:
                set_number(b, s, port_at(n, key, s));
                break;
            case setting_form::choice:
                set_meaning(b, s, pick(n, s));
                break;
            case setting_form::fill:
                b.*std::get<std::optional<std::uint8_t> board::*>(s.member) = fill_at(n, s);
                break;
            case setting_form::flag:
                if (!n.is_boolean()) {
                    fail(n, key, "must be true or false");
                }
                b.*std::get<bool board::*>(s.member) = n.as_boolean()->get();
                break;
        }
    }

    std::string string_at(const toml::node& n, const std::string& key) const {
        if (!n.is_string()) {
            fail(n, key, "must be a string, in quotes");
        }
        return std::string(n.as_string()->get());
    }

    std::int64_t integer_at(const toml::node& n, const std::string& key,
                            const board_setting& s) const {
        if (!n.is_integer()) {
            fail(n, key, "must be a whole number");
        }
        const std::int64_t value = n.as_integer()->get();
        const auto low = static_cast<std::int64_t>(s.low);
        const auto high = static_cast<std::int64_t>(s.high);
        if (value < low || value > high) {
            fail(n, key,
                 std::to_string(value) + " is out of range " + std::to_string(low) + "-" +
                     std::to_string(high));
        }
        return value;
    }

    double megahertz(const toml::node& n, const board_setting& s) const {
        const std::string key(s.key);
        double value = 0;
        if (const auto real = n.value_exact<double>()) {
            value = *real;
        } else if (n.is_integer()) {
            value = static_cast<double>(n.as_integer()->get());
        } else {
            fail(n, key, "must be a number of MHz, such as 7.3728");
        }
        if (!(value >= s.low && value <= s.high)) {  // NaN too
            fail(n, key,
                 number_text(value) + " is out of range " + number_text(s.low) + "-" +
                     number_text(s.high) + " MHz");
        }
        return value;
    }

    // A number as it reads back, in the fewest digits.
    static std::string number_text(double value) {
#if defined(__cpp_lib_to_chars)
        std::array<char, 32> text{};
        const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
        return std::string(text.data(), written.ptr);
#else
        // As to_chars writes it: the fewest digits that read back, in fixed
        // or scientific notation, whichever is shorter (fixed in a tie).
        std::array<char, 40> e{};
        for (int precision = 0; precision < 17; ++precision) {
            std::snprintf(e.data(), e.size(), "%.*e", precision, value);
            if (std::strtod(e.data(), nullptr) == value) {
                break;
            }
        }
        const std::string_view written(e.data());
        const std::size_t sign = written.front() == '-' ? 1 : 0;
        const std::size_t mark = written.find('e');
        std::string digits(written.substr(sign, mark - sign));
        digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
        const int exponent = std::atoi(e.data() + mark + 1);
        std::string fixed;
        if (exponent < 0) {
            fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            fixed = digits.size() <= whole
                        ? digits + std::string(whole - digits.size(), '0')
                        : digits.substr(0, whole) + "." + digits.substr(whole);
        }
        const std::string scientific(written.substr(sign));
        return std::string(written.substr(0, sign)) +
               (fixed.size() <= scientific.size() ? fixed : scientific);
#endif
    }

    std::int64_t port_at(const toml::node& n, const std::string& key,
                         const board_setting& s) const {
        if (!n.is_integer()) {
            fail(n, key, "must be a whole number");
        }
        const std::int64_t value = n.as_integer()->get();
        if (value < static_cast<std::int64_t>(s.low) || value > static_cast<std::int64_t>(s.high)) {
            // In hexadecimal, as ports are written, unless negative.
            std::array<char, 24> text{};
            if (value < 0) {
                std::snprintf(text.data(), text.size(), "%" PRId64, value);
            } else {
                std::snprintf(text.data(), text.size(), "0x%02" PRIX64, value);
            }
            fail(n, key, "port " + std::string(text.data()) + " is out of range 0x00-0xFF");
        }
        return value;
    }

    std::optional<std::uint8_t> fill_at(const toml::node& n, const board_setting& s) const {
        const std::string key(s.key);
        if (!n.is_string()) {
            return static_cast<std::uint8_t>(integer_at(n, key, s));
        }
        if (string_at(n, key) != "pattern") {
            fail(n, key, "must be \"pattern\" or a byte, 0-255");
        }
        return std::nullopt;
    }

    unsigned pick(const toml::node& n, const board_setting& s) const {
        const std::string key(s.key);
        const std::string text = string_at(n, key);
        const auto found = std::find_if(s.choices.begin(), s.choices.end(),
                                        [&text](const choice& c) { return text == c.word; });
        if (found != s.choices.end()) {
            return found->meaning;
        }
        fail(n, key, "must be one of " + words(s, false) + ", not \"" + escaped(text) + "\"");
    }

    const char* file_;
    const toml::table& root_;
};

// The bytes of a board file that toml++ 3.3.0 cannot take, refused before
// it sees them. It decides whether a non-ASCII character is a space by a
// table that reaches an unreachable branch (undefined behaviour, which a
// release build may turn into anything) for most of U+00A1-U+0499 and
// U+FB26-U+FEFE; and it asks that of every character between the tokens,
// of every one that it scans of a number or a date (up to a space, a
// comma, a bracket or a #, quotes and all), of the one after a backslash
// in a """ string and of the first after a line-ending backslash there. So
// a file is refused for a byte that is not UTF-8, for a non-ASCII character
// outside a string or a comment, and for one just after such a backslash;
// UTF-8 elsewhere in strings and comments is the file's own. Where a
// string starts is told as toml++ tells it: a quote after =, [, {, a comma
// or the line's start, or after a dot in a key, and never inside a
// number's or a date's scan (which takes a date's space and the character
// after the time's first digit, whatever it is).
class byte_check {
public:
    byte_check(const char* file, std::string_view text) : file_(file), text_(text) {}

    void run() {
        if (text_.starts_with("\xEF\xBB\xBF")) {
            at_ = 3;  // a byte order mark, which toml++ passes over
        }
        while (at_ < text_.size()) {
            const char c = text_[at_];
            switch (in_) {
                case place::between:
                    between(c);
                    break;
                case place::comment:
                    if (c == '\n') {
                        in_ = place::between;  // which takes the line's end
                    } else {
                        take();
                    }
                    break;
                case place::basic:
                case place::literal:
                    in_line_string(c);
                    break;
                case place::multi_line_basic:
                case place::multi_line_literal:
                    in_multi_line_string(c);
                    break;
            }
        }
    }

private:
    enum class place { between, comment, basic, literal, multi_line_basic, multi_line_literal };
    // What came last between the tokens, which says whether a quote opens
    // a string.
    enum class last { line_start, opening, dot, word, closing };

    [[noreturn]] void refuse(const std::string& message) const {
        report_fatal("%s:%" PRIu32 ": %s", file_, line_, message.c_str());
    }

    // The character at at_, checked as UTF-8 and passed, the line counted.
    char32_t take() {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        if (lead < 0x80) {
            line_ += lead == '\n' ? 1 : 0;
            ++at_;
            return lead;
        }
        // The lead byte's length, and the range of the byte after it
        // (which leaves out overlong forms, surrogates and what lies past
        // U+10FFFF).
        unsigned length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        char32_t point = lead & (0x7F >> length);
        for (unsigned i = 1; i < length; ++i) {
            const auto next = at_ + i < text_.size() ? static_cast<unsigned char>(text_[at_ + i])
                                                     : 0x00;
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
                length = 0;
                break;
            }
            point = point << 6 | (next & 0x3F);
        }
        if (length == 0) {
            std::array<char, 40> text{};
            std::snprintf(text.data(), text.size(), "byte 0x%02X is not UTF-8", lead);
            refuse(text.data());
        }
        at_ += length;
        return point;
    }

    bool ahead(std::string_view what) const { return text_.substr(at_).starts_with(what); }
    bool non_ascii_next() const {
        return at_ < text_.size() && static_cast<unsigned char>(text_[at_]) >= 0x80;
    }
    std::string code_point_next() {
        const std::size_t from = at_;
        const std::uint32_t line = line_;
        std::array<char, 16> text{};
        std::snprintf(text.data(), text.size(), "U+%04" PRIX32,
                      static_cast<std::uint32_t>(take()));
        at_ = from;
        line_ = line;
        return text.data();
    }

    // What ends toml++'s scan of a number or a date.
    static bool ends_value(char c) {
        return std::string_view(" \t\r\n],}#").find(c) != std::string_view::npos;
    }

    void between(char c) {
        if (non_ascii_next()) {
            refuse("non-ASCII " + code_point_next() + " outside a string or a comment");
        }
        if (scanning_) {
            // A date's space and the time's first digit go on with the scan,
            // and the character after them is scanned whatever it is.
            if (c == ' ' && at_ + 1 < text_.size() &&
                std::isdigit(static_cast<unsigned char>(text_[at_ + 1])) != 0) {
                take();
                take();
                taken_anyway_ = true;
                return;
            }
            scanning_ = taken_anyway_ || !ends_value(c);
            taken_anyway_ = false;
            if (scanning_) {
                take();
                return;
            }
        }
        switch (c) {
            case ' ':
            case '\t':
            case '\r':
                break;
            case '\n':
                last_ = last::line_start;
                if (open_.empty()) {
                    value_ = false;
                }
                break;
            case '#':
                in_ = place::comment;
                break;
            case '"':
            case '\'':
                if (last_ == last::line_start || last_ == last::opening ||
                    (last_ == last::dot && !value_)) {
                    string(c);
                    return;
                }
                last_ = last::word;
                break;
            case '[':
            case '{':
                open(c);
                break;
            case ']':
            case '}':
                if (!open_.empty()) {
                    open_.pop_back();
                }
                value_ = !open_.empty() && open_.back() == '[';
                last_ = last::closing;
                break;
            case '=':
            case ',':
                value_ = c == '=' || (!open_.empty() && open_.back() == '[');
                last_ = last::opening;
                break;
            case '.':
                last_ = value_ ? last::word : last::dot;
                break;
            default:
                scanning_ = value_;
                last_ = last::word;
                break;
        }
        take();
    }

    // An array or an inline table, in a value: an array's elements are
    // values, an inline table's first are keys.
    void open(char c) {
        if (value_) {
            open_.push_back(c);
            value_ = c == '[';
        }
        last_ = last::opening;
    }

    void string(char quote) {
        const bool multi_line = ahead(std::string(3, quote));
        if (quote == '"') {
            in_ = multi_line ? place::multi_line_basic : place::basic;
        } else {
            in_ = multi_line ? place::multi_line_literal : place::literal;
        }
        at_ += multi_line ? 3 : 1;
    }

    void string_ended() {
        in_ = place::between;
        last_ = last::closing;
    }

    void in_line_string(char c) {
        if (c == '\n') {
            in_ = place::between;  // toml++ refuses the string here
            return;
        }
        take();
        if (c == '\\' && in_ == place::basic && at_ < text_.size() && text_[at_] != '\n') {
            take();  // the escaped character, a quote among them
        } else if (c == (in_ == place::basic ? '"' : '\'')) {
            string_ended();
        }
    }

    void in_multi_line_string(char c) {
        const char quote = in_ == place::multi_line_basic ? '"' : '\'';
        if (c == quote && ahead(std::string(3, quote))) {
            // Up to two quotes more before the closing three are the string's.
            for (int quotes = 0; quotes < 5 && at_ < text_.size() && text_[at_] == quote;
                 ++quotes) {
                take();
            }
            string_ended();
            return;
        }
        take();
        if (c != '\\' || in_ != place::multi_line_basic) {
            return;
        }
        skip(" \t");
        if (non_ascii_next()) {
            refuse("non-ASCII " + code_point_next() +
                   " just after a backslash, which escapes no such character");
        }
        if (at_ < text_.size() && (text_[at_] == '\n' || text_[at_] == '\r')) {
            skip(" \t\r\n");
            if (non_ascii_next()) {
                refuse("non-ASCII " + code_point_next() +
                       " first after a line-ending backslash: start the joined text with an "
                       "ASCII character");
            }
        } else if (at_ < text_.size()) {
            take();  // the escaped character
        }
    }

    void skip(std::string_view spaces) {
        while (at_ < text_.size() && spaces.find(text_[at_]) != std::string_view::npos) {
            take();
        }
    }

    const char* file_;
    std::string_view text_;
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
    place in_ = place::between;
    last last_ = last::line_start;
    bool value_ = false;     // a value comes or goes on: after =, in an array
    bool scanning_ = false;  // in a number's or a date's scan
    bool taken_anyway_ = false;  // the next character is the scan's, even a space
    std::vector<char> open_;  // the value's arrays and inline tables, innermost last
};

// Whether the name leads to a file, by the file unit's own way with names
// (a Windows name in UTF-8 too).
bool is_file(const char* name) { return same_file(name, name); }

// key = value, as toml++ writes it, with the setting's comment beside it.
std::string setting_line(const board_setting& s, const board& b) {
    if (left_unused_by(b, s.field)) {
        return {};  // what the board does not use, it does not say
    }
    toml::table one;
    const std::string name(name_in_table(s.key));
    // Strings in double quotes, as a user writes them; a text with a
    // backslash, such as a Windows path, in single quotes, as it is.
    auto flags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings;
    switch (s.form) {
        case setting_form::base:
        case setting_form::bank:
            return {};
        case setting_form::text: {
            const std::string& text = b.*std::get<std::string board::*>(s.member);
            // A newline just after the opening quotes is not the string's
            // when read back; nor is a ''' in a literal string.
            if (text.starts_with('\n')) {
                flags &= ~toml::format_flags::allow_multi_line_strings;
            }
            if (text.find('\\') != std::string::npos && text.find("'''") == std::string::npos) {
                flags |= toml::format_flags::allow_literal_strings;
            }
            one.insert(name, text);
            break;
        }
        case setting_form::megahertz:
            one.insert(name, b.*std::get<double board::*>(s.member));
            break;
        case setting_form::kib:
        case setting_form::decimal:
            one.insert(name, number_on(b, s));
            break;
        case setting_form::span:
            one.insert(name, std::int64_t{span_of(b, s.field)});
            break;
        case setting_form::hex:
        case setting_form::port: {
            // A copy of a value loses its flags; a move keeps them.
            toml::value<std::int64_t> number(number_on(b, s));
            number.flags(toml::value_flags::format_as_hexadecimal);
            one.insert(name, std::move(number));
            break;
        }
        case setting_form::choice:
            one.insert(name, std::string(word_of(s, meaning_on(b, s))));
            break;
        case setting_form::flag:
            one.insert(name, b.*std::get<bool board::*>(s.member));
            break;
        case setting_form::fill: {
            const auto fill = b.*std::get<std::optional<std::uint8_t> board::*>(s.member);
            if (fill) {
                one.insert(name, std::int64_t{*fill});
            } else {
                one.insert(name, "pattern");
            }
            break;
        }
    }
    std::ostringstream text;
    text << toml::toml_formatter{one, flags};
    std::string line = text.str();
    if (!s.comment.empty()) {
        std::string comment(s.comment);
        if (const auto at = comment.find("{words}"); at != std::string::npos) {
            comment.replace(at, 7, words(s, true));
        }
        line += "  # " + comment;
    }
    return line + "\n";
}

// [table], as toml++ writes it.
std::string table_line(std::string_view table) {
    toml::table heading;
    heading.insert(table, toml::table{});
    std::ostringstream text;
    text << toml::toml_formatter{heading};
    return text.str() + "\n";
}

}  // namespace

board read_board_file(const char* name) {
    static std::array<unsigned char, largest_board_file + 1> buffer;
    const auto text = read_whole_input(name, buffer, "board file", "the largest board file");
    const std::string_view document(reinterpret_cast<const char*>(text.data()), text.size());
    byte_check(name, document).run();
    toml::parse_result parsed = toml::parse(document, std::string_view(name));
    if (!parsed) {
        const auto& error = parsed.error();
        report_fatal("%s:%" PRIu32 ": %s", name, error.source().begin.line,
                     escaped(error.description()).c_str());
    }
    return reader(name, parsed.table()).read();
}

board find_board(const char* name_or_file) {
    if (const board* built_in = find_built_in_board(name_or_file)) {
        return *built_in;
    }
    if (is_file(name_or_file) || std::strpbrk(name_or_file, "/\\.") != nullptr) {
        return read_board_file(name_or_file);
    }
    std::string names;
    for (const board& b : built_in_boards()) {
        names += names.empty() ? "" : ", ";
        names += b.name;
    }
    report_fatal("no board named '%s'; the built-in boards: %s", escaped(name_or_file).c_str(),
                 names.c_str());
}

std::string board_file_text(const board& b) {
    std::string out = "# zandor-boot board: " + escaped(b.name) + "\n";
    std::string_view table;
    for (const board_setting& s : board_settings()) {
        const std::string line = setting_line(s, b);
        if (line.empty()) {
            continue;
        }
        if (table_of(s.key) != table) {
            table = table_of(s.key);
            out += "\n" + table_line(table);
        }
        out += line;
    }
    return out;
}
