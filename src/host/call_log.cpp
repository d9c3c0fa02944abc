/*
 * Builds each call's line from two sets of registers: the arguments come from those kept in the
 * call record, the result from the CPU as it stands when returned runs, so that must happen before
 * the program goes on. call_line makes the start of the line for both outcomes; returned adds the
 * result, unreturned a fixed note. The function's or entry's number picks the arguments shown, and
 * a number not listed shows none.
 */
#include "host/call_log.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace {

// CP/M 2.2's BIOS entries by number.
enum : unsigned {
    // Numbers run from 0 at wboot, not from the cold boot that heads CP/M's jump table, so conout
    // is 3 and sectran 15; a change of order would shift the cases below.
    wboot, cons, conin, conout, list, punch, reader, home, seldsk, settrk, setsec, setdma,
    read, write, listst, sectran
};

// The leading space lets pieces be joined as they are. digits is a minimum width: A of 5 with two
// digits gives " A=0x05".
std::string hex(const char* name, unsigned value, int digits) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), " %s=0x%0*X", name, digits, value);
    return text.data();
}

// A byte, and the character it prints when it prints one.
std::string byte_argument(const char* name, unsigned value) {
    std::string text = hex(name, value, 2);
    if (value >= 0x20 && value < 0x7F) {
        text += " '";
        text += static_cast<char>(value);
        text += "'";
    }
    return text;
}

std::string bdos_arguments(unsigned function, const board_machine::registers& r) {
    const unsigned e = r.de & 0xFFu;
    switch (function) {
        case 2: case 4: case 5:
            return byte_argument("E", e);
        case 6:
            // Two values of E are requests here, not characters; another, such as 0x41, shows as "
            // E=0x41 'A'".
            return e == 0xFF ? " E=0xFF (input)" : e == 0xFE ? " E=0xFE (status)"
                                                            : byte_argument("E", e);
        case 8: case 14: case 32:
            return hex("E", e, 2);
        case 9: case 10: case 15: case 16: case 17: case 19: case 20: case 21: case 22:
        case 23: case 26: case 28: case 30: case 33: case 34: case 35: case 36: case 37:
        case 40:
            return hex("DE", r.de, 4);
        default:
            return "";
    }
}

std::string bios_arguments(unsigned entry, const board_machine::registers& r) {
    switch (entry) {
        case conout: case list: case punch:
            return byte_argument("C", r.bc & 0xFFu);
        case seldsk:
            return hex("C", r.bc & 0xFFu, 2) + hex("E", r.de & 0xFFu, 2);
        case settrk: case setsec: case setdma:
            return hex("BC", r.bc, 4);
        case sectran:
            return hex("BC", r.bc, 4) + hex("DE", r.de, 4);
        default:
            return "";
    }
}

std::string result(const cpm_entry& entry, const board_machine::registers& r) {
    const unsigned a = r.af >> 8;
    if (entry.system == cpm_entry::part::bdos) {
        // Both registers are shown whatever the function, since a BDOS result may be a byte in A
        // or a word in HL.
        return " ->" + hex("A", a, 2) + hex("HL", r.hl, 4);
    }
    switch (entry.number) {
        case cons: case conin: case reader: case read: case write: case listst:
            return " ->" + hex("A", a, 2);
        case seldsk: case sectran:
            return " ->" + hex("HL", r.hl, 4);
        default:
            return "";
    }
}

}  // namespace

std::string call_line(const cpm_calls::call& made) {
    std::array<char, 64> head{};
    if (made.entry.system == cpm_entry::part::bdos) {
        const char* name = bdos_function_name(made.entry.number);
        // Without a name its space goes too, as the arguments bring their own.
        std::snprintf(head.data(), head.size(), "%12" PRIu64 " bdos %u%s%s", made.t_states,
                      made.entry.number, *name != '\0' ? " " : "", name);
        return head.data() + bdos_arguments(made.entry.number, made.at_call);
    }
    std::snprintf(head.data(), head.size(), "%12" PRIu64 " bios %s", made.t_states,
                  bios_entry_name(made.entry.number));
    return head.data() + bios_arguments(made.entry.number, made.at_call);
}

void call_log::returned(const board_machine& machine, const cpm_calls::call& done) {
    output_.write(call_line(done) + result(done.entry, machine.cpu_registers()));
}

void call_log::unreturned(const cpm_calls::call& made) {
    output_.write(call_line(made) + " (no return)");
}
