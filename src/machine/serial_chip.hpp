// What a board sees of its console chip: the chip's registers, numbered
// by their offset from its first port, and its interrupt request line.
// Each chip (mc6850, z80_sio, ns16550, i8251) is one unit named for it.
//
// A chip's receiver takes a byte from the console_line only when software
// asks whether one has come (a status read) or the board looks at the
// interrupt line: so a pipe's bytes wait until the program waits, as the
// console_line's poll rules, whichever chip reads them. Its transmitter
// sends each byte as it is written, and is ready again at once.
#pragma once

#include "machine/console_line.hpp"

#include <cstdint>
#include <optional>

class serial_chip {
public:
    virtual ~serial_chip() = default;
    // t_states: the T-states spent since reset when the instruction began.
    virtual std::uint8_t read(unsigned reg, std::uint64_t t_states) = 0;
    virtual void write(unsigned reg, std::uint8_t value) = 0;
    // Whether the chip pulls its interrupt request low now; it may take a
    // byte from the line to know.
    virtual bool interrupt_request(std::uint64_t t_states) = 0;
    // Whether software has enabled an interrupt in the chip: while none
    // is, interrupt_request need not be asked.
    virtual bool interrupts_enabled() const = 0;
    // The byte the chip gives the CPU's interrupt acknowledge: for IM 2,
    // the vector's low byte; a chip without a vector leaves the bus at
    // 0xFF (RST 38 in IM 0).
    virtual std::uint8_t interrupt_vector() const { return 0xFF; }
    // The modem control outputs that a board may wire to something else
    // (the 16550's MCR); none on the other chips.
    virtual std::uint8_t modem_control() const { return 0x00; }
};

// The receive buffer that every chip has, filled from the console line.
class receive_buffer {
public:
    explicit receive_buffer(console_line& line) : line_(line) {}

    // Whether a byte waits in the buffer; if none, asks the line whether
    // one has come and takes it.
    bool full(std::uint64_t t_states) {
        if (!byte_ && line_.poll(t_states) == console_line::input::waiting) {
            byte_ = line_.read();
        }
        return byte_.has_value();
    }
    // Whether a byte waits, without asking the line.
    bool holds() const { return byte_.has_value(); }
    // The buffer's byte, which empties it; an empty buffer gives the byte
    // it last held, as a chip's receive register does.
    std::uint8_t take() {
        if (byte_) {
            last_ = *byte_;
            byte_.reset();
        }
        return last_;
    }
    // A byte from inside the chip (a loopback), as if it had come.
    void put(std::uint8_t byte) { byte_ = byte; }
    void clear() { byte_.reset(); }
    console_line& line() { return line_; }

private:
    console_line& line_;
    std::optional<std::uint8_t> byte_;
    std::uint8_t last_ = 0x00;
};
