#include "machine/bios_table_watch.hpp"

namespace {

// CP/M 2.2's BIOS table from CONST on: 15 entries of a JP each, at the
// warm boot entry + 3.
constexpr std::uint16_t bios_entries = 15;
constexpr std::uint16_t bios_entry_size = 3;
constexpr std::uint8_t jp = 0xC3;
// Page zero's JP to the BDOS, and its first 8 bytes, which every program
// reads (the warm boot's JP, IOBYTE, the drive, the JP to the BDOS).
constexpr std::uint16_t bdos_entry = 0x0005;
constexpr std::uint16_t page_zero_read_by_all = 0x0008;
// The longest instruction, whose own bytes its fetches read.
constexpr std::uint16_t longest_instruction = 4;
// RST p: 11ppp111.
constexpr std::uint8_t rst_mask = 0xC7;

}  // namespace

void bios_table_watch::start(board_machine& machine) {
    const auto left = hand_over_.ram_at_hand_over();
    warm_boot_ = static_cast<std::uint16_t>(left[1] | left[2] << 8);
    resident_ = static_cast<std::uint16_t>(left[6] | left[7] << 8);
    std::uint8_t watched_pages = 0;
    bool all_jps = true;
    for (std::uint16_t entry = 0; entry < bios_entries; ++entry) {
        const auto at = static_cast<std::uint16_t>(warm_boot_ + bios_entry_size * (entry + 1));
        all_jps = all_jps && left[at] == jp;
        for (std::uint16_t byte = 1; byte < bios_entry_size; ++byte) {
            const auto operand = static_cast<std::uint16_t>(at + byte);
            if (operand >= page_zero_read_by_all) {
                watched_pages |= static_cast<std::uint8_t>(1u << (operand / z80::page_size));
            }
        }
    }
    if (all_jps) {
        return;
    }
    on_ = true;
    end_ = machine.t_states() + watch_length;
    instruction_ = resident_;  // none yet, and none of the program's
    previous_in_program_ = false;
    machine.watch(*this, {true, watched_pages, 0x00});
}

void bios_table_watch::before(board_machine& machine) {
    const z80_state& s = machine.cpu();
    const auto warm_boot = static_cast<std::uint16_t>(machine.peek(1) | machine.peek(2) << 8);
    if (s.t_states >= end_ || warm_boot != warm_boot_) {
        end(machine);
        return;
    }
    if (s.halted) {
        return;  // no fetch, no read
    }
    // An RST, or an interrupt, goes to its own vector, which the table's
    // place may share.
    const std::uint16_t past = past_table_start(s.pc);
    if (previous_in_program_ && !previous_rst_ && past < bios_entries * bios_entry_size &&
        past % bios_entry_size == 0 && s.pc != bdos_entry && s.pc != resident_ &&
        unchanged(machine, s.pc) && unchanged(machine, static_cast<std::uint16_t>(s.pc + 1)) &&
        unchanged(machine, static_cast<std::uint16_t>(s.pc + 2))) {
        reach_table(machine, s.pc, true);
        return;
    }
    instruction_ = s.pc;
    previous_in_program_ = s.pc < resident_;
    previous_rst_ = (machine.peek(s.pc) & rst_mask) == rst_mask;
}

void bios_table_watch::read(board_machine& machine, std::uint16_t address) {
    const std::uint16_t past = past_table_start(address);
    // A fetch of the instruction's own bytes is no read of the table.
    if (on_ && instruction_ < resident_ && past < bios_entries * bios_entry_size &&
        past % bios_entry_size != 0 && address >= page_zero_read_by_all &&
        static_cast<std::uint16_t>(address - instruction_) >= longest_instruction &&
        unchanged(machine, address)) {
        reach_table(machine, address, false);
    }
}

void bios_table_watch::reach_table(board_machine& machine, std::uint16_t address, bool jumped) {
    reached_ = reach{address, jumped, warm_boot_};
    reached_now_ = true;
    machine.stop_run();
    end(machine);
}

void bios_table_watch::end(board_machine& machine) {
    if (on_) {
        on_ = false;
        machine.forget(*this);
    }
}
