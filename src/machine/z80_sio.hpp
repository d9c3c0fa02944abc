// The Zilog Z80 SIO/2 as polled and interrupt-driven software sees it,
// asynchronous mode: two channels, each with a control port (WR0-WR7
// through the register pointer of WR0, RR0-RR2) and a data port.
// Channel A is the console; channel B has nothing on its line. The
// registers are numbered in the order of the board's ports (board.hpp's
// sio_order).
#pragma once

#include "machine/serial_chip.hpp"

#include <array>

enum class sio_order;

class z80_sio : public serial_chip {
public:
    // WR0: bits 2-0 point at the next register, bits 5-3 a command.
    static constexpr std::uint8_t wr0_pointer = 0x07;
    static constexpr std::uint8_t wr0_command = 0x38;
    static constexpr std::uint8_t cmd_reset_ext_status = 0x10;
    static constexpr std::uint8_t cmd_channel_reset = 0x18;
    static constexpr std::uint8_t cmd_enable_next_rx = 0x20;
    static constexpr std::uint8_t cmd_reset_tx_pending = 0x28;
    static constexpr std::uint8_t cmd_error_reset = 0x30;
    static constexpr std::uint8_t cmd_return_from_int = 0x38;
    // WR1.
    static constexpr std::uint8_t wr1_tx_int = 0x02;
    static constexpr std::uint8_t wr1_status_affects_vector = 0x04;  // channel B's
    static constexpr std::uint8_t wr1_rx_int = 0x18;  // 01 first char, 10 and 11 all chars
    static constexpr std::uint8_t wr1_rx_first = 0x08;
    // WR3 bit 0 Rx enable; WR5 bit 3 Tx enable, bit 1 RTS.
    static constexpr std::uint8_t wr3_rx_enable = 0x01;
    static constexpr std::uint8_t wr5_tx_enable = 0x08;
    static constexpr std::uint8_t wr5_rts = 0x02;
    // RR0.
    static constexpr std::uint8_t rr0_rx_available = 0x01;
    static constexpr std::uint8_t rr0_int_pending = 0x02;  // channel A's only
    static constexpr std::uint8_t rr0_tx_empty = 0x04;
    static constexpr std::uint8_t rr0_dcd = 0x08;
    static constexpr std::uint8_t rr0_cts = 0x20;
    // RR1 bit 0: all sent.
    static constexpr std::uint8_t rr1_all_sent = 0x01;

    // t_states_per_clock: the Z80's T-states in a clock of the chip's TxC.
    z80_sio(console_input& input, console_output& output, sio_order order,
            double t_states_per_clock);

    std::uint8_t read(unsigned reg, std::uint64_t t_states) override;
    void write(unsigned reg, std::uint8_t value, std::uint64_t t_states) override;
    bool interrupt_request(std::uint64_t t_states) override;
    bool interrupts_enabled() const override;
    // RR2 of channel B: WR2, with bits 3-1 saying the highest interrupt
    // pending when WR1 of channel B has status affects vector.
    std::uint8_t interrupt_vector() const override;
    void finish_output() override { a_.tx.finish(); }
    std::uint64_t written() const override { return a_.tx.written(); }
    bool sending(std::uint64_t t_states) const override { return a_.tx.sending(t_states); }
    std::uint64_t state() const override;

private:
    // Channel B's line, on which nothing is connected.
    class no_line : public console_output {
    public:
        void write(unsigned char) override {}
    };
    struct channel {
        explicit channel(console_output& line) : tx(line) {}
        std::array<std::uint8_t, 8> wr{};
        unsigned pointer = 0;
        bool tx_pending = false;  // a byte was written: Tx buffer empty interrupts
        bool rx_armed = true;     // rx interrupt on first character: not yet taken
        transmitter tx;
    };
    struct port {
        unsigned channel;
        bool control;
    };
    void write_control(channel& c, std::uint8_t value, std::uint64_t t_states);
    void reset(channel& c, std::uint64_t t_states);
    // The character time of WR4's clock mode, stop bits and parity and
    // WR5's Tx bits per character.
    void set_char_time(channel& c);
    bool receive_interrupt_enabled() const;
    bool rx_interrupt(std::uint64_t t_states);
    bool rx_ready(std::uint64_t t_states) {
        return (a_.wr[3] & wr3_rx_enable) != 0 &&
               receiver_.full(t_states, (a_.wr[5] & wr5_rts) != 0);
    }

    receive_buffer receiver_;
    no_line nothing_;
    double t_states_per_clock_;
    std::array<port, 4> ports_;
    channel a_;
    channel b_;
    bool rx_pending_ = false;  // seen at the last look at the line
};
