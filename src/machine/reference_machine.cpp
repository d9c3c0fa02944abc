#include "machine/reference_machine.hpp"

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
// A second of a 4 MHz Z80.
constexpr std::uint64_t quiet_at_end = 4'000'000;

// CP/M 2.2's BIOS table from CONST on: 15 entries of a JP each, at the
// warm boot entry + 3.
constexpr std::uint16_t bios_entries = 15;
constexpr std::uint16_t bios_entry_size = 3;
constexpr std::uint8_t jp = 0xC3;
// Page zero's JP to the BDOS, and its first 8 bytes, which every program
// reads (the warm boot's JP, IOBYTE, the drive, the JP to the BDOS).
constexpr std::uint16_t bdos_entry = 0x0005;
constexpr std::uint16_t page_zero_read_by_all = 0x0008;
// The longest instruction, whose own bytes its fetches read.
constexpr std::uint16_t longest_instruction = 4;
// RST p: 11ppp111.
constexpr std::uint8_t rst_mask = 0xC7;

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

std::unique_ptr<serial_chip> chip_for(const board& b, console_line& line) {
    const double t_states_per_clock = b.clock_mhz / b.console_clock_mhz;
    switch (b.console) {
        case console_kind::mc6850:
            return std::make_unique<mc6850>(line, t_states_per_clock,
                                            b.console_needs_master_reset
                                                ? mc6850::start::after_master_reset
                                                : mc6850::start::at_power_up);
        case console_kind::z80_sio:
            return std::make_unique<z80_sio>(line, b.order, t_states_per_clock);
        case console_kind::ns16550:
            return std::make_unique<ns16550>(line, t_states_per_clock);
        case console_kind::i8251:
            return std::make_unique<i8251>(line, t_states_per_clock);
        case console_kind::reference:
            break;
    }
    return nullptr;
}

}  // namespace

console_line::input reference_machine::watched_line::poll(std::uint64_t t_states) {
    const input answer = looking ? line_.look(t_states) : line_.poll(t_states);
    if (answer == input::ended) {
        machine_.polled_at_end(t_states);
    }
    return answer;
}

void reference_machine::polled_at_end(std::uint64_t t_states) {
    if (!chip_) {
        end_of_input();
        return;
    }
    transmitter& sender = chip_->console_transmitter();
    if (!sender.holding_empty(t_states)) {
        return;
    }
    if (written_at_end_ != sender.written()) {
        written_at_end_ = sender.written();
        quiet_from_ = t_states;
        read_at_end_ = !console_.looking;
        return;
    }
    if (console_.looking) {
        // A program that runs on with the interrupt enabled may be working
        // on its answer: it waits, spinning on what its handler stores,
        // only once it has sent nothing for quiet_at_end T-states.
        if (t_states - quiet_from_ < quiet_at_end) {
            return;
        }
    } else if (!read_at_end_) {
        // The program's own first read since: it may be about to send.
        read_at_end_ = true;
        return;
    }
    end_of_input();
}

void reference_machine::watched_line::write(unsigned char byte) {
    if (machine_.table_watch_) {
        machine_.end_bios_table_watch();
    }
    line_.write(byte);
}

std::optional<unsigned char> reference_machine::watched_line::read() {
    auto byte = line_.read();
    if (!byte) {
        machine_.end_of_input();
    }
    return byte;
}

reference_machine::reference_machine(std::span<const unsigned char> rom, console_line& console,
                                     const board& the_board)
    : board_(the_board),
      rom_(the_board.rom_size, 0xFF),
      ram_(the_board.ram_size),
      console_(console, *this),
      chip_(chip_for(the_board, console_)),
      cpu_(*this) {
    for (std::size_t address = 0; address < ram_.size(); ++address) {
        ram_[address] = board_.ram_fill.value_or(ram_at_reset(address));
    }
    // A whole chip is the chip; an image lies at its place in it.
    const std::size_t at = rom.size() == rom_.size() ? 0 : board_.image_offset;
    std::copy_n(rom.begin(), std::min(rom.size(), rom_.size() - at),
                rom_.begin() + static_cast<std::ptrdiff_t>(at));
    cpu_.reset();
    set_pages();
}

reference_machine::stop reference_machine::run(std::uint64_t end, bool stop_at_hand_over) {
    const stop why = run_to(end, stop_at_hand_over);
    // What the chip still has to send goes out when the run stops.
    if (chip_) {
        chip_->finish_output();
    }
    return why;
}

reference_machine::stop reference_machine::run_to(std::uint64_t end, bool stop_at_hand_over) {
    // A hand-over in an earlier run does not stop this one.
    stop_at_hand_over_ = stop_at_hand_over && !ram_at_hand_over_;
    stop_now_ = false;
    // The input ended, or the program reached for the BIOS table, in the
    // instruction that brought the hand-over.
    if (reached_now_ || input_ended_) {
        return why_stopped();
    }
    if (observer_ != nullptr) {
        return run_observed(end);
    }
    // The core's own loop, which pays for no observer or watch; it returns
    // early where this loop must step, look at the chip or stop.
    while (cpu_.state.t_states < end) {
        const std::uint64_t until = next_stop(end);
        if (stop_now_) {
            return why_stopped();
        }
        if (cpu_.state.halted) {
            // Halted already: one HALT cycle, as each run spent before.
            cpu_.step();
        } else if (watching_for_hand_over() || table_watch_) {
            step();
        } else {
            cpu_.run(until);
        }
        if (stop_now_ || halt_ends_run()) {
            return why_stopped();
        }
    }
    return stop::out_of_time;
}

reference_machine::stop reference_machine::run_observed(std::uint64_t end) {
    while (cpu_.state.t_states < end) {
        next_stop(end);
        if (stop_now_) {
            return why_stopped();
        }
        observer_->before(*this);
        step();
        if (stop_now_ || halt_ends_run()) {
            return why_stopped();
        }
    }
    return stop::out_of_time;
}

std::uint64_t reference_machine::next_stop(std::uint64_t end) {
    if (!interrupts_live()) {
        return end;
    }
    // The same instruction boundaries, observed or not, so that a trace
    // changes nothing.
    if (cpu_.state.t_states >= next_look_) {
        next_look_ = cpu_.state.t_states + interrupt_look;
        look_at_interrupt();
    }
    return std::min(end, next_look_);
}

void reference_machine::look_at_interrupt() {
    if (!cpu_.state.iff1 || cpu_.state.after_ei) {
        return;
    }
    // A program that halts waits for the interrupt; one that runs on does
    // not wait for input.
    console_.looking = !cpu_.state.halted;
    const bool request = chip_->interrupt_request(cpu_.state.t_states);
    console_.looking = false;
    if (request && cpu_.interrupt(chip_->interrupt_vector()) != 0) {
        previous_in_program_ = false;
    }
}

void reference_machine::step() {
    if (watching_for_hand_over() && cpu_.state.pc == tpa && !cpu_.state.halted) {
        hand_over();
    }
    if (table_watch_ && !allowed_by_watch()) {
        return;
    }
    cpu_.step();
}

void reference_machine::watch_bios_table() {
    const auto& left = *ram_at_hand_over_;
    warm_boot_ = static_cast<std::uint16_t>(left[1] | left[2] << 8);
    resident_ = static_cast<std::uint16_t>(left[6] | left[7] << 8);
    watched_pages_ = 0;
    bool all_jps = true;
    for (std::uint16_t entry = 0; entry < bios_entries; ++entry) {
        const auto at = static_cast<std::uint16_t>(warm_boot_ + bios_entry_size * (entry + 1));
        all_jps = all_jps && left[at] == jp;
        for (std::uint16_t byte = 1; byte < bios_entry_size; ++byte) {
            const auto operand = static_cast<std::uint16_t>(at + byte);
            if (operand >= page_zero_read_by_all) {
                watched_pages_ |= 1u << (operand / page_size);
            }
        }
    }
    table_watch_ = !all_jps;
    table_watch_end_ = cpu_.state.t_states + bios_table_watch;
    instruction_ = resident_;  // none yet, and none of the program's
    previous_in_program_ = false;
}

bool reference_machine::allowed_by_watch() {
    const z80_state& s = cpu_.state;
    const auto warm_boot = static_cast<std::uint16_t>(peek(1) | peek(2) << 8);
    if (s.t_states >= table_watch_end_ || warm_boot != warm_boot_) {
        end_bios_table_watch();
        return true;
    }
    if (s.halted) {
        return true;  // no fetch, no read
    }
    // An RST, or an interrupt, goes to its own vector, which the table's
    // place may share.
    const std::uint16_t past = past_table_start(s.pc);
    if (previous_in_program_ && !previous_rst_ && past < bios_entries * bios_entry_size &&
        past % bios_entry_size == 0 && s.pc != bdos_entry && s.pc != resident_ &&
        unchanged(s.pc) &&
        unchanged(static_cast<std::uint16_t>(s.pc + 1)) &&
        unchanged(static_cast<std::uint16_t>(s.pc + 2))) {
        reach_bios_table(s.pc, true);
        return false;
    }
    instruction_ = s.pc;
    previous_in_program_ = s.pc < resident_;
    previous_rst_ = (peek(s.pc) & rst_mask) == rst_mask;
    return true;
}

std::uint8_t reference_machine::read(std::uint16_t address) {
    const std::uint16_t past = past_table_start(address);
    // A fetch of the instruction's own bytes is no read of the table.
    if (table_watch_ && instruction_ < resident_ && past < bios_entries * bios_entry_size &&
        past % bios_entry_size != 0 && address >= page_zero_read_by_all &&
        static_cast<std::uint16_t>(address - instruction_) >= longest_instruction &&
        unchanged(address)) {
        reach_bios_table(address, false);
    }
    return peek(address);
}

void reference_machine::reach_bios_table(std::uint16_t address, bool jumped) {
    reached_ = bios_table_reach{address, jumped, warm_boot_};
    reached_now_ = true;
    stop_now_ = true;
    cpu_.stop();
    end_bios_table_watch();
}

void reference_machine::end_bios_table_watch() {
    table_watch_ = false;
    set_pages();
}

void reference_machine::hand_over() {
    // The instruction at tpa is not yet fetched: RAM as the loader left it.
    ram_at_hand_over_ = std::make_unique<std::array<unsigned char, ram_size>>();
    for (std::size_t address = 0; address < ram_size; ++address) {
        (*ram_at_hand_over_)[address] = peek(static_cast<std::uint16_t>(address));
    }
    stop_now_ = stop_now_ || stop_at_hand_over_;
    watch_bios_table();
    set_pages();
}

reference_machine::stop reference_machine::why_stopped() {
    // The program's first instruction may be a HALT, or read the input:
    // the hand-over comes first.
    if (stop_at_hand_over_ && ram_at_hand_over_) {
        stop_at_hand_over_ = false;
        return stop::hand_over;
    }
    if (reached_now_) {
        reached_now_ = false;
        return stop::no_bios_table;
    }
    if (input_ended_) {
        input_ended_ = false;
        return stop::input_ended;
    }
    return stop::halted;
}

std::uint16_t reference_machine::pc() const {
    // The halted CPU's PC is past the HALT; a user is shown the HALT.
    const z80_state& s = cpu_.state;
    return s.halted ? static_cast<std::uint16_t>(s.pc - 1) : s.pc;
}

unsigned char reference_machine::peek(std::uint16_t address) const {
    return read_target_[address / page_size][address % page_size];
}

reference_machine::registers reference_machine::cpu_registers() const {
    const z80_state& s = cpu_.state;
    return {s.af, s.bc, s.de, s.hl, s.ix, s.iy, s.sp, pc()};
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
        // A page that the BIOS table's watch reads through the bus.
        cpu_.read_page[p] = table_watch_ && (watched_pages_ >> p & 1) != 0 ? nullptr : reads;
        write_target_[p] = writes;
        cpu_.write_page[p] = ram_at_hand_over_ ? writes : nullptr;
        if (p == 0) {
            rom_at_zero_ = reads_rom;
        }
    }
}

void reference_machine::write(std::uint16_t address, std::uint8_t value) {
    unsigned char* const target = write_target_[address / page_size];
    if (target == nullptr) {
        return;  // under the ROM, on a board that loses it, or to the ROM
    }
    if (!ram_at_hand_over_ && address >= tpa && address < tpa_end) {
        // The program is what the loader last wrote upward from tpa: a copy
        // made through a buffer elsewhere ends with its move to tpa.
        if (address == tpa) {
            loaded_end_ = tpa + 1;
        } else if (address >= loaded_end_) {
            loaded_end_ = std::size_t{address} + 1;
        }
    }
    target[address % page_size] = value;
}

std::uint8_t reference_machine::in(std::uint16_t port) {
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
        return console_.poll(now) == console_line::input::waiting ? 0xFF : 0x00;
    }
    return console_.read().value_or(0xFF);
}

void reference_machine::out(std::uint16_t port, std::uint8_t value) {
    const unsigned low = port & 0xFF;
    const port_use use = ports_[low];
    if (use.device == port_device::console) {
        if (!chip_) {
            if (use.reg == 0) {
                console_.write(value);
            }
            return;
        }
        const bool live = interrupts_live();
        chip_->write(use.reg, value, cpu_.state.t_states);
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
    // With address 0 reading RAM before the hand-over, the run steps to see it.
    if (watching_for_hand_over()) {
        cpu_.stop();
    }
}

void reference_machine::out_to_map(unsigned port, std::uint8_t value) {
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
        case port_device::console:
            break;
    }
    if (changed || rom_in_ != was_in) {
        set_pages();
    }
}
