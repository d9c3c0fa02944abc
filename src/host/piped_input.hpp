// Standard input a pipe or a file, as zandor-boot gives it to the program:
// its bytes in order, with each line end as CP/M's Enter: a LF arrives as
// CR, and a CR LF pair as one CR.
//
// The bytes come as a person would type them: after the program asks. A
// program reads its input at port 0x01 whenever it likes, but a byte shows
// to the status port 0x02 (so to BDOS functions 6 and 11) only once the
// program waits for it: when it polls again with no console output since
// its last poll, or when typing_delay T-states have passed since its first
// poll after it last took a byte (or after reset). So a program that prints
// a banner or a listing and polls between characters or lines, to notice a
// key that stops it, sees none while it prints, and the script is kept for
// the question that follows; a program that keeps printing until a key
// stops it still gets its key. The input's end shows the same way.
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
    // program that polls sees the same bytes however fast or slowly they
    // come down the pipe. Before that, answers none at once.
    console_line::input poll(std::uint64_t t_states) override;
    // Reports "can't read standard input" when a read fails.
    std::optional<unsigned char> read() override;
    void wrote() override;

private:
    // Reads what standard input holds into chunk_, translated, waiting
    // for it.
    void take_chunk();
    // Whether a byte is there to read, once chunks have been taken until
    // one is or the input has ended.
    bool fill();

    std::array<unsigned char, 4096> chunk_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool after_cr_ = false;  // the last byte taken was a CR, across chunks

    // What the program has done at the console since it last took a byte
    // (or since reset): whether the next byte shows to a poll, once it has,
    // until it is read; whether its last use of the console was a poll;
    // and the T-states at its first poll.
    bool shown_ = false;
    bool polled_last_ = false;
    std::optional<std::uint64_t> first_poll_;
};
