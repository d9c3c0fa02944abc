// The Intel 8251A USART as polled software sees it, asynchronous mode:
// C/D low, the data register; C/D high, the mode and command bytes
// (write) and the status register (read). After a reset the first control
// write is the mode byte (in synchronous mode one or two sync characters
// follow it), then every control write is a command, until the command's
// internal reset brings back the mode byte. The chip has no interrupt
// enable: boards wire its RxRDY pin as they like, and this model raises
// no interrupt.
#pragma once

#include "machine/serial_chip.hpp"

class i8251 : public serial_chip {
public:
    // Mode byte: bits 1-0 the baud rate factor, 00 synchronous; then bit 7
    // single sync character.
    static constexpr std::uint8_t mode_factor = 0x03;
    static constexpr std::uint8_t mode_single_sync = 0x80;
    // Command byte.
    static constexpr std::uint8_t cmd_txen = 0x01;
    static constexpr std::uint8_t cmd_rxe = 0x04;
    static constexpr std::uint8_t cmd_error_reset = 0x10;
    static constexpr std::uint8_t cmd_rts = 0x20;  // /RTS output low
    static constexpr std::uint8_t cmd_internal_reset = 0x40;
    // Status register.
    static constexpr std::uint8_t st_txrdy = 0x01;
    static constexpr std::uint8_t st_rxrdy = 0x02;
    static constexpr std::uint8_t st_txempty = 0x04;
    static constexpr std::uint8_t st_dsr = 0x80;  // /DSR wired low

    // t_states_per_clock: the Z80's T-states in a clock of the chip's TxC.
    i8251(console_input& input, console_output& output, double t_states_per_clock)
        : receiver_(input), transmitter_(output), t_states_per_clock_(t_states_per_clock) {
        transmitter_.enable(false, 0);
    }

    std::uint8_t read(unsigned reg, std::uint64_t t_states) override;
    void write(unsigned reg, std::uint8_t value, std::uint64_t t_states) override;
    bool interrupt_request(std::uint64_t) override { return false; }
    bool interrupts_enabled() const override { return false; }
    void finish_output() override { transmitter_.finish(); }
    std::uint64_t written() const override { return transmitter_.written(); }
    bool sending(std::uint64_t t_states) const override { return transmitter_.sending(t_states); }
    std::uint64_t state() const override {
        return mixed(mixed(mixed(static_cast<unsigned>(next_), sync_left_), command_),
                     receiver_.state());
    }

private:
    enum class expecting { mode, sync, command };
    // The mode byte's baud rate factor, character length, parity and stop
    // bits.
    void set_char_time(std::uint8_t mode);

    receive_buffer receiver_;
    transmitter transmitter_;
    double t_states_per_clock_;
    expecting next_ = expecting::mode;
    unsigned sync_left_ = 0;
    std::uint8_t command_ = 0x00;
};
