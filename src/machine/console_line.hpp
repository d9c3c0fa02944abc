// The other end of a machine's console: what zandor-boot connects to
// standard input and output, and a test feeds directly.
#pragma once

#include <cstdint>
#include <optional>

class console_line {
public:
    virtual ~console_line() = default;
    enum class input { waiting, none, ended };
    // Whether a byte is waiting to be read, without waiting for one; ended
    // once no byte will ever come. t_states: the T-states that the machine
    // had spent since reset when the instruction that polls began, so that
    // the other end can tell how long the program has gone without input.
    virtual input poll(std::uint64_t t_states) = 0;
    // The same question, asked by the chip's interrupt line while the
    // program runs on, not by a program that waits: a terminal answers it
    // without resting.
    virtual input look(std::uint64_t t_states) { return poll(t_states); }
    // The next byte, waiting for it; nullopt once the input has ended.
    virtual std::optional<unsigned char> read() = 0;
    virtual void write(unsigned char byte) = 0;
};
