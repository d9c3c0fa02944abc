/*
 * Steps a Z80 through z80ex, which calls the static functions here for memory and port accesses,
 * with the machine as user data. A callback can't end a run itself: it sets ram_at_hand_over_ or
 * input_ended_, and run checks both after each instruction. The latch set in write_port decides
 * whether read_memory answers low addresses from ROM or RAM.
 */
#include "reference_machine.hpp"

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
    for (std::size_t address = 0; address < ram_.size(); ++address) {
        ram_[address] = ram_at_reset(address);
    }
    std::copy_n(rom.begin(), std::min(rom.size(), rom_.size()), rom_.begin());
    // The callbacks get this as their user data, so the machine must stay at one address while
    // cpu_ lives.
    cpu_ = z80ex_create(read_memory, this, write_memory, this, read_port, this, write_port, this,
                        read_interrupt_vector, this);
}

reference_machine::~reference_machine() { z80ex_destroy(cpu_); }

reference_machine::stop reference_machine::run(std::uint64_t t_states, bool stop_at_hand_over) {
    const std::uint64_t end = spent_ + t_states;
    // A hand-over in an earlier run does not stop this one.
    const bool stop_at_next_hand_over = stop_at_hand_over && !ram_at_hand_over_;
    // An instruction is never split, so the last one may carry spent_ past end: with 2 T-states
    // left, a NOP of 4 still runs and ends 2 over.
    while (spent_ < end) {
        spent_ += static_cast<std::uint64_t>(z80ex_step(cpu_));
        // The program's first instruction may be a HALT.
        if (stop_at_next_hand_over && ram_at_hand_over_) {
            // The snapshot dates from the opcode fetch, but by now that first instruction has run.
            return stop::hand_over;
        }
        if (z80ex_doing_halt(cpu_) != 0) {
            return stop::halted;
        }
        if (input_ended_) {
            return stop::input_ended;
        }
    }
    return stop::out_of_time;
}

std::uint16_t reference_machine::pc() const { return z80ex_get_reg(cpu_, regPC); }

std::span<const unsigned char> reference_machine::ram_at_hand_over() const {
    if (!ram_at_hand_over_) {
        return {};
    }
    return *ram_at_hand_over_;
}

unsigned char reference_machine::read_memory(_z80_cpu_context*, std::uint16_t address,
                                             int m1_state, void* user_data) {
    auto& machine = *static_cast<reference_machine*>(user_data);
    // With page 3 switched in, address 0x0123 reads rom_[3 * 8192 + 0x0123], that is rom_[0x6123].
    // A fetch from tpa in ROM returns here too, so it doesn't count as the hand-over.
    if (machine.rom_in_ && address < window_end) {
        return machine.rom_[machine.page_ * page_size + address];
    }
    // m1_state is nonzero for an opcode fetch, so reading 0x0100 as data doesn't count. The null
    // test keeps the first snapshot if the program comes back to 0x0100.
    if (m1_state != 0 && address == tpa && !machine.ram_at_hand_over_) {
        machine.ram_at_hand_over_ =
            std::make_unique<std::array<unsigned char, ram_size>>(machine.ram_);
    }
    return machine.ram_[address];
}

void reference_machine::write_memory(_z80_cpu_context*, std::uint16_t address,
                                     unsigned char value, void* user_data) {
    // Writes go to RAM wherever the ROM is.
    static_cast<reference_machine*>(user_data)->ram_[address] = value;
}

unsigned char reference_machine::read_port(_z80_cpu_context*, std::uint16_t port,
                                           void* user_data) {
    auto& machine = *static_cast<reference_machine*>(user_data);
    // IN A,(n) puts A on the upper half of the port address, so only the lower half is compared.
    switch (port & 0xFF) {
        case console_port:
            if (const auto byte = machine.console_.read()) {
                return *byte;
            }
            // The instruction still needs a byte to finish with; run stops right after it.
            machine.input_ended_ = true;
            return 0xFF;
        case console_status_port:
            switch (machine.console_.poll()) {
                case console_line::input::waiting:
                    return 0xFF;
                case console_line::input::none:
                    return 0x00;
                case console_line::input::ended:
                    machine.input_ended_ = true;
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
            // 0x03 selects page 3 with the ROM in, 0x83 the same page with the ROM out.
            machine.page_ = value & page_bits;
            machine.rom_in_ = (value & rom_out_bit) == 0;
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
