// The reference Z80 machine that zandor-boot runs ROM images on, as
// docs/reference-machine.md describes it: a Z80 with 64 KiB of RAM and a
// 64 KiB ROM of eight 8192-byte pages, seen through a window at
// 0x0000-0x1FFF while it is switched in; a latch at output port 0x00
// (bits 0-2 the page, bit 7 set: ROM out) and a console at output port
// 0x01. The Z80 is z80ex's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct _z80_cpu_context;

class reference_machine {
public:
    static constexpr std::size_t rom_capacity = 65536;  // a 27C512
    static constexpr std::size_t ram_size = 65536;
    static constexpr std::size_t tpa = 0x0100;          // where a program starts

    // The machine at reset, with rom at the start of its ROM chip and
    // erased cells (0xFF) after it; rom.size() is at most rom_capacity.
    explicit reference_machine(std::span<const unsigned char> rom);
    ~reference_machine();
    reference_machine(const reference_machine&) = delete;
    reference_machine& operator=(const reference_machine&) = delete;

    enum class stop { halted, hand_over, out_of_time };

    // Runs until the CPU halts, or until it has spent t_states more
    // T-states; with stop_at_hand_over, also until the hand-over: the first
    // instruction fetch from tpa while the ROM is switched out.
    stop run(std::uint64_t t_states, bool stop_at_hand_over);

    // RAM as it was at the hand-over, before the program's first
    // instruction ran; empty if there has been none.
    std::span<const unsigned char> ram_at_hand_over() const;
    // Everything written to the console so far.
    const std::string& console() const { return console_; }
    // T-states spent since reset.
    std::uint64_t t_states() const { return spent_; }

private:
    static unsigned char read_memory(_z80_cpu_context*, std::uint16_t, int, void*);
    static void write_memory(_z80_cpu_context*, std::uint16_t, unsigned char, void*);
    static unsigned char read_port(_z80_cpu_context*, std::uint16_t, void*);
    static void write_port(_z80_cpu_context*, std::uint16_t, unsigned char, void*);
    static unsigned char read_interrupt_vector(_z80_cpu_context*, void*);

    std::array<unsigned char, rom_capacity> rom_;
    std::array<unsigned char, ram_size> ram_{};
    // Taken at the hand-over; null until then.
    std::unique_ptr<std::array<unsigned char, ram_size>> ram_at_hand_over_;
    std::string console_;
    std::size_t page_ = 0;
    bool rom_in_ = true;
    std::uint64_t spent_ = 0;
    _z80_cpu_context* cpu_;
};
