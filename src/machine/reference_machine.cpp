#include "machine/reference_machine.hpp"

#include <z80ex/z80ex.h>

#include <algorithm>

namespace {

constexpr std::size_t page_size = 8192;
constexpr std::size_t window_end = page_size;  // the ROM window is 0x0000-0x1FFF
constexpr std::size_t page_bits = 0x07;
constexpr unsigned char rom_out_bit = 0x80;
constexpr unsigned latch_port = 0x00;
constexpr unsigned console_port = 0x01;         // in: the next byte; out: a byte
constexpr unsigned console_status_port = 0x02;  // in: 0xFF when a byte waits, else 0x00

}  // namespace

reference_machine::reference_machine(std::span<const unsigned char> rom, console_line& console)
    : console_(console) {
    rom_.fill(0xFF);
    page_start_ = rom_.data();
    for (std::size_t address = 0; address < ram_.size(); ++address) {
        ram_[address] = ram_at_reset(address);
    }
    std::copy_n(rom.begin(), std::min(rom.size(), rom_.size()), rom_.begin());
    cpu_ = z80ex_create(read_through_window, this, write_while_loading, this, read_port, this,
                        write_port, this, read_interrupt_vector, this);
}

reference_machine::~reference_machine() { z80ex_destroy(cpu_); }

reference_machine::stop reference_machine::run(std::uint64_t t_states, bool stop_at_hand_over) {
    const std::uint64_t end = spent_ + t_states;
    // A hand-over in an earlier run does not stop this one.
    stop_at_hand_over_ = stop_at_hand_over && !ram_at_hand_over_;
    stop_now_ = false;
    // The input ended in the step that brought the hand-over.
    if (input_ended_) {
        input_ended_ = false;
        return stop::input_ended;
    }
    if (observer_ != nullptr) {
        return run_observed(end);
    }
    // The loop that every run without an observer spends its time in: one
    // test of a flag beyond what any z80ex loop does.
    while (spent_ < end) {
        spent_ += static_cast<std::uint64_t>(z80ex_step(cpu_));
        if (stop_now_ || z80ex_doing_halt(cpu_) != 0) {
            return why_stopped();
        }
    }
    return stop::out_of_time;
}

reference_machine::stop reference_machine::run_observed(std::uint64_t end) {
    while (spent_ < end) {
        // z80ex steps through a prefix (0xCB, 0xDD, 0xED, 0xFD) on its own;
        // the observer sees whole instructions.
        if (z80ex_last_op_type(cpu_) == 0) {
            observer_->before(*this);
        }
        spent_ += static_cast<std::uint64_t>(z80ex_step(cpu_));
        if (stop_now_ || z80ex_doing_halt(cpu_) != 0) {
            return why_stopped();
        }
    }
    return stop::out_of_time;
}

reference_machine::stop reference_machine::why_stopped() {
    // The program's first instruction may be a HALT, or read the input:
    // the hand-over comes first.
    if (stop_at_hand_over_ && ram_at_hand_over_) {
        stop_at_hand_over_ = false;
        return stop::hand_over;
    }
    if (input_ended_) {
        input_ended_ = false;
        return stop::input_ended;
    }
    return stop::halted;
}

std::uint16_t reference_machine::pc() const { return z80ex_get_reg(cpu_, regPC); }

unsigned char reference_machine::peek(std::uint16_t address) const {
    return rom_in_ && address < window_end ? page_start_[address] : ram_[address];
}

reference_machine::registers reference_machine::cpu_registers() const {
    return {z80ex_get_reg(cpu_, regAF), z80ex_get_reg(cpu_, regBC), z80ex_get_reg(cpu_, regDE),
            z80ex_get_reg(cpu_, regHL), z80ex_get_reg(cpu_, regIX), z80ex_get_reg(cpu_, regIY),
            z80ex_get_reg(cpu_, regSP), z80ex_get_reg(cpu_, regPC)};
}

std::span<const unsigned char> reference_machine::ram_at_hand_over() const {
    if (!ram_at_hand_over_) {
        return {};
    }
    return *ram_at_hand_over_;
}

std::span<const unsigned char> reference_machine::program_at_hand_over() const {
    if (!ram_at_hand_over_) {
        return {};
    }
    return std::span<const unsigned char>(*ram_at_hand_over_).subspan(tpa, loaded_end_ - tpa);
}

void reference_machine::choose_memory_callbacks() {
    if (rom_in_) {
        z80ex_set_memread_callback(cpu_, read_through_window, this);
    } else if (!ram_at_hand_over_) {
        z80ex_set_memread_callback(cpu_, read_until_hand_over, this);
    } else {
        z80ex_set_memread_callback(cpu_, read_ram, this);
    }
    z80ex_set_memwrite_callback(cpu_, ram_at_hand_over_ ? write_ram : write_while_loading, this);
}

unsigned char reference_machine::read_through_window(_z80_cpu_context*, std::uint16_t address,
                                                     int, void* user_data) {
    // The window covers tpa: no hand-over while the ROM is in.
    auto& machine = *static_cast<reference_machine*>(user_data);
    return address < window_end ? machine.page_start_[address] : machine.ram_[address];
}

unsigned char reference_machine::read_until_hand_over(_z80_cpu_context*, std::uint16_t address,
                                                      int m1_state, void* user_data) {
    auto& machine = *static_cast<reference_machine*>(user_data);
    if (m1_state != 0 && address == tpa) {
        machine.ram_at_hand_over_ =
            std::make_unique<std::array<unsigned char, ram_size>>(machine.ram_);
        machine.stop_now_ = machine.stop_now_ || machine.stop_at_hand_over_;
        machine.choose_memory_callbacks();
    }
    return machine.ram_[address];
}

unsigned char reference_machine::read_ram(_z80_cpu_context*, std::uint16_t address, int,
                                          void* user_data) {
    return static_cast<reference_machine*>(user_data)->ram_[address];
}

void reference_machine::write_while_loading(_z80_cpu_context*, std::uint16_t address,
                                            unsigned char value, void* user_data) {
    // Writes go to RAM wherever the ROM is.
    auto& machine = *static_cast<reference_machine*>(user_data);
    if (address >= tpa && address < tpa_end && address >= machine.loaded_end_) {
        machine.loaded_end_ = std::size_t{address} + 1;
    }
    machine.ram_[address] = value;
}

void reference_machine::write_ram(_z80_cpu_context*, std::uint16_t address, unsigned char value,
                                  void* user_data) {
    static_cast<reference_machine*>(user_data)->ram_[address] = value;
}

unsigned char reference_machine::read_port(_z80_cpu_context*, std::uint16_t port,
                                           void* user_data) {
    auto& machine = *static_cast<reference_machine*>(user_data);
    switch (port & 0xFF) {
        case console_port:
            if (const auto byte = machine.console_.read()) {
                return *byte;
            }
            machine.end_of_input();
            return 0xFF;
        case console_status_port:
            switch (machine.console_.poll(machine.spent_)) {
                case console_line::input::waiting:
                    return 0xFF;
                case console_line::input::none:
                    return 0x00;
                case console_line::input::ended:
                    machine.end_of_input();
                    return 0x00;
            }
            return 0x00;
        default:
            return 0xFF;
    }
}

void reference_machine::write_port(_z80_cpu_context*, std::uint16_t port, unsigned char value,
                                   void* user_data) {
    auto& machine = *static_cast<reference_machine*>(user_data);
    // Only the low 8 bits of the port address are decoded.
    switch (port & 0xFF) {
        case latch_port:
            machine.page_ = value & page_bits;
            machine.page_start_ = machine.rom_.data() + machine.page_ * page_size;
            machine.rom_in_ = (value & rom_out_bit) == 0;
            machine.choose_memory_callbacks();
            break;
        case console_port:
            machine.console_.write(value);
            break;
        default:
            break;
    }
}

unsigned char reference_machine::read_interrupt_vector(_z80_cpu_context*, void*) {
    return 0xFF;
}
