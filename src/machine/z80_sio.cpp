#include "machine/z80_sio.hpp"

#include "machine/board.hpp"

z80_sio::z80_sio(console_line& line, sio_order order) : receiver_(line) {
    if (order == sio_order::control_data) {
        ports_ = {{{0, true}, {0, false}, {1, true}, {1, false}}};
    } else {
        ports_ = {{{0, false}, {1, false}, {0, true}, {1, true}}};
    }
    reset(a_);
    reset(b_);
}

void z80_sio::reset(channel& c) {
    // A channel reset disables the receiver, the transmitter and the
    // channel's interrupts; WR2 (the vector) is kept.
    const std::uint8_t vector = c.wr[2];
    c = channel{};
    c.wr[2] = vector;
}

std::uint8_t z80_sio::read(unsigned reg, std::uint64_t t_states) {
    const port p = ports_[reg & 3];
    channel& c = p.channel == 0 ? a_ : b_;
    if (!p.control) {
        if (p.channel != 0) {
            return 0x00;
        }
        a_.rx_armed = false;
        return receiver_.take();
    }
    const unsigned pointer = c.pointer;
    c.pointer = 0;
    switch (pointer) {
        case 0: {
            // DCD and CTS read 1: /DCD and /CTS are wired low.
            std::uint8_t rr0 = rr0_dcd | rr0_cts;
            if (!c.tx_held) {
                rr0 |= rr0_tx_empty;
            }
            if (p.channel == 0 && rx_ready(t_states)) {
                rr0 |= rr0_rx_available;
            }
            if (p.channel == 0 && interrupt_request(t_states)) {
                rr0 |= rr0_int_pending;
            }
            return rr0;
        }
        case 1:
            return c.tx_held ? 0x00 : rr1_all_sent;
        case 2:
            if (p.channel == 1) {
                return interrupt_vector();
            }
            return 0x00;
        default:
            return 0x00;
    }
}

void z80_sio::write(unsigned reg, std::uint8_t value) {
    const port p = ports_[reg & 3];
    channel& c = p.channel == 0 ? a_ : b_;
    if (p.control) {
        write_control(c, value);
        return;
    }
    c.tx_pending = false;
    if ((c.wr[5] & wr5_tx_enable) == 0) {
        // Held in the transmit buffer until the transmitter is enabled.
        c.tx_held = value;
        return;
    }
    if (p.channel == 0) {
        receiver_.line().write(value);
    }
    c.tx_pending = true;
}

void z80_sio::write_control(channel& c, std::uint8_t value) {
    if (c.pointer != 0) {
        c.wr[c.pointer] = value;
        c.pointer = 0;
        if ((c.wr[5] & wr5_tx_enable) != 0 && c.tx_held) {
            if (&c == &a_) {
                receiver_.line().write(*c.tx_held);
            }
            c.tx_held.reset();
            c.tx_pending = true;
        }
        return;
    }
    c.wr[0] = value;
    c.pointer = value & wr0_pointer;
    switch (value & wr0_command) {
        case cmd_channel_reset:
            reset(c);
            if (&c == &a_) {
                receiver_.clear();
            }
            break;
        case cmd_enable_next_rx:
            c.rx_armed = true;
            break;
        case cmd_reset_tx_pending:
            c.tx_pending = false;
            break;
        default:
            break;
    }
}

bool z80_sio::receive_interrupt_enabled() const {
    return (a_.wr[1] & wr1_rx_int) != 0 && (a_.wr[3] & wr3_rx_enable) != 0;
}

bool z80_sio::interrupts_enabled() const {
    return receive_interrupt_enabled() || (a_.wr[1] & wr1_tx_int) != 0 ||
           (b_.wr[1] & wr1_tx_int) != 0;
}

bool z80_sio::rx_interrupt(std::uint64_t t_states) {
    if (!receive_interrupt_enabled() || !rx_ready(t_states)) {
        return false;
    }
    // Interrupt on first character: only the first after the mode is set
    // or after "enable interrupt on next Rx character".
    if ((a_.wr[1] & wr1_rx_int) == wr1_rx_first) {
        return a_.rx_armed;
    }
    return true;
}

bool z80_sio::interrupt_request(std::uint64_t t_states) {
    rx_pending_ = rx_interrupt(t_states);
    return rx_pending_ || ((a_.wr[1] & wr1_tx_int) != 0 && a_.tx_pending) ||
           ((b_.wr[1] & wr1_tx_int) != 0 && b_.tx_pending);
}

std::uint8_t z80_sio::interrupt_vector() const {
    const std::uint8_t vector = b_.wr[2];
    if ((b_.wr[1] & wr1_status_affects_vector) == 0) {
        return vector;
    }
    // V3-V1, highest priority first: channel A receive (110), channel A
    // transmit (100), channel B transmit (000); none pending: 011.
    unsigned condition = 3;
    if (rx_pending_) {
        condition = 6;
    } else if ((a_.wr[1] & wr1_tx_int) != 0 && a_.tx_pending) {
        condition = 4;
    } else if ((b_.wr[1] & wr1_tx_int) != 0 && b_.tx_pending) {
        condition = 0;
    }
    return static_cast<std::uint8_t>((vector & 0xF1) | condition << 1);
}
