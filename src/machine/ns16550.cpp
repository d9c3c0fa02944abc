/*
 * Turns port reads and writes into register values, bytes for the transmitter and receiver, and an
 * interrupt request computed on demand. Callers pass the current T-states, against which the
 * transmitter's and the line's readiness are judged. Writes to LCR or the divisor latch retime
 * both directions through set_char_time.
 */
#include "machine/ns16550.hpp"

#include <array>

std::uint64_t ns16550::state() const {
    const std::array<std::uint8_t, 8> registers{
        ier_, fcr_, lcr_, mcr_, scr_, dll_, dlm_, static_cast<std::uint8_t>(thr_empty_pending_)};
    return mixed_all(receiver_.state(), registers);
}

std::uint8_t ns16550::read(unsigned reg, std::uint64_t t_states) {
    switch (reg & 7) {
        case 0:
            // With DLAB set, a read leaves the received byte waiting.
            return dlab() ? dll_ : receiver_.take();
        case 1:
            return dlab() ? dlm_ : ier_;
        case 2: {
            std::uint8_t iir = (fcr_ & fcr_enable) != 0 ? iir_fifos : 0x00;
            // Received data outranks an empty THR: with FIFOs enabled this gives 0xC4, and a
            // pending THR interrupt stays for a later read.
            if ((ier_ & ier_erbfi) != 0 && data_ready(t_states)) {
                return iir | iir_received;
            }
            if (thr_empty_interrupt(t_states)) {
                thr_empty_pending_ = false;
                return iir | iir_thr_empty;
            }
            return iir | iir_no_interrupt;
        }
        case 3:
            return lcr_;
        case 4:
            return mcr_;
        case 5:
            return static_cast<std::uint8_t>(
                (transmitter_.holding_empty(t_states) ? lsr_thre : 0) |
                (transmitter_.all_sent(t_states) ? lsr_temt : 0) |
                (data_ready(t_states) ? lsr_dr : 0));
        case 6:
            // MCR 0x1B, for example, reads back as 0x10 | 0x20 | 0x80 = 0xB0.
            if ((mcr_ & mcr_loop) != 0) {
                // CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2.
                return static_cast<std::uint8_t>((mcr_ & mcr_rts) << 3 | (mcr_ & mcr_dtr) << 5 |
                                                 (mcr_ & mcr_out1) << 4 | (mcr_ & mcr_out2) << 4);
            }
            return msr_line;
        default:
            return scr_;
    }
}

// Counts in half bits so that 1.5 stop bits stay whole: LCR 0x03 gives 2 * (1 + 8 + 0) + 2 = 20,
// ten bits.
void ns16550::set_char_time() {
    const unsigned length = 5 + (lcr_ & 3u);
    const unsigned stop_halves = (lcr_ & 0x04) == 0 ? 2 : length == 5 ? 3 : 4;
    const unsigned half_bits = 2 * (1 + length + (lcr_ >> 3 & 1u)) + stop_halves;
    // A zero divisor counts as 65536, so the character time never becomes zero.
    const unsigned divisor = (dlm_ << 8 | dll_) == 0 ? 65536u : static_cast<unsigned>(dlm_ << 8 | dll_);
    transmitter_.set_char_time(half_bits, 16 * divisor, t_states_per_clock_);
    receiver_.set_char_time(transmitter_.char_time());
}

void ns16550::write(unsigned reg, std::uint8_t value, std::uint64_t t_states) {
    switch (reg & 7) {
        case 0:
            if (dlab()) {
                dll_ = value;
                set_char_time();
            } else if ((mcr_ & mcr_loop) != 0) {
                // The byte bypasses the transmitter, so written() does not count it.
                receiver_.put(value);
                thr_empty_pending_ = true;
            } else {
                transmitter_.write(value, t_states);
                // Set at once, but thr_empty_interrupt holds it back until the holding register is
                // empty.
                thr_empty_pending_ = true;
            }
            break;
        case 1:
            if (dlab()) {
                dlm_ = value;
                set_char_time();
            } else {
                // Enabling ETBEI while the THR is empty raises the interrupt.
                if ((value & ier_etbei) != 0 && (ier_ & ier_etbei) == 0) {
                    thr_empty_pending_ = true;
                }
                ier_ = value & 0x0F;
            }
            break;
        case 2:
            fcr_ = value;
            if ((value & fcr_reset_receiver) != 0) {
                receiver_.clear();
            }
            break;
        case 3:
            lcr_ = value;
            set_char_time();
            break;
        case 4:
            mcr_ = value & 0x1F;
            break;
        case 7:
            scr_ = value;
            break;
        default:
            break;  // LSR and MSR are read only
    }
}

// Clears nothing, so asking repeatedly is harmless; the request lasts until its cause goes.
bool ns16550::interrupt_request(std::uint64_t t_states) {
    return ((ier_ & ier_erbfi) != 0 && data_ready(t_states)) || thr_empty_interrupt(t_states);
}
