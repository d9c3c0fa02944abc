#include "machine/mc6850.hpp"

std::uint8_t mc6850::read(unsigned reg, std::uint64_t t_states) {
    if (reg == 1) {
        // Reading the RDR clears RDRF (and the IRQ that it raised).
        return running() ? receiver_.take() : 0x00;
    }
    if (!running()) {
        // /DCD and /CTS are wired low, so their bits read 0 even now.
        return 0x00;
    }
    std::uint8_t status = sr_tdre;
    if (receiver_.full(t_states)) {
        status |= sr_rdrf;
    }
    if ((status & sr_rdrf && receive_interrupt_enabled()) || transmit_interrupt_enabled()) {
        status |= sr_irq;
    }
    return status;
}

void mc6850::write(unsigned reg, std::uint8_t value) {
    if (reg == 1) {
        // A byte written while the chip is reset is not sent.
        if (running()) {
            receiver_.line().write(value);
        }
        return;
    }
    control_ = value;
    if ((value & cr_divide) == cr_master_reset) {
        // Master reset clears the status register, a received byte too.
        reset_done_ = true;
        receiver_.clear();
    }
}

bool mc6850::interrupt_request(std::uint64_t t_states) {
    return (receive_interrupt_enabled() && receiver_.full(t_states)) ||
           transmit_interrupt_enabled();
}
