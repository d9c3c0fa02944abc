/*
 * Models the register side of a two-channel serial chip: a register number picks a channel and its
 * control or data port, and control writes set up channel state that later reads and interrupt
 * queries consult. Channel A is tied to the console's receive buffer and output, while channel B's
 * output goes to a sink that discards it. Callers pass the time in T-states, against which buffer
 * and transmitter status is judged. interrupt_request() records whether a receive interrupt is
 * pending, and interrupt_vector() relies on that record, so the request must be queried first.
 */
#include "machine/z80_sio.hpp"

#include "machine/board.hpp"

z80_sio::z80_sio(console_input& input, console_output& output, sio_order order,
                 double t_states_per_clock)
    : receiver_(input), t_states_per_clock_(t_states_per_clock), a_(output), b_(nothing_) {
    // Indexed by the low two bits of the register number, each entry holding channel and control
    // flag. Register 2 is thus channel B's control port in control_data order, but channel A's
    // control port otherwise.
    if (order == sio_order::control_data) {
        ports_ = {{{0, true}, {0, false}, {1, true}, {1, false}}};
    } else {
        ports_ = {{{0, false}, {1, false}, {0, true}, {1, true}}};
    }
    reset(a_, 0);
    reset(b_, 0);
}

void z80_sio::reset(channel& c, std::uint64_t t_states) {
    // A channel reset disables the receiver, the transmitter and the
    // channel's interrupts, and empties the transmit buffer; WR2 (the
    // vector) is kept.
    const std::uint8_t vector = c.wr[2];
    c.wr.fill(0x00);
    c.wr[2] = vector;
    c.pointer = 0;
    c.tx_pending = false;
    c.rx_armed = true;
    c.tx.clear();
    c.tx.enable(false, t_states);
    set_char_time(c);
}

void z80_sio::set_char_time(channel& c) {
    // WR4 bits 7-6: x1, x16, x32, x64; bits 3-2: 1, 1.5 or 2 stop bits;
    // bit 0 parity. WR5 bits 6-5: 5, 7, 6 or 8 bits.
    constexpr std::array<unsigned, 4> clock_mode{1, 16, 32, 64};
    constexpr std::array<unsigned, 4> stop_half_bits{2, 2, 3, 4};
    constexpr std::array<unsigned, 4> data_bits{5, 7, 6, 8};
    // Counted in half bits so that 1.5 stop bits stays a whole number. With WR4 = 0x44 and WR5 =
    // 0x68, this is 2 * (1 + 8 + 0) + 2 = 20 half bits, or 10 bits, at x16.
    const unsigned half_bits = 2 * (1 + data_bits[c.wr[5] >> 5 & 3] + (c.wr[4] & 1)) +
                               stop_half_bits[c.wr[4] >> 2 & 3];
    c.tx.set_char_time(half_bits, clock_mode[c.wr[4] >> 6], t_states_per_clock_);
    // The receiver is paced by channel A's character time, so changes to channel B must not reach
    // it.
    if (&c == &a_) {
        receiver_.set_char_time(c.tx.char_time());
    }
}

std::uint64_t z80_sio::state() const {
    std::uint64_t state = mixed(receiver_.state(), rx_pending_);
    for (const channel* c : {&a_, &b_}) {
        state = mixed_all(mixed_all(state, c->wr),
                          std::array<unsigned, 3>{c->pointer, c->tx_pending, c->rx_armed});
    }
    return state;
}

std::uint8_t z80_sio::read(unsigned reg, std::uint64_t t_states) {
    const port p = ports_[reg & 3];
    channel& c = p.channel == 0 ? a_ : b_;
    if (!p.control) {
        if (p.channel != 0) {
            return 0x00;
        }
        // In first-character mode this silences further receive interrupts until the enable
        // command or a channel reset arms them again.
        a_.rx_armed = false;
        return receiver_.take();
    }
    // The pointer serves one access: clearing it here makes the next control access start from
    // register 0 again.
    const unsigned pointer = c.pointer;
    c.pointer = 0;
    switch (pointer) {
        case 0: {
            // DCD and CTS read 1: /DCD and /CTS are wired low.
            std::uint8_t rr0 = rr0_dcd | rr0_cts;
            if (c.tx.holding_empty(t_states)) {
                rr0 |= rr0_tx_empty;
            }
            if (p.channel == 0 && rx_ready(t_states)) {
                rr0 |= rr0_rx_available;
            }
            // This call also refreshes rx_pending_, so polling RR0 on channel A can change the
            // vector read afterwards.
            if (p.channel == 0 && interrupt_request(t_states)) {
                rr0 |= rr0_int_pending;
            }
            return rr0;
        }
        case 1:
            return c.tx.all_sent(t_states) ? rr1_all_sent : 0x00;
        case 2:
            if (p.channel == 1) {
                return interrupt_vector();
            }
            return 0x00;
        default:
            return 0x00;
    }
}

void z80_sio::write(unsigned reg, std::uint8_t value, std::uint64_t t_states) {
    const port p = ports_[reg & 3];
    channel& c = p.channel == 0 ? a_ : b_;
    if (p.control) {
        write_control(c, value, t_states);
        return;
    }
    // Held in the transmit buffer while the transmitter is busy or disabled.
    c.tx.write(value, t_states);
    c.tx_pending = true;
}

void z80_sio::write_control(channel& c, std::uint8_t value, std::uint64_t t_states) {
    // Second byte of a pair: 0x05 and then 0x68 stores 0x68 in WR5. The three-bit pointer keeps
    // the index within the eight registers.
    if (c.pointer != 0) {
        c.wr[c.pointer] = value;
        c.pointer = 0;
        set_char_time(c);
        c.tx.enable((c.wr[5] & wr5_tx_enable) != 0, t_states);
        return;
    }
    c.wr[0] = value;
    // Set before the command runs, because a channel reset must leave it at 0 even if the low bits
    // of the value name a register.
    c.pointer = value & wr0_pointer;
    switch (value & wr0_command) {
        case cmd_channel_reset:
            reset(c, t_states);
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
    // Kept in a member because interrupt_vector() is const and takes no time, so it cannot ask the
    // receiver itself.
    rx_pending_ = rx_interrupt(t_states);
    const auto tx_interrupt = [t_states](channel& c) {
        return (c.wr[1] & wr1_tx_int) != 0 && c.tx_pending && c.tx.holding_empty(t_states);
    };
    return rx_pending_ || tx_interrupt(a_) || tx_interrupt(b_);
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
    // The mask clears bits 3-1 for the condition: vector 0x4F with a receive interrupt pending
    // gives 0x41 | 0x0C = 0x4D.
    return static_cast<std::uint8_t>((vector & 0xF1) | condition << 1);
}
