// zandor-boot's monitor: on a terminal, where the run stops for its user
// (Ctrl-], a breakpoint, a watchpoint), the registers and the next
// instruction as the trace shows them, then a prompt that takes a command a
// line, with the terminal in its own mode (lines, echo) while it reads:
//
//     r              the registers and the next instruction
//     d ADDR [N]     N bytes from ADDR (128), in hex and as ASCII
//     u ADDR [N]     N instructions from ADDR (16), disassembled
//     s [N]          N instructions (1) run, each shown as a trace line
//     b ADDR|bdos:N  a breakpoint; b alone lists them, b - ADDR clears one
//     w FROM-TO      a watchpoint; w alone lists them, w - FROM-TO clears one
//     g              the run goes on, the terminal in raw mode again
//     q              the run ends
//     ?              the list
//
// Addresses are hex as the trace prints them (0x0100, or 0100), counts
// decimal (or hex with 0x). An unknown command or a bad argument gets one
// line, and the prompt again. What the program printed stays on the
// screen. Ctrl-] typed while the program waits for a key inside an
// instruction (a read of a port that waits) opens the monitor at once for
// looking only: the instruction has begun and cannot be stepped, and the
// registers are not yet its own, so r and s are refused until g, after
// which the read goes on waiting for the key.
//
// Also the reading of addresses, ranges and breakpoints, which the command
// line shares, and the line that tells what stopped a run.
#pragma once

#include "host/typed_keys.hpp"
#include "machine/board_machine.hpp"
#include "machine/breakpoints.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// An address, hex, with or without 0x; or nullopt, with fault saying why
// not ("'0x10000' is past 0xFFFF, the last address").
std::optional<std::uint16_t> address_of(std::string_view text, std::string& fault);
// A range FROM-TO of addresses, FROM at most TO.
std::optional<breakpoints::range> range_of(std::string_view text, std::string& fault);
// A breakpoint: an address, or bdos:N for the BDOS's function N (0 to 255).
struct break_point {
    bool bdos;
    std::uint16_t address;
    std::uint8_t function;
};
std::optional<break_point> break_point_of(std::string_view text, std::string& fault);

// What stopped the run, as a line: "breakpoint 0x0100", "0xFF50 written by
// PUSH BC at 0xFF4E (watchpoint 0xFF48-0xFFFF)", ...
std::string stop_text(const breakpoints::hit& hit);

class monitor : private escape_handler, private machine_watch {
public:
    // On machine, whose stops are stops, with keys the terminal; output_raw
    // as zandor-boot knows it (the program's output goes to the terminal
    // in raw mode). All must outlive the monitor. It takes the escape key
    // from keys.
    monitor(board_machine& machine, breakpoints& stops, typed_keys& keys, bool output_raw);

    enum class next { go, step, quit };
    // The run has stopped for the user: hit, if a stop of stops stopped it,
    // or Ctrl-]. Reads commands until one runs the machine again: go on,
    // run one instruction (stops.step(1) and the run), or end the run. A
    // step of s N that comes back here with nothing else to say goes on to
    // the next without a prompt.
    next stopped(const std::optional<breakpoints::hit>& hit);
    // Whether the user has ended the run in the monitor (after which the
    // line typed at its prompt is ended).
    bool ended_run() const { return ended_run_; }

private:
    void stop_soon() override { machine_.stop_run(); }
    bool inside_read() override;
    void console_written(board_machine&) override { printed_ = true; }

    // The terminal in its own mode, on a line of its own.
    void open();
    // Commands until g, q or s; looking_only: inside an instruction.
    next prompt(bool looking_only);
    void say(const std::string& line);
    void show_next();
    void show_registers();
    void dump(std::uint16_t from, std::uint32_t count);
    void disassemble(std::uint16_t from, std::uint32_t count);
    void set_break(std::string_view argument, bool clear);
    void set_watch(std::string_view argument, bool clear);
    void list_breaks();
    void list_watches();

    board_machine& machine_;
    breakpoints& stops_;
    typed_keys& keys_;
    bool output_raw_;
    std::FILE* out_ = stderr;
    // The steps of s N still to run after the one under way.
    std::uint64_t steps_left_ = 0;
    // Whether the program has printed since the monitor last opened.
    bool printed_ = true;
    bool ended_run_ = false;
};
