// Standard input a pipe or a file, as zandor-boot gives it to the program:
// its bytes in order, with each line end as CP/M's Enter: a LF arrives as
// CR, and a CR LF pair as one CR.
#pragma once

#include "console_input.hpp"

#include <array>
#include <cstddef>

class piped_input : public console_input {
public:
    console_line::input poll() override;
    // Reports "can't read standard input" when a read fails.
    std::optional<unsigned char> read() override;

private:
    // Reads what standard input holds into chunk_, translated; without
    // wait, only if something is there to read.
    void take_chunk(bool wait);

    std::array<unsigned char, 4096> chunk_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool after_cr_ = false;  // the last byte taken was a CR, across chunks
};
