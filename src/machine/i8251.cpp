#include "machine/i8251.hpp"

std::uint8_t i8251::read(unsigned reg, std::uint64_t t_states) {
    if ((reg & 1) == 0) {
        return receiver_.take();
    }
    std::uint8_t status = st_dsr;
    if (!tx_held_) {
        status |= st_txrdy | st_txempty;
    }
    if ((command_ & cmd_rxe) != 0 && receiver_.full(t_states)) {
        status |= st_rxrdy;
    }
    return status;
}

void i8251::write(unsigned reg, std::uint8_t value) {
    if ((reg & 1) == 0) {
        // The byte waits in the transmit buffer until TxEN is set.
        tx_held_ = value;
        send_held();
        return;
    }
    switch (next_) {
        case expecting::mode:
            if ((value & mode_factor) == 0) {
                next_ = expecting::sync;
                sync_left_ = (value & mode_single_sync) != 0 ? 1 : 2;
            } else {
                next_ = expecting::command;
            }
            break;
        case expecting::sync:
            if (--sync_left_ == 0) {
                next_ = expecting::command;
            }
            break;
        case expecting::command:
            if ((value & cmd_internal_reset) != 0) {
                next_ = expecting::mode;
                command_ = 0x00;
                tx_held_.reset();
                receiver_.clear();
                break;
            }
            command_ = value & static_cast<std::uint8_t>(~cmd_error_reset);
            send_held();
            break;
    }
}

void i8251::send_held() {
    if (tx_held_ && (command_ & cmd_txen) != 0) {
        receiver_.line().write(*tx_held_);
        tx_held_.reset();
    }
}
