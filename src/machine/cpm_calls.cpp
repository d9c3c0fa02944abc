/*
 * Spots the instruction that enters the BDOS or the BIOS and pairs it with the one that the call
 * returns to. cpm_entry_at keeps no state: it judges by the PC, the words in page zero and the
 * address that ran before. cpm_calls::before adds the memory, holding one call at a time in
 * pending_, so whatever runs until its return is not examined as a call. The return is looked for
 * first and a new entry after it, and previous_ moves on last.
 */
#include "machine/cpm_calls.hpp"

#include <iterator>

namespace {

constexpr std::uint16_t bdos_door = 0x0005;  // page zero's JP to the BDOS
constexpr std::uint16_t bdos_word = 0x0006;  // its operand: the BDOS's entry
constexpr std::uint16_t warm_boot_word = 0x0001;
constexpr std::uint8_t jp = 0xC3;
constexpr unsigned bios_entries = 16;  // WBOOT to SECTRAN
constexpr unsigned bios_entry_size = 3;

// (Arrays of C, whose element type cppcheck knows.)
constexpr const char* bios_names[bios_entries] = {
    "WBOOT", "CONST", "CONIN", "CONOUT", "LIST", "PUNCH", "READER", "HOME",
    "SELDSK", "SETTRK", "SETSEC", "SETDMA", "READ", "WRITE", "LISTST", "SECTRAN"};

// Indexed by function number, so the order matters: print string is 9 and the last entry 40.
constexpr const char* bdos_names[] = {
    "system reset", "console input", "console output", "reader input", "punch output",
    "list output", "direct console I/O", "get I/O byte", "set I/O byte", "print string",
    "read console buffer", "get console status", "return version number", "reset disk system",
    "select disk", "open file", "close file", "search for first", "search for next",
    "delete file", "read sequential", "write sequential", "make file", "rename file",
    "return login vector", "return current disk", "set DMA address", "get allocation address",
    "write protect disk", "get read-only vector", "set file attributes", "get DPB address",
    "set/get user code", "read random", "write random", "compute file size",
    "set random record", "reset drive", "", "", "write random with zero fill"};

// Low byte first, as the Z80 stores words; the cast makes the high byte of a word at 0xFFFF come
// from 0x0000.
std::uint16_t word_at(const board_machine& machine, std::uint16_t address) {
    return static_cast<std::uint16_t>(machine.peek(address) |
                                      machine.peek(static_cast<std::uint16_t>(address + 1)) << 8);
}

}  // namespace

const char* bios_entry_name(unsigned number) {
    if (number >= std::size(bios_names)) {
        return "";
    }
    return bios_names[number];
}

const char* bdos_function_name(unsigned number) {
    if (number >= std::size(bdos_names)) {
        return "";
    }
    return bdos_names[number];
}

std::optional<cpm_entry> cpm_entry_at(const board_machine& machine, std::uint16_t previous) {
    const std::uint16_t pc = machine.pc();
    const auto function = static_cast<unsigned>(machine.cpu().bc & 0xFF);
    if (pc == bdos_door && machine.peek(bdos_door) == jp) {
        return cpm_entry{cpm_entry::part::bdos, function};
    }
    // Straight at the entry, as a program that takes it from 0x0006 jumps;
    // the JP at 0x0005 leads there in the same call.
    if (pc == word_at(machine, bdos_word) && previous != bdos_door) {
        return cpm_entry{cpm_entry::part::bdos, function};
    }
    const std::uint16_t warm_boot = word_at(machine, warm_boot_word);
    // The difference wraps, so a PC below the table fails the upper bound too. With the word at
    // 0x0001 holding 0xFA03, PC 0xFA0C gives 9, entry 3 (CONOUT); 0xFA0D gives 10, inside a JP,
    // and 0xFA00 gives 0xFFFD, past the 48 bytes.
    const auto past = static_cast<std::uint16_t>(pc - warm_boot);
    if (past >= bios_entries * bios_entry_size || past % bios_entry_size != 0) {
        return std::nullopt;
    }
    for (unsigned entry = 0; entry < bios_entries; ++entry) {
        if (machine.peek(static_cast<std::uint16_t>(warm_boot + entry * bios_entry_size)) != jp) {
            return std::nullopt;
        }
    }
    return cpm_entry{cpm_entry::part::bios, past / bios_entry_size};
}

cpm_calls::cpm_calls(board_machine& machine, const hand_over_watch& hand_over, listener& heard)
    : hand_over_(hand_over), heard_(heard) {
    machine.watch(*this, {true, 0x00, 0x00});
}

void cpm_calls::before(board_machine& machine) {
    const z80_state& s = machine.cpu();
    if (s.halted || !hand_over_.handed_over()) {
        return;
    }
    const std::uint16_t pc = s.pc;
    // The address alone is not enough: code there may also run deeper in the stack during the
    // call. A call entered with SP at 0xEFFE has returned once SP is 0xF000.
    if (pending_ && pc == pending_->return_address &&
        s.sp == static_cast<std::uint16_t>(pending_->sp + 2)) {
        // Copied and cleared before the listener hears of it, so pending() is already empty then,
        // and this same instruction can start the next call below.
        const call done = *pending_;
        pending_.reset();
        heard_.returned(machine, done);
    }
    if (!pending_) {
        if (const auto entry = cpm_entry_at(machine, previous_)) {
            pending_ = call{*entry, s.t_states, machine.cpu_registers(), word_at(machine, s.sp),
                            s.sp};
        }
    }
    previous_ = pc;
}
