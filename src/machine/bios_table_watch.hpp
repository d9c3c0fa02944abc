// The watch on CP/M's BIOS table: where a program finds the BIOS's entries,
// 15 JPs of CONST to SECTRAN at the warm boot entry (the word at 0x0001)
// + 3, + 6, ..., + 45, which wrap round past 0xFFFF. When the loader left
// no table of JPs there at the hand-over, the run stops for the first of:
// an instruction that starts at an entry other than 0x0005 (page zero's JP
// to the BDOS) and the BDOS's entry (the word at 0x0006, which every
// program calls), reached from the program's code by a jump, call or
// return (an RST or an interrupt goes to its own vector, which an entry's
// place may share); a read of an entry's operand at or above 0x0008 (page
// zero's first 8 bytes are every program's to read) by the program's own
// code, below the word at 0x0006. Only bytes that are as the loader left
// them count, and only while the word at 0x0001 is (a program that
// installs a BIOS of its own ends the watch) and the watch lasts: until
// the program's first output to the console, or watch_length T-states.
// While it lasts, the run steps instruction by instruction, at about a
// twelfth of the speed of the run that follows; a program that calls the
// BIOS takes its entries' addresses as it starts, before it prints
// anything.
#pragma once

#include "machine/hand_over_watch.hpp"

#include <cstdint>
#include <optional>
#include <span>

class bios_table_watch : public machine_watch {
public:
    // 30 ms of a 4 MHz Z80.
    static constexpr std::uint64_t watch_length = 120'000;

    // Watches what the program does once hand_over has seen the hand-over.
    explicit bios_table_watch(const hand_over_watch& hand_over) : hand_over_(hand_over) {}
    // At the hand-over, before the program's first instruction.
    void start(board_machine& machine);

    struct reach {
        std::uint16_t address;  // the entry jumped to, or the byte read
        bool jumped;
        std::uint16_t warm_boot;  // the word at 0x0001 at the hand-over
    };
    // Where the program reached for the missing table, once it has.
    std::optional<reach> reached() const { return reached_; }
    // Whether it did so in the run that the machine made last, which
    // stopped there.
    bool reached_in_last_run() const { return reached_now_; }
    void run_begins() { reached_now_ = false; }

    void before(board_machine& machine) override;
    void read(board_machine& machine, std::uint16_t address) override;
    void console_written(board_machine& machine) override { end(machine); }
    void interrupted(board_machine&) override { previous_in_program_ = false; }

private:
    // How far address lies past the table's first entry (W + 3), and
    // whether it is as the loader left it.
    std::uint16_t past_table_start(std::uint16_t address) const {
        return static_cast<std::uint16_t>(address - warm_boot_ - 3);
    }
    bool unchanged(const board_machine& machine, std::uint16_t address) const {
        return machine.peek(address) == hand_over_.ram_at_hand_over()[address];
    }
    void reach_table(board_machine& machine, std::uint16_t address, bool jumped);
    void end(board_machine& machine);

    const hand_over_watch& hand_over_;
    // Whether the watch is on, until when; the warm boot entry and the
    // start of the loader's resident part (the words at 0x0001 and 0x0006
    // at the hand-over), where the instruction that runs starts (the
    // program's below resident_), and whether the one before it was the
    // program's and an RST.
    bool on_ = false;
    std::uint64_t end_ = 0;
    std::uint16_t warm_boot_ = 0;
    std::uint16_t resident_ = 0;
    std::uint16_t instruction_ = 0;
    bool previous_in_program_ = false;
    bool previous_rst_ = false;
    std::optional<reach> reached_;
    bool reached_now_ = false;
};
