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
    const std::uint64_t state = state_now();
    const auto taken = history_.begin() + static_cast<std::ptrdiff_t>(count_);
    // Once the machine has been here before, it goes round for ever.
    waiting_ = std::find(history_.begin(), taken, state) != taken;
    history_[next_] = state;
    next_ = (next_ + 1) % history_size;
    count_ = std::min(count_ + 1, history_size);
}

void wait_watch::forget_polls() {
    count_ = 0;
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

std::uint64_t wait_watch::state_now() {
    const board_machine& m = *machine_;
    const z80_state& s = m.cpu();
    const std::array<unsigned, 19> registers{
        s.af,  s.bc, s.de, s.hl, s.af2, s.bc2, s.de2, s.hl2, s.ix, s.iy, s.sp, s.pc, s.i,
        s.r & 0x80u, s.im, s.iff1, s.iff2, s.halted, s.after_ei};
    std::uint64_t state = mixed_all(ram_hash_after_writes(), registers);
    // The memory map.
    state = mixed_all(mixed_all(state, m.banks()),
                      std::array<std::size_t, 3>{m.page(), m.rom_in(), m.banks_in_use()});
    if (m.chip() != nullptr) {
        state = mixed(state, m.chip()->state());
    }
    return state;
}

std::uint64_t wait_watch::ram_hash_after_writes() {
    const std::uint64_t parts = machine_->ram_written();
    const auto ram = machine_->ram();
    if (shadow_.empty()) {
        // The first look: the record of writes begins with it.
        shadow_.assign(ram.begin(), ram.end());
        for (std::size_t at = 0; at < ram.size(); at += word) {
            ram_hash_ += word_at(ram.data() + at) * weight(at / word);
        }
        return ram_hash_;
    }
    for (std::size_t part = 0; part < ram.size() / board_machine::ram_part; ++part) {
        if ((parts >> part & 1) == 0) {
            continue;
        }
        const std::size_t from = part * board_machine::ram_part;
        for (std::size_t at = from; at < from + board_machine::ram_part; at += block) {
            unsigned char* const was = shadow_.data() + at;
            const unsigned char* const now = ram.data() + at;
            if (std::memcmp(was, now, block) == 0) {
                continue;
            }
            for (std::size_t w = 0; w < block; w += word) {
                const std::uint64_t before = word_at(was + w);
                const std::uint64_t after = word_at(now + w);
                ram_hash_ += (after - before) * weight((at + w) / word);
            }
            std::memcpy(was, now, block);
        }
    }
    return ram_hash_;
}
