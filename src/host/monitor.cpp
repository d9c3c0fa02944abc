/*
 * Parses the monitor's commands and carries them out against the board's machine and its set of
 * stops. stopped and inside_read both go through open, which prepares the terminal, and then
 * prompt, which reads lines until a command gives control back to the run. The parsers return an
 * empty optional and fill a fault string instead of printing, so each caller can put its own
 * command's name before the message. steps_left_ carries an s N from one call of stopped to the
 * next, and printed_ tells open whether program output came in between.
 */
#include "host/monitor.hpp"

#include "host/diagnostic.hpp"
#include "host/standard_output.hpp"
#include "host/terminal_keys.hpp"
#include "host/trace.hpp"
#include "machine/z80_disassembler.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace {

// Eight of dump's rows of sixteen bytes.
constexpr std::uint32_t dump_default = 128;
constexpr std::uint32_t disassembly_default = 16;
constexpr std::uint32_t most_in_one = 65536;  // all of memory
constexpr std::uint64_t most_steps = 1'000'000;

const char* const help =
    "r              the registers and the next instruction\n"
    "d ADDR [N]     N bytes from ADDR (128), in hex and as ASCII\n"
    "u ADDR [N]     N instructions from ADDR (16), disassembled\n"
    "s [N]          N instructions (1) run, each shown as a trace line\n"
    "b ADDR|bdos:N  a breakpoint; b alone lists them, b - ADDR clears one\n"
    "w FROM-TO      a watchpoint; w alone lists them, w - FROM-TO clears one\n"
    "g              the run goes on\n"
    "q              the run ends\n"
    "?              this list\n"
    "Addresses in hex (0x0100 or 0100), counts in decimal.\n";

// (Appended piece by piece: GCC 12 warns of an overlap that is none in
// "'" + text.)
std::string quoted(std::string_view text) {
    std::string in_quotes(1, '\'');
    in_quotes += text;
    in_quotes += '\'';
    return in_quotes;
}

// The text needs at least four digits, so 0x100 prints as 0x0100. A 16-bit value takes six
// characters and the terminating zero, which fit the eight of the buffer.
std::string hex_word(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", value);
    return text.data();
}

// The first word of text and the rest after the blanks that follow it.
std::string_view first_word(std::string_view& text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    // With no blank after the word the search gives npos, the largest value, and min turns that
    // into the end of the text.
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    const auto next = text.find_first_not_of(" \t");
    // The blanks after the word go as well, so trailing ones leave text empty and a loop over the
    // words ends there.
    text.remove_prefix(next == std::string_view::npos ? text.size() : next);
    return word;
}

// A count, from 1 to most: decimal, or hex after 0x.
std::optional<std::uint64_t> count_of(std::string_view text, std::uint64_t most,
                                      std::string& fault) {
    int base = 10;
    std::string_view digits = text;
    // More than two characters are required, so a bare "0x" keeps its x and is refused below, as
    // the number stops before it.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be used up: "1F" stops at the F in decimal and is refused, while "0x1F"
    // gives 31. A number too large for 64 bits comes back as an error and gets the same message as
    // one above most.
    if (digits.empty() || error != std::errc{} || stop != digits.data() + digits.size() ||
        value == 0 || value > most || !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
        fault = quoted(text) + " is not a count from 1 to " + std::to_string(most);
        return std::nullopt;
    }
    return value;
}

}  // namespace

namespace {

// The two ways to fail are kept apart because break_point_of words them differently from
// address_of.
enum class reading { address, not_hex, past };

// An address in hex, with or without 0x.
reading read_address(std::string_view text, std::uint16_t& address) {
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars takes a sign, which no address has.
    if (digits.empty() || stop != digits.data() + digits.size() ||
        !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
        // This test comes before the one for overflow. from_chars moves past all the matching
        // digits even when their value does not fit, so a very long hex number gets through here
        // and is reported as past the last address, not as no hex.
        return reading::not_hex;
    }
    // Parsing into 64 bits lets 0x10000 be read as 65536 and then refused, where a narrowing cast
    // alone would turn it into address 0.
    if (error != std::errc{} || value > 0xFFFF) {
        return reading::past;
    }
    address = static_cast<std::uint16_t>(value);
    return reading::address;
}

std::string not_hex(std::string_view text) {
    return quoted(text) + " is not an address in hex, such as 0x0100";
}

std::string past(std::string_view text) { return quoted(text) + " is past 0xFFFF, the last address"; }

}  // namespace

std::optional<std::uint16_t> address_of(std::string_view text, std::string& fault) {
    std::uint16_t address = 0;
    switch (read_address(text, address)) {
        case reading::address:
            return address;
        case reading::not_hex:
            fault = not_hex(text);
            break;
        case reading::past:
            fault = past(text);
            break;
    }
    return std::nullopt;
}

// Splits at the first dash and reads both halves as addresses, so a fault in one half quotes that
// half only. Both ends belong to the range: FROM equal to TO is accepted and names a single
// address.
std::optional<breakpoints::range> range_of(std::string_view text, std::string& fault) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        fault = quoted(text) + " is not a range FROM-TO in hex, such as 0xFF00-0xFFFF";
        return std::nullopt;
    }
    const auto from = address_of(text.substr(0, dash), fault);
    if (!from) {
        return std::nullopt;
    }
    const auto to = address_of(text.substr(dash + 1), fault);
    if (!to) {
        return std::nullopt;
    }
    if (*to < *from) {
        fault = quoted(text) + " ends before it starts";
        return std::nullopt;
    }
    return breakpoints::range{*from, *to};
}

std::optional<break_point> break_point_of(std::string_view text, std::string& fault) {
    constexpr std::string_view bdos = "bdos:";
    // The prefix is matched exactly, in lower case. Anything else is read as an address, and the
    // message for text that is not hex then mentions the bdos: form too.
    if (text.substr(0, bdos.size()) != bdos) {
        std::uint16_t address = 0;
        switch (read_address(text, address)) {
            case reading::address:
                return break_point{false, address, 0};
            case reading::not_hex:
                fault = not_hex(text) + ", nor bdos:N";
                break;
            case reading::past:
                fault = past(text);
                break;
        }
        return std::nullopt;
    }
    const std::string_view number = text.substr(bdos.size());
    unsigned value = 0;
    const auto [stop, error] =
        std::from_chars(number.data(), number.data() + number.size(), value);
    // The function number is decimal only: bdos:9 gives function 9, while bdos:0x9 stops at the x
    // and is refused. The limit of 255 makes the cast to eight bits below lossless.
    if (number.empty() || error != std::errc{} || stop != number.data() + number.size() ||
        !std::isdigit(static_cast<unsigned char>(number[0])) || value > 255) {
        fault = quoted(text) + " is not a BDOS function, bdos:0 to bdos:255";
        return std::nullopt;
    }
    return break_point{true, 0, static_cast<std::uint8_t>(value)};
}

std::string stop_text(const breakpoints::hit& hit) {
    switch (hit.what) {
        case breakpoints::hit::kind::breakpoint:
            return "breakpoint " + hex_word(hit.address);
        case breakpoints::hit::kind::bdos:
            return "BDOS function " + std::to_string(hit.function) + " (breakpoint bdos:" +
                   std::to_string(hit.function) + ")";
        case breakpoints::hit::kind::watchpoint: {
            // An interrupt's write has no instruction to name, so only the address where it was
            // taken is told. Otherwise the writer is disassembled from the bytes kept in the hit,
            // not from memory as it stands now.
            const std::string by =
                hit.by_interrupt
                    ? "the interrupt taken at " + hex_word(hit.writer)
                    : disassemble_z80(hit.code, hit.writer).text + " at " + hex_word(hit.writer);
            return hex_word(hit.address) + " written by " + by + " (watchpoint " +
                   hex_word(hit.watched.from) + "-" + hex_word(hit.watched.to) + ")";
        }
        case breakpoints::hit::kind::step:
            break;
    }
    return "stepped";
}

monitor::monitor(board_machine& machine, breakpoints& stops, typed_keys& keys, bool output_raw)
    : machine_(machine), stops_(stops), keys_(keys), output_raw_(output_raw) {
    // The machine and the keys call back into this object from here on, through the private bases,
    // which is why it must not be destroyed before they are done with it.
    keys.escape_to(this);
    // For the console's writes alone.
    machine.watch(*this, {});
}

void monitor::say(const std::string& line) {
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
}

void monitor::open() {
    // The program's output is flushed before the terminal changes mode and before the monitor
    // writes, so that it appears above the monitor's lines.
    standard_output::flush();
    keys_.own_mode();
    // The monitor's lines start a line of their own, below what the
    // program printed.
    if (printed_ && standard_output::mid_line(output_raw_) &&
        same_terminal(STDOUT_FILENO, fileno(out_))) {
        std::fputc('\n', out_);
    }
    printed_ = false;
}

monitor::next monitor::stopped(const std::optional<breakpoints::hit>& hit) {
    // Read before it is cleared: the key typed during an s N must end the stepping below, yet must
    // not count again at the next stop.
    const bool escaped = keys_.escaped();
    keys_.clear_escape();
    open();
    const bool stepped = hit && hit->what == breakpoints::hit::kind::step;
    // Traces s 3: prompt shows the first line, sets steps_left_ to 2 and runs one instruction. The
    // next two returns come here, show a line each and leave 1, then 0. The fourth line is not
    // shown, as the return after the third instruction falls through to the prompt.
    if (stepped && steps_left_ > 0 && !escaped) {
        --steps_left_;
        say(trace_line(machine_));
        keys_.raw_mode();
        keys_.rest(false);
        return next::step;
    }
    // A breakpoint, a watchpoint or the escape key in the middle of an s N drops the steps that
    // remain. Left standing, they would be run after a later step.
    steps_left_ = 0;
    if (!stepped) {
        say(std::string(program_name) + ": " +
            (hit ? stop_text(*hit) : "the run halted for the monitor (? lists its commands)"));
        show_next();
    }
    return prompt(false);
}

bool monitor::inside_read() {
    open();
    say(std::string(program_name) +
        ": the program waits for a key inside an instruction: its memory only, and g to wait on");
    // True lets the read go on waiting. With r and s refused while looking only, prompt can return
    // nothing but go or quit here.
    return prompt(true) != next::quit;
}

monitor::next monitor::prompt(bool looking_only) {
    for (;;) {
        std::fputs("zandor-boot> ", out_);
        std::fflush(out_);
        const auto line = keys_.read_line();
        // The end of the input ends the run just as q does; the newline closes the line that the
        // prompt began.
        if (!line) {
            std::fputc('\n', out_);
            ended_run_ = true;
            return next::quit;
        }
        std::vector<std::string_view> words;
        // The words are views into line, which lives until the end of this turn of the loop, so
        // they must not be kept beyond it.
        for (std::string_view rest = *line; !rest.empty();) {
            const std::string_view word = first_word(rest);
            if (!word.empty()) {
                words.push_back(word);
            }
        }
        if (words.empty()) {
            continue;
        }
        const std::string_view command = words[0];
        const std::size_t arguments = words.size() - 1;
        // words[0] is the command, so words[count + 1] is the first argument too many: in "d 0100
        // 10 5", with two allowed, it is the 5.
        const auto most = [&](std::size_t count) {
            if (arguments <= count) {
                return true;
            }
            say(std::string(command) + ": " + quoted(words[count + 1]) +
                " is one argument too many (? lists the commands)");
            return false;
        };
        std::string fault;
        if (command == "r" || command == "s") {
            if (looking_only) {
                say(std::string(command) +
                    ": the program is inside an instruction, waiting for a key: g waits on, "
                    "and Ctrl-] after the key stops the run after it");
                continue;
            }
        }
        if (command == "r") {
            if (most(0)) {
                show_registers();
            }
        } else if (command == "d" || command == "u") {
            if (arguments == 0) {
                say(std::string(command) + ": an address is missing, as in " +
                    std::string(command) + " 0x0100");
                continue;
            }
            if (!most(2)) {
                continue;
            }
            const auto from = address_of(words[1], fault);
            std::optional<std::uint64_t> count =
                command == "d" ? dump_default : disassembly_default;
            // The count is read only once the address is good, so fault still holds the message
            // about the address when that one is bad.
            if (from && arguments == 2) {
                count = count_of(words[2], most_in_one, fault);
            }
            if (!from || !count) {
                say(std::string(command) + ": " + fault);
            } else if (command == "d") {
                dump(*from, static_cast<std::uint32_t>(*count));
            } else {
                disassemble(*from, static_cast<std::uint32_t>(*count));
            }
        } else if (command == "s") {
            if (!most(1)) {
                continue;
            }
            std::optional<std::uint64_t> count = 1;
            if (arguments == 1) {
                count = count_of(words[1], most_steps, fault);
            }
            if (!count) {
                say("s: " + fault);
                continue;
            }
            // The step returned from here is the first of the count, so only the others are left
            // for stopped to run.
            steps_left_ = *count - 1;
            // Shown before the instruction runs, so the line describes the state it starts from.
            say(trace_line(machine_));
            keys_.raw_mode();
            keys_.rest(false);
            return next::step;
        } else if (command == "b" || command == "w") {
            // "b - 0100" has the dash as an argument of its own, which raises the limit to two and
            // moves the operand to words[2].
            const bool clear = arguments > 0 && words[1] == "-";
            if (!most(clear ? 2 : 1)) {
                continue;
            }
            if (clear && arguments == 1) {
                say(std::string(command) + ": - clears one: " + std::string(command) +
                    (command == "b" ? " - 0x0100" : " - 0xFF00-0xFFFF"));
            } else if (arguments == 0) {
                command == "b" ? list_breaks() : list_watches();
            } else if (command == "b") {
                set_break(words[clear ? 2 : 1], clear);
            } else {
                set_watch(words[clear ? 2 : 1], clear);
            }
        } else if (command == "g") {
            if (most(0)) {
                keys_.raw_mode();
                keys_.rest(true);
                return next::go;
            }
        } else if (command == "q") {
            if (most(0)) {
                ended_run_ = true;
                return next::quit;
            }
        } else if (command == "?") {
            if (most(0)) {
                std::fputs(help, out_);
            }
        } else {
            say("unknown command " + quoted(command) + " (? lists the commands)");
        }
    }
}

void monitor::show_next() { say(trace_line(machine_)); }

void monitor::show_registers() {
    show_next();
    const z80_state& s = machine_.cpu();
    // F's bits by their names, a dot for each one clear.
    std::array<char, 9> flags{};
    const char* const names = "SZ5H3PNC";
    for (std::size_t bit = 0; bit < 8; ++bit) {
        // Takes F, the low byte of af, from bit 7 down. An F of 0x41 has bits 6 and 0 set and
        // shows as ".Z.....C". The ninth character stays zero and ends the string.
        flags[bit] = (s.af >> (7 - bit) & 1) != 0 ? names[bit] : '.';
    }
    std::array<char, 128> line{};
    std::snprintf(line.data(), line.size(),
                  "F=%s AF'=%04X BC'=%04X DE'=%04X HL'=%04X I=%02X R=%02X IM %u IFF1=%u IFF2=%u",
                  flags.data(), s.af2, s.bc2, s.de2, s.hl2, s.i, s.r, unsigned{s.im},
                  unsigned{s.iff1}, unsigned{s.iff2});
    say(line.data());
}

void monitor::dump(std::uint16_t from, std::uint32_t count) {
    for (std::uint32_t done = 0; done < count; done += 16) {
        // Addresses wrap at the end of memory: 32 bytes from 0xFFF0 give a row at FFF0 and then
        // one at 0000.
        const auto at = static_cast<std::uint16_t>(from + done);
        std::string hex_part;
        std::string text_part;
        for (std::uint32_t i = 0; i < 16 && done + i < count; ++i) {
            const unsigned char cell = machine_.peek(static_cast<std::uint16_t>(at + i));
            std::array<char, 4> two{};
            std::snprintf(two.data(), two.size(), "%02X ", cell);
            hex_part += two.data();
            if (i == 7) {
                hex_part += ' ';
            }
            text_part += cell >= 0x20 && cell < 0x7F ? static_cast<char>(cell) : '.';
        }
        std::array<char, 128> line{};
        // A full row is sixteen times three characters and the extra blank after the eighth byte,
        // 49 in all. Padding a shorter last row to that width keeps its text in the same column.
        std::snprintf(line.data(), line.size(), "%04X  %-49s %s", at, hex_part.c_str(),
                      text_part.c_str());
        say(line.data());
    }
}

void monitor::disassemble(std::uint16_t from, std::uint32_t count) {
    auto at = from;
    for (std::uint32_t done = 0; done < count; ++done) {
        // Four bytes are the longest Z80 instruction. They are read before its length is known,
        // wrapping past 0xFFFF, and only the bytes that belong to it are printed.
        std::array<std::uint8_t, 4> code{};
        for (std::size_t i = 0; i < code.size(); ++i) {
            code[i] = machine_.peek(static_cast<std::uint16_t>(at + i));
        }
        const z80_instruction instruction = disassemble_z80(code, at);
        std::string bytes;
        for (std::size_t i = 0; i < instruction.length; ++i) {
            std::array<char, 3> two{};
            std::snprintf(two.data(), two.size(), "%02X", code[i]);
            bytes += two.data();
        }
        std::array<char, 64> line{};
        std::snprintf(line.data(), line.size(), "%04X  %-8s  %s", at, bytes.c_str(),
                      instruction.text.c_str());
        say(line.data());
        // The next instruction is taken to start right after this one, so the listing depends on
        // from being the start of an instruction; data in between is decoded as code.
        at = static_cast<std::uint16_t>(at + instruction.length);
    }
}

void monitor::set_break(std::string_view argument, bool clear) {
    std::string fault;
    const auto point = break_point_of(argument, fault);
    if (!point) {
        say("b: " + fault);
        return;
    }
    // The name is rebuilt from the parsed value, so a breakpoint typed as 100 is reported as
    // 0x0100.
    const std::string name = point->bdos ? "bdos:" + std::to_string(point->function)
                                         : hex_word(point->address);
    bool changed = false;
    if (point->bdos) {
        changed = clear ? stops_.remove_bdos_break(point->function)
                        : stops_.add_bdos_break(point->function);
    } else {
        changed = clear ? stops_.remove_break(point->address) : stops_.add_break(point->address);
    }
    // A change that took effect prints nothing; only a breakpoint set twice, or cleared where
    // there is none, gets a line.
    if (!changed) {
        say("b: " + name + (clear ? " is no breakpoint" : " is a breakpoint already"));
    }
}

void monitor::set_watch(std::string_view argument, bool clear) {
    std::string fault;
    const auto range = range_of(argument, fault);
    if (!range) {
        say("w: " + fault);
        return;
    }
    const bool changed = clear ? stops_.remove_watch(*range) : stops_.add_watch(*range);
    if (!changed) {
        say("w: " + hex_word(range->from) + "-" + hex_word(range->to) +
            (clear ? " is no watchpoint" : " is a watchpoint already"));
    }
}

void monitor::list_breaks() {
    std::string listed;
    for (const std::uint16_t address : stops_.break_addresses()) {
        listed += ' ';
        listed += hex_word(address);
    }
    for (const std::uint8_t function : stops_.bdos_functions()) {
        listed += " bdos:";
        listed += std::to_string(function);
    }
    // Each entry brings its own leading blank, so the colon needs none: "breakpoints: 0x0100
    // bdos:9".
    say(listed.empty() ? "no breakpoints" : "breakpoints:" + listed);
}

void monitor::list_watches() {
    std::string listed;
    for (const breakpoints::range& r : stops_.watches()) {
        listed += ' ';
        listed += hex_word(r.from);
        listed += '-';
        listed += hex_word(r.to);
    }
    say(listed.empty() ? "no watchpoints" : "watchpoints:" + listed);
}
