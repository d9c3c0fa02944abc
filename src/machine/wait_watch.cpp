#include "machine/wait_watch.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t word = 8;
// What the hash compares at once when it looks for the words that changed.
constexpr std::size_t block = 64;

// A number of its own for each word of RAM (splitmix64's finaliser): odd,
// so that no change of a word is lost in the sum.
constexpr std::uint64_t weight(std::size_t index) {
    std::uint64_t z = static_cast<std::uint64_t>(index) + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return (z ^ (z >> 31)) | 1u;
}

std::uint64_t word_at(const unsigned char* bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, word);
    return value;
}

}  // namespace

void wait_watch::attach(board_machine& machine) {
    machine_ = &machine;
    // Only for the console's writes: what it asks of the machine's memory
    // is its record of the parts written.
    machine.watch(*this, {});
}

console_input::input wait_watch::poll(std::uint64_t t_states) {
    const bool may = may_wait(t_states);
    input answer = source_.poll(t_states);
    if (answer == input::none) {
        const bool typed = type_after_ && t_states - taken_at_ >= *type_after_;
        if (typed || (may && (waiting_ || fast_ >= fast_run))) {
            answer = source_.poll_waiting(t_states);
        } else if (may && source_.asks_whether_waiting(t_states)) {
            // The registers are up to date between instructions: at the
            // machine's look at the interrupt line, or once the instruction
            // that polls has run.
            if (machine_->looking_at_interrupt()) {
                take_state();
            } else {
                machine_->after_instruction(*this);
            }
        }
    }
    if (answer == input::ended) {
        end();
    }
    return answer;
}

std::optional<unsigned char> wait_watch::read() {
    const auto byte = source_.read();
    forget_polls();
    if (machine_ != nullptr) {
        taken_at_ = machine_->t_states();
    }
    if (!byte) {
        end();
    }
    return byte;
}

bool wait_watch::may_wait(std::uint64_t t_states) {
    const serial_chip* chip = machine_->chip();
    if (chip != nullptr && chip->sending(t_states)) {
        return false;
    }
    if (!machine_->looking_at_interrupt()) {
        fast_ = last_poll_ && t_states - *last_poll_ <= fast_gap ? fast_ + 1 : 1;
        last_poll_ = t_states;
    }
    return true;
}

void wait_watch::take_state() {
    const std::uint64_t all = all_parts();
    if (shadow_.empty()) {
        // The first look: RAM whole, and the record of writes begins.
        const auto ram = machine_->ram();
        shadow_.assign(ram.begin(), ram.end());
        ram_hash_ = 0;
        for (std::size_t at = 0; at < ram.size(); at += word) {
            ram_hash_ += word_at(ram.data() + at) * weight(at / word);
        }
        recorded_ = all;
    }
    const std::uint64_t written = machine_->ram_written();
    bring_up_to_date(written);
    std::uint64_t state = state_now();
    const auto taken = history_.begin() + static_cast<std::ptrdiff_t>(count_);
    // Once the machine has been here before, it goes round for ever.
    waiting_ = std::find(history_.begin(), taken, state) != taken;
    if (waiting_ && !exact_) {
        // The states before were taken with the parts that went unrecorded
        // as they were last seen, which they need not have held then: the
        // match holds only once every part has been recorded since the
        // first of the states compared. From here on, every part is.
        bring_up_to_date(all & ~recorded_);
        state = state_now();
        clear_history();
        exact_ = true;
        waiting_ = false;
    }
    history_[next_] = state;
    next_ = (next_ + 1) % history_size;
    count_ = std::min(count_ + 1, history_size);
    // Until the next look, the parts written since the last one, where a
    // program goes on writing: the other pages keep their pointers, so
    // that the core's loop over flat memory runs.
    recorded_ = exact_ ? all : written;
    machine_->record_ram(recorded_);
}

void wait_watch::clear_history() {
    count_ = 0;
    next_ = 0;
}
void wait_watch::forget_polls() {
    clear_history();
    exact_ = false;
    waiting_ = false;
    fast_ = 0;
    last_poll_.reset();
}

void wait_watch::end() {
    ended_ = true;
    if (machine_ != nullptr) {
        machine_->stop_run();
    }
}

std::uint64_t wait_watch::state_now() const {
    const board_machine& m = *machine_;
    const z80_state& s = m.cpu();
    const std::array<unsigned, 19> registers{
        s.af,  s.bc, s.de, s.hl, s.af2, s.bc2, s.de2, s.hl2, s.ix, s.iy, s.sp, s.pc, s.i,
        s.r & 0x80u, s.im, s.iff1, s.iff2, s.halted, s.after_ei};
    std::uint64_t state = mixed_all(ram_hash_, registers);
    // The memory map.
    state = mixed_all(mixed_all(state, m.banks()),
                      std::array<std::size_t, 3>{m.page(), m.rom_in(), m.banks_in_use()});
    if (m.chip() != nullptr) {
        state = mixed(state, m.chip()->state());
    }
    return state;
}

std::uint64_t wait_watch::all_parts() const {
    const std::size_t parts = machine_->ram().size() / board_machine::ram_part;
    return parts == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << parts) - 1;
}

std::uint64_t wait_watch::bring_up_to_date(std::uint64_t parts) {
    const auto ram = machine_->ram();
    std::uint64_t changed = 0;
    for (std::size_t part = 0; part < ram.size() / board_machine::ram_part; ++part) {
        if ((parts >> part & 1) == 0) {
            continue;
        }
        const std::size_t from = part * board_machine::ram_part;
        for (std::size_t at = from; at < from + board_machine::ram_part; at += block) {
            unsigned char* const was = shadow_.data() + at;
            const unsigned char* const now = ram.data() + at;
            // The block's words, compared at once.
            std::uint64_t differ = 0;
            for (std::size_t w = 0; w < block; w += word) {
                differ |= word_at(was + w) ^ word_at(now + w);
            }
            if (differ == 0) {
                continue;
            }
            for (std::size_t w = 0; w < block; w += word) {
                const std::uint64_t old_word = word_at(was + w);
                const std::uint64_t new_word = word_at(now + w);
                ram_hash_ += (new_word - old_word) * weight((at + w) / word);
            }
            std::memcpy(was, now, block);
            changed |= std::uint64_t{1} << part;
        }
    }
    return changed;
}
