#include "machine/mc6850.hpp"

#include <array>

namespace {

// CR4-CR2, the word select: the bits of a character with its start bit,
// in halves.
constexpr std::array<unsigned, 8> word_half_bits{
    22,  // 7 bits, even parity, 2 stop bits
    22,  // 7 bits, odd parity, 2 stop bits
    20,  // 7 bits, even parity, 1 stop bit
    20,  // 7 bits, odd parity, 1 stop bit
    22,  // 8 bits, 2 stop bits
    20,  // 8 bits, 1 stop bit
    22,  // 8 bits, even parity, 1 stop bit
    22,  // 8 bits, odd parity, 1 stop bit
};
// CR1-CR0, the counter divide select: 00 /1, 01 /16, 10 /64.
constexpr std::array<unsigned, 4> divide{1, 16, 64, 1};

}  // namespace

std::uint8_t mc6850::read(unsigned reg, std::uint64_t t_states) {
    if (reg == 1) {
        // Reading the RDR clears RDRF (and the IRQ that it raised).
        return running() ? receiver_.take() : 0x00;
    }
    if (!running()) {
        // /DCD and /CTS are wired low, so their bits read 0 even now.
        return 0x00;
    }
    std::uint8_t status = 0x00;
    if (transmitter_.holding_empty(t_states)) {
        status |= sr_tdre;
    }
    if (receiver_.full(t_states, request_to_send())) {
        status |= sr_rdrf;
    }
    if ((status & sr_rdrf && receive_interrupt_enabled()) ||
        (status & sr_tdre && transmit_interrupt_enabled())) {
        status |= sr_irq;
    }
    return status;
}

void mc6850::write(unsigned reg, std::uint8_t value, std::uint64_t t_states) {
    if (reg == 1) {
        // A byte written while the chip is reset is not sent.
        if (running()) {
            transmitter_.write(value, t_states);
        }
        return;
    }
    control_ = value;
    if ((value & cr_divide) == cr_master_reset) {
        // Master reset clears the status register, a received byte and the
        // TDR too.
        reset_done_ = true;
        receiver_.clear();
        transmitter_.clear();
    }
    set_char_time();
    transmitter_.enable(running(), t_states);
}

void mc6850::set_char_time() {
    transmitter_.set_char_time(word_half_bits[control_ >> 2 & 7], divide[control_ & cr_divide],
                               t_states_per_clock_);
    receiver_.set_char_time(transmitter_.char_time());
}

bool mc6850::interrupt_request(std::uint64_t t_states) {
    return (receive_interrupt_enabled() && receiver_.full(t_states, request_to_send())) ||
           (transmit_interrupt_enabled() && transmitter_.holding_empty(t_states));
}
