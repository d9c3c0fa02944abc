// The hand-over from a loader to the program it loaded, as CP/M starts a
// program: the first instruction that starts at tpa (0x0100) while the ROM
// is switched out (address 0 reads RAM). Until it comes, the watch sees
// every write that reaches RAM, to know how far the loader wrote the
// program upward from tpa, and, while address 0 reads RAM, every
// instruction; from the hand-over on it asks the machine for nothing.
#pragma once

#include "machine/board_machine.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class hand_over_watch : public machine_watch {
public:
    static constexpr std::size_t tpa = 0x0100;      // where a program starts
    static constexpr std::size_t tpa_end = 0xFC00;  // where the largest one ends

    // What hears of the hand-over as it comes, before the program's first
    // instruction runs.
    class listener {
    public:
        virtual void handed_over(board_machine& machine) = 0;

    protected:
        ~listener() = default;
    };

    // Watches machine from its reset on; next, if any, hears of the
    // hand-over. Both must outlive the watch's use.
    explicit hand_over_watch(board_machine& machine, listener* next = nullptr);

    // Whether the run that the machine makes next stops at the hand-over,
    // before the program's first instruction, if it comes in that run.
    void stop_there(bool stop) { stop_there_ = stop; }
    // Whether the hand-over has come.
    bool handed_over() const { return ram_ != nullptr; }
    // Whether it came in the run that the machine made last, which then
    // stopped there if it was asked to.
    bool came_in_last_run() const { return came_now_; }
    void run_begins() { came_now_ = false; }
    // RAM as the CPU saw its 64 KiB at the hand-over, before the program's
    // first instruction ran; empty if there has been none.
    std::span<const unsigned char> ram_at_hand_over() const;
    // The program as the loader left it at the hand-over: RAM from tpa up
    // to the end of the last run of writes that went upward from tpa before
    // the hand-over (below tpa_end, where the largest program ends; the
    // loader's own stack and code lie above it), so that a copy through a
    // buffer elsewhere counts from its move to tpa. Empty if there has been
    // no hand-over or nothing was written there.
    std::span<const unsigned char> program_at_hand_over() const;

    void before(board_machine& machine) override;
    void wrote(board_machine& machine, std::uint16_t address) override;
    void map_changed(board_machine& machine) override;

private:
    void ask(board_machine& machine);

    listener* next_;
    std::unique_ptr<std::array<unsigned char, board_machine::ram_size>> ram_;
    // One past the last byte of the last run of writes upward from tpa
    // (below tpa_end) before the hand-over.
    std::size_t loaded_end_ = tpa;
    bool stop_there_ = false;
    bool came_now_ = false;
};
