// The reference Z80 machine that zandor-boot runs ROM images on, as
// docs/reference-machine.md describes it: a Z80 with 64 KiB of RAM and a
// 64 KiB ROM of eight 8192-byte pages, seen through a window at
// 0x0000-0x1FFF while it is switched in; a latch at output port 0x00
// (bits 0-2 the page, bit 7 set: ROM out) and a console: output port 0x01
// sends a byte, input port 0x01 takes the next one (waiting for it) and
// input port 0x02 says whether one is waiting. The Z80 is z80ex's.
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

struct _z80_cpu_context;

// The other end of the machine's console.
class console_line {
public:
    virtual ~console_line() = default;
    enum class input { waiting, none, ended };
    // Whether a byte is waiting to be read, without waiting for one; ended
    // once no byte will ever come. t_states: the T-states that the machine
    // had spent since reset when the instruction that polls began, so that
    // the other end can tell how long the program has gone without input.
    virtual input poll(std::uint64_t t_states) = 0;
    // The next byte, waiting for it; nullopt once the input has ended.
    virtual std::optional<unsigned char> read() = 0;
    virtual void write(unsigned char byte) = 0;
};

class reference_machine;

// What sees each instruction before it runs, such as zandor-boot's trace.
class instruction_observer {
public:
    virtual ~instruction_observer() = default;
    // Called with the machine as it is before the instruction at its PC
    // runs: its first byte not yet fetched.
    virtual void before(const reference_machine& machine) = 0;
};

class reference_machine {
public:
    static constexpr std::size_t rom_capacity = 65536;  // a 27C512
    static constexpr std::size_t ram_size = 65536;
    static constexpr std::size_t tpa = 0x0100;          // where a program starts
    static constexpr std::size_t tpa_end = 0xFC00;      // where the largest one ends

    // What each RAM cell holds at reset: not zeros, so that nothing can
    // rely on power-up RAM, and the same on every run, so that every run
    // repeats.
    static constexpr unsigned char ram_at_reset(std::size_t address) {
        return static_cast<unsigned char>(0xE5 ^ (address & 0xFF) ^ (address >> 8));
    }

    // The machine at reset, with rom at the start of its ROM chip and
    // erased cells (0xFF) after it; rom.size() is at most rom_capacity.
    // The machine uses console for as long as it lives.
    reference_machine(std::span<const unsigned char> rom, console_line& console);
    ~reference_machine();
    reference_machine(const reference_machine&) = delete;
    reference_machine& operator=(const reference_machine&) = delete;

    // Why a run stopped: the CPU halted; the hand-over (below); the budget
    // of T-states was spent; or the program asked the console for input
    // (input port 0x01 or 0x02) after the input had ended.
    enum class stop { halted, hand_over, out_of_time, input_ended };

    // Runs until the CPU halts, or until it has spent t_states more
    // T-states; with stop_at_hand_over, also until the hand-over: the first
    // instruction fetch from tpa while the ROM is switched out.
    stop run(std::uint64_t t_states, bool stop_at_hand_over);

    // Whether the hand-over has come.
    bool handed_over() const { return ram_at_hand_over_ != nullptr; }
    // RAM as it was at the hand-over, before the program's first
    // instruction ran; empty if there has been none.
    std::span<const unsigned char> ram_at_hand_over() const;
    // The program as the loader left it at the hand-over: RAM from tpa up
    // to the last byte written there before the hand-over (below tpa_end,
    // where the largest program ends; the loader's own stack and code lie
    // above it). Empty if there has been no hand-over or nothing was
    // written there.
    std::span<const unsigned char> program_at_hand_over() const;
    // RAM as it is now.
    std::span<const unsigned char> ram() const { return ram_; }
    // T-states spent since reset.
    std::uint64_t t_states() const { return spent_; }
    // Where the CPU is: its program counter, and the ROM window.
    std::uint16_t pc() const;
    bool rom_in() const { return rom_in_; }
    std::size_t page() const { return page_; }
    // A byte as the CPU would read it now, through the ROM window, without
    // the read counting as one (no hand-over comes of it).
    unsigned char peek(std::uint16_t address) const;
    struct registers {
        std::uint16_t af, bc, de, hl, ix, iy, sp, pc;
    };
    registers cpu_registers() const;

    // From the next run on, observer (until it is null again) sees every
    // instruction before it runs. Without one, the runs pay nothing for it.
    void observe(instruction_observer* observer) { observer_ = observer; }

private:
    // Each phase of a run has memory callbacks of its own, so that the
    // steady state after the hand-over pays for nothing but RAM: reads
    // through the ROM window; reads with the ROM out that watch for the
    // hand-over; reads of RAM alone. Writes before the hand-over note how
    // far the program reaches; after it, they only store.
    static unsigned char read_through_window(_z80_cpu_context*, std::uint16_t, int, void*);
    static unsigned char read_until_hand_over(_z80_cpu_context*, std::uint16_t, int, void*);
    static unsigned char read_ram(_z80_cpu_context*, std::uint16_t, int, void*);
    static void write_while_loading(_z80_cpu_context*, std::uint16_t, unsigned char, void*);
    static void write_ram(_z80_cpu_context*, std::uint16_t, unsigned char, void*);
    static unsigned char read_port(_z80_cpu_context*, std::uint16_t, void*);
    static void write_port(_z80_cpu_context*, std::uint16_t, unsigned char, void*);
    static unsigned char read_interrupt_vector(_z80_cpu_context*, void*);
    // Chooses the memory callbacks for where the run is now.
    void choose_memory_callbacks();
    stop run_observed(std::uint64_t end);
    stop why_stopped();
    void end_of_input() {
        input_ended_ = true;
        stop_now_ = true;
    }

    std::array<unsigned char, rom_capacity> rom_;
    std::array<unsigned char, ram_size> ram_;
    // Taken at the hand-over; null until then.
    std::unique_ptr<std::array<unsigned char, ram_size>> ram_at_hand_over_;
    console_line& console_;
    std::size_t page_ = 0;
    const unsigned char* page_start_ = nullptr;  // of page_ in rom_
    bool rom_in_ = true;
    // One past the last byte written in [tpa, tpa_end) before the hand-over.
    std::size_t loaded_end_ = tpa;
    // Set by a callback when the run must end after the current step: the
    // input has ended, or the hand-over came and the run stops there.
    bool input_ended_ = false;
    bool stop_at_hand_over_ = false;
    bool stop_now_ = false;
    std::uint64_t spent_ = 0;
    instruction_observer* observer_ = nullptr;
    _z80_cpu_context* cpu_;
};
