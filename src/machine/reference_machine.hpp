// The Z80 machine that zandor-boot runs ROM images on: the board that it
// is given (machine/board.hpp), by default the reference machine, as
// docs/reference-machine.md describes it: a Z80 with 64 KiB of RAM and a
// 64 KiB ROM of eight 8192-byte pages, seen through a window at
// 0x0000-0x1FFF while it is switched in; a latch at output port 0x00
// (bits 0-2 the page, bit 7 set: ROM out) and a console: output port 0x01
// sends a byte, input port 0x01 takes the next one (waiting for it) and
// input port 0x02 says whether one is waiting. Other boards have other
// windows, latches and bank registers, and a console chip at their ports
// (machine/serial_chip.hpp). The Z80 is the project's own
// (machine/z80.hpp), and knows nothing of boards.
//
// The machine knows no terminal or file: its console is a console_line,
// which zandor-boot connects to standard input and output and a test
// feeds directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/board.hpp"
#include "machine/console_line.hpp"
#include "machine/serial_chip.hpp"
#include "machine/z80.hpp"

class reference_machine;

// What sees each instruction before it runs, such as zandor-boot's trace.
class instruction_observer {
public:
    virtual ~instruction_observer() = default;
    // Called with the machine as it is before the instruction at its PC
    // runs: its first byte not yet fetched.
    virtual void before(const reference_machine& machine) = 0;
};

class reference_machine : private z80_bus {
public:
    static constexpr std::size_t rom_capacity = 65536;  // the reference's 27C512
    static constexpr std::size_t ram_size = 65536;      // what the CPU sees at once
    static constexpr std::size_t largest_rom = 524288;  // of any board
    static constexpr std::size_t tpa = 0x0100;          // where a program starts
    static constexpr std::size_t tpa_end = 0xFC00;      // where the largest one ends

    // What each RAM cell holds at reset: not zeros, so that nothing can
    // rely on power-up RAM, and the same on every run, so that every run
    // repeats.
    static constexpr unsigned char ram_at_reset(std::size_t address) {
        return static_cast<unsigned char>(0xE5 ^ (address & 0xFF) ^ (address >> 8));
    }

    // The machine at reset, with rom at the board's image offset in its ROM
    // chip and erased cells (0xFF) elsewhere; rom.size() is at most what
    // the chip holds from there (the reference: rom_capacity), or the
    // chip's whole size: then rom is the whole chip, the image in it at its
    // place. The machine
    // uses console for as long as it lives; the_board must be sound
    // (check_board).
    reference_machine(std::span<const unsigned char> rom, console_line& console,
                      const board& the_board = reference_board());
    ~reference_machine() = default;
    reference_machine(const reference_machine&) = delete;
    reference_machine& operator=(const reference_machine&) = delete;

    // Why a run stopped: the CPU halted; the hand-over (below); the budget
    // of T-states was spent; the program asked the console for input
    // (input port 0x01 or 0x02) after the input had ended; or it reached
    // for a BIOS table that is not there (bios_table_reach below).
    enum class stop { halted, hand_over, out_of_time, input_ended, no_bios_table };

    // How long the watch on the BIOS table's place lasts at most, in
    // T-states from the hand-over (30 ms of a 4 MHz Z80); the program's
    // first output to the console ends it sooner. While it lasts, the run
    // steps instruction by instruction, at about a twelfth of the speed of
    // the run that follows; a program that calls the BIOS takes its
    // entries' addresses as it starts, before it prints anything.
    static constexpr std::uint64_t bios_table_watch = 120'000;
    // Where CP/M's BIOS table would lie: the 15 JPs of CONST to SECTRAN at
    // the warm boot entry (the word at 0x0001) + 3, + 6, ..., + 45, which
    // wrap round past 0xFFFF. When the loader left no table of JPs there,
    // the run stops for the first of: an instruction that starts at an
    // entry other than 0x0005 (page zero's JP to the BDOS) and the BDOS's
    // entry (the word at 0x0006, which every program calls), reached from
    // the program's code by a jump, call or return (an RST or an interrupt
    // goes to its own vector, which an entry's place may share); a read of
    // an entry's operand at or above 0x0008 (page zero's first 8 bytes are
    // every program's to read) by the program's own code, below the word
    // at 0x0006. Only bytes that are as the loader left them count, and
    // only while the word at 0x0001 is (a program that installs a BIOS of
    // its own ends the watch) and the watch lasts (bios_table_watch).
    struct bios_table_reach {
        std::uint16_t address;  // the entry jumped to, or the byte read
        bool jumped;
        std::uint16_t warm_boot;  // the word at 0x0001 at the hand-over
    };
    // Where the program reached for the missing table, once it has.
    std::optional<bios_table_reach> bios_table_reached() const { return reached_; }

    // Runs until the CPU halts (with interrupts disabled, or none enabled
    // in the console chip that could end the HALT), or until t_states()
    // reaches end (T-states since reset, as every budget here counts them;
    // the last instruction may go past it); with stop_at_hand_over, also
    // until the hand-over: the first instruction that starts at tpa while
    // the ROM is switched out (address 0 reads RAM).
    stop run(std::uint64_t end, bool stop_at_hand_over);

    // Whether the hand-over has come.
    bool handed_over() const { return ram_at_hand_over_ != nullptr; }
    // RAM as it was at the hand-over, before the program's first
    // instruction ran; empty if there has been none.
    std::span<const unsigned char> ram_at_hand_over() const;
    // The program as the loader left it at the hand-over: RAM from tpa up
    // to the end of the last run of writes that went upward from tpa before
    // the hand-over (below tpa_end, where the largest program ends; the
    // loader's own stack and code lie above it), so that a copy through a
    // buffer elsewhere counts from its move to tpa. Empty if there has been
    // no hand-over or nothing was written there.
    std::span<const unsigned char> program_at_hand_over() const;
    // RAM as it is now: all of it, 64 KiB or the board's 512 KiB.
    std::span<const unsigned char> ram() const { return ram_; }
    const board& the_board() const { return board_; }
    // T-states spent since reset.
    std::uint64_t t_states() const { return cpu_.state.t_states; }
    // Where the CPU is: its program counter (while it halts, the HALT's own
    // address, though the chip's PC is past it), and what it sees of the
    // ROM: whether address 0 reads the ROM, the window's page, and on a
    // board with bank registers, whether they are in use and what they
    // hold.
    std::uint16_t pc() const;
    bool rom_in() const { return rom_at_zero_; }
    // Whether the CPU takes maskable interrupts (IFF1 set).
    bool interrupts_enabled() const { return cpu_.state.iff1; }
    std::size_t page() const { return page_; }
    bool banks_in_use() const { return banks_enabled_; }
    const std::array<std::uint8_t, 4>& banks() const { return banks_; }
    // A byte as the CPU would read it now, through the ROM window, without
    // the read counting as one (no hand-over comes of it).
    unsigned char peek(std::uint16_t address) const;
    struct registers {
        std::uint16_t af, bc, de, hl, ix, iy, sp, pc;
    };
    registers cpu_registers() const;  // pc as pc() gives it

    // From the next run on, observer (until it is null again) sees every
    // instruction before it runs. Without one, the runs pay nothing for it.
    void observe(instruction_observer* observer) { observer_ = observer; }

private:
    // The CPU sees memory through its page pointers, so that the common
    // path calls nothing: each 8 KiB page reads the ROM or the RAM as the
    // board's latch, bank registers and ROM switch have left them. Until
    // the hand-over, writes have no pointers and come here, to note how
    // far the program reaches (and to lose those that the board loses);
    // once address 0 reads RAM, the run steps instruction by instruction
    // to see the hand-over come. Only the ports call out after it.
    // Reads come here only from a page that the BIOS table's watch takes
    // off its pointer.
    std::uint8_t read(std::uint16_t address) override;
    void write(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    // What a write to the board's ports changes of the memory map.
    void out_to_map(unsigned port, std::uint8_t value);
    // Points the CPU's pages at memory as the latch, bank registers, ROM
    // switch and the hand-over have left it.
    void set_pages();
    // Whether the next instruction must be stepped to see the hand-over:
    // address 0 reads RAM and there has been none.
    bool watching_for_hand_over() const { return !rom_at_zero_ && !ram_at_hand_over_; }
    // Whether the console chip could raise an interrupt, so the run looks
    // at its line every interrupt_look T-states; and whether a HALT waits
    // for one.
    bool interrupts_live() const { return chip_ && chip_->interrupts_enabled(); }
    bool waiting_for_interrupt() const { return interrupts_live() && cpu_.state.iff1; }
    bool halt_ends_run() const { return cpu_.state.halted && !waiting_for_interrupt(); }
    // Where the next run of instructions must end to look at the chip.
    std::uint64_t next_stop(std::uint64_t end);
    void look_at_interrupt();
    // One instruction, the hand-over noted if it starts at tpa, and the
    // BIOS table's place watched.
    void step();
    void hand_over();
    // Whether the BIOS table's place is watched, the instruction at the PC
    // allowed to run (false: it starts at an entry), and the watch's end.
    void watch_bios_table();
    bool allowed_by_watch();
    void end_bios_table_watch();
    // How far address lies past the table's first entry (W + 3), and
    // whether it is as the loader left it.
    std::uint16_t past_table_start(std::uint16_t address) const {
        return static_cast<std::uint16_t>(address - warm_boot_ - 3);
    }
    bool unchanged(std::uint16_t address) const {
        return peek(address) == (*ram_at_hand_over_)[address];
    }
    void reach_bios_table(std::uint16_t address, bool jumped);
    stop run_to(std::uint64_t end, bool stop_at_hand_over);
    stop run_observed(std::uint64_t end);
    stop why_stopped();
    // A poll that found the input at its end, t_states into the run.
    void polled_at_end(std::uint64_t t_states);
    void end_of_input() {
        input_ended_ = true;
        stop_now_ = true;
        cpu_.stop();
    }

    // The console as the chips and the reference's ports see it: the
    // machine's console, with its end noted.
    class watched_line : public console_line {
    public:
        watched_line(console_line& line, reference_machine& machine)
            : line_(line), machine_(machine) {}
        input poll(std::uint64_t t_states) override;
        std::optional<unsigned char> read() override;
        // While set, a poll is the interrupt line's look, not the program's.
        bool looking = false;
        void write(unsigned char byte) override;

    private:
        console_line& line_;
        reference_machine& machine_;
    };

    board board_;
    std::vector<unsigned char> rom_;
    std::vector<unsigned char> ram_;
    // Taken at the hand-over, as the CPU saw its 64 KiB; null until then.
    std::unique_ptr<std::array<unsigned char, ram_size>> ram_at_hand_over_;
    watched_line console_;
    std::unique_ptr<serial_chip> chip_;
    // Where each page's writes go until the hand-over: null, lost.
    std::array<unsigned char*, z80::pages> write_target_{};
    // What each page reads, also while the watch takes its pointer.
    std::array<const unsigned char*, z80::pages> read_target_{};
    // The BIOS table's watch: whether it is on, until when, which pages'
    // reads it sees (a bit for each), the warm boot entry and the start
    // of the loader's resident part (the words at 0x0001 and 0x0006 at the
    // hand-over), where the instruction that runs starts (the program's
    // below resident_), whether the one before it was the program's and
    // an RST, and whether the run must stop for a reach.
    bool table_watch_ = false;
    std::uint64_t table_watch_end_ = 0;
    unsigned watched_pages_ = 0;
    std::uint16_t warm_boot_ = 0;
    std::uint16_t resident_ = 0;
    std::uint16_t instruction_ = 0;
    bool previous_in_program_ = false;
    bool previous_rst_ = false;
    bool reached_now_ = false;
    std::optional<bios_table_reach> reached_;
    std::size_t page_ = 0;
    bool rom_in_ = true;       // the ROM switch (paging none or latch)
    bool rom_at_zero_ = true;  // address 0 reads the ROM
    std::array<std::uint8_t, 4> banks_{};
    bool banks_enabled_ = false;
    // One past the last byte of the last run of writes upward from tpa
    // (below tpa_end) before the hand-over.
    std::size_t loaded_end_ = tpa;
    std::uint64_t next_look_ = 0;
    // Set when the run must end after the current instruction: the input
    // has ended, or the hand-over came and the run stops there.
    bool input_ended_ = false;
    // A chip's status register says both whether a byte has come and
    // whether the transmitter is free, so a read of it at the input's end
    // is the program waiting for input only while the transmitter is
    // free and after a read before it with no byte written in between:
    // the bytes written to the transmitter when the last such read came.
    std::optional<std::uint64_t> written_at_end_;
    std::uint64_t quiet_from_ = 0;  // the T-states at that read
    // Whether the program itself (not the interrupt line's look while it
    // runs) has read the status since.
    bool read_at_end_ = false;
    bool stop_at_hand_over_ = false;
    bool stop_now_ = false;
    instruction_observer* observer_ = nullptr;
    z80 cpu_;
    // What each port reaches, decoded once from the board.
    port_map ports_ = map_ports(board_);
};
