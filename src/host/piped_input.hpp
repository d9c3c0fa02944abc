// Standard input a pipe or a file, as zandor-boot gives it to the program:
// its bytes in order, with each line end as CP/M's Enter: a LF arrives as
// CR, and a CR LF pair as one CR.
#pragma once

#include "host/console_input.hpp"

#include <array>
#include <cstddef>

class piped_input : public console_input {
public:
    // Waits, as read does, for a byte or the input's end: what a pipe or a
    // file holds counts as typed ahead, so a program that polls sees the
    // same bytes however fast or slowly they come down the pipe.
    console_line::input poll() override;
    // Reports "can't read standard input" when a read fails.
    std::optional<unsigned char> read() override;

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
};
