// The Motorola MC6850 ACIA as polled and interrupt-driven software sees
// it: register select low, the control register (write) and the status
// register (read); register select high, the transmit data register
// (write) and the receive data register (read).
#pragma once

#include "machine/serial_chip.hpp"

class mc6850 : public serial_chip {
public:
    // Control register.
    static constexpr std::uint8_t cr_divide = 0x03;        // CR1-CR0: 11 master reset
    static constexpr std::uint8_t cr_master_reset = 0x03;
    static constexpr std::uint8_t cr_transmit = 0x60;      // CR6-CR5: 01 TIE, RTS low
    static constexpr std::uint8_t cr_transmit_interrupt = 0x20;
    static constexpr std::uint8_t cr_rts_high = 0x40;
    static constexpr std::uint8_t cr_receive_interrupt = 0x80;  // CR7
    // Status register.
    static constexpr std::uint8_t sr_rdrf = 0x01;  // receive data register full
    static constexpr std::uint8_t sr_tdre = 0x02;  // transmit data register empty
    static constexpr std::uint8_t sr_dcd = 0x04;   // /DCD high: no carrier
    static constexpr std::uint8_t sr_cts = 0x08;   // /CTS high: not clear to send
    static constexpr std::uint8_t sr_irq = 0x80;   // /IRQ is low

    // How the chip starts. The datasheet asks for a master reset after
    // power-up before anything else, and a part that keeps to it does
    // nothing until one; the parts on boards work without it (RC2014's
    // BASIC writes 0x96 with none before it): from power-up the
    // transmitter is empty and the receiver takes bytes, as after a
    // control register of 0x00 (divide by 1, 7 bits, even parity, 2 stop
    // bits) until software writes its own.
    enum class start { at_power_up, after_master_reset };

    // t_states_per_clock: the Z80's T-states in a clock of the chip's
    // transmit clock.
    mc6850(console_input& input, console_output& output, double t_states_per_clock,
           start from = start::at_power_up)
        : receiver_(input),
          transmitter_(output),
          t_states_per_clock_(t_states_per_clock),
          control_(from == start::at_power_up ? 0x00 : cr_master_reset),
          reset_done_(from == start::at_power_up) {
        set_char_time();
        transmitter_.enable(running(), 0);
    }

    std::uint8_t read(unsigned reg, std::uint64_t t_states) override;
    void write(unsigned reg, std::uint8_t value, std::uint64_t t_states) override;
    bool interrupt_request(std::uint64_t t_states) override;
    bool interrupts_enabled() const override {
        return receive_interrupt_enabled() || transmit_interrupt_enabled();
    }
    void finish_output() override { transmitter_.finish(); }
    std::uint64_t written() const override { return transmitter_.written(); }
    bool sending(std::uint64_t t_states) const override { return transmitter_.sending(t_states); }
    std::uint64_t state() const override {
        return mixed(mixed(control_, reset_done_), receiver_.state());
    }

private:
    bool receive_interrupt_enabled() const {
        return running() && (control_ & cr_receive_interrupt) != 0;
    }
    // The chip does nothing while a master reset lasts, and (started
    // after_master_reset) from power-up until one: TDRE is held low and
    // nothing is received.
    bool running() const { return reset_done_ && (control_ & cr_divide) != cr_master_reset; }
    // The character time of the control register's word and divide select.
    void set_char_time();
    bool transmit_interrupt_enabled() const {
        return running() && (control_ & cr_transmit) == cr_transmit_interrupt;
    }
    // /RTS low: every transmit setting of CR6-CR5 but 10.
    bool request_to_send() const { return (control_ & cr_transmit) != cr_rts_high; }

    receive_buffer receiver_;
    transmitter transmitter_;
    double t_states_per_clock_;
    std::uint8_t control_;
    bool reset_done_;
};
