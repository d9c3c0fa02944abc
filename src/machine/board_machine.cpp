#include "machine/board_machine.hpp"

#include "machine/i8251.hpp"
#include "machine/mc6850.hpp"
#include "machine/ns16550.hpp"
#include "machine/z80_sio.hpp"

#include <algorithm>

namespace {

constexpr std::size_t page_size = z80::page_size;
// How often, in T-states, a run looks at the console chip's interrupt line
// while an interrupt is enabled in it: about a character's time at 115200
// baud on a 7.3728 MHz Z80 is 640.
constexpr std::uint64_t interrupt_look = 512;

// The reference's console: data at its first port (out: a byte; in: the
// next byte, waiting for it), status at the second (in: 0xFF when a byte
// waits, else 0x00).
constexpr unsigned reference_status = 1;

// The value of the bits of mask in value, packed from bit 0 up.
std::size_t packed_bits(std::uint8_t value, std::uint8_t mask) {
    std::size_t packed = 0;
    unsigned shift = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((mask >> bit & 1) != 0) {
            packed |= static_cast<std::size_t>(value >> bit & 1) << shift++;
        }
    }
    return packed;
}

std::unique_ptr<serial_chip> chip_for(const board& b, console_input& input,
                                      console_output& output) {
    const double t_states_per_clock = b.clock_mhz / b.console_clock_mhz;
    switch (b.console) {
        case console_kind::mc6850:
            return std::make_unique<mc6850>(input, output, t_states_per_clock,
                                            b.console_needs_master_reset
                                                ? mc6850::start::after_master_reset
                                                : mc6850::start::at_power_up);
        case console_kind::z80_sio:
            return std::make_unique<z80_sio>(input, output, b.order, t_states_per_clock);
        case console_kind::ns16550:
            return std::make_unique<ns16550>(input, output, t_states_per_clock);
        case console_kind::i8251:
            return std::make_unique<i8251>(input, output, t_states_per_clock);
        case console_kind::reference:
            break;
    }
    return nullptr;
}

}  // namespace

board_machine::board_machine(std::span<const unsigned char> rom, console_input& input,
                             console_output& output, const board& the_board)
    : board_(the_board),
      rom_(the_board.rom_size, 0xFF),
      ram_(the_board.ram_size),
      input_(input),
      output_(output),
      chip_(chip_for(the_board, input, output)),
      cpu_(*this) {
    for (std::size_t address = 0; address < ram_.size(); ++address) {
        ram_[address] = board_.ram_fill.value_or(ram_at_reset(address));
    }
    // A whole chip is the chip; an image lies at its place in it.
    const std::size_t at = rom.size() == rom_.size() ? 0 : board_.image_offset;
    std::copy_n(rom.begin(), std::min(rom.size(), rom_.size() - at),
                rom_.begin() + static_cast<std::ptrdiff_t>(at));
    cpu_.reset();
    set_pages(false);
}

board_machine::stop board_machine::run(std::uint64_t end) {
    stop_now_ = false;
    std::erase_if(watchers_, [](const watcher& w) { return w.watch == nullptr; });
    stop why = stop::out_of_time;
    while (cpu_.state.t_states < end) {
        const std::uint64_t until = next_stop(end);
        if (stop_now_) {
            why = stop::asked;
            break;
        }
        if (wanted_.steps) {
            if (!step_watched()) {
                why = stop::asked;
                break;
            }
        } else if (cpu_.state.halted) {
            // Halted already: one HALT cycle, as each run spent before.
            cpu_.step();
        } else {
            // The core's own loop, which pays for no watch; it returns early
            // where this loop must step, look at the chip or stop.
            cpu_.run(until);
        }
        call_after();
        if (stop_now_) {
            why = stop::asked;
            break;
        }
        if (halt_ends_run()) {
            why = stop::halted;
            break;
        }
    }
    // What the chip still has to send goes out when the run stops.
    if (chip_) {
        chip_->finish_output();
    }
    return why;
}

void board_machine::stop_run() {
    stop_now_ = true;
    cpu_.stop();
}

void board_machine::after_instruction(machine_watch& watch) {
    after_ = &watch;
    cpu_.stop();
}

void board_machine::call_after() {
    if (after_ != nullptr) {
        machine_watch* const asked = after_;
        after_ = nullptr;
        asked->after(*this);
    }
}

bool board_machine::step_watched() {
    // By index: a watch may ask for more, and so add itself, as it is called.
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        if (watchers_[i].watch != nullptr && watchers_[i].wanted.steps) {
            watchers_[i].watch->before(*this);
            if (stop_now_) {
                return false;
            }
        }
    }
    cpu_.step();
    return true;
}

void board_machine::watch(machine_watch& watch, interest wanted) {
    const auto found = std::find_if(watchers_.begin(), watchers_.end(),
                                    [&watch](const watcher& w) { return w.watch == &watch; });
    if (found != watchers_.end()) {
        found->wanted = wanted;
    } else {
        watchers_.push_back({&watch, wanted});
    }
    const bool stepped = wanted_.steps;
    gather_interests();
    set_pages(false);
    // A run of the core's own loop ends, for the run to step from the next
    // instruction on.
    if (wanted_.steps && !stepped) {
        cpu_.stop();
    }
}

void board_machine::forget(machine_watch& watch) {
    for (watcher& w : watchers_) {
        if (w.watch == &watch) {
            // Removed at the next run, so that a watch may forget itself
            // while the machine calls the watches.
            w.watch = nullptr;
            w.wanted = {};
        }
    }
    gather_interests();
    set_pages(false);
}

void board_machine::gather_interests() {
    wanted_ = {};
    for (const watcher& w : watchers_) {
        wanted_.steps = wanted_.steps || w.wanted.steps;
        wanted_.reads |= w.wanted.reads;
        wanted_.writes |= w.wanted.writes;
    }
}

std::uint64_t board_machine::next_stop(std::uint64_t end) {
    if (!interrupts_live()) {
        return end;
    }
    // The same instruction boundaries, watched or not, so that a trace
    // changes nothing.
    if (cpu_.state.t_states >= next_look_) {
        if (!cpu_.state.iff1 || cpu_.state.after_ei) {
            // The CPU takes no interrupt here; the chip's line, held low, is
            // seen at the first instruction's end where it would: the look
            // waits for it, an instruction at a time.
            return std::min(end, cpu_.state.t_states + 1);
        }
        next_look_ = cpu_.state.t_states + interrupt_look;
        look_at_interrupt();
    }
    return std::min(end, next_look_);
}

void board_machine::look_at_interrupt() {
    // A program that halts waits for the interrupt; one that runs on does
    // not wait for input.
    looking_ = !cpu_.state.halted;
    const bool request = chip_->interrupt_request(cpu_.state.t_states);
    looking_ = false;
    if (request && cpu_.interrupt(chip_->interrupt_vector()) != 0) {
        for (std::size_t i = 0; i < watchers_.size(); ++i) {
            if (watchers_[i].watch != nullptr) {
                watchers_[i].watch->interrupted(*this);
            }
        }
    }
}

void board_machine::console_written() {
    ++console_bytes_;
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        if (watchers_[i].watch != nullptr) {
            watchers_[i].watch->console_written(*this);
        }
    }
}

std::uint16_t board_machine::pc() const {
    // The halted CPU's PC is past the HALT; a user is shown the HALT.
    const z80_state& s = cpu_.state;
    return s.halted ? static_cast<std::uint16_t>(s.pc - 1) : s.pc;
}

unsigned char board_machine::peek(std::uint16_t address) const {
    return read_target_[address / page_size][address % page_size];
}

board_machine::registers board_machine::cpu_registers() const {
    const z80_state& s = cpu_.state;
    return {s.af, s.bc, s.de, s.hl, s.ix, s.iy, s.sp, pc()};
}

void board_machine::record_ram(std::uint64_t parts) {
    recorded_parts_ = parts;
    written_parts_ = 0;
    // A page whose part is no longer recorded has its pointer again.
    for (std::size_t p = 0; p < z80::pages; ++p) {
        unsigned char* const writes = write_target_[p];
        const bool recorded = writes != nullptr && (parts >> part_of(writes) & 1) != 0;
        cpu_.write_page[p] = recorded || (wanted_.writes >> p & 1) != 0 ? nullptr : writes;
    }
}

std::uint64_t board_machine::ram_written() {
    const std::uint64_t written = written_parts_;
    written_parts_ = 0;
    return written;
}

void board_machine::set_pages(bool map_changed) {
    for (std::size_t p = 0; p < z80::pages; ++p) {
        const std::size_t address = p * page_size;
        const unsigned char* reads = nullptr;
        unsigned char* writes = nullptr;
        bool reads_rom = false;
        if (board_.paging == paging_kind::banks) {
            // Until bit 0 of the enable port is set, every 16 KiB of the
            // CPU's space shows the ROM's first bank.
            const std::size_t bank = banks_enabled_ ? banks_[address / bank_size] & 0x3F : 0;
            const std::size_t within = address % bank_size;
            if (bank < first_ram_bank) {
                reads = rom_.data() + (bank * bank_size + within) % rom_.size();
                reads_rom = true;
            } else {
                writes = ram_.data() + ((bank - first_ram_bank) * bank_size + within) % ram_.size();
                reads = writes;
            }
        } else {
            writes = ram_.data() + address;
            reads = writes;
            const bool in_window =
                address >= board_.window_base && address < board_.window_base + board_.window_size;
            if (rom_in_ && in_window) {
                reads = rom_.data() + board_.rom_page_offset(page_) + (address - board_.window_base);
                reads_rom = true;
                if (!board_.writes_under_rom_reach_ram) {
                    writes = nullptr;
                }
            }
        }
        read_target_[p] = reads;
        write_target_[p] = writes;
        cpu_.read_page[p] = (wanted_.reads >> p & 1) != 0 ? nullptr : reads;
        const bool unrecorded = writes != nullptr &&
                                ((recorded_parts_ & ~written_parts_) >> part_of(writes) & 1) != 0;
        cpu_.write_page[p] = (wanted_.writes >> p & 1) != 0 || unrecorded ? nullptr : writes;
        if (p == 0) {
            rom_at_zero_ = reads_rom;
        }
    }
    if (map_changed) {
        for (std::size_t i = 0; i < watchers_.size(); ++i) {
            if (watchers_[i].watch != nullptr) {
                watchers_[i].watch->map_changed(*this);
            }
        }
    }
}

std::uint8_t board_machine::read(std::uint16_t address) {
    const std::size_t p = address / page_size;
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        if (watchers_[i].watch != nullptr && (watchers_[i].wanted.reads >> p & 1) != 0) {
            watchers_[i].watch->read(*this, address);
        }
    }
    return peek(address);
}

void board_machine::write(std::uint16_t address, std::uint8_t value) {
    const std::size_t p = address / page_size;
    unsigned char* const target = write_target_[p];
    if (target == nullptr) {
        return;  // under the ROM, on a board that loses it, or to the ROM
    }
    target[address % page_size] = value;
    if ((recorded_parts_ >> part_of(target) & 1) != 0) {
        // The page's first write since the record began: its part is
        // written, and the page's next writes go straight to it.
        written_parts_ |= std::uint64_t{1} << part_of(target);
        if ((wanted_.writes >> p & 1) == 0) {
            cpu_.write_page[p] = target;
        }
    }
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        if (watchers_[i].watch != nullptr && (watchers_[i].wanted.writes >> p & 1) != 0) {
            watchers_[i].watch->wrote(*this, address);
        }
    }
}

std::uint8_t board_machine::in(std::uint16_t port) {
    // Only the low 8 bits of the port address are decoded.
    const port_use use = ports_[port & 0xFF];
    if (use.device != port_device::console) {
        return board_.unused_port_value;  // no chip, or a latch that is written only
    }
    const std::uint64_t now = cpu_.state.t_states;
    if (chip_) {
        return chip_->read(use.reg, now);
    }
    if (use.reg == reference_status) {
        return input_.poll(now) == console_input::input::waiting ? 0xFF : 0x00;
    }
    return input_.read().value_or(0xFF);
}

void board_machine::out(std::uint16_t port, std::uint8_t value) {
    const unsigned low = port & 0xFF;
    const port_use use = ports_[low];
    if (use.device == port_device::console) {
        if (!chip_) {
            if (use.reg == 0) {
                output_.write(value);
                console_written();
            }
            return;
        }
        const bool live = interrupts_live();
        const std::uint64_t written = chip_->written();
        chip_->write(use.reg, value, cpu_.state.t_states);
        if (chip_->written() != written) {
            console_written();
        }
        if (board_.rom_out == rom_out_kind::modem_control) {
            const bool rom_out = ((chip_->modem_control() & board_.out_bit) != 0) ==
                                 board_.out_when_set;
            if (rom_out == rom_in_) {
                rom_in_ = !rom_out;
                set_pages();
            }
        }
        // An interrupt just enabled is looked for from the next instruction.
        if (interrupts_live() && !live) {
            next_look_ = cpu_.state.t_states;
            cpu_.stop();
        }
    } else {
        out_to_map(low, value);
    }
}

void board_machine::out_to_map(unsigned port, std::uint8_t value) {
    const board& b = board_;
    const port_use use = ports_[port];
    const bool was_in = rom_in_;
    bool changed = false;
    switch (use.device) {
        case port_device::latch:
            page_ = packed_bits(value, b.page_bits);
            if (b.rom_out == rom_out_kind::latch_bit) {
                rom_in_ = ((value & b.out_bit) != 0) != b.out_when_set;
            }
            changed = true;
            break;
        case port_device::bank:
            banks_[use.reg] = value;
            changed = true;
            break;
        case port_device::bank_enable:
            banks_enabled_ = (value & 0x01) != 0;
            changed = true;
            break;
        case port_device::rom_out:
            if (b.rom_out == rom_out_kind::port_bit) {
                rom_in_ = ((value & b.out_bit) != 0) != b.out_when_set;
            } else if (b.rom_out == rom_out_kind::toggle) {
                rom_in_ = !rom_in_;
            } else {
                rom_in_ = false;  // one_shot: out until reset
            }
            break;
        case port_device::rom_in:
            rom_in_ = true;
            break;
        case port_device::none:
            written_to_nothing_.set(port);
            break;
        case port_device::console:
            break;
    }
    if (changed || rom_in_ != was_in) {
        set_pages();
    }
}
