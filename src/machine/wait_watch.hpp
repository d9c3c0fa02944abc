// When the program waits for input: the rule by which a script reaches a
// program as a person's keys would, whatever the program polls and however
// often, and by which a terminal rests while the program waits.
//
// A program waits when its machine goes round without changing: at a poll
// of the console's status, the whole state that the program can see (RAM;
// the registers and the alternate set, IX, IY, SP, PC, I, R's bit 7 (not
// its count), IM and the interrupt flip-flops; the memory map; the console
// chip's registers) is what it was at one of the last history_size polls,
// with no console output since that poll. Such a machine would poll for
// ever unless a byte came: a BASIC at its prompt, a Forth waiting for a
// word, a game at its menu; a person's next key would go to it, and so does
// the script's. A program that runs (a BASIC's loop that checks for Ctrl-C
// between its statements, a silent start that looks for a key) changes its
// state from poll to poll, if only a variable in RAM, and keeps its script
// for its next question. So does a wait loop that stirs a random seed or
// reads R between its polls; that one waits by a second rule: a run of
// fast_run polls in a row, each within fast_gap T-states of the one before,
// with no console output between. Two polls in a row are no loop: a BDOS
// function 6 in front of each character that a BASIC prints makes two.
//
// A status read while the chip is still sending a character is a wait for
// the transmitter, never a wait for input, whatever bits the program tests;
// and the program's output counts when it writes a byte to the chip, not
// when the chip has sent it. The machine's regular looks at the chip's
// interrupt line, while a receive interrupt is enabled, are polls too (of a
// program that waits on what its handler stores in RAM), but never part of
// a fast run.
//
// The watch stands between the console's chip and the source of its input:
// each poll asks the source first (a key typed on a terminal, or a Ctrl-C
// that is the script's next byte, shows to any poll); where it has nothing
// to show and the program waits, it asks again with poll_waiting, at which
// a script shows its next byte or its end, and a terminal rests until a
// key comes. The state is taken between instructions, once the one that
// polls has run, and so tells the poll after it that the program waits. The input's end, or a source that ends (Ctrl-] on a terminal),
// stops the run: input_ended() then says so.
//
// Cost: nothing until the program polls. From the first question of
// whether the program waits on, the machine records which 8 KiB parts of
// RAM are written between polls (board_machine::record_ram), and each
// question compares only those with what they held before; the parts that
// the program did not write between its last two polls go unrecorded, so
// that the core runs over flat memory. Once the state looks as it was at
// an earlier poll, every part is recorded from then on, until a match
// that holds whole or the next output or read.
#pragma once

#include "machine/board_machine.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class wait_watch : public console_input, public machine_watch {
public:
    static constexpr std::size_t history_size = 8;
    static constexpr unsigned fast_run = 16;
    static constexpr std::uint64_t fast_gap = 1000;

    // The watch in front of source, which must outlive it.
    explicit wait_watch(console_input& source) : source_(source) {}

    // The machine whose console's input this watch is, from the machine's
    // reset on (before its first run). Once only.
    void attach(board_machine& machine);

    // With a time: once that many T-states have passed since the program
    // last took a byte (or since typing_from), the next byte shows to any
    // poll, as a person presses a key at a game that looks for one once a
    // frame and so never waits by the rule above. None by default.
    void type_after(std::optional<std::uint64_t> t_states) { type_after_ = t_states; }
    // Where the time of type_after starts (T-states since reset): the
    // program's start.
    void typing_from(std::uint64_t t_states) { taken_at_ = t_states; }

    // Whether the input has ended for the program: a poll of a program
    // that waits found the end, a read found no byte, or the source ended
    // (the user ended the run). The machine was stopped then.
    bool input_ended() const { return ended_; }

    input poll(std::uint64_t t_states) override;
    std::optional<unsigned char> read() override;
    using machine_watch::read;

    void console_written(board_machine&) override { forget_polls(); }
    void after(board_machine&) override { take_state(); }

private:
    // Whether the poll at t_states can be a wait for input at all, which a
    // poll while the transmitter sends is not; notes its time for the fast
    // run.
    bool may_wait(std::uint64_t t_states);
    // The state at a poll, compared with those before it: whether the
    // program waits.
    void take_state();
    // The state that the program can see, as one number, from RAM's hash.
    std::uint64_t state_now() const;
    // RAM's hash and the copy brought up to date in the parts given (a bit
    // for each of board_machine::ram_part bytes); the parts that had
    // changed.
    std::uint64_t bring_up_to_date(std::uint64_t parts);
    std::uint64_t all_parts() const;
    void forget_polls();
    void clear_history();
    void end();

    console_input& source_;
    board_machine* machine_ = nullptr;
    std::optional<std::uint64_t> type_after_;
    std::uint64_t taken_at_ = 0;
    bool ended_ = false;

    // The states at the last polls, count_ of them (at most history_size),
    // the latest at next_ - 1.
    std::array<std::uint64_t, history_size> history_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    // Whether the last state taken was one of those before it: then the
    // program waits, and the next poll shows what the source has.
    bool waiting_ = false;
    // The fast run: the program's polls so far in a row, and the last one's
    // time.
    unsigned fast_ = 0;
    std::optional<std::uint64_t> last_poll_;

    // RAM as it was when its hash was last brought up to date, and that
    // hash: the sum of each 8-byte word times a number of its own. Only the
    // parts written since the last look are recorded (recorded_) and
    // compared at each, until the state looks as it was before: then the
    // others are brought up to date, and every part is recorded from then
    // on (exact_).
    std::vector<unsigned char> shadow_;
    std::uint64_t ram_hash_ = 0;
    std::uint64_t recorded_ = 0;
    // Whether every part has been recorded since the first of the states
    // in the history, which then compare exactly.
    bool exact_ = false;
};
