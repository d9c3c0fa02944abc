#include "machine/hand_over_watch.hpp"

hand_over_watch::hand_over_watch(board_machine& machine, listener* next) : next_(next) {
    ask(machine);
}

void hand_over_watch::ask(board_machine& machine) {
    if (handed_over()) {
        machine.forget(*this);
        return;
    }
    // Every page's writes, and each instruction once address 0 reads RAM.
    machine.watch(*this, {!machine.rom_in(), 0x00, 0xFF});
}

void hand_over_watch::map_changed(board_machine& machine) { ask(machine); }

void hand_over_watch::wrote(board_machine&, std::uint16_t address) {
    if (address >= tpa && address < tpa_end) {
        // The program is what the loader last wrote upward from tpa: a copy
        // made through a buffer elsewhere ends with its move to tpa.
        if (address == tpa) {
            loaded_end_ = tpa + 1;
        } else if (address >= loaded_end_) {
            loaded_end_ = std::size_t{address} + 1;
        }
    }
}

void hand_over_watch::before(board_machine& machine) {
    if (machine.cpu().pc != tpa || machine.cpu().halted || machine.rom_in()) {
        return;
    }
    // The instruction at tpa is not yet fetched: RAM as the loader left it.
    ram_ = std::make_unique<std::array<unsigned char, board_machine::ram_size>>();
    for (std::size_t address = 0; address < ram_->size(); ++address) {
        (*ram_)[address] = machine.peek(static_cast<std::uint16_t>(address));
    }
    came_now_ = true;
    ask(machine);
    if (next_ != nullptr) {
        next_->handed_over(machine);
    }
    if (stop_there_) {
        machine.stop_run();
    }
}

std::span<const unsigned char> hand_over_watch::ram_at_hand_over() const {
    if (!ram_) {
        return {};
    }
    return *ram_;
}

std::span<const unsigned char> hand_over_watch::program_at_hand_over() const {
    if (!ram_) {
        return {};
    }
    return std::span<const unsigned char>(*ram_).subspan(tpa, loaded_end_ - tpa);
}
