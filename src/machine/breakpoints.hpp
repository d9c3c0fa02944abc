// Where a run stops for whoever is looking into it: before the instruction
// that starts at a breakpoint's address; before the BDOS is called with a
// function of the program's choosing (cpm_calls.hpp says what a call is;
// from the hand-over on); after an instruction that writes a byte in a
// watched range of addresses, or an interrupt's push that does; and after a
// number of instructions, one at a time. A breakpoint stops no instruction
// while the CPU halts, between its HALT cycles.
//
// Cost: nothing while no stop is set. With any set, the machine shows the
// watch each instruction, and the writes of the pages that the watched
// ranges cover: a stop before an instruction needs each instruction, and
// naming the instruction that wrote a byte needs its address, which the
// machine's core knows only between instructions (during a write that it
// calls out for, its registers are those of the run's last stop). bench/run
// measures it: a twelfth of the run's speed with a breakpoint, a sixteenth
// with a watchpoint in a page that the program writes.
#pragma once

#include "machine/board_machine.hpp"
#include "machine/hand_over_watch.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

class breakpoints : public machine_watch {
public:
    // Addresses from, to, both in the range (from <= to).
    struct range {
        std::uint16_t from;
        std::uint16_t to;
        bool operator==(const range&) const = default;
    };

    // What stopped the run.
    struct hit {
        enum class kind { breakpoint, bdos, watchpoint, step };
        kind what;
        // The breakpoint's address, or the byte written.
        std::uint16_t address = 0;
        // The BDOS's function.
        std::uint8_t function = 0;
        // The watchpoint, and what wrote the byte: the instruction that
        // starts at writer, whose bytes were code as it ran, or the
        // interrupt taken at writer, the address pushed.
        range watched{};
        std::uint16_t writer = 0;
        std::array<std::uint8_t, 4> code{};
        bool by_interrupt = false;
    };

    // Watches machine, asking for nothing until a stop is set; hand_over
    // says when the program starts. Both must outlive the watch.
    breakpoints(board_machine& machine, const hand_over_watch& hand_over);

    // Each returns whether it changed anything: false for a stop that is
    // set already, or, to clear, one that is not.
    bool add_break(std::uint16_t address);
    bool remove_break(std::uint16_t address);
    bool add_bdos_break(std::uint8_t function);
    bool remove_bdos_break(std::uint8_t function);
    bool add_watch(range watched);
    bool remove_watch(range watched);
    // What is set, breakpoints and functions in order, ranges in the order
    // they were set.
    std::vector<std::uint16_t> break_addresses() const;
    std::vector<std::uint8_t> bdos_functions() const;
    const std::vector<range>& watches() const { return watches_; }

    // The run goes on from where it stopped for count instructions, and
    // stops before the next one (unless another stop comes first).
    void step(std::uint64_t count);
    // The run goes on from where it stopped: a breakpoint at the next
    // instruction, which may have stopped it, lets it run this once.
    void go_on();
    // What stopped the run that the machine made last, if a stop set here
    // did; cleared as it is taken.
    std::optional<hit> take_hit();

    void before(board_machine& machine) override;
    void wrote(board_machine& machine, std::uint16_t address) override;

private:
    void ask();
    void stop(board_machine& machine, const hit& why);

    board_machine& machine_;
    const hand_over_watch& hand_over_;
    std::bitset<65536> breaks_;
    std::size_t break_count_ = 0;
    std::bitset<256> functions_;
    std::vector<range> watches_;
    // Stepping: instructions still to run before the stop.
    bool stepping_ = false;
    std::uint64_t steps_left_ = 0;
    // Where the run goes on from, once: its PC and T-states.
    bool resuming_ = false;
    std::uint16_t resume_pc_ = 0;
    std::uint64_t resume_t_states_ = 0;
    // The instruction that runs now (the last let through), as it started.
    std::uint16_t pc_ = 0;
    std::uint64_t t_states_ = 0;
    std::array<std::uint8_t, 4> code_{};
    std::optional<hit> hit_;
};
