// The Z80's instructions, for the units that build its loops
// (z80_flat.cpp, z80_paged.cpp) and its entry points (z80.cpp, which takes
// the interrupts on the paged engine's registers and builds no table),
// decoded as the chip decodes them: an opcode's fields x (bits 7-6), y
// (5-3), z (2-0), p (5-4) and q (3) choose the family, the register, the
// ALU operation and the condition; each leaf is named by its mnemonic. Each
// opcode of each table is one instance of a template over those fields,
// and one switch (dispatch()) makes every table from them, so that the
// source says each rule once.
//
// How it is fast, which a change here must keep (bench/run measures it):
// - The registers live in the host's registers. A pass of run() works on
//   a copy of them (engine), which no call out of line sees by address:
//   the bus calls take values. always_inline carries that: every
//   instruction is inlined into the one function of the loop, so that
//   the compiler allocates the copy as its own. With plain inline, the
//   loop ran at 2.6 times z80ex's rate against 8.5.
// - Where every page is one 64 KiB block in order (the ROM switched out),
//   the flat loop indexes it; other layouts look up each access's page
//   and may call the bus.
// - The flat loop is threaded under GCC: each opcode's code tests the
//   budget and jumps to the next one's, so that the host predicts each
//   jump from the opcode before. Over paged memory a switch is faster
//   (threaded, 2 times z80ex; a switch, 4.6), and Clang runs a switch
//   faster in the flat loop too: the choice of loop matters as much as the
//   code of the instructions. Under Clang the flat loop is a chain of
//   functions, one per opcode, each calling the next in tail position
//   with the hot registers as its arguments in host registers (regcall on
//   x86-64 passes all of them so): 1.04 of GCC's rate, against 0.61 on the
//   switch, where Clang kept A, F and BC in stack slots.
// - Each unit builds one loop, whose function holds the tables that it
//   runs; what a prefix does not change runs from the unprefixed table,
//   FD runs the DD table with IY in IX's place (one copy of it in the
//   paged loop, one for each prefix in the flat one), and DD CB's table
//   has the 32 operations, not the 256 opcodes. The compiler's
//   time and memory grow faster than the function, so that these keep
//   each unit's build to seconds.
#pragma once

#include "machine/z80.hpp"

#include <utility>

#if defined(__GNUC__)
#define Z80_INLINE inline __attribute__((always_inline))
#define Z80_NOINLINE __attribute__((noinline))
#else
#define Z80_INLINE inline
#define Z80_NOINLINE
#endif

namespace {

constexpr std::uint8_t flag_c = 0x01;
constexpr std::uint8_t flag_n = 0x02;
constexpr std::uint8_t flag_pv = 0x04;
constexpr std::uint8_t flag_3 = 0x08;  // undocumented: a copy of a result's bit 3
constexpr std::uint8_t flag_h = 0x10;
constexpr std::uint8_t flag_5 = 0x20;  // undocumented: a copy of a result's bit 5
constexpr std::uint8_t flag_z = 0x40;
constexpr std::uint8_t flag_s = 0x80;
constexpr std::uint8_t flags_35 = flag_3 | flag_5;

// The truncations to a byte and a word, which the Z80's arithmetic makes
// everywhere.
template <typename T>
constexpr std::uint8_t u8(T value) {
    return static_cast<std::uint8_t>(value);
}
template <typename T>
constexpr std::uint16_t u16(T value) {
    return static_cast<std::uint16_t>(value);
}

// The flags that follow from a result byte alone.
struct flag_tables {
    std::uint8_t sz53[256];   // S, Z, bits 5 and 3
    std::uint8_t sz53p[256];  // the same with P/V as the parity (set when even)
    std::uint8_t inc[256];    // INC's flags but C, by the result
    std::uint8_t dec[256];    // DEC's flags but C, by the result
};

constexpr flag_tables make_flag_tables() {
    flag_tables tables{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned bits = 0;
        for (unsigned b = v; b != 0; b >>= 1) {
            bits += b & 1;
        }
        const unsigned sz53 = (v & (flag_s | flags_35)) | (v == 0 ? flag_z : 0);
        tables.sz53[v] = u8(sz53);
        tables.sz53p[v] = u8(sz53 | ((bits & 1) == 0 ? flag_pv : 0));
        tables.inc[v] = u8(sz53 | (v == 0x80 ? flag_pv : 0) | ((v & 0x0F) == 0 ? flag_h : 0));
        tables.dec[v] =
            u8(sz53 | flag_n | (v == 0x7F ? flag_pv : 0) | ((v & 0x0F) == 0x0F ? flag_h : 0));
    }
    return tables;
}

constexpr flag_tables flags = make_flag_tables();

// T-states of each unprefixed opcode, as Zilog publishes them: a condition
// not met (JR, DJNZ, CALL, RET) costs this many, and the instruction adds
// the rest where it is met. A prefix's own entry is 0: its table counts it.
constexpr std::uint8_t main_t_states[256] = {
    4, 10, 7,  6,  4,  4,  7,  4,  4,  11, 7,  6,  4,  4,  7,  4,   // 00
    8, 10, 7,  6,  4,  4,  7,  4,  12, 11, 7,  6,  4,  4,  7,  4,   // 10
    7, 10, 16, 6,  4,  4,  7,  4,  7,  11, 16, 6,  4,  4,  7,  4,   // 20
    7, 10, 13, 6,  11, 11, 10, 4,  7,  11, 13, 6,  4,  4,  7,  4,   // 30
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 40
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 50
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 60
    7, 7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4,   // 70
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 80
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 90
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // A0
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // B0
    5, 10, 10, 10, 10, 11, 7,  11, 5,  10, 10, 0,  10, 17, 7,  11,  // C0
    5, 10, 10, 11, 10, 11, 7,  11, 5,  4,  10, 11, 10, 0,  7,  11,  // D0
    5, 10, 10, 19, 10, 11, 7,  11, 5,  4,  10, 4,  10, 0,  7,  11,  // E0
    5, 10, 10, 4,  10, 11, 7,  11, 5,  6,  10, 4,  10, 0,  7,  11,  // F0
};

// Whether an unprefixed opcode reads or writes (HL), which a DD or FD
// prefix turns into (IX+d) or (IY+d), read with its displacement.
constexpr bool uses_memory_at_hl(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 0) {
        return y == 6 && (z == 4 || z == 5 || z == 6);
    }
    if (x == 1) {
        return op != 0x76 && (y == 6 || z == 6);
    }
    return x == 2 && z == 6;
}

// Whether a DD or FD prefix changes what an opcode does: it names HL, H,
// L or (HL), which the prefix makes IX, IXH, IXL or (IX+d); it is CB,
// which the prefix makes DD CB d; or it is SCF or CCF, which see Q as the
// instruction before the prefix left it. Any other runs as it does
// unprefixed, in the same T-states once the prefix's 4 are counted (EX
// DE,HL among them).
constexpr bool uses_index(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    const auto h_or_l = [](unsigned n) { return n == 4 || n == 5; };
    if (uses_memory_at_hl(op) || op == 0xCB || op == 0x37 || op == 0x3F) {
        return true;
    }
    if (x == 0) {
        // LD HL,nn, ADD HL,rr, LD (nn),HL, LD HL,(nn), INC HL, DEC HL; INC,
        // DEC and LD n of H and L.
        return (z == 1 && (p == 2 || q == 1)) || ((z == 2 || z == 3) && p == 2) ||
               (z >= 4 && z <= 6 && h_or_l(y));
    }
    if (x == 1) {
        return op != 0x76 && (h_or_l(y) || h_or_l(z));
    }
    if (x == 2) {
        return h_or_l(z);
    }
    // POP HL, JP (HL), LD SP,HL, PUSH HL, EX (SP),HL.
    return (z == 1 && (p == 2 || (q == 1 && p == 3))) || (z == 5 && q == 0 && p == 2) ||
           op == 0xE3;
}

// The T-states an opcode after DD or FD takes, the prefix's 4 not
// included: its own, and for (IX+d) the displacement's read and the
// addition (8; 5 for LD (IX+d),n, whose addition overlaps the read of n).
constexpr unsigned indexed_t_states(unsigned op) {
    if (!uses_memory_at_hl(op)) {
        return main_t_states[op];
    }
    return main_t_states[op] + (op == 0x36 ? 5u : 8u);
}

// T-states of each opcode after ED, its prefix included; a block
// instruction that repeats adds 5.
constexpr unsigned ed_t_states(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 1) {
        constexpr unsigned by_z[8] = {12, 12, 15, 20, 8, 14, 8, 0};
        if (z == 7) {
            return y < 4 ? 9 : y < 6 ? 18 : 8;
        }
        return by_z[z];
    }
    if (x == 2 && y >= 4 && z <= 3) {
        return 16;
    }
    return 8;  // the opcodes that do nothing
}

// T-states of each opcode after CB, its prefix included: 8 on a register;
// on (HL), 12 for BIT, which only reads, and 15 for the others.
constexpr unsigned cb_t_states(unsigned op) {
    if ((op & 7) != 6) {
        return 8;
    }
    return (op >> 6) == 1 ? 12 : 15;
}

// T-states of DD CB d op and FD CB d op after the first prefix's 4: 16 for
// BIT, 19 for the others, whose result is written back.
constexpr unsigned indexed_cb_t_states(unsigned op) { return (op >> 6) == 1 ? 16 : 19; }

// Whether an instruction writes F through the ALU, which sets Q to the
// new F; every other instruction clears Q. POP AF and EX AF,AF' move F as
// a register and clear it too.
constexpr bool main_writes_flags(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 0) {
        return z == 4 || z == 5 || z == 7 || (z == 1 && (y & 1) == 1);
    }
    return x == 2 || (x == 3 && z == 6);
}
constexpr bool ed_writes_flags(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 1) {
        return z == 0 || z == 2 || z == 4 || (z == 7 && y >= 2 && y <= 5);
    }
    return x == 2 && y >= 4 && z <= 3;
}
// CB and DD CB: all but RES and SET.
constexpr bool cb_writes_flags(unsigned op) { return (op >> 6) <= 1; }

// Every opcode, in hex: the cases of each prefix's switch, and the
// threaded dispatch's labels.
#define Z80_OPCODES(F) \
    F(00) F(01) F(02) F(03) F(04) F(05) F(06) F(07) F(08) F(09) F(0A) F(0B) F(0C) F(0D) F(0E) F(0F) \
    F(10) F(11) F(12) F(13) F(14) F(15) F(16) F(17) F(18) F(19) F(1A) F(1B) F(1C) F(1D) F(1E) F(1F) \
    F(20) F(21) F(22) F(23) F(24) F(25) F(26) F(27) F(28) F(29) F(2A) F(2B) F(2C) F(2D) F(2E) F(2F) \
    F(30) F(31) F(32) F(33) F(34) F(35) F(36) F(37) F(38) F(39) F(3A) F(3B) F(3C) F(3D) F(3E) F(3F) \
    F(40) F(41) F(42) F(43) F(44) F(45) F(46) F(47) F(48) F(49) F(4A) F(4B) F(4C) F(4D) F(4E) F(4F) \
    F(50) F(51) F(52) F(53) F(54) F(55) F(56) F(57) F(58) F(59) F(5A) F(5B) F(5C) F(5D) F(5E) F(5F) \
    F(60) F(61) F(62) F(63) F(64) F(65) F(66) F(67) F(68) F(69) F(6A) F(6B) F(6C) F(6D) F(6E) F(6F) \
    F(70) F(71) F(72) F(73) F(74) F(75) F(76) F(77) F(78) F(79) F(7A) F(7B) F(7C) F(7D) F(7E) F(7F) \
    F(80) F(81) F(82) F(83) F(84) F(85) F(86) F(87) F(88) F(89) F(8A) F(8B) F(8C) F(8D) F(8E) F(8F) \
    F(90) F(91) F(92) F(93) F(94) F(95) F(96) F(97) F(98) F(99) F(9A) F(9B) F(9C) F(9D) F(9E) F(9F) \
    F(A0) F(A1) F(A2) F(A3) F(A4) F(A5) F(A6) F(A7) F(A8) F(A9) F(AA) F(AB) F(AC) F(AD) F(AE) F(AF) \
    F(B0) F(B1) F(B2) F(B3) F(B4) F(B5) F(B6) F(B7) F(B8) F(B9) F(BA) F(BB) F(BC) F(BD) F(BE) F(BF) \
    F(C0) F(C1) F(C2) F(C3) F(C4) F(C5) F(C6) F(C7) F(C8) F(C9) F(CA) F(CB) F(CC) F(CD) F(CE) F(CF) \
    F(D0) F(D1) F(D2) F(D3) F(D4) F(D5) F(D6) F(D7) F(D8) F(D9) F(DA) F(DB) F(DC) F(DD) F(DE) F(DF) \
    F(E0) F(E1) F(E2) F(E3) F(E4) F(E5) F(E6) F(E7) F(E8) F(E9) F(EA) F(EB) F(EC) F(ED) F(EE) F(EF) \
    F(F0) F(F1) F(F2) F(F3) F(F4) F(F5) F(F6) F(F7) F(F8) F(F9) F(FA) F(FB) F(FC) F(FD) F(FE) F(FF)

// Which register an index selects: HL, or IX after DD. After FD, IY and IX
// trade places for the instruction, so that one table serves both.
enum index : int { use_hl = 0, use_ix = 1 };

// The tables of opcodes, each one switch over the same templates: the
// unprefixed opcodes, those after DD (or FD), after CB, after DD CB d (or
// FD CB d), and after ED.
enum table : int { main_table, index_table, cb_table, index_cb_table, ed_table };

}  // namespace

// The whole instruction set, run on a copy of the registers, which the
// compiler keeps in the host's own registers or in stack slots of its own
// as long as no call out of line sees the copy's address: the calls to
// the bus take values. A and F are apart, R is a counter of M1
// cycles beside its bit 7, Q the T-states at the last write of the flags,
// the T-states a local count.
//
// flat: every page reads and writes through pointers into one block of
// 64 KiB in order, which then serves every access directly; otherwise each
// access looks up its page, and a null pointer sends it to the bus.
template <bool flat>
struct z80::engine {
    z80* cpu;
    std::uint8_t* memory;  // the block, when flat
    std::uint8_t a, f;
    std::uint16_t bc, de, hl, ix, iy, sp, pc, wz;
    std::uint8_t r_low;  // bits 0-6 of R count on; bit 7 is r_high
    std::uint8_t r_high;
    bool halted;
    bool after_ei;
    bool after_ld_a_ir;
    // Q, as when the last instruction ended: it wrote the flags (Q = F) if
    // this is the T-states at its end, and none (Q = 0) otherwise. So the
    // instructions that write no flags, most of them, pay nothing for Q.
    std::uint64_t flags_written_at;
    std::uint64_t t;
    // Where the run's loop ends: its budget, or 0 once an instruction
    // must end it (HALT, a stop from the bus, EI and LD A,I or LD A,R,
    // whose marks last one instruction), so that the loop tests one
    // thing.
    std::uint64_t end = 0;
    // The T-states at the start of the instruction, for the ports: set
    // by DD and FD and by the instructions that reach them (note_start()).
    // At first it names no instruction's start.
    std::uint64_t t_at_start;
    std::uint8_t index_cb_result = 0;  // what DD CB d op wrote, for r[z]

    explicit engine(z80& owner)
        : cpu(&owner),
          memory(owner.write_page[0]),
          a(u8(owner.state.af >> 8)),
          f(u8(owner.state.af)),
          bc(owner.state.bc),
          de(owner.state.de),
          hl(owner.state.hl),
          ix(owner.state.ix),
          iy(owner.state.iy),
          sp(owner.state.sp),
          pc(owner.state.pc),
          wz(owner.state.wz),
          r_low(owner.state.r),
          r_high(u8(owner.state.r & 0x80)),
          halted(owner.state.halted),
          after_ei(owner.state.after_ei),
          after_ld_a_ir(owner.state.after_ld_a_ir),
          flags_written_at(owner.state.q != 0 && owner.state.q == u8(owner.state.af)
                               ? owner.state.t_states
                               : owner.state.t_states - 1),
          t(owner.state.t_states),
          t_at_start(t - 5) {}

    void store() {
        z80_state& s = cpu->state;
        s.af = u16(a << 8 | f);
        s.bc = bc, s.de = de, s.hl = hl, s.ix = ix, s.iy = iy, s.sp = sp, s.pc = pc, s.wz = wz;
        s.r = u8(r_high | (r_low & 0x7F));
        s.halted = halted;
        s.after_ei = after_ei;
        s.after_ld_a_ir = after_ld_a_ir;
        s.q = flags_written_at == t ? f : 0;
        s.t_states = t;
    }

    // ---- The bus.

    Z80_INLINE std::uint8_t read(std::uint16_t address) {
        if constexpr (flat) {
            return memory[address];
        } else {
            const std::uint8_t* page = cpu->read_page[address / page_size];
            return page != nullptr ? page[address % page_size] : read_from_bus(address);
        }
    }
    Z80_INLINE void write(std::uint16_t address, std::uint8_t value) {
        if constexpr (flat) {
            memory[address] = value;
        } else {
            write_through_page(address, value);
        }
    }
    // A write that looks up its page whatever the mode: for INI and its
    // kin, the one instruction that writes memory after a port access,
    // which may have moved the pages.
    Z80_INLINE void write_through_page(std::uint16_t address, std::uint8_t value) {
        std::uint8_t* page = cpu->write_page[address / page_size];
        if (page != nullptr) {
            page[address % page_size] = value;
        } else {
            write_to_bus(address, value);
        }
    }
    // The calls out take values only, so that the registers' copy stays
    // the compiler's own. Each gives back, beside the byte it read, whether
    // the pass must end (pass_ends): a stop asked for, a change of the
    // pages where they were flat, or pages made flat where they were not (a
    // machine switching its ROM out), so that run() takes the loop that
    // suits them. One call does both, so that the code inlined at each
    // access stays small: with that test inlined too, the paged loop's unit
    // took twice as long to build.
    static constexpr unsigned pass_ends = 0x100;
    static unsigned ending(const z80* owner, const std::uint8_t* flat_block) {
        return owner->stop_ || owner->flat_memory() != flat_block ? pass_ends : 0;
    }
    Z80_NOINLINE static unsigned bus_read(z80* owner, const std::uint8_t* flat_block,
                                          std::uint16_t address) {
        z80_state& s = owner->state;
        if (s.prefix_read != 0 && address == s.pc) {
            // The fetch of a prefix that the bus gave already
            // (prefix_after_prefix(), z80.cpp's prefix_waits_for_the_bus()).
            const std::uint8_t prefix = s.prefix_read;
            s.prefix_read = 0;
            return prefix;
        }
        const std::uint8_t value = owner->bus_.read(address);
        return value | ending(owner, flat_block);
    }
    Z80_NOINLINE static unsigned bus_write(z80* owner, const std::uint8_t* flat_block,
                                           std::uint16_t address, std::uint8_t value) {
        owner->bus_.write(address, value);
        return ending(owner, flat_block);
    }
    // The ports see the T-states up to the start of the instruction.
    Z80_NOINLINE static unsigned bus_in(z80* owner, const std::uint8_t* flat_block,
                                        std::uint64_t t_states, std::uint16_t port) {
        owner->state.t_states = t_states;
        const std::uint8_t value = owner->bus_.in(port);
        return value | ending(owner, flat_block);
    }
    Z80_NOINLINE static unsigned bus_out(z80* owner, const std::uint8_t* flat_block,
                                         std::uint64_t t_states, std::uint16_t port,
                                         std::uint8_t value) {
        owner->state.t_states = t_states;
        owner->bus_.out(port, value);
        return ending(owner, flat_block);
    }
    Z80_INLINE const std::uint8_t* flat_block() const { return flat ? memory : nullptr; }
    Z80_INLINE std::uint8_t after_call(unsigned result) {
        if ((result & pass_ends) != 0) {
            end = 0;
        }
        return u8(result);
    }
    Z80_INLINE std::uint8_t read_from_bus(std::uint16_t address) {
        return after_call(bus_read(cpu, flat_block(), address));
    }
    Z80_INLINE void write_to_bus(std::uint16_t address, std::uint8_t value) {
        after_call(bus_write(cpu, flat_block(), address, value));
    }
    Z80_INLINE std::uint16_t read16(std::uint16_t address) {
        const std::uint8_t low = read(address);
        return u16(low | read(u16(address + 1)) << 8);
    }
    Z80_INLINE void write16(std::uint16_t address, std::uint16_t value) {
        write(address, u8(value));
        write(u16(address + 1), u8(value >> 8));
    }
    Z80_INLINE std::uint8_t in(std::uint16_t port) {
        return after_call(bus_in(cpu, flat_block(), t_at_start, port));
    }
    Z80_INLINE void out(std::uint16_t port, std::uint8_t value) {
        after_call(bus_out(cpu, flat_block(), t_at_start, port, value));
    }

    // An opcode fetch: an M1 cycle, which counts in R.
    Z80_INLINE std::uint8_t fetch_opcode() {
        ++r_low;
        return read(pc++);
    }
    Z80_INLINE std::uint8_t fetch() { return read(pc++); }
    Z80_INLINE std::uint16_t fetch16() {
        const std::uint16_t value = read16(pc);
        pc = u16(pc + 2);
        return value;
    }
    Z80_INLINE void push(std::uint16_t value) {
        sp = u16(sp - 1);
        write(sp, u8(value >> 8));
        sp = u16(sp - 1);
        write(sp, u8(value));
    }
    Z80_INLINE std::uint16_t pop() {
        const std::uint16_t value = read16(sp);
        sp = u16(sp + 2);
        return value;
    }

    // ---- The registers as the opcode fields name them.

    template <int idx>
    Z80_INLINE std::uint16_t& index_register() {
        if constexpr (idx == use_hl) {
            return hl;
        } else {
            return ix;
        }
    }
    // r[n]: B C D E H L - A, where H and L are IXH and IXL after DD (6,
    // the memory operand, is read apart).
    template <int n, int idx>
    Z80_INLINE std::uint8_t get8() {
        static_assert(n != 6);
        if constexpr (n == 0) {
            return u8(bc >> 8);
        } else if constexpr (n == 1) {
            return u8(bc);
        } else if constexpr (n == 2) {
            return u8(de >> 8);
        } else if constexpr (n == 3) {
            return u8(de);
        } else if constexpr (n == 4) {
            return u8(index_register<idx>() >> 8);
        } else if constexpr (n == 5) {
            return u8(index_register<idx>());
        } else {
            return a;
        }
    }
    template <int n, int idx>
    Z80_INLINE void set8(std::uint8_t value) {
        static_assert(n != 6);
        if constexpr (n == 0) {
            bc = u16((bc & 0x00FF) | value << 8);
        } else if constexpr (n == 1) {
            bc = u16((bc & 0xFF00) | value);
        } else if constexpr (n == 2) {
            de = u16((de & 0x00FF) | value << 8);
        } else if constexpr (n == 3) {
            de = u16((de & 0xFF00) | value);
        } else if constexpr (n == 4) {
            std::uint16_t& xy = index_register<idx>();
            xy = u16((xy & 0x00FF) | value << 8);
        } else if constexpr (n == 5) {
            std::uint16_t& xy = index_register<idx>();
            xy = u16((xy & 0xFF00) | value);
        } else {
            a = value;
        }
    }
    // rp[p]: BC DE HL SP, HL being IX or IY after a prefix.
    template <int p, int idx>
    Z80_INLINE std::uint16_t& pair() {
        if constexpr (p == 0) {
            return bc;
        } else if constexpr (p == 1) {
            return de;
        } else if constexpr (p == 2) {
            return index_register<idx>();
        } else {
            return sp;
        }
    }
    // The address of the memory operand: HL, or IX+d, whose displacement
    // is read here and whose sum MEMPTR keeps.
    template <int idx>
    Z80_INLINE std::uint16_t memory_operand() {
        if constexpr (idx == use_hl) {
            return hl;
        } else {
            const auto d = static_cast<std::int8_t>(fetch());
            wz = u16(index_register<idx>() + d);
            return wz;
        }
    }
    // cc[y]: NZ Z NC C PO PE P M.
    template <int y>
    Z80_INLINE bool condition() const {
        constexpr std::uint8_t tested[4] = {flag_z, flag_c, flag_pv, flag_s};
        return ((f & tested[y >> 1]) != 0) == ((y & 1) != 0);
    }

    // ---- Flag rules, each family once.

    // ADD, ADC, SUB, SBC, AND, XOR, OR, CP: alu[y]. H and V from the carries
    // into bits 4 and 7, read off the operands' and the result's bits; CP
    // takes bits 3 and 5 from the operand, not the result.
    template <int y>
    Z80_INLINE void alu(std::uint8_t v) {
        if constexpr (y == 0 || y == 1) {
            const unsigned result = a + v + (y == 1 ? (f & flag_c) : 0u);
            f = u8(flags.sz53[result & 0xFF] | ((result >> 8) & flag_c) | ((a ^ v ^ result) & flag_h) |
                   (((a ^ ~v) & (a ^ result) & 0x80) >> 5));
            a = u8(result);
        } else if constexpr (y == 2 || y == 3 || y == 7) {
            const unsigned result = a - v - (y == 3 ? (f & flag_c) : 0u);
            const unsigned common = flag_n | ((result >> 8) & flag_c) | ((a ^ v ^ result) & flag_h) |
                                    (((a ^ v) & (a ^ result) & 0x80) >> 5);
            if constexpr (y == 7) {
                f = u8(common | (flags.sz53[result & 0xFF] & (flag_s | flag_z)) | (v & flags_35));
            } else {
                f = u8(common | flags.sz53[result & 0xFF]);
                a = u8(result);
            }
        } else if constexpr (y == 4) {
            a &= v;
            f = u8(flags.sz53p[a] | flag_h);
        } else if constexpr (y == 5) {
            a ^= v;
            f = flags.sz53p[a];
        } else {
            a |= v;
            f = flags.sz53p[a];
        }
    }
    Z80_INLINE std::uint8_t inc8(std::uint8_t v) {
        const std::uint8_t result = u8(v + 1);
        f = u8((f & flag_c) | flags.inc[result]);
        return result;
    }
    Z80_INLINE std::uint8_t dec8(std::uint8_t v) {
        const std::uint8_t result = u8(v - 1);
        f = u8((f & flag_c) | flags.dec[result]);
        return result;
    }
    // ADD HL,rr: S, Z and P/V kept; H from bit 11's carry, bits 3 and 5 from
    // the result's high byte.
    Z80_INLINE void add16(std::uint16_t& target, std::uint16_t v) {
        const unsigned result = target + v;
        wz = u16(target + 1);
        f = u8((f & (flag_s | flag_z | flag_pv)) | ((result >> 16) & flag_c) |
               ((result >> 8) & flags_35) | (((target ^ v ^ result) >> 8) & flag_h));
        target = u16(result);
    }
    // ADC HL,rr and SBC HL,rr: every flag from the 16-bit result.
    template <bool subtract>
    Z80_INLINE void adc16(std::uint16_t v) {
        const unsigned carry = f & flag_c;
        const unsigned result = subtract ? hl - v - carry : hl + v + carry;
        const unsigned overflow =
            subtract ? (hl ^ v) & (hl ^ result) & 0x8000 : ~(hl ^ v) & (hl ^ result) & 0x8000;
        wz = u16(hl + 1);
        f = u8((subtract ? flag_n : 0) | ((result >> 16) & flag_c) | (overflow != 0 ? flag_pv : 0) |
               ((result >> 8) & (flag_s | flags_35)) | (((hl ^ v ^ result) >> 8) & flag_h) |
               ((result & 0xFFFF) == 0 ? flag_z : 0));
        hl = u16(result);
    }
    // rot[y]: RLC RRC RL RR SLA SRA SLL SRL; flags from the result, C the
    // bit shifted out. SLL shifts a 1 in.
    template <int y>
    Z80_INLINE std::uint8_t rotate(std::uint8_t byte) {
        const unsigned v = byte;
        unsigned result, carry;
        if constexpr (y == 0) {
            result = v << 1 | v >> 7, carry = v >> 7;
        } else if constexpr (y == 1) {
            result = v >> 1 | v << 7, carry = v & 1u;
        } else if constexpr (y == 2) {
            result = v << 1 | (f & 1u), carry = v >> 7;
        } else if constexpr (y == 3) {
            result = v >> 1 | (f & 1u) << 7, carry = v & 1u;
        } else if constexpr (y == 4) {
            result = v << 1, carry = v >> 7;
        } else if constexpr (y == 5) {
            result = (v & 0x80u) | v >> 1, carry = v & 1u;
        } else if constexpr (y == 6) {
            result = v << 1 | 1u, carry = v >> 7;
        } else {
            result = v >> 1, carry = v & 1u;
        }
        f = u8(flags.sz53p[result & 0xFF] | carry);
        return u8(result);
    }
    // BIT n: Z and P/V set when the bit is clear, S when bit 7 is tested and
    // set; bits 3 and 5 from where the chip takes them: the register, or
    // for a memory operand the high byte of MEMPTR.
    template <int n>
    Z80_INLINE void bit(std::uint8_t v, std::uint8_t bits_35) {
        const unsigned tested = v & (1u << n);
        f = u8((f & flag_c) | flag_h | (bits_35 & flags_35) | (tested == 0 ? flag_z | flag_pv : 0) |
               (tested & flag_s));
    }
    // DAA: the correction that makes A two BCD digits again after an
    // addition or (N set) a subtraction; H and the rest as the ADD or SUB of
    // the correction sets them, C set if A needed the high correction, P/V
    // the parity.
    Z80_INLINE void daa() {
        unsigned correction = 0;
        std::uint8_t carry = f & flag_c;
        if ((f & flag_h) != 0 || (a & 0x0F) > 9) {
            correction = 0x06;
        }
        if (carry != 0 || a > 0x99) {
            correction |= 0x60;
        }
        if (a > 0x99) {
            carry = flag_c;
        }
        if ((f & flag_n) != 0) {
            alu<2>(u8(correction));
        } else {
            alu<0>(u8(correction));
        }
        f = u8((f & (flag_s | flag_z | flags_35 | flag_h | flag_n)) | carry | (flags.sz53p[a] & flag_pv));
    }
    // The rotations of A: S, Z and P/V kept, bits 3 and 5 from the new A.
    template <int y>
    Z80_INLINE void rotate_a() {
        const unsigned v = a, c = f & flag_c;
        unsigned carry;
        if constexpr (y == 0) {
            carry = v >> 7, a = u8(v << 1 | carry);
        } else if constexpr (y == 1) {
            carry = v & 1u, a = u8(v >> 1 | v << 7);
        } else if constexpr (y == 2) {
            carry = v >> 7, a = u8(v << 1 | c);
        } else {
            carry = v & 1u, a = u8(v >> 1 | c << 7);
        }
        f = u8((f & (flag_s | flag_z | flag_pv)) | (a & flags_35) | carry);
    }

    // ---- Unprefixed opcodes, and those after DD or FD.

    // Each leaf is named by its mnemonic. After DD (or FD), HL in a
    // mnemonic is IX (IY), H and L are IXH and IXL, and (HL) is (IX+d);
    // EX DE,HL and the rest that the prefix does not change run from the
    // unprefixed table (uses_index()).
    template <int idx, unsigned op>
    Z80_INLINE void main_op() {
        constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
        if constexpr (op == 0xCB) {
            if constexpr (idx == use_hl) {
                // CB op
                dispatch<cb_table>(fetch_opcode());
            } else {
                // DD CB d op: neither d nor op is an M1 cycle; MEMPTR holds
                // the address, IX+d, for the operation.
                const auto d = static_cast<std::int8_t>(fetch());
                wz = u16(ix + d);
                index_cb(fetch());
            }
            return;
        } else if constexpr (op == 0xED) {
            // ED op
            note_start();
            dispatch<ed_table>(fetch_opcode());
            return;
        } else if constexpr (op == 0xDD || op == 0xFD) {
            // DD and FD: taken by index_prefixed() before either table is
            // reached.
            return;
        } else {
            if constexpr (op == 0xD3 || op == 0xDB) {
                note_start();
            }
            t += idx == use_hl ? main_t_states[op] : indexed_t_states(op);
        }
        if constexpr (x == 0) {
            if constexpr (z == 0) {
                if constexpr (y == 0) {
                    // NOP
                } else if constexpr (y == 1) {
                    // EX AF,AF'
                    const std::uint16_t other = cpu->state.af2;
                    cpu->state.af2 = u16(a << 8 | f);
                    a = u8(other >> 8), f = u8(other);
                } else if constexpr (y == 2) {
                    // DJNZ d
                    const auto d = static_cast<std::int8_t>(fetch());
                    bc = u16(bc - 0x100);
                    if ((bc & 0xFF00) != 0) {
                        pc = wz = u16(pc + d);
                        t += 5;
                    }
                } else if constexpr (y == 3) {
                    // JR d
                    const auto d = static_cast<std::int8_t>(fetch());
                    pc = wz = u16(pc + d);
                } else {
                    // JR cc,d: NZ Z NC C
                    const auto d = static_cast<std::int8_t>(fetch());
                    if (condition<y - 4>()) {
                        pc = wz = u16(pc + d);
                        t += 5;
                    }
                }
            } else if constexpr (z == 1) {
                if constexpr (q == 0) {
                    // LD rr,nn
                    pair<p, idx>() = fetch16();
                } else {
                    // ADD HL,rr
                    add16(index_register<idx>(), pair<p, idx>());
                }
            } else if constexpr (z == 2) {
                if constexpr (p == 0 || p == 1) {
                    const std::uint16_t address = p == 0 ? bc : de;
                    if constexpr (q == 0) {
                        // LD (BC),A and LD (DE),A: MEMPTR is A, then the
                        // address's low byte + 1.
                        write(address, a);
                        wz = u16(a << 8 | ((address + 1) & 0xFF));
                    } else {
                        // LD A,(BC) and LD A,(DE)
                        a = read(address);
                        wz = u16(address + 1);
                    }
                } else {
                    const std::uint16_t address = fetch16();
                    if constexpr (p == 2 && q == 0) {
                        // LD (nn),HL
                        write16(address, index_register<idx>());
                        wz = u16(address + 1);
                    } else if constexpr (p == 2) {
                        // LD HL,(nn)
                        index_register<idx>() = read16(address);
                        wz = u16(address + 1);
                    } else if constexpr (q == 0) {
                        // LD (nn),A
                        write(address, a);
                        wz = u16(a << 8 | ((address + 1) & 0xFF));
                    } else {
                        // LD A,(nn)
                        a = read(address);
                        wz = u16(address + 1);
                    }
                }
            } else if constexpr (z == 3) {
                // INC rr and DEC rr
                std::uint16_t& rr = pair<p, idx>();
                rr = u16(q == 0 ? rr + 1 : rr - 1);
            } else if constexpr (z == 4 || z == 5) {
                if constexpr (y == 6) {
                    // INC (HL) and DEC (HL)
                    const std::uint16_t address = memory_operand<idx>();
                    const std::uint8_t v = read(address);
                    write(address, z == 4 ? inc8(v) : dec8(v));
                } else {
                    // INC r and DEC r
                    const std::uint8_t v = get8<y, idx>();
                    set8<y, idx>(z == 4 ? inc8(v) : dec8(v));
                }
            } else if constexpr (z == 6) {
                if constexpr (y == 6) {
                    // LD (HL),n
                    const std::uint16_t address = memory_operand<idx>();
                    write(address, fetch());
                } else {
                    // LD r,n
                    set8<y, idx>(fetch());
                }
            } else {
                if constexpr (y < 4) {
                    // RLCA RRCA RLA RRA
                    rotate_a<y>();
                } else if constexpr (y == 4) {
                    // DAA
                    daa();
                } else if constexpr (y == 5) {
                    // CPL
                    a = u8(~a);
                    f = u8((f & (flag_s | flag_z | flag_pv | flag_c)) | (a & flags_35) | flag_n |
                           flag_h);
                } else {
                    // SCF and CCF: bits 3 and 5 from (Q ^ F) | A, so from A
                    // alone after an instruction that wrote the flags (Q =
                    // F), from F | A after one that did not (Q = 0).
                    const std::uint64_t start = t - (idx == use_hl ? 4 : 8);
                    const std::uint8_t q_xor_f = flags_written_at == start ? 0 : f;
                    const auto bits = u8((q_xor_f | a) & flags_35);
                    if constexpr (y == 6) {
                        f = u8((f & (flag_s | flag_z | flag_pv)) | bits | flag_c);
                    } else {
                        f = u8((f & (flag_s | flag_z | flag_pv)) | bits |
                               ((f & flag_c) != 0 ? flag_h : flag_c));
                    }
                }
            }
        } else if constexpr (x == 1) {
            if constexpr (op == 0x76) {
                // HALT: PC on the next instruction, where the halted CPU
                // runs NOPs until an interrupt.
                halted = true;
                end = 0;
            } else if constexpr (y == 6) {
                // LD (HL),r: the plain H and L, also after DD
                const std::uint16_t address = memory_operand<idx>();
                write(address, get8<z, use_hl>());
            } else if constexpr (z == 6) {
                // LD r,(HL): the plain H and L, also after DD
                set8<y, use_hl>(read(memory_operand<idx>()));
            } else {
                // LD r,r'
                set8<y, idx>(get8<z, idx>());
            }
        } else if constexpr (x == 2) {
            // ADD A,r ADC A,r SUB r SBC A,r AND r XOR r OR r CP r: alu[y]
            if constexpr (z == 6) {
                // ... of (HL)
                alu<y>(read(memory_operand<idx>()));
            } else {
                alu<y>(get8<z, idx>());
            }
        } else {
            if constexpr (z == 0) {
                // RET cc
                if (condition<y>()) {
                    pc = wz = pop();
                    t += 6;
                }
            } else if constexpr (z == 1) {
                if constexpr (q == 0) {
                    // POP rr: BC DE HL AF
                    const std::uint16_t value = pop();
                    if constexpr (p == 3) {
                        a = u8(value >> 8), f = u8(value);
                    } else {
                        pair<p, idx>() = value;
                    }
                } else if constexpr (p == 0) {
                    // RET
                    pc = wz = pop();
                } else if constexpr (p == 1) {
                    // EXX
                    z80_state& s = cpu->state;
                    std::swap(bc, s.bc2);
                    std::swap(de, s.de2);
                    std::swap(hl, s.hl2);
                } else if constexpr (p == 2) {
                    // JP (HL)
                    pc = index_register<idx>();
                } else {
                    // LD SP,HL
                    sp = index_register<idx>();
                }
            } else if constexpr (z == 2) {
                // JP cc,nn
                wz = fetch16();
                if (condition<y>()) {
                    pc = wz;
                }
            } else if constexpr (z == 3) {
                if constexpr (y == 0) {
                    // JP nn
                    pc = wz = fetch16();
                } else if constexpr (y == 2) {
                    // OUT (n),A
                    const std::uint8_t n = fetch();
                    out(u16(a << 8 | n), a);
                    wz = u16(a << 8 | ((n + 1) & 0xFF));
                } else if constexpr (y == 3) {
                    // IN A,(n)
                    const auto port = u16(a << 8 | fetch());
                    a = in(port);
                    wz = u16(port + 1);
                } else if constexpr (y == 4) {
                    // EX (SP),HL: the high byte written first, as the chip
                    // writes it.
                    std::uint16_t& xy = index_register<idx>();
                    const std::uint16_t value = read16(sp);
                    write(u16(sp + 1), u8(xy >> 8));
                    write(sp, u8(xy));
                    xy = wz = value;
                } else if constexpr (y == 5) {
                    // EX DE,HL: DE and HL, whatever the prefix
                    std::swap(de, hl);
                } else if constexpr (y == 6) {
                    // DI
                    cpu->state.iff1 = cpu->state.iff2 = false;
                } else if constexpr (y == 7) {
                    // EI
                    cpu->state.iff1 = cpu->state.iff2 = true;
                    after_ei = true;
                    end = 0;
                }
            } else if constexpr (z == 4) {
                // CALL cc,nn
                wz = fetch16();
                if (condition<y>()) {
                    push(pc);
                    pc = wz;
                    t += 7;
                }
            } else if constexpr (z == 5) {
                if constexpr (q == 0) {
                    // PUSH rr: BC DE HL AF
                    push(p == 3 ? u16(a << 8 | f) : pair<p, idx>());
                } else if constexpr (p == 0) {
                    // CALL nn
                    const std::uint16_t target = fetch16();
                    push(pc);
                    pc = wz = target;
                }
            } else if constexpr (z == 6) {
                // ADD A,n ADC A,n SUB n SBC A,n AND n XOR n OR n CP n: alu[y]
                alu<y>(fetch());
            } else {
                // RST p: p = y * 8
                push(pc);
                pc = wz = u16(y * 8);
            }
        }
        if constexpr (main_writes_flags(op)) {
            flags_written_at = t;
        }
    }

    // ---- After CB.

    template <unsigned op>
    Z80_INLINE void cb_op() {
        constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
        t += cb_t_states(op);
        if constexpr (z == 6) {
            const std::uint8_t v = read(hl);
            if constexpr (x == 0) {
                // RLC (HL) RRC (HL) RL (HL) RR (HL) SLA (HL) SRA (HL) SLL (HL)
                // SRL (HL): rot[y]
                write(hl, rotate<y>(v));
            } else if constexpr (x == 1) {
                // BIT b,(HL)
                bit<y>(v, u8(wz >> 8));
            } else if constexpr (x == 2) {
                // RES b,(HL)
                write(hl, u8(v & ~(1u << y)));
            } else {
                // SET b,(HL)
                write(hl, u8(v | 1u << y));
            }
        } else {
            const std::uint8_t v = get8<z, use_hl>();
            if constexpr (x == 0) {
                // RLC r RRC r RL r RR r SLA r SRA r SLL r SRL r: rot[y]
                set8<z, use_hl>(rotate<y>(v));
            } else if constexpr (x == 1) {
                // BIT b,r
                bit<y>(v, v);
            } else if constexpr (x == 2) {
                // RES b,r
                set8<z, use_hl>(u8(v & ~(1u << y)));
            } else {
                // SET b,r
                set8<z, use_hl>(u8(v | 1u << y));
            }
        }
        if constexpr (cb_writes_flags(op)) {
            flags_written_at = t;
        }
    }

    // DD CB d op and FD CB d op: the operation on (IX+d), whose result
    // all but BIT also copy into r[z] when z is not 6 (the plain H and L,
    // not IXH and IXL): RLC (IX+d),B, SET 0,(IX+d),A and the like. The
    // table holds the eight opcodes whose z is 6, and the copy follows: so
    // it is 32 cases, not 256. Neither d nor op is an M1 cycle.
    Z80_INLINE void index_cb(std::uint8_t op) {
        dispatch<index_cb_table>(u8((op & 0xF8) | 6));
        if ((op & 7) != 6 && (op >> 6) != 1) {
            switch (op & 7) {
                case 0: set8<0, use_hl>(index_cb_result); break;
                case 1: set8<1, use_hl>(index_cb_result); break;
                case 2: set8<2, use_hl>(index_cb_result); break;
                case 3: set8<3, use_hl>(index_cb_result); break;
                case 4: set8<4, use_hl>(index_cb_result); break;
                case 5: set8<5, use_hl>(index_cb_result); break;
                default: set8<7, use_hl>(index_cb_result); break;
            }
        }
    }
    template <unsigned op>
    Z80_INLINE void index_cb_op() {
        constexpr int x = op >> 6, y = (op >> 3) & 7;
        const std::uint16_t address = wz;
        t += indexed_cb_t_states(op);
        const std::uint8_t v = read(address);
        std::uint8_t result;
        if constexpr (x == 0) {
            // RLC (IX+d) RRC (IX+d) RL (IX+d) RR (IX+d) SLA (IX+d) SRA (IX+d)
            // SLL (IX+d) SRL (IX+d): rot[y]
            result = rotate<y>(v);
        } else if constexpr (x == 1) {
            // BIT b,(IX+d): bits 3 and 5 from the address's high byte, which
            // MEMPTR holds.
            bit<y>(v, u8(address >> 8));
            flags_written_at = t;
            return;
        } else if constexpr (x == 2) {
            // RES b,(IX+d)
            result = u8(v & ~(1u << y));
        } else {
            // SET b,(IX+d)
            result = u8(v | 1u << y);
        }
        write(address, result);
        index_cb_result = result;
        if constexpr (cb_writes_flags(op)) {
            flags_written_at = t;
        }
    }

    // ---- After ED.

    template <unsigned op>
    Z80_INLINE void ed_op() {
        constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
        t += ed_t_states(op);
        if constexpr (x == 1) {
            if constexpr (z == 0) {
                // IN r,(C); IN F,(C) (y = 6) sets only the flags.
                // MEMPTR from BC before the instruction, also for IN B,(C)
                // and IN C,(C).
                const std::uint16_t port = bc;
                const std::uint8_t v = in(port);
                f = u8((f & flag_c) | flags.sz53p[v]);
                if constexpr (y != 6) {
                    set8<y, use_hl>(v);
                }
                wz = u16(port + 1);
            } else if constexpr (z == 1) {
                // OUT (C),r; OUT (C),0 (y = 6) on the NMOS chip.
                if constexpr (y == 6) {
                    out(bc, 0);
                } else {
                    out(bc, get8<y, use_hl>());
                }
                wz = u16(bc + 1);
            } else if constexpr (z == 2) {
                // SBC HL,rr (q = 0) and ADC HL,rr
                adc16<q == 0>(pair<p, use_hl>());
            } else if constexpr (z == 3) {
                const std::uint16_t address = fetch16();
                if constexpr (q == 0) {
                    // LD (nn),rr
                    write16(address, pair<p, use_hl>());
                } else {
                    // LD rr,(nn)
                    pair<p, use_hl>() = read16(address);
                }
                wz = u16(address + 1);
            } else if constexpr (z == 4) {
                // NEG, and its seven copies.
                const std::uint8_t v = a;
                a = 0;
                alu<2>(v);
            } else if constexpr (z == 5) {
                // RETN, RETI and their copies: IFF1 from IFF2.
                cpu->state.iff1 = cpu->state.iff2;
                pc = wz = pop();
            } else if constexpr (z == 6) {
                // IM 0, 0/1 (which acts as 0), 1, 2, and their copies.
                constexpr std::uint8_t mode[4] = {0, 0, 1, 2};
                cpu->state.im = mode[y & 3];
            } else if constexpr (y == 0) {
                // LD I,A
                cpu->state.i = a;
            } else if constexpr (y == 1) {
                // LD R,A
                r_low = a;
                r_high = u8(a & 0x80);
            } else if constexpr (y == 2 || y == 3) {
                // LD A,I and LD A,R: P/V from IFF2.
                a = y == 2 ? cpu->state.i : u8(r_high | (r_low & 0x7F));
                f = u8((f & flag_c) | flags.sz53[a] | (cpu->state.iff2 ? flag_pv : 0));
                after_ld_a_ir = true;
                end = 0;
            } else if constexpr (y == 4 || y == 5) {
                // RRD and RLD: the digits of A's low half and (HL) turn.
                const std::uint8_t v = read(hl);
                if constexpr (y == 4) {
                    write(hl, u8(a << 4 | v >> 4));
                    a = u8((a & 0xF0) | (v & 0x0F));
                } else {
                    write(hl, u8(v << 4 | (a & 0x0F)));
                    a = u8((a & 0xF0) | v >> 4);
                }
                f = u8((f & flag_c) | flags.sz53p[a]);
                wz = u16(hl + 1);
            } else {
                // ED 77 and ED 7F: nothing but their T-states
            }
        } else if constexpr (x == 2 && y >= 4 && z <= 3) {
            // LDI CPI INI OUTI LDD CPD IND OUTD LDIR CPIR INIR OTIR LDDR CPDR
            // INDR OTDR
            block<y, z>();
        } else {
            // The rest of ED's opcodes: nothing but their T-states, as NOP
        }
        if constexpr (ed_writes_flags(op)) {
            flags_written_at = t;
        }
    }

    // The block instructions: y 4 increments, 5 decrements, 6 and 7 repeat
    // (the PC goes back to the instruction, 5 T-states more); z 0 LD, 1 CP,
    // 2 IN, 3 OUT.
    template <int y, int z>
    Z80_INLINE void block() {
        constexpr int step = (y & 1) == 0 ? 1 : -1;
        constexpr bool repeats = y >= 6;
        bool again;
        std::uint8_t v_moved = 0;
        if constexpr (z == 0) {
            // LDI LDD LDIR LDDR: bits 3 and 5 from bits 3 and 1 of the byte
            // moved plus A.
            const std::uint8_t v = read(hl);
            write(de, v);
            hl = u16(hl + step), de = u16(de + step), bc = u16(bc - 1);
            const unsigned n = v + a;
            f = u8((f & (flag_s | flag_z | flag_c)) | (bc != 0 ? flag_pv : 0) | (n & flag_3) |
                   ((n & 0x02) << 4));
            again = bc != 0;
        } else if constexpr (z == 1) {
            // CPI CPD CPIR CPDR: as CP, but C kept, P/V from BC; bits 3 and 5
            // from bits 3 and 1 of A - (HL) - H.
            const std::uint8_t v = read(hl);
            const auto result = u8(a - v);
            const unsigned half = (a ^ v ^ result) & flag_h;
            hl = u16(hl + step), bc = u16(bc - 1);
            const unsigned n = result - (half != 0 ? 1u : 0u);
            f = u8((f & flag_c) | (bc != 0 ? flag_pv : 0) | flag_n | half |
                   (flags.sz53[result] & (flag_s | flag_z)) | (n & flag_3) | ((n & 0x02) << 4));
            wz = u16(wz + step);
            again = bc != 0 && result != 0;
        } else {
            // INI IND INIR INDR, OUTI OUTD OTIR OTDR: S, Z, bits 3 and 5
            // from the new B; N from bit 7 of the byte; H and C from the
            // carry of the byte plus C+-1 (IN) or the new L (OUT); P/V the
            // parity of that sum's low three bits XOR B.
            std::uint8_t v;
            unsigned k;
            if constexpr (z == 2) {
                // INI IND INIR INDR
                wz = u16(bc + step);
                v = in(bc);
                write_through_page(hl, v);
                bc = u16(bc - 0x100);
                hl = u16(hl + step);
                k = v + ((bc + step) & 0xFF);
            } else {
                // OUTI OUTD OTIR OTDR
                v = read(hl);
                bc = u16(bc - 0x100);
                wz = u16(bc + step);
                out(bc, v);
                hl = u16(hl + step);
                k = v + (hl & 0xFF);
            }
            const std::uint8_t b = u8(bc >> 8);
            f = u8(flags.sz53[b] | ((v & 0x80) >> 6) | (k > 0xFF ? flag_h | flag_c : 0) |
                   (flags.sz53p[(k & 7) ^ b] & flag_pv));
            again = b != 0;
            v_moved = v;
        }
        if constexpr (repeats) {
            if (again) {
                repeat_round<z>(v_moved);
            }
        }
    }

    // A round of a block instruction that jumps back: PC to the
    // instruction, MEMPTR its address + 1, and bits 3 and 5 of F from bits
    // 11 and 13 of that address. INxR and OTxR then change H and P/V once
    // more, from the new B and, where C is set, bit 7 of the byte moved:
    // P/V flips when the low three bits of B - 1 (bit 7 set), B + 1 (bit 7
    // clear) or, C clear, B itself have odd parity.
    template <int z>
    Z80_INLINE void repeat_round(std::uint8_t moved) {
        pc = u16(pc - 2);
        wz = u16(pc + 1);
        f = u8((f & ~flags_35) | ((pc >> 8) & flags_35));
        if constexpr (z >= 2) {
            const std::uint8_t b = u8(bc >> 8);
            const auto odd = [](unsigned v) { return (flags.sz53p[v & 7] & flag_pv) ^ flag_pv; };
            if ((f & flag_c) == 0) {
                f = u8(f ^ odd(b));
            } else if ((moved & 0x80) != 0) {
                f = u8(((f & ~flag_h) ^ odd(b - 1u)) | ((b & 0x0F) == 0x00 ? flag_h : 0));
            } else {
                f = u8(((f & ~flag_h) ^ odd(b + 1u)) | ((b & 0x0F) == 0x0F ? flag_h : 0));
            }
        }
        t += 5;
    }

    // ---- Dispatch: one switch, whose cases are made from the templates
    // above for each table.

    template <int table, unsigned op>
    Z80_INLINE void opcode() {
        if constexpr (table == main_table) {
            main_op<use_hl, op>();
        } else if constexpr (table == index_table) {
            main_op<use_ix, op>();
        } else if constexpr (table == cb_table) {
            cb_op<op>();
        } else if constexpr (table == index_cb_table) {
            index_cb_op<op>();
        } else {
            ed_op<op>();
        }
    }

    // The table of indexed opcodes holds only those that the prefix
    // changes (uses_index); for any other, it returns false, and the
    // caller runs the opcode from the unprefixed table. That of DD CB
    // holds those whose z is 6 (index_cb()).
    static constexpr bool in_table(int table, unsigned op) {
        return table == index_table ? uses_index(op) : table != index_cb_table || (op & 7) == 6;
    }
    template <int table>
    Z80_INLINE bool dispatch(std::uint8_t op) {
        switch (op) {
#define Z80_CASE(hex)                                 \
    case 0x##hex##u:                                  \
        if constexpr (!in_table(table, 0x##hex##u)) { \
            return false;                             \
        } else {                                      \
            opcode<table, 0x##hex##u>();              \
            return true;                              \
        }
            Z80_OPCODES(Z80_CASE)
#undef Z80_CASE
        }
        return true;
    }

    static constexpr bool is_index_prefix(unsigned op) { return (op | 0x20) == 0xFD; }

    // The start of an instruction that reaches the ports, for them: its
    // prefix's, which index_prefixed() noted 4 T-states ago, or now. An
    // older note is never mistaken for a prefix's: an instruction that
    // reaches a port takes more than 4 T-states, a DD or FD that ends at
    // once is followed by another, and a pass starts with none.
    Z80_INLINE void note_start() {
        if (t_at_start != t - 4) {
            t_at_start = t;
        }
    }

    // A prefix after a prefix, which the M1 cycle after the first has
    // read: the first was an instruction of its own, 4 T-states and an M1
    // cycle, which the second overrides; the second starts the next
    // instruction, and no maskable interrupt comes between them. So a run
    // of prefixes, however long, is seen one by one by the budget and by
    // whoever steps. The state shows PC on the second and R without its M1
    // cycle, as between any two instructions. Over paged memory, the state
    // keeps the second for the next fetch at PC, which takes it where that
    // goes to the bus (bus_read()), so that the bus sees it once, as on the
    // chip; a page's pointer reads it again, which nothing sees, and z80.cpp
    // drops it there (prefix_waits_for_the_bus()).
    Z80_INLINE void prefix_after_prefix(std::uint8_t second) {
        --r_low;
        pc = u16(pc - 1);
        if constexpr (!flat) {
            cpu->state.prefix_read = second;
        }
        after_ei = true;
        end = 0;
    }

    // DD or FD, and the opcode after it, op, from the one table of indexed
    // opcodes, IY trading places with IX for it after FD. Returns false
    // where the prefix changes nothing: the caller then runs op as it runs
    // unprefixed, which keeps that table to the opcodes that need it.
    Z80_INLINE bool index_prefixed(std::uint8_t prefix, std::uint8_t& op) {
        t_at_start = t;
        t += 4;
        op = fetch_opcode();
        if (is_index_prefix(op)) {
            prefix_after_prefix(op);
            return true;
        }
        const bool iy_in_ix = prefix == 0xFD;
        if (iy_in_ix) {
            std::swap(ix, iy);
        }
        const bool done = dispatch<index_table>(op);
        if (iy_in_ix) {
            std::swap(ix, iy);
        }
        return done;
    }

    // One whole instruction, its prefixes included.
    Z80_INLINE void execute() {
        std::uint8_t op = fetch_opcode();
        if (!is_index_prefix(op) || !index_prefixed(op, op)) {
            dispatch<main_table>(op);
        }
    }

    // The loop for a pass of run(): an instruction, then a test of end.
    Z80_INLINE void switch_loop() {
        do {
            execute();
        } while (t < end);
    }

#if defined(__clang__) && defined(__has_cpp_attribute)
// Not on WebAssembly, whose calls pass no argument in a host register: in
// Chromium the chain ran bench/cpu_long.com in 28.0 s, the switch in 13.9.
#if __has_cpp_attribute(clang::musttail) && !defined(__wasm__)
#define Z80_TAIL_CALLS 1
#if defined(__x86_64__)
#define Z80_TAIL_CC __attribute__((regcall))
#else
#define Z80_TAIL_CC
#endif
    // The flat loop under Clang: one function for each opcode, which runs
    // it and calls the next opcode's in tail position, the registers that
    // most instructions touch passed as arguments, so that they stay in the
    // host's registers; the others wait in the pass's engine (cold), whose
    // copy in each function the compiler drops but for what it changes,
    // since the memory block (restrict) never overlaps it. The last
    // function of a pass stores the registers back into it (tail_end()).
#define Z80_TAIL_ARGS(e) e.memory, e.t, e.pc, e.bc, e.de, e.hl, e.sp, e.a, e.f, e.r_low
// The registers go as 32-bit values, which every caller makes from the
// engine's 16- and 8-bit ones, and take() tells the compiler their bounds:
// then a register that an opcode leaves alone goes on to the next function
// as it came, where an 8- or 16-bit argument was extended again at each
// call (1.47 G instructions on the CPU-bound program of bench/run; 1.13 G).
#define Z80_TAIL_PARAMS                                                                     \
    std::uint8_t *__restrict mem, std::uint64_t time, std::uint32_t pc_, std::uint32_t bc_, \
        std::uint32_t de_, std::uint32_t hl_, std::uint32_t sp_, std::uint32_t a_,           \
        std::uint32_t f_, std::uint32_t r_
    using tail_code = Z80_TAIL_CC void (*)(engine*, std::uint8_t*, std::uint64_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t);
    static const tail_code* tail_table();
    Z80_INLINE void take(Z80_TAIL_PARAMS) {
        __builtin_assume(pc_ <= 0xFFFF);
        __builtin_assume(bc_ <= 0xFFFF);
        __builtin_assume(de_ <= 0xFFFF);
        __builtin_assume(hl_ <= 0xFFFF);
        __builtin_assume(sp_ <= 0xFFFF);
        __builtin_assume(a_ <= 0xFF);
        __builtin_assume(f_ <= 0xFF);
        __builtin_assume(r_ <= 0xFF);
        memory = mem;
        t = time;
        pc = u16(pc_), bc = u16(bc_), de = u16(de_), hl = u16(hl_), sp = u16(sp_);
        a = u8(a_), f = u8(f_), r_low = u8(r_);
    }
    Z80_INLINE void keep_cold(engine& to) const {
        to.ix = ix, to.iy = iy, to.wz = wz;
        to.end = end;
        to.flags_written_at = flags_written_at;
        to.t_at_start = t_at_start;
        to.index_cb_result = index_cb_result;
        to.r_high = r_high;
        to.halted = halted;
        to.after_ei = after_ei;
        to.after_ld_a_ir = after_ld_a_ir;
    }
    Z80_NOINLINE Z80_TAIL_CC static void tail_end(engine* __restrict cold, Z80_TAIL_PARAMS) {
        cold->take(mem, time, pc_, bc_, de_, hl_, sp_, a_, f_, r_);
    }
// The end of each opcode's function: the next opcode's, or the end of the
// pass.
#define Z80_TAIL_NEXT(e)                                                              \
    e.keep_cold(*cold);                                                               \
    if (e.t < e.end) {                                                                \
        const std::uint8_t next = e.fetch_opcode();                                   \
        [[clang::musttail]] return tail_table()[next](cold, Z80_TAIL_ARGS(e));        \
    }                                                                                 \
    [[clang::musttail]] return tail_end(cold, Z80_TAIL_ARGS(e))
    // After DD (prefix 0) or FD (1), each opcode's function: those that the
    // prefix changes run from the indexed table, the others as unprefixed.
    static const tail_code* tail_index_table(int prefix);
    template <unsigned op>
    Z80_TAIL_CC static void tail_op(engine* __restrict cold, Z80_TAIL_PARAMS) {
        engine e = *cold;
        e.take(mem, time, pc_, bc_, de_, hl_, sp_, a_, f_, r_);
        if constexpr (is_index_prefix(op)) {
            e.t_at_start = e.t;
            e.t += 4;
            const std::uint8_t next = e.fetch_opcode();
            if (!is_index_prefix(next)) {
                e.keep_cold(*cold);
                [[clang::musttail]] return tail_index_table(op == 0xFD)[next](cold,
                                                                             Z80_TAIL_ARGS(e));
            }
            e.prefix_after_prefix(next);
        } else {
            e.opcode<main_table, op>();
        }
        Z80_TAIL_NEXT(e);
    }
    template <bool iy_in_ix, unsigned op>
    Z80_TAIL_CC static void tail_index_op(engine* __restrict cold, Z80_TAIL_PARAMS) {
        engine e = *cold;
        e.take(mem, time, pc_, bc_, de_, hl_, sp_, a_, f_, r_);
        if constexpr (iy_in_ix) {
            std::swap(e.ix, e.iy);
        }
        e.opcode<index_table, op>();
        if constexpr (iy_in_ix) {
            std::swap(e.ix, e.iy);
        }
        Z80_TAIL_NEXT(e);
    }
#endif
#endif

    // A pass of run() until end, HALT, a stop, or an instruction that marks
    // the next one (EI, LD A,I, LD A,R), after which the caller goes on;
    // each memory layout's in a unit of its own: z80_flat.cpp, z80_paged.cpp.
    static void run_pass(z80& owner, std::uint64_t end);

    // A pass's engine: what EI and LD A,I or LD A,R marked lasts until the
    // first instruction.
    engine(z80& owner, std::uint64_t pass_end) : engine(owner) {
        after_ei = after_ld_a_ir = false;
        end = pass_end;
    }

    // An interrupt's acceptance: out of HALT, whose PC is past it already;
    // the return address pushed. The acknowledge is an M1 cycle, and
    // writes no flags. A prefix read after a prefix is dropped: the
    // handler runs first, and RETN comes back to read it again.
    void accept() {
        halted = false;
        after_ei = after_ld_a_ir = false;
        cpu->state.prefix_read = 0;
        ++r_low;
    }
};

template <>
void z80::engine<true>::run_pass(z80& owner, std::uint64_t end);
template <>
void z80::engine<false>::run_pass(z80& owner, std::uint64_t end);
