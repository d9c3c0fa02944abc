/*
 * Turns breakpoints, BDOS breaks, watched ranges and single steps into stops of the machine's run.
 * Every change to what is set goes through ask(), which tells the machine which calls this watch
 * needs; during a run before() and wrote() then compare what happens with those sets, record a hit
 * and stop the run. take_hit() hands the reason over once. go_on() or step() comes before a run
 * that continues from a stop, or a breakpoint at that address would stop it again at once.
 */
#include "machine/breakpoints.hpp"

#include "machine/cpm_calls.hpp"

#include <algorithm>

breakpoints::breakpoints(board_machine& machine, const hand_over_watch& hand_over)
    : machine_(machine), hand_over_(hand_over) {
    // In the machine's order of watches from now on, though it asks for
    // nothing yet: before a trace, which then never shows an instruction
    // that a stop kept from running.
    machine.watch(*this, {});
}

bool breakpoints::add_break(std::uint16_t address) {
    if (breaks_[address]) {
        return false;
    }
    breaks_[address] = true;
    // Counted so that ask() need not search the whole address space; refusing duplicates above
    // keeps the count exact.
    ++break_count_;
    ask();
    return true;
}

bool breakpoints::remove_break(std::uint16_t address) {
    if (!breaks_[address]) {
        return false;
    }
    breaks_[address] = false;
    --break_count_;
    ask();
    return true;
}

bool breakpoints::add_bdos_break(std::uint8_t function) {
    if (functions_[function]) {
        return false;
    }
    functions_[function] = true;
    ask();
    return true;
}

bool breakpoints::remove_bdos_break(std::uint8_t function) {
    if (!functions_[function]) {
        return false;
    }
    functions_[function] = false;
    ask();
    return true;
}

bool breakpoints::add_watch(range watched) {
    // Only an equal range is a duplicate; overlapping ones stand side by side.
    if (std::find(watches_.begin(), watches_.end(), watched) != watches_.end()) {
        return false;
    }
    watches_.push_back(watched);
    ask();
    return true;
}

bool breakpoints::remove_watch(range watched) {
    const auto found = std::find(watches_.begin(), watches_.end(), watched);
    if (found == watches_.end()) {
        return false;
    }
    watches_.erase(found);
    ask();
    return true;
}

std::vector<std::uint16_t> breakpoints::break_addresses() const {
    std::vector<std::uint16_t> addresses;
    for (std::size_t address = 0; address < breaks_.size() && addresses.size() < break_count_;
         ++address) {
        if (breaks_[address]) {
            addresses.push_back(static_cast<std::uint16_t>(address));
        }
    }
    return addresses;
}

std::vector<std::uint8_t> breakpoints::bdos_functions() const {
    std::vector<std::uint8_t> functions;
    for (std::size_t function = 0; function < functions_.size(); ++function) {
        if (functions_[function]) {
            functions.push_back(static_cast<std::uint8_t>(function));
        }
    }
    return functions;
}

void breakpoints::step(std::uint64_t count) {
    // First, because it clears stepping_. With a count of 1, before() lets one instruction by and
    // stops ahead of the second; with 0 it stops ahead of the first.
    go_on();
    stepping_ = true;
    steps_left_ = count;
    ask();
}

void breakpoints::go_on() {
    resuming_ = true;
    resume_pc_ = machine_.pc();
    // The PC alone could match a later pass through the same address, if runs without steps shown
    // came between.
    resume_t_states_ = machine_.t_states();
    hit_.reset();
    if (stepping_) {
        stepping_ = false;
        ask();
    }
}

std::optional<breakpoints::hit> breakpoints::take_hit() {
    auto taken = hit_;
    hit_.reset();
    return taken;
}

void breakpoints::ask() {
    board_machine::interest wanted;
    // Watched ranges need the steps too: before() notes the address and bytes that wrote()
    // reports.
    wanted.steps = break_count_ > 0 || functions_.any() || !watches_.empty() || stepping_;
    for (const range& r : watches_) {
        // A range of 0x1FFF-0x2000 touches pages 0 and 1, so writes becomes 3.
        for (std::size_t page = r.from / z80::page_size; page <= r.to / z80::page_size; ++page) {
            wanted.writes = static_cast<std::uint8_t>(wanted.writes | 1u << page);
        }
    }
    machine_.watch(*this, wanted);
}

void breakpoints::stop(board_machine& machine, const hit& why) {
    hit_ = why;
    machine.stop_run();
}

void breakpoints::before(board_machine& machine) {
    const z80_state& s = machine.cpu();
    const std::uint16_t pc = machine.pc();
    // Where the run went on from, the stop that may have stopped it there
    // lets it by once.
    const bool resumed = resuming_ && pc == resume_pc_ && s.t_states == resume_t_states_;
    resuming_ = false;
    if (hit_) {
        return;  // stopped already, by a write or a stop of another kind
    }
    // A halted CPU comes here before each HALT cycle with the HALT's own address, so a breakpoint
    // there would otherwise hit again each time.
    if (!resumed && !s.halted) {
        if (breaks_[pc]) {
            stop(machine, {hit::kind::breakpoint, pc});
            return;
        }
        if (functions_.any() && hand_over_.handed_over()) {
            // Here pc_ is still the last instruction let through, not the one about to run.
            const auto entry = cpm_entry_at(machine, pc_);
            if (entry && entry->system == cpm_entry::part::bdos && functions_[entry->number]) {
                hit called{hit::kind::bdos, pc};
                called.function = static_cast<std::uint8_t>(entry->number);
                stop(machine, called);
                return;
            }
        }
    }
    // After the breakpoints, so that a breakpoint reached on the last step is reported as such.
    if (stepping_) {
        if (steps_left_ == 0) {
            stop(machine, {hit::kind::step, pc});
            return;
        }
        --steps_left_;
    }
    pc_ = pc;
    t_states_ = s.t_states;
    if (!watches_.empty()) {
        // Copied now, since the instruction may overwrite itself; the cast wraps from 0xFFFF to
        // 0x0000.
        for (std::size_t i = 0; i < code_.size(); ++i) {
            code_[i] = machine.peek(static_cast<std::uint16_t>(pc + i));
        }
    }
}

void breakpoints::wrote(board_machine& machine, std::uint16_t address) {
    if (hit_) {
        return;  // the first byte that the instruction wrote in a range
    }
    for (const range& r : watches_) {
        // The machine reports whole pages, so writes outside the range arrive too; both ends
        // belong to it.
        if (address < r.from || address > r.to) {
            continue;
        }
        hit written{hit::kind::watchpoint, address};
        written.watched = r;
        // The instruction's T-states are the machine's until it has run;
        // an interrupt is taken after it.
        written.by_interrupt = machine.t_states() != t_states_;
        written.writer = written.by_interrupt ? machine.cpu().pc : pc_;
        written.code = code_;
        stop(machine, written);
        return;
    }
}
