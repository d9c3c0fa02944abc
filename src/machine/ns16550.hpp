// The National Semiconductor 16550 UART (and the 16C550 alike) as polled
// and interrupt-driven software sees it: eight registers from its base,
// RBR/THR, IER, IIR/FCR, LCR, MCR, LSR, MSR and SCR, with the divisor
// latch (DLL, DLM) at 0 and 1 while LCR's DLAB is set. The FIFOs pass
// bytes as they come; a loopback (MCR bit 4) sends what is written back
// to the receiver and the modem outputs to the modem inputs.
#pragma once

#include "machine/serial_chip.hpp"

class ns16550 : public serial_chip {
public:
    static constexpr std::uint8_t ier_erbfi = 0x01;  // received data available
    static constexpr std::uint8_t ier_etbei = 0x02;  // THR empty
    static constexpr std::uint8_t iir_no_interrupt = 0x01;
    static constexpr std::uint8_t iir_received = 0x04;
    static constexpr std::uint8_t iir_thr_empty = 0x02;
    static constexpr std::uint8_t iir_fifos = 0xC0;  // FCR bit 0 set
    static constexpr std::uint8_t fcr_enable = 0x01;
    static constexpr std::uint8_t fcr_reset_receiver = 0x02;
    static constexpr std::uint8_t lcr_dlab = 0x80;
    static constexpr std::uint8_t mcr_dtr = 0x01;
    static constexpr std::uint8_t mcr_rts = 0x02;
    static constexpr std::uint8_t mcr_out1 = 0x04;
    static constexpr std::uint8_t mcr_out2 = 0x08;
    static constexpr std::uint8_t mcr_loop = 0x10;
    static constexpr std::uint8_t lsr_dr = 0x01;    // data ready
    static constexpr std::uint8_t lsr_thre = 0x20;  // THR empty
    static constexpr std::uint8_t lsr_temt = 0x40;  // transmitter empty
    // MSR's inputs, as the line holds them: CTS, DSR and DCD asserted.
    static constexpr std::uint8_t msr_line = 0xB0;

    // t_states_per_clock: the Z80's T-states in a clock of the chip's XIN.
    ns16550(console_input& input, console_output& output, double t_states_per_clock)
        : receiver_(input), transmitter_(output), t_states_per_clock_(t_states_per_clock) {
        set_char_time();
    }

    std::uint8_t read(unsigned reg, std::uint64_t t_states) override;
    void write(unsigned reg, std::uint8_t value, std::uint64_t t_states) override;
    bool interrupt_request(std::uint64_t t_states) override;
    bool interrupts_enabled() const override { return (ier_ & (ier_erbfi | ier_etbei)) != 0; }
    std::uint8_t modem_control() const override { return mcr_; }
    void finish_output() override { transmitter_.finish(); }
    std::uint64_t written() const override { return transmitter_.written(); }
    bool sending(std::uint64_t t_states) const override { return transmitter_.sending(t_states); }
    std::uint64_t state() const override;

private:
    bool dlab() const { return (lcr_ & lcr_dlab) != 0; }
    // 16 clocks a bit times the divisor latch; LCR's word length, stop
    // bits and parity.
    void set_char_time();
    bool thr_empty_interrupt(std::uint64_t t_states) {
        return (ier_ & ier_etbei) != 0 && thr_empty_pending_ && transmitter_.holding_empty(t_states);
    }
    bool data_ready(std::uint64_t t_states) {
        // In loopback, nothing comes from the line.
        return (mcr_ & mcr_loop) != 0 ? receiver_.holds()
                                      : receiver_.full(t_states, (mcr_ & mcr_rts) != 0);
    }

    receive_buffer receiver_;
    transmitter transmitter_;
    double t_states_per_clock_;
    std::uint8_t ier_ = 0x00;
    std::uint8_t fcr_ = 0x00;
    std::uint8_t lcr_ = 0x00;
    std::uint8_t mcr_ = 0x00;
    std::uint8_t scr_ = 0x00;
    std::uint8_t dll_ = 0x00;
    std::uint8_t dlm_ = 0x00;
    // A THR empty interrupt waits: set as the THR empties, or as ETBEI is
    // set; cleared by a write to the THR or a read of IIR that shows it.
    bool thr_empty_pending_ = false;
};
