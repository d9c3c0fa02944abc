// A Z80 board's machine: the board that it is given (machine/board.hpp),
// run as its memory map, its ports, its console chip and the chip's
// interrupt line make it. The reference board is one of them, as
// docs/reference-machine.md describes it: a Z80 with 64 KiB of RAM and a
// 64 KiB ROM of eight 8192-byte pages, seen through a window at
// 0x0000-0x1FFF while it is switched in; a latch at output port 0x00 (bits
// 0-2 the page, bit 7 set: ROM out) and a console: output port 0x01 sends a
// byte, input port 0x01 takes the next one (waiting for it) and input port
// 0x02 says whether one is waiting. Other boards have other windows,
// latches and bank registers, and a console chip at their ports
// (machine/serial_chip.hpp). The Z80 is the project's own
// (machine/z80.hpp), and knows nothing of boards.
//
// What watches a run (the hand-over, the BIOS table's place, whether the
// program waits for input, a trace) is a machine_watch of its own unit,
// which the machine calls only for what it has asked to see: a run that
// no watch asks anything of pays nothing for them.
//
// The machine knows no terminal or file: its console is a console_input
// and a console_output, which zandor-boot connects to standard input and
// output and a test feeds directly.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/board.hpp"
#include "machine/console.hpp"
#include "machine/serial_chip.hpp"
#include "machine/z80.hpp"

class board_machine;

// What watches a run from outside the machine. Each call comes only once
// the watch has asked for it (board_machine::watch); a watch may ask for
// more or less at any of them.
class machine_watch {
public:
    virtual ~machine_watch() = default;
    // Before the instruction at the PC runs (its first byte not yet
    // fetched; while the CPU halts, before each HALT cycle), while the
    // watch asks to see each instruction. A stop_run() here stops the run
    // before the instruction.
    virtual void before(board_machine&) {}
    // A read of memory (an instruction's fetch too) in a page of the CPU's
    // whose reads the watch asks to see, before it is made.
    virtual void read(board_machine&, std::uint16_t) {}
    // A write to memory that reached RAM, in a page whose writes the watch
    // asks to see, after it is made.
    virtual void wrote(board_machine&, std::uint16_t) {}
    // What the CPU sees of memory has changed: the ROM window, a page or a
    // bank.
    virtual void map_changed(board_machine&) {}
    // The program has written a byte for the console.
    virtual void console_written(board_machine&) {}
    // The CPU has taken an interrupt.
    virtual void interrupted(board_machine&) {}
    // The instruction during which the watch asked for this call
    // (board_machine::after_instruction) has run.
    virtual void after(board_machine&) {}
};

class board_machine : private z80_bus {
public:
    static constexpr std::size_t rom_capacity = 65536;  // the reference's 27C512
    static constexpr std::size_t ram_size = 65536;      // what the CPU sees at once
    static constexpr std::size_t largest_rom = 524288;  // of any board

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
    // place. The machine uses input and output for as long as it lives;
    // the_board must be sound (check_board).
    board_machine(std::span<const unsigned char> rom, console_input& input, console_output& output,
                  const board& the_board = reference_board());
    ~board_machine() = default;
    board_machine(const board_machine&) = delete;
    board_machine& operator=(const board_machine&) = delete;

    // Why a run stopped: the CPU halted (with interrupts disabled, or none
    // enabled in the console chip that could end the HALT), the budget of
    // T-states was spent, or a watch or the console asked (stop_run).
    enum class stop { halted, out_of_time, asked };
    // Runs until one of those, or until t_states() reaches end (T-states
    // since reset, as every budget here counts them; the last instruction
    // may go past it).
    stop run(std::uint64_t end);
    // From a watch or the console during a run: the run stops after the
    // current instruction, or from a watch's before(), before it.
    void stop_run();

    // What watch sees from now on: each instruction before it runs, and
    // the reads and writes of the CPU's pages whose bits are set (bit p:
    // page p, addresses p * 8192 up); the other calls always. A watch
    // stays until it asks for nothing and map changes or the console's
    // writes no longer matter to it: forget(). Watches are called in the
    // order in which they first asked.
    struct interest {
        bool steps = false;
        std::uint8_t reads = 0;
        std::uint8_t writes = 0;
    };
    void watch(machine_watch& watch, interest wanted);
    void forget(machine_watch& watch);
    // From a call to a watch or the console during an instruction (a port's
    // read, say, when cpu() holds the registers as they stood when the run
    // last stopped, not as they are): watch's after() is called once the
    // instruction has run, and cpu() is up to date.
    void after_instruction(machine_watch& watch);

    // RAM as it is now: all of it, 64 KiB or the board's 512 KiB.
    std::span<const unsigned char> ram() const { return ram_; }
    // A record of writes to parts of RAM, each a bit: bit n for the 8 KiB
    // of ram() from n * 8192. record_ram(parts) starts one for those parts:
    // the first write to each after the call goes through the bus, as the
    // ROM window's lost writes do (a page of the CPU's whose part is
    // recorded has no write pointer until it is written, so the core runs
    // its paged loop until every such page has been written); ram_written()
    // gives the parts recorded that have been written since (a write of
    // what was there counts too), and empties the record.
    static constexpr std::size_t ram_part = z80::page_size;
    void record_ram(std::uint64_t parts);
    std::uint64_t ram_written();
    const board& the_board() const { return board_; }
    // The CPU's registers and flags, T-states spent since reset included.
    const z80_state& cpu() const { return cpu_.state; }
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
    // The console chip, if the board has one.
    const serial_chip* chip() const { return chip_.get(); }
    // The ports that the program has written to where the board has
    // nothing (a loader or a program made for another board, say), a bit
    // for each.
    const std::bitset<256>& written_to_nothing() const { return written_to_nothing_; }
    // How many bytes the program has written for the console.
    std::uint64_t console_bytes() const { return console_bytes_; }
    // Whether the console is being asked for the chip's interrupt line now,
    // at the machine's regular look while a program runs with an interrupt
    // enabled, rather than by the program reading its status.
    bool looking_at_interrupt() const { return looking_; }
    // A byte as the CPU would read it now, through the ROM window, without
    // the read counting as one (no watch sees it).
    unsigned char peek(std::uint16_t address) const;
    struct registers {
        std::uint16_t af, bc, de, hl, ix, iy, sp, pc;
    };
    registers cpu_registers() const;  // pc as pc() gives it

private:
    // The CPU sees memory through its page pointers, so that the common
    // path calls nothing: each 8 KiB page reads the ROM or the RAM as the
    // board's latch, bank registers and ROM switch have left them. A page
    // whose reads or writes a watch asks to see has no pointer for them,
    // and they come here; so do writes under the ROM that the board loses.
    // Only the ports call out otherwise.
    std::uint8_t read(std::uint16_t address) override;
    void write(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    // What a write to the board's ports changes of the memory map.
    void out_to_map(unsigned port, std::uint8_t value);
    // Points the CPU's pages at memory as the latch, bank registers, ROM
    // switch and the watches have left it, and tells the watches when what
    // the CPU sees has changed.
    void set_pages(bool map_changed = true);
    // Whether the console chip could raise an interrupt, so the run looks
    // at its line every interrupt_look T-states; and whether a HALT waits
    // for one.
    bool interrupts_live() const { return chip_ && chip_->interrupts_enabled(); }
    bool waiting_for_interrupt() const { return interrupts_live() && cpu_.state.iff1; }
    bool halt_ends_run() const { return cpu_.state.halted && !waiting_for_interrupt(); }
    // Where the next run of instructions must end to look at the chip.
    std::uint64_t next_stop(std::uint64_t end);
    void look_at_interrupt();
    // One instruction, the watches that step seeing it first; false if one
    // of them stopped the run before it.
    bool step_watched();
    void console_written();

    board board_;
    std::vector<unsigned char> rom_;
    std::vector<unsigned char> ram_;
    console_input& input_;
    console_output& output_;
    std::unique_ptr<serial_chip> chip_;

    // The record of ram_written: the parts recorded, and those of them
    // written since.
    std::uint64_t recorded_parts_ = 0;
    std::uint64_t written_parts_ = 0;
    std::size_t part_of(const unsigned char* page) const {
        return static_cast<std::size_t>(page - ram_.data()) / ram_part;
    }

    struct watcher {
        machine_watch* watch;
        interest wanted;
    };
    std::vector<watcher> watchers_;
    // What the watches ask for together.
    interest wanted_;
    void gather_interests();

    // Where each page's writes go: null, lost.
    std::array<unsigned char*, z80::pages> write_target_{};
    // What each page reads, also while a watch takes its pointer.
    std::array<const unsigned char*, z80::pages> read_target_{};
    std::size_t page_ = 0;
    bool rom_in_ = true;       // the ROM switch (paging none or latch)
    bool rom_at_zero_ = true;  // address 0 reads the ROM
    std::array<std::uint8_t, 4> banks_{};
    bool banks_enabled_ = false;
    std::uint64_t next_look_ = 0;
    bool looking_ = false;
    bool stop_now_ = false;
    machine_watch* after_ = nullptr;
    // What run() does between instructions for a watch that asked.
    void call_after();
    z80 cpu_;
    // What each port reaches, decoded once from the board.
    port_map ports_ = map_ports(board_);
    std::bitset<256> written_to_nothing_;
    std::uint64_t console_bytes_ = 0;
};
