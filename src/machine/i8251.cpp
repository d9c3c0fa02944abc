/*
 * Serves the data and control ports from a receiver, a transmitter and the last command byte.
 * Status is worked out afresh at each read, while a control write means what next_ says: mode,
 * sync character or command. A mode byte sets the character time for both directions.
 */
#include "machine/i8251.hpp"

#include <array>

std::uint8_t i8251::read(unsigned reg, std::uint64_t t_states) {
    if ((reg & 1) == 0) {
        return receiver_.take();
    }
    std::uint8_t status = st_dsr;
    if (transmitter_.holding_empty(t_states)) {
        status |= st_txrdy;
    }
    if (transmitter_.all_sent(t_states)) {
        status |= st_txempty;
    }
    // A waiting byte shows only while the receiver is enabled; the receiver is also told whether
    // /RTS is low.
    if ((command_ & cmd_rxe) != 0 && receiver_.full(t_states, (command_ & cmd_rts) != 0)) {
        status |= st_rxrdy;
    }
    return status;
}

void i8251::set_char_time(std::uint8_t mode) {
    // Bits 1-0: x1, x16, x64 (00, synchronous: a bit a clock); bits 3-2:
    // 5 to 8 bits; bit 4 parity; bits 7-6: 1, 1.5 or 2 stop bits.
    constexpr std::array<unsigned, 4> factor{1, 1, 16, 64};
    constexpr std::array<unsigned, 4> stop_half_bits{0, 2, 3, 4};
    // Counted in halves because of the 1.5 stop bits. Mode 0x4E has 8 bits, no parity and 1 stop
    // bit: 2 * (1 + 5 + 3 + 0) + 2 = 20 halves, ten bits, at x16.
    const unsigned half_bits =
        2 * (1 + 5 + (mode >> 2 & 3u) + (mode >> 4 & 1u)) + stop_half_bits[mode >> 6];
    transmitter_.set_char_time(half_bits, factor[mode & mode_factor], t_states_per_clock_);
    receiver_.set_char_time(transmitter_.char_time());
}

void i8251::write(unsigned reg, std::uint8_t value, std::uint64_t t_states) {
    if ((reg & 1) == 0) {
        // The byte waits in the transmit buffer until TxEN is set and the
        // transmitter is free.
        transmitter_.write(value, t_states);
        return;
    }
    switch (next_) {
        case expecting::mode:
            set_char_time(value);
            if ((value & mode_factor) == 0) {
                next_ = expecting::sync;
                sync_left_ = (value & mode_single_sync) != 0 ? 1 : 2;
            } else {
                next_ = expecting::command;
            }
            break;
        // Sync characters are counted, not kept.
        case expecting::sync:
            if (--sync_left_ == 0) {
                next_ = expecting::command;
            }
            break;
        case expecting::command:
            // Internal reset overrides the byte's other bits, which are dropped.
            if ((value & cmd_internal_reset) != 0) {
                next_ = expecting::mode;
                command_ = 0x00;
                transmitter_.clear();
                transmitter_.enable(false, t_states);
                receiver_.clear();
                break;
            }
            // Error reset acts once, so it is not stored; state() mixes in command_ and would
            // otherwise differ because of it.
            command_ = value & static_cast<std::uint8_t>(~cmd_error_reset);
            transmitter_.enable((command_ & cmd_txen) != 0, t_states);
            break;
    }
}
