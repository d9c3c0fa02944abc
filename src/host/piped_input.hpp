// Standard input a pipe or a file, as zandor-boot gives it to the program:
// its bytes in order, with each line end as CP/M's Enter: a LF arrives as
// CR, and a CR LF pair as one CR.
//
// The bytes come as a person types them: the next line once the program
// has answered the last one and waits for more. A program reads its input
// at port 0x01 whenever it likes, and a read waits; but a byte shows to the
// status port 0x02 (so to BDOS functions 6 and 11, and to CONST) only when
// the poll is a wait:
// - it comes within waiting_poll_gap T-states of the program's last poll,
//   with no console output between, as a program's loop that waits for a
//   key polls; a program that polls once between pieces of work of its
//   own (a BASIC checking for Ctrl-C between statements, a game once a
//   frame, a listing between lines) is running, not waiting;
// - and the program has printed something since it last took a CR (or
//   since it started), if only the echo of that CR. A silent computation
//   that looks for a key before its first question keeps the script for
//   the question.
// Polls that wait without such output (a program that takes a line end
// without a word) see the byte once they have gone on for typing_delay
// T-states, each within bare_wait_gap of the last, as a loop polls that
// does nothing else: a silent start that works between its polls, for
// however long, keeps the script for its first question.
// A Ctrl-C, when it is the script's next byte and has come down the pipe,
// shows to any poll, as a person presses it to break a program that runs.
// The input's end shows the same way as a byte: a program that runs on
// after it sees no key and goes on, and the run ends only when it waits.
//
// The rule is the console's, not the machine's: any status register that
// tells a program whether a byte waits (the reference machine's port 0x02,
// a serial chip's receive-ready bit) asks poll() and gets it.
#pragma once

#include "host/console_input.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class piped_input : public console_input {
public:
    // About a second of a 4 MHz Z80.
    static constexpr std::uint64_t typing_delay = 4'000'000;

    // Once the next byte shows (above), waits, as read does, for it or the
    // input's end: what a pipe or a file holds counts as typed ahead, so a
    // program that waits sees the same bytes however fast or slowly they
    // come down the pipe. Before that, answers none without waiting.
    console_line::input poll(std::uint64_t t_states) override;
    // Reports "can't read standard input" when a read fails.
    std::optional<unsigned char> read() override;
    void wrote(unsigned char byte) override;

private:
    // Reads what standard input holds into chunk_, translated; waits for
    // it only if wait (else takes nothing when nothing has come yet).
    void take_chunk(bool wait);
    // Whether a byte is there to read, once chunks have been taken until
    // one is or the input has ended.
    bool fill();
    // Whether the script's next byte is a Ctrl-C that has come already.
    bool break_comes();

    std::array<unsigned char, 65536> chunk_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool after_cr_ = false;  // the last byte taken was a CR, across chunks

    // What the program has done at the console: whether the next byte
    // shows to a poll, once it has, until it is read; whether it has
    // printed since it last took a CR; the
    // T-states at its last poll while no output came after it, and at the
    // first of the polls that have followed each other within
    // bare_wait_gap since.
    bool shown_ = false;
    bool printed_ = false;
    std::optional<std::uint64_t> last_poll_;
    std::uint64_t bare_polls_from_ = 0;
};
