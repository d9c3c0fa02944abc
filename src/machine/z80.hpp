// The CPU of every board that the machine runs: an NMOS Z80, run
// instruction by instruction, exact to the NMOS silicon, to the
// undocumented flags (bits 3 and 5 of F, MEMPTR, Q) and to the T-state. It
// knows no machine and no operating system: it sees memory as eight 8 KiB
// pages through pointers that its owner sets, and calls out only for a
// page without a pointer and for the ports. Its entry points are in
// z80.cpp, its instructions in z80_engine.hpp, its loops in z80_flat.cpp
// and z80_paged.cpp.
//
// What it was proven against:
// - z80ex, from random states (tests/z80_differential_test.cpp): every
//   opcode of every prefix, from 300 states each and four ways (step()
//   reading through the page pointers or through the bus, run() for one
//   instruction over pointers or over one flat block): the registers and
//   flags, the alternates, R, the IFFs, IM, HALT, the memory writes and
//   port accesses in order, the T-states, and MEMPTR as BIT 0,(HL) shows
//   it; the maskable interrupt in each mode and the NMI, after each kind
//   of instruction that bears on them (EI, HALT, LD A,I, a round of a
//   block instruction...); reset; and whole images in lock-step: the
//   reference loader over one to eight blocks, a long CPU-bound program,
//   one driven by interrupts and NMIs, and an image that the loader
//   refuses.
// - run() against step() (tests/z80_test.cpp), over long streams of random
//   code from every layout of the pages, with port calls moving them in
//   the middle of the run: the same state, memory, bus accesses in order,
//   T-states at the ports and stops.
// - The chip's documentation and long-known measurements alone
//   (tests/z80_test.cpp): the T-states of a table of instructions, DAA
//   over every input, the block instructions and MEMPTR, the flags of the
//   16-bit arithmetic, SCF and CCF with Q, the interrupt modes, EI's delay,
//   HALT, NMI, R, the bus order of EX (SP),HL and of a run of prefixes.
//
// Where it parts from z80ex, which follows older measurements:
// - SCF and CCF take bits 3 and 5 from (Q ^ F) | A, Q being the flags that
//   the last instruction wrote (0 if it wrote none); z80ex takes them from A.
// - HALT moves PC past itself, and the halted CPU runs NOPs there; z80ex
//   keeps PC on the HALT. Both push the address after the HALT.
// - IN r,(C) sets MEMPTR to BC + 1 from the BC before it, also where r is
//   B or C.
// - A repeating round of LDIR, LDDR, CPIR, CPDR, INIR, INDR, OTIR and OTDR
//   sets MEMPTR to the instruction's address + 1 and bits 3 and 5 of F from
//   that address's high byte; INxR and OTxR then change H and P/V once more.
// - EX (SP),HL, EX (SP),IX and EX (SP),IY write (SP + 1) before (SP).
// - An NMI right after EI is taken (z80ex holds it back).
// As on the chip (and in z80ex), a DD or FD prefix that another prefix
// follows is an instruction of its own, of 4 T-states, with no maskable
// interrupt after it: a run of prefixes is run and counted one by one, and
// each of its bytes is read once, by its own M1 cycle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The CPU's whole state, plain, so that a test can set it and compare it.
struct z80_state {
    std::uint16_t af = 0xFFFF, bc = 0, de = 0, hl = 0;
    std::uint16_t af2 = 0, bc2 = 0, de2 = 0, hl2 = 0;  // the alternate set
    std::uint16_t ix = 0, iy = 0, sp = 0xFFFF, pc = 0;
    std::uint16_t wz = 0;  // MEMPTR, the chip's hidden address latch
    std::uint8_t i = 0;
    std::uint8_t r = 0;    // bit 7 as the program set it; bits 0-6 count M1 cycles
    std::uint8_t im = 0;   // interrupt mode 0, 1 or 2
    bool iff1 = false, iff2 = false;
    bool halted = false;   // after a HALT, PC past it, until an interrupt
    // The last instruction was EI, or a DD or FD prefix that another
    // prefix follows: no maskable interrupt before the next one.
    bool after_ei = false;
    // A DD or FD at PC that the bus gave already, to the M1 cycle after the
    // last instruction (a DD or FD that this read showed to stand alone); 0
    // if none, or if it was read through a page's pointer. The next
    // instruction's fetch takes it instead of asking the bus again. An NMI
    // drops it, and the prefix is read again after RETN.
    std::uint8_t prefix_read = 0;
    // The last instruction was LD A,I or LD A,R: a maskable interrupt
    // accepted now clears P/V, which the NMOS chip's fault lets through
    // in place of IFF2 (z80ex has the fault, and so does this core).
    bool after_ld_a_ir = false;
    // Q: F as the last instruction wrote it, or 0 if it wrote no flags,
    // so either F or 0 (any other value counts as 0); SCF and CCF show it
    // in bits 3 and 5.
    std::uint8_t q = 0;
    std::uint64_t t_states = 0;  // spent since reset

    bool operator==(const z80_state&) const = default;
};

// What the CPU calls out to.
class z80_bus {
public:
    // Memory in a page whose pointer is null.
    virtual std::uint8_t read(std::uint16_t address) = 0;
    virtual void write(std::uint16_t address, std::uint8_t value) = 0;
    // The ports, with the whole 16-bit address the instruction puts on the
    // bus (B or A in the high byte). During these calls, state.t_states
    // holds the T-states spent up to the start of the instruction; the
    // other registers are those of the last stop, inside run(), not the
    // instruction's (the run keeps them in the host's registers).
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;

protected:
    ~z80_bus() = default;
};

class z80 {
public:
    static constexpr std::size_t page_size = 8192;
    static constexpr std::size_t pages = 8;

    explicit z80(z80_bus& bus) : bus_(bus) {}

    // The CPU's registers and flags; the owner and tests set and read it
    // between calls.
    z80_state state;
    // Page p covers addresses p * page_size up to the next page. Reads and
    // instruction fetches there take read_page[p][offset], writes store to
    // write_page[p][offset]; a null pointer sends the access to the bus.
    // The owner may change them between calls and from a bus call; the
    // change holds from the next access on.
    std::array<const std::uint8_t*, pages> read_page{};
    std::array<std::uint8_t*, pages> write_page{};

    // The state after a reset: PC, I, R, IM and the IFFs cleared, every
    // other register 0xFFFF (the chip leaves them undefined; z80ex sets
    // them so, and this core does as z80ex).
    void reset();

    // Runs one whole instruction, a prefix and the opcode it prefixes
    // together (a DD or FD that another prefix follows is an instruction
    // alone); halted, one HALT cycle (4 T-states). Returns the T-states
    // taken, which are added to state.t_states.
    int step();

    // Runs whole instructions until state.t_states reaches end (the last
    // one may go past it), the CPU halts, or a bus call asks to stop(),
    // whichever comes first. A CPU that is halted already runs no
    // instruction.
    void run(std::uint64_t end);
    // From a bus call: run returns after the current instruction.
    void stop() { stop_ = true; }

    // A maskable interrupt, taken if the CPU accepts one now (IFF1 set and
    // not right after EI): in mode 0, data is the RST that the device puts
    // on the bus (its bits 3-5 name the address; the core runs no other
    // instruction from a device); in mode 2, the low byte of the vector's
    // address. Returns the T-states it took, 0 if not accepted.
    int interrupt(std::uint8_t data);
    // A non-maskable interrupt: a call to 0x0066 that clears IFF1 and keeps
    // IFF2, which holds what IFF1 was, for RETN to restore. Returns the
    // T-states it took. EI's delay holds back only the maskable interrupt
    // (z80ex holds back an NMI too; the chip does not, and neither does
    // this core).
    int nmi();

private:
    // The instructions, in z80_engine.hpp; flat: memory is one block
    // (below).
    template <bool flat>
    struct engine;
    // The block of 64 KiB that every page reads and writes through, in
    // order, or null.
    std::uint8_t* flat_memory() const;

    z80_bus& bus_;
    bool stop_ = false;
};
