#include "machine/reference_machine.hpp"

#include <algorithm>

namespace {

constexpr std::size_t page_size = z80::page_size;
constexpr std::size_t window_end = page_size;  // the ROM window is 0x0000-0x1FFF
constexpr std::size_t page_bits = 0x07;
constexpr unsigned char rom_out_bit = 0x80;
constexpr unsigned latch_port = 0x00;
constexpr unsigned console_port = 0x01;         // in: the next byte; out: a byte
constexpr unsigned console_status_port = 0x02;  // in: 0xFF when a byte waits, else 0x00

}  // namespace

reference_machine::reference_machine(std::span<const unsigned char> rom, console_line& console)
    : console_(console), cpu_(*this) {
    rom_.fill(0xFF);
    page_start_ = rom_.data();
    for (std::size_t address = 0; address < ram_.size(); ++address) {
        ram_[address] = ram_at_reset(address);
    }
    std::copy_n(rom.begin(), std::min(rom.size(), rom_.size()), rom_.begin());
    cpu_.reset();
    set_pages();
}

reference_machine::stop reference_machine::run(std::uint64_t t_states, bool stop_at_hand_over) {
    const std::uint64_t end = cpu_.state.t_states + t_states;
    // A hand-over in an earlier run does not stop this one.
    stop_at_hand_over_ = stop_at_hand_over && !ram_at_hand_over_;
    stop_now_ = false;
    // The input ended in the instruction that brought the hand-over.
    if (input_ended_) {
        input_ended_ = false;
        return stop::input_ended;
    }
    if (observer_ != nullptr) {
        return run_observed(end);
    }
    // The core's own loop, which pays for no observer or watch; it returns
    // early where this loop must step or stop.
    while (cpu_.state.t_states < end) {
        if (cpu_.state.halted) {
            // Halted already: one HALT cycle, as each run spent before.
            cpu_.step();
        } else if (watching_for_hand_over()) {
            step();
        } else {
            cpu_.run(end);
        }
        if (stop_now_ || cpu_.state.halted) {
            return why_stopped();
        }
    }
    return stop::out_of_time;
}

reference_machine::stop reference_machine::run_observed(std::uint64_t end) {
    while (cpu_.state.t_states < end) {
        observer_->before(*this);
        step();
        if (stop_now_ || cpu_.state.halted) {
            return why_stopped();
        }
    }
    return stop::out_of_time;
}

void reference_machine::step() {
    if (watching_for_hand_over() && cpu_.state.pc == tpa && !cpu_.state.halted) {
        hand_over();
    }
    cpu_.step();
}

void reference_machine::hand_over() {
    // The instruction at tpa is not yet fetched: RAM as the loader left it.
    ram_at_hand_over_ = std::make_unique<std::array<unsigned char, ram_size>>(ram_);
    stop_now_ = stop_now_ || stop_at_hand_over_;
    set_pages();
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

std::uint16_t reference_machine::pc() const { return cpu_.state.pc; }

unsigned char reference_machine::peek(std::uint16_t address) const {
    return rom_in_ && address < window_end ? page_start_[address] : ram_[address];
}

reference_machine::registers reference_machine::cpu_registers() const {
    const z80_state& s = cpu_.state;
    return {s.af, s.bc, s.de, s.hl, s.ix, s.iy, s.sp, s.pc};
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

void reference_machine::set_pages() {
    for (std::size_t p = 0; p < z80::pages; ++p) {
        unsigned char* const ram_page = ram_.data() + p * page_size;
        cpu_.read_page[p] = ram_page;
        cpu_.write_page[p] = ram_at_hand_over_ ? ram_page : nullptr;
    }
    if (rom_in_) {
        cpu_.read_page[0] = page_start_;
    }
}

void reference_machine::write(std::uint16_t address, std::uint8_t value) {
    // Writes go to RAM wherever the ROM is.
    if (address >= tpa && address < tpa_end && address >= loaded_end_) {
        loaded_end_ = std::size_t{address} + 1;
    }
    ram_[address] = value;
}

std::uint8_t reference_machine::in(std::uint16_t port) {
    switch (port & 0xFF) {
        case console_port:
            if (const auto byte = console_.read()) {
                return *byte;
            }
            end_of_input();
            return 0xFF;
        case console_status_port:
            switch (console_.poll()) {
                case console_line::input::waiting:
                    return 0xFF;
                case console_line::input::none:
                    return 0x00;
                case console_line::input::ended:
                    end_of_input();
                    return 0x00;
            }
            return 0x00;
        default:
            return 0xFF;
    }
}

void reference_machine::out(std::uint16_t port, std::uint8_t value) {
    // Only the low 8 bits of the port address are decoded.
    switch (port & 0xFF) {
        case latch_port:
            page_ = value & page_bits;
            page_start_ = rom_.data() + page_ * page_size;
            rom_in_ = (value & rom_out_bit) == 0;
            set_pages();
            // With the ROM out before the hand-over, the run steps to see it.
            if (watching_for_hand_over()) {
                cpu_.stop();
            }
            break;
        case console_port:
            console_.write(value);
            break;
        default:
            break;
    }
}
