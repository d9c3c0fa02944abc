// Standard input a pipe or a file, as zandor-boot gives it to the program:
// its bytes in order, with each line end as CP/M's Enter: a LF arrives as
// CR, and a CR LF pair as one CR.
//
// The bytes come as a person types them: the next one once the program
// waits for it, by the machine's rule (machine/wait_watch.hpp: a program
// waits when its machine goes round without changing), not while it runs.
// A program reads its input at the reference board's port 0x01 whenever it
// likes, and a read waits; but a byte shows to a status poll (so to BDOS
// functions 6 and 11, to CONST, and to a chip's receive-ready bit) only
// when the program waits, with two exceptions: a Ctrl-C, when it is the
// script's next byte and has come down the pipe, shows to any poll, as a
// person presses it to break a program that runs; and with --type-after,
// any byte once the program has gone that long without one (the machine's
// rule, too). The input's end shows the same way as a byte: a program that
// runs on after it sees no key and goes on, and the run ends only when it
// waits.
#pragma once

#include "machine/console.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class piped_input : public console_input {
public:
    // flush is called before the input waits for the pipe, so that what
    // the program printed is out first.
    explicit piped_input(void (*flush)()) : flush_(flush) {}

    // The next byte once it has shown, or a Ctrl-C that is the next byte
    // and has come; else none, without waiting.
    input poll(std::uint64_t t_states) override;
    // Waits, as read does, for the next byte or the input's end: what a
    // pipe or a file holds counts as typed ahead, so a program that waits
    // sees the same bytes however fast or slowly they come down the pipe.
    input poll_waiting(std::uint64_t t_states) override;
    // Reports "can't read standard input" when a read fails.
    std::optional<unsigned char> read() override;

private:
    // Reads what standard input holds into chunk_, translated; waits for
    // it only if wait (else takes nothing when nothing has come yet).
    void take_chunk(bool wait);
    // Whether a byte is there to read, once chunks have been taken until
    // one is or the input has ended.
    bool fill();

    void (*flush_)();
    std::array<unsigned char, 65536> chunk_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool after_cr_ = false;  // the last byte taken was a CR, across chunks
    // Whether the next byte has shown to a poll: then it shows to every
    // poll until it is read.
    bool shown_ = false;
};
