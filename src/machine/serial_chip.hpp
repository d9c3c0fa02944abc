// What a board sees of its console chip: the chip's registers, numbered
// by their offset from its first port, and its interrupt request line.
// Each chip (mc6850, z80_sio, ns16550, i8251) is one unit named for it.
//
// A chip's receiver takes a byte from the console's input only when
// software asks whether one has come (a status read) or the board looks at
// the interrupt line: so a pipe's bytes wait until the program waits, as
// the machine's rule has it (wait_watch.hpp), whichever chip reads them. Its
// transmitter
// takes as long as the line's settings say a character takes: a byte
// written while one is being shifted out waits in the holding register,
// and a byte written while that is full takes its place, as on the chip.
#pragma once

#include "machine/console.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>

class serial_chip {
public:
    virtual ~serial_chip() = default;
    // t_states: the T-states spent since reset when the instruction began.
    virtual std::uint8_t read(unsigned reg, std::uint64_t t_states) = 0;
    virtual void write(unsigned reg, std::uint8_t value, std::uint64_t t_states) = 0;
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
    // Sends what waits in the transmitter now, as when the run stops.
    virtual void finish_output() = 0;
    // How many bytes software has written for the console's line: each
    // counts when it is written, not when the chip has sent it.
    virtual std::uint64_t written() const = 0;
    // Whether the console's transmitter still holds a byte or shifts one
    // out: a status read then may be the program waiting for the
    // transmitter, and is never a wait for input.
    virtual bool sending(std::uint64_t t_states) const = 0;
    // What software can see of the chip's state but for the line's timing
    // (its registers, and the byte it holds), as one number: equal for
    // equal states.
    virtual std::uint64_t state() const = 0;
};

// The numbers of state(): each value mixed into the last.
constexpr std::uint64_t mixed(std::uint64_t so_far, std::uint64_t value) {
    so_far ^= value + 0x9E3779B97F4A7C15u + (so_far << 6) + (so_far >> 2);
    return so_far;
}
template <typename range>
std::uint64_t mixed_all(std::uint64_t so_far, const range& values) {
    return std::accumulate(std::begin(values), std::end(values), so_far,
                           [](std::uint64_t state, auto value) {
                               return mixed(state, static_cast<std::uint64_t>(value));
                           });
}

// The transmitter that every chip has: a holding register in front of a
// shift register that takes char_time T-states a character.
class transmitter {
public:
    explicit transmitter(console_output& line) : line_(line) {}

    // The T-states a character takes: the bits of a character (start,
    // data, parity and stop, in halves) times the clocks a bit takes, at
    // t_states_per_clock T-states a clock of the chip.
    void set_char_time(unsigned half_bits, unsigned clocks_per_bit, double t_states_per_clock) {
        char_time_ = static_cast<std::uint64_t>(half_bits * clocks_per_bit * t_states_per_clock / 2);
    }
    std::uint64_t char_time() const { return char_time_; }
    // Whether the transmitter is enabled: while it is not, a byte waits.
    void enable(bool on, std::uint64_t t_states) {
        if (on && !enabled_) {
            since_ = t_states;
        }
        enabled_ = on;
        advance(t_states);
    }
    // The holding register empty (TDRE, THRE, TxRDY, Tx buffer empty).
    bool holding_empty(std::uint64_t t_states) {
        advance(t_states);
        return !held_;
    }
    // Nothing left to send (TEMT, all sent, TxEMPTY).
    bool all_sent(std::uint64_t t_states) {
        advance(t_states);
        return !held_ && t_states >= shift_end_;
    }
    // The same, without sending what is due: a byte held while the
    // transmitter is disabled waits, and is not being sent.
    bool sending(std::uint64_t t_states) const {
        return (held_ && enabled_) || t_states < shift_end_;
    }
    void write(std::uint8_t value, std::uint64_t t_states) {
        advance(t_states);
        if (!held_) {
            since_ = t_states;
        }
        held_ = value;
        ++written_;
        advance(t_states);
    }
    void finish() {
        if (held_ && enabled_) {
            send(std::max(shift_end_, since_));
        }
    }
    void clear() { held_.reset(); }
    // How many bytes software has written to the holding register.
    std::uint64_t written() const { return written_; }

private:
    void advance(std::uint64_t t_states) {
        if (held_ && enabled_ && t_states >= shift_end_) {
            send(std::max(shift_end_, since_));
        }
    }
    void send(std::uint64_t start) {
        line_.write(*held_);
        held_.reset();
        shift_end_ = start + char_time_;
    }

    console_output& line_;
    std::optional<std::uint8_t> held_;
    std::uint64_t since_ = 0;      // when the held byte could first go
    std::uint64_t shift_end_ = 0;  // when the shift register is empty
    std::uint64_t char_time_ = 0;
    std::uint64_t written_ = 0;
    bool enabled_ = true;
};

// The receive buffer that every chip has, filled from the console line,
// a byte at most every character time: the line's bytes come at its bit
// rate, however fast they were typed or piped.
class receive_buffer {
public:
    explicit receive_buffer(console_input& line) : line_(line) {}

    void set_char_time(std::uint64_t t_states) { char_time_ = t_states; }
    // Whether a byte waits in the buffer; if none, asks the line whether
    // one has come and takes it. While the chip holds its RTS output off
    // (request_to_send false), the other end sends nothing, as a terminal
    // with hardware flow control does, and the line is not asked.
    bool full(std::uint64_t t_states, bool request_to_send) {
        if (!byte_ && request_to_send && t_states >= next_ &&
            line_.poll(t_states) == console_input::input::waiting) {
            byte_ = line_.read();
            next_ = t_states + char_time_;
        }
        return byte_.has_value();
    }
    // Whether a byte waits, without asking the line.
    bool holds() const { return byte_.has_value(); }
    // What software can see of the buffer: the byte it holds or last held.
    std::uint64_t state() const { return mixed(byte_.has_value() ? 0x100u | *byte_ : 0u, last_); }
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
    void put(std::uint8_t value) { byte_ = value; }
    void clear() { byte_.reset(); }

private:
    console_input& line_;
    std::optional<std::uint8_t> byte_;
    std::uint8_t last_ = 0x00;
    std::uint64_t char_time_ = 0;
    std::uint64_t next_ = 0;  // the earliest the next byte can have come
};
