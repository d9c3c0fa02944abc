// The Z80's entry points: reset, one step, a run over the loop that suits
// the pages (z80_flat.cpp, z80_paged.cpp), and the interrupts. The
// interrupts and a halted cycle work on the paged engine's registers; no
// table of opcodes is built here, so the unit compiles in a moment.
#include "machine/z80_engine.hpp"

namespace {

// A prefix that the last instruction read over paged memory
// (prefix_after_prefix() in z80_engine.hpp) waits for the next fetch at PC
// only where that goes to the bus, which then gives it (bus_read()): it is
// dropped where PC's page has a pointer, after the pass that read it and
// before the next (the owner may move the pages between calls), and the
// fetch reads it there again, which nothing sees. Tested here rather than
// in the loops, it costs them nothing; in the paged loop, the test cost 1%
// more instructions.
void prefix_waits_for_the_bus(z80& cpu) {
    if (cpu.read_page[cpu.state.pc / z80::page_size] != nullptr) {
        cpu.state.prefix_read = 0;
    }
}

}  // namespace

// At reset the chip clears PC, I, R, IM and the IFFs, and leaves the other
// registers as they were; z80ex sets them all to 0xFFFF, and so does this
// core.
void z80::reset() {
    state = z80_state{};
    state.bc = state.de = state.hl = 0xFFFF;
    state.af2 = state.bc2 = state.de2 = state.hl2 = 0xFFFF;
    state.ix = state.iy = 0xFFFF;
}

int z80::step() {
    const std::uint64_t start = state.t_states;
    if (state.halted) {
        // HALT runs NOPs: an M1 cycle of 4 T-states each.
        engine<false> cpu(*this);
        ++cpu.r_low;
        cpu.t += 4;
        cpu.store();
    } else {
        // A pass that ends after its first instruction, since every
        // instruction takes 4 T-states or more.
        prefix_waits_for_the_bus(*this);
        engine<false>::run_pass(*this, start + 1);
        prefix_waits_for_the_bus(*this);
    }
    return static_cast<int>(state.t_states - start);
}

std::uint8_t* z80::flat_memory() const {
    std::uint8_t* const memory = write_page[0];
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    for (std::size_t p = 0; p < pages; ++p) {
        const std::uintptr_t expected = start + p * page_size;
        if (memory == nullptr || reinterpret_cast<std::uintptr_t>(read_page[p]) != expected ||
            reinterpret_cast<std::uintptr_t>(write_page[p]) != expected) {
            return nullptr;
        }
    }
    return memory;
}

void z80::run(std::uint64_t end) {
    stop_ = false;
    while (state.t_states < end && !state.halted && !stop_) {
        prefix_waits_for_the_bus(*this);
        if (flat_memory() != nullptr) {
            engine<true>::run_pass(*this, end);
        } else {
            engine<false>::run_pass(*this, end);
        }
    }
    prefix_waits_for_the_bus(*this);
}

int z80::interrupt(std::uint8_t data) {
    if (!state.iff1 || state.after_ei) {
        return 0;
    }
    engine<false> cpu(*this);
    if (cpu.after_ld_a_ir) {
        cpu.f &= u8(~flag_pv);
    }
    cpu.accept();
    state.iff1 = state.iff2 = false;
    int t_states;
    switch (state.im) {
        case 0: {
            // The device's byte runs as the instruction: an RST (11 T-states)
            // after the acknowledge's 2 wait states.
            cpu.push(cpu.pc);
            cpu.pc = cpu.wz = data & 0x38;
            t_states = 13;
            break;
        }
        case 1:
            cpu.push(cpu.pc);
            cpu.pc = cpu.wz = 0x0038;
            t_states = 13;
            break;
        default:
            cpu.push(cpu.pc);
            cpu.pc = cpu.wz = cpu.read16(u16(state.i << 8 | data));
            t_states = 19;
            break;
    }
    cpu.t += static_cast<std::uint64_t>(t_states);
    cpu.store();
    return t_states;
}

int z80::nmi() {
    engine<false> cpu(*this);
    cpu.accept();
    // IFF1 is cleared; IFF2 keeps what IFF1 was, for RETN to restore.
    state.iff1 = false;
    cpu.push(cpu.pc);
    cpu.pc = cpu.wz = 0x0066;
    cpu.t += 11;
    cpu.store();
    return 11;
}
