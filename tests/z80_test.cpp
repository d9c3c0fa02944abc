// The Z80's hard rules, each checked against what the chip's documentation
// and long-known measurements say, with no other emulator involved: DAA
// over every input, the block instructions and MEMPTR, the T-states of a
// table of instructions, the interrupt modes, EI's delay, HALT, NMI and R.
#include "machine/z80.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The flags in F.
constexpr std::uint8_t flag_s = 0x80, flag_z = 0x40, flag_5 = 0x20, flag_h = 0x10,
                       flag_3 = 0x08, flag_pv = 0x04, flag_n = 0x02, flag_c = 0x01;

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// S, Z, bits 5 and 3, and even parity in P/V, of a result.
std::uint8_t sz53p(std::uint8_t value) {
    int ones = 0;
    for (unsigned v = value; v != 0; v >>= 1) {
        ones += int(v & 1);
    }
    return static_cast<std::uint8_t>((value & (flag_s | flag_5 | flag_3)) |
                                     (value == 0 ? flag_z : 0) |
                                     (ones % 2 == 0 ? flag_pv : 0));
}

// 64 KiB of RAM seen through the page pointers, and ports that answer
// in_value and keep what is written to them.
class machine final : public z80_bus {
public:
    std::array<std::uint8_t, 65536> memory{};
    std::uint8_t in_value = 0xFF;
    std::function<void(std::uint16_t, std::uint8_t)> on_out;  // after out() is noted
    std::function<void(std::uint16_t)> on_in;                  // after in() is noted
    std::function<void(std::uint16_t, std::uint8_t)> on_write;  // a write through the bus
    std::vector<std::uint16_t> ports_read;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> ports_written;
    std::vector<std::uint64_t> t_states_at_ports;  // state.t_states in each port call
    std::vector<std::uint16_t> addresses_read;     // through the bus, in order
    int bus_reads = 0, bus_writes = 0;
    z80 cpu{*this};

    machine() {
        for (std::size_t p = 0; p < z80::pages; ++p) {
            cpu.read_page[p] = memory.data() + p * z80::page_size;
            cpu.write_page[p] = memory.data() + p * z80::page_size;
        }
        cpu.reset();
        cpu.state.sp = 0x8000;
    }
    void load(std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            memory[at++] = b;
        }
    }
    // Places code at PC and runs one instruction.
    int run(std::initializer_list<std::uint8_t> code) {
        load(cpu.state.pc, code);
        return cpu.step();
    }
    int run(const std::vector<std::uint8_t>& code) {
        std::copy(code.begin(), code.end(), memory.begin() + cpu.state.pc);
        return cpu.step();
    }
    std::uint16_t word_at(std::uint16_t address) const {
        return static_cast<std::uint16_t>(memory[address] |
                                          memory[std::uint16_t(address + 1)] << 8);
    }

    std::uint8_t read(std::uint16_t address) override {
        ++bus_reads;
        addresses_read.push_back(address);
        return memory[address];
    }
    void write(std::uint16_t address, std::uint8_t value) override {
        ++bus_writes;
        memory[address] = value;
        if (on_write) {
            on_write(address, value);
        }
    }
    std::uint8_t in(std::uint16_t port) override {
        ports_read.push_back(port);
        t_states_at_ports.push_back(cpu.state.t_states);
        if (on_in) {
            on_in(port);
        }
        return in_value;
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        ports_written.emplace_back(port, value);
        t_states_at_ports.push_back(cpu.state.t_states);
        if (on_out) {
            on_out(port, value);
        }
    }
};

std::uint8_t f_of(const z80_state& s) { return static_cast<std::uint8_t>(s.af); }
std::uint8_t a_of(const z80_state& s) { return static_cast<std::uint8_t>(s.af >> 8); }
std::uint16_t af(std::uint8_t a, std::uint8_t f) { return static_cast<std::uint16_t>(a << 8 | f); }

// DAA by the rules: the correction is 0x06 if H is set or the low digit
// is above 9, plus 0x60 if C is set or A is above 0x99 (which sets C);
// it is added after an addition (N clear) and taken away after a
// subtraction (N set). H is the carry out of the low digit after an
// addition (the low digit was above 9), and after a subtraction it stays
// set only if it was set and the low digit was below 6. N is kept; S, Z,
// bits 5 and 3 and the parity come from the result.
std::pair<std::uint8_t, std::uint8_t> daa_rule(std::uint8_t a, bool n, bool h, bool c) {
    const unsigned low = a & 0x0F;
    unsigned correction = 0;
    bool carry = c;
    if (h || low > 9) {
        correction |= 0x06;
    }
    if (c || a > 0x99) {
        correction |= 0x60;
        carry = true;
    }
    const auto result = static_cast<std::uint8_t>(n ? a - correction : a + correction);
    const bool half = n ? h && low < 6 : low > 9;
    return {result, static_cast<std::uint8_t>(sz53p(result) | (half ? flag_h : 0) |
                                              (n ? flag_n : 0) | (carry ? flag_c : 0))};
}

// Every A with every N, H and C, the other flags set to something that
// must not matter.
TEST(z80, daa_follows_the_rules_for_every_a_and_n_h_c) {
    machine m;
    int wrong = 0;
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned nhc = 0; nhc < 8; ++nhc) {
            const bool n = (nhc & 4) != 0, h = (nhc & 2) != 0, c = (nhc & 1) != 0;
            const auto noise = static_cast<std::uint8_t>((a * 7 + nhc) & (flag_s | flag_z | flag_5 |
                                                                         flag_3 | flag_pv));
            const auto f = static_cast<std::uint8_t>(noise | (n ? flag_n : 0) | (h ? flag_h : 0) |
                                                     (c ? flag_c : 0));
            m.cpu.state.pc = 0x1000;
            m.cpu.state.af = af(static_cast<std::uint8_t>(a), f);
            const int t = m.run({0x27});
            const auto [result, flags] = daa_rule(static_cast<std::uint8_t>(a), n, h, c);
            const z80_state& s = m.cpu.state;
            if ((a_of(s) != result || f_of(s) != flags || t != 4) && ++wrong <= 20) {
                ADD_FAILURE() << "DAA with A=" << hex(a, 2) << " N=" << n << " H=" << h
                              << " C=" << c << " (F=" << hex(f, 2) << ") gives A="
                              << hex(a_of(s), 2) << " F=" << hex(f_of(s), 2) << " in " << t
                              << " T-states; the rules give A=" << hex(result, 2)
                              << " F=" << hex(flags, 2) << " in 4";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "DAA inputs that break the rules, of 2048";
}

// Runs the instruction at PC until PC leaves it (a block repeat runs once a
// step); returns the number of steps, and the T-states in *t_states.
int run_until_done(machine& m, std::uint16_t start, int* t_states) {
    int steps = 0;
    *t_states = 0;
    while (m.cpu.state.pc == start && steps < 1000) {
        *t_states += m.cpu.step();
        ++steps;
    }
    return steps;
}

// LDIR: five bytes copied, one a step, PC back on the LDIR until BC is 0;
// then P/V clear, H and N clear, C, S and Z kept, and bits 5 and 3 from
// the last byte copied plus A (bit 3 its bit 3, bit 5 its bit 1). From BC
// = 0, it runs 65536 rounds.
TEST(z80, ldir_copies_until_bc_is_0_and_sets_bits_3_and_5_from_the_last_byte_plus_a) {
    machine m;
    m.load(0x4000, {0x11, 0x22, 0x33, 0x44, 0x0A});
    m.load(0x1000, {0xED, 0xB0});
    z80_state& s = m.cpu.state;
    s.pc = 0x1000, s.hl = 0x4000, s.de = 0x5000, s.bc = 5;
    s.af = af(0x20, flag_s | flag_z | flag_c | flag_h | flag_n);
    int t = 0;
    EXPECT_EQ(run_until_done(m, 0x1000, &t), 5);
    EXPECT_EQ(t, 4 * 21 + 16);
    EXPECT_EQ(m.memory[0x5000], 0x11);
    EXPECT_EQ(m.memory[0x5004], 0x0A);
    EXPECT_EQ(m.memory[0x5005], 0x00);  // no byte more
    EXPECT_EQ(s.bc, 0);
    EXPECT_EQ(s.hl, 0x4005);
    EXPECT_EQ(s.de, 0x5005);
    EXPECT_EQ(s.pc, 0x1002);
    // 0x20 + 0x0A = 0x2A: bit 3 set, bit 1 set (so F's bit 5).
    EXPECT_EQ(hex(f_of(s), 2), hex(flag_s | flag_z | flag_c | flag_5 | flag_3, 2));

    // BC = 0 at the start: BC is tested after its decrement, so LDIR runs
    // 65536 rounds, here copying all memory onto itself.
    s.pc = 0x1000, s.hl = 0x0000, s.de = 0x0000, s.bc = 0;
    int steps = 0;
    t = 0;
    while (s.pc == 0x1000 && steps < 70000) {
        t += m.cpu.step();
        ++steps;
    }
    EXPECT_EQ(steps, 65536);
    EXPECT_EQ(t, 65535 * 21 + 16);
    EXPECT_EQ(s.hl, 0x0000);
    EXPECT_EQ(s.bc, 0);
    EXPECT_EQ(f_of(s) & flag_pv, 0);
}

// LDI once: P/V says whether BC is still not 0; bits 5 and 3 of F are bits
// 1 and 3 of the byte plus A.
TEST(z80, ldi_takes_bits_3_and_5_from_the_byte_plus_a) {
    struct case_ {
        std::uint8_t a, byte;
        std::uint16_t bc;
        std::uint8_t expected_f;  // with C set before, kept
        const char* what;
    };
    const case_ cases[] = {
        {0x00, 0x08, 2, flag_3 | flag_pv | flag_c, "n = 0x08: bit 3 only"},
        {0x00, 0x02, 2, flag_5 | flag_pv | flag_c, "n = 0x02: bit 1 gives bit 5"},
        {0x01, 0x01, 1, flag_5 | flag_c, "n = 0x02, BC ends at 0: P/V clear"},
        {0x10, 0x10, 2, flag_pv | flag_c, "n = 0x20: bit 5 of n is not bit 5 of F"},
        {0xFF, 0x0B, 2, flag_5 | flag_3 | flag_pv | flag_c, "n = 0x0A, A+byte carries out"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.hl = 0x4000, s.de = 0x5000, s.bc = c.bc;
        s.af = af(c.a, flag_c | flag_h | flag_n);
        m.memory[0x4000] = c.byte;
        EXPECT_EQ(m.run({0xED, 0xA0}), 16);
        EXPECT_EQ(m.memory[0x5000], c.byte);
        EXPECT_EQ(hex(f_of(s), 2), hex(c.expected_f, 2));
        EXPECT_EQ(s.bc, c.bc - 1);
        EXPECT_EQ(s.pc, 0x1002);
    }
}

// CPIR: stops on the byte it finds, with Z set and P/V telling whether BC
// is still not 0; or runs BC down to 0. Bits 5 and 3 come from A - (HL) -
// H (bits 1 and 3), C is kept, N is set.
TEST(z80, cpir_stops_on_the_byte_it_finds_or_at_bc_0) {
    struct case_ {
        std::vector<std::uint8_t> bytes;  // from HL = 0x4000
        std::uint8_t a;
        std::uint16_t bc;
        int steps, t_states;
        std::uint16_t hl_after, bc_after;
        std::uint8_t expected_f;
        const char* what;
    };
    const case_ cases[] = {
        {{0x10, 0x20, 0x30, 0x40, 0x50}, 0x30, 5, 3, 21 + 21 + 16, 0x4003, 2, flag_z | flag_pv | flag_n | flag_c,
         "found third, BC left 2"},
        {{0x10, 0x20, 0x30, 0x40, 0x50}, 0x30, 3, 3, 21 + 21 + 16, 0x4003, 0, flag_z | flag_n | flag_c,
         "found at the last byte: Z set, P/V clear"},
        // The last compare, 0x99 - 0x30 = 0x69: no borrow from bit 4, bit
        // 3 of 0x69 set, bit 1 clear; S clear.
        {{0x10, 0x20, 0x30, 0x40, 0x50}, 0x99, 3, 3, 21 + 21 + 16, 0x4003, 0, flag_3 | flag_n | flag_c, "not found"},
        // 0x10 - 0x20 = 0xF0, then 0x10 - 0x11 = 0xFF with a half borrow:
        // n = 0xFF - 1 = 0xFE, bits 3 and 1 set.
        {{0x20, 0x11}, 0x10, 2, 2, 21 + 16, 0x4002, 0, flag_s | flag_h | flag_5 | flag_3 | flag_n | flag_c,
         "not found, half borrow"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        std::copy(c.bytes.begin(), c.bytes.end(), m.memory.begin() + 0x4000);
        m.load(0x1000, {0xED, 0xB1});
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.hl = 0x4000, s.bc = c.bc;
        s.af = af(c.a, flag_c);
        int t = 0;
        EXPECT_EQ(run_until_done(m, 0x1000, &t), c.steps);
        EXPECT_EQ(t, c.t_states);
        EXPECT_EQ(s.hl, c.hl_after);
        EXPECT_EQ(s.bc, c.bc_after);
        EXPECT_EQ(a_of(s), c.a);
        EXPECT_EQ(hex(f_of(s), 2), hex(c.expected_f, 2));
    }
}

// BIT n,(HL) takes bits 5 and 3 of F from MEMPTR's high byte, which the
// instruction before left: LD A,(nn) leaves nn + 1, ADD HL,rr the old HL +
// 1, JP nn its target. BIT n,(IX+d) takes them from IX+d's high byte.
TEST(z80, bit_n_hl_takes_bits_3_and_5_from_memptr) {
    struct case_ {
        std::vector<std::uint8_t> before;  // run first, from 0x1000
        std::uint16_t hl, bc;
        std::uint8_t expected_53;
        const char* what;
    };
    const case_ cases[] = {
        {{0x3A, 0xFF, 0x27}, 0x4000, 0, flag_5 | flag_3, "LD A,(0x27FF): MEMPTR 0x2800"},
        {{0x3A, 0xFF, 0x1F}, 0x4000, 0, flag_5, "LD A,(0x1FFF): MEMPTR 0x2000"},
        {{0x3A, 0x00, 0x00}, 0x4000, 0, 0, "LD A,(0x0000): MEMPTR 0x0001"},
        {{0x09}, 0x07FF, 0x3801, flag_3, "ADD HL,BC from 0x07FF: MEMPTR 0x0800"},
        {{0x09}, 0x1000, 0x3000, 0, "ADD HL,BC from 0x1000: MEMPTR 0x1001"},
        {{0xC3, 0x03, 0x28}, 0x4000, 0, flag_5 | flag_3, "JP 0x2803: MEMPTR 0x2803"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.hl = c.hl, s.bc = c.bc, s.af = af(0, 0);
        for (std::size_t k = 0; k < c.before.size(); ++k) {
            m.memory[0x1000 + k] = c.before[k];
        }
        m.cpu.step();
        // HL now points at a byte with bit 0 set (or it is the code).
        m.memory[s.hl] = 0x01;
        m.load(s.pc, {0xCB, 0x46});  // BIT 0,(HL)
        EXPECT_EQ(m.cpu.step(), 12);
        EXPECT_EQ(hex(f_of(s) & (flag_5 | flag_3), 2), hex(c.expected_53, 2));
        EXPECT_EQ(f_of(s) & (flag_z | flag_h | flag_n), flag_h) << "bit 0 set: Z clear, H set";
    }
    // BIT 7,(IX+d): S from the bit, P/V as Z, and bits 5 and 3 from IX+d.
    machine m;
    z80_state& s = m.cpu.state;
    s.pc = 0x1000, s.ix = 0x27F0, s.af = af(0, flag_c);
    m.memory[0x2800] = 0x80;
    EXPECT_EQ(m.run({0xDD, 0xCB, 0x10, 0x7E}), 20);
    EXPECT_EQ(hex(f_of(s), 2), hex(flag_s | flag_h | flag_5 | flag_3 | flag_c, 2));
    m.memory[0x2800] = 0x00;
    m.cpu.state.pc = 0x1000;
    m.cpu.step();
    EXPECT_EQ(hex(f_of(s), 2), hex(flag_z | flag_pv | flag_h | flag_5 | flag_3 | flag_c, 2));
}

// The 16-bit arithmetic: ADD HL,rr keeps S, Z and P/V, takes H from the
// carry out of bit 11 and bits 5 and 3 from the result's high byte; ADC and
// SBC set every flag from the 16-bit result (Z of all 16 bits, P/V the
// overflow). SCF and CCF, where the manual says: C set, or turned over with
// H taking the old C; N clear (bits 5 and 3 are left to the differential
// test).
TEST(z80, sets_the_flags_of_16_bit_arithmetic_and_scf_ccf) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint16_t hl, rr;  // rr in DE and BC
        std::uint8_t f_before;
        std::uint16_t hl_after;
        std::uint8_t f_after, f_mask;
    };
    const std::uint8_t all = 0xFF, documented = static_cast<std::uint8_t>(~(flag_5 | flag_3));
    const case_ cases[] = {
        {"ADD HL,DE: H from bit 11, S Z P/V kept", {0x19}, 0x0FFF, 0x0001,
         flag_s | flag_z | flag_pv | flag_n, 0x1000, flag_s | flag_z | flag_pv | flag_h, all},
        {"ADD HL,DE: carry out, bits 5 and 3 of 0x28", {0x19}, 0xF800, 0x3000, 0, 0x2800,
         flag_c | flag_5 | flag_3, all},
        {"ADC HL,BC: into the sign, overflow", {0xED, 0x4A}, 0x7FFF, 0x0000, flag_c, 0x8000,
         flag_s | flag_h | flag_pv, all},
        {"SBC HL,DE: zero of all 16 bits", {0xED, 0x52}, 0x1234, 0x1234, 0, 0x0000,
         flag_z | flag_n, all},
        {"SBC HL,DE: borrow", {0xED, 0x52}, 0x0000, 0x0001, 0, 0xFFFF,
         flag_s | flag_5 | flag_h | flag_3 | flag_n | flag_c, all},
        {"SBC HL,BC: overflow out of the sign", {0xED, 0x42}, 0x8000, 0x0001, 0, 0x7FFF,
         flag_5 | flag_h | flag_3 | flag_pv | flag_n, all},
        {"SCF", {0x37}, 0, 0, flag_s | flag_z | flag_pv | flag_h | flag_n, 0,
         flag_s | flag_z | flag_pv | flag_c, documented},
        {"CCF of a carry: H takes it", {0x3F}, 0, 0, flag_s | flag_z | flag_pv | flag_n | flag_c,
         0, flag_s | flag_z | flag_pv | flag_h, documented},
        {"CCF of no carry", {0x3F}, 0, 0, flag_h, 0, flag_c, documented},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.hl = c.hl, s.de = c.rr, s.bc = c.rr;
        s.af = af(0x00, c.f_before);
        m.run(c.code);
        EXPECT_EQ(hex(s.hl, 4), hex(c.hl_after, 4));
        EXPECT_EQ(hex(f_of(s) & c.f_mask, 2), hex(c.f_after, 2));
    }
}

// LD A,I and LD A,R: S, Z and bits 5 and 3 from the byte loaded, P/V from
// IFF2, H and N clear, C kept; R read after the instruction's two fetches.
// IN r,(C): the same from the byte read, with P/V its parity; IN F,(C)
// sets the flags alone.
TEST(z80, sets_the_flags_of_ld_a_i_ld_a_r_and_in_r_c) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint8_t i, r, port_byte;
        bool iff2, carry;
        std::uint8_t a_after, f_after;
    };
    const case_ cases[] = {
        {"LD A,I, negative, IFF2 set", {0xED, 0x57}, 0x80, 0, 0, true, true, 0x80,
         flag_s | flag_pv | flag_c},
        {"LD A,I, zero, IFF2 clear", {0xED, 0x57}, 0x00, 0, 0, false, false, 0x00, flag_z},
        {"LD A,I, bits 5 and 3", {0xED, 0x57}, 0x28, 0, 0, false, true, 0x28,
         flag_5 | flag_3 | flag_c},
        {"LD A,R: R after its fetches", {0xED, 0x5F}, 0, 0x26, 0, true, false, 0x28,
         flag_5 | flag_3 | flag_pv},
        {"IN A,(C) of 0x00: zero, even", {0xED, 0x78}, 0, 0, 0x00, false, true, 0x00,
         flag_z | flag_pv | flag_c},
        {"IN A,(C) of 0x83: negative, odd", {0xED, 0x78}, 0, 0, 0x83, false, false, 0x83,
         flag_s},
        {"IN F,(C) of 0x28: flags only", {0xED, 0x70}, 0, 0, 0x28, false, true, 0x11,
         flag_5 | flag_3 | flag_pv | flag_c},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.i = c.i, s.r = c.r, s.iff1 = s.iff2 = c.iff2, s.bc = 0x1234;
        s.af = af(0x11, flag_h | flag_n | (c.carry ? flag_c : 0));
        m.in_value = c.port_byte;
        EXPECT_EQ(m.run(c.code), c.code[1] == 0x57 || c.code[1] == 0x5F ? 9 : 12);
        EXPECT_EQ(hex(a_of(s), 2), hex(c.a_after, 2));
        EXPECT_EQ(hex(f_of(s), 2), hex(c.f_after, 2));
    }
}

// The T-states of one instruction, each as Zilog's manual gives it (and
// the long-measured counts for the undocumented ones), with the condition
// that decides a branch.
TEST(z80, takes_the_published_t_states) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        int t_states;
        std::uint8_t f = 0;      // Z set where a condition needs it
        std::uint16_t bc = 0x0202;
    };
    const case_ cases[] = {
        {"NOP", {0x00}, 4},
        {"LD B,C", {0x41}, 4},
        {"LD B,n", {0x06, 0x12}, 7},
        {"LD B,(HL)", {0x46}, 7},
        {"LD (HL),n", {0x36, 0x12}, 10},
        {"LD A,(IX+d)", {0xDD, 0x7E, 0x05}, 19},
        {"LD (IX+d),n", {0xDD, 0x36, 0x05, 0x12}, 19},
        {"LD (IY+d),B", {0xFD, 0x70, 0x05}, 19},
        {"LD A,(nn)", {0x3A, 0x00, 0x40}, 13},
        {"LD (nn),A", {0x32, 0x00, 0x40}, 13},
        {"LD BC,nn", {0x01, 0x34, 0x12}, 10},
        {"LD IX,nn", {0xDD, 0x21, 0x34, 0x12}, 14},
        {"LD HL,(nn)", {0x2A, 0x00, 0x40}, 16},
        {"LD (nn),HL", {0x22, 0x00, 0x40}, 16},
        {"LD BC,(nn)", {0xED, 0x4B, 0x00, 0x40}, 20},
        {"LD IX,(nn)", {0xDD, 0x2A, 0x00, 0x40}, 20},
        {"LD SP,HL", {0xF9}, 6},
        {"LD SP,IX", {0xDD, 0xF9}, 10},
        {"LD A,I", {0xED, 0x57}, 9},
        {"LD R,A", {0xED, 0x4F}, 9},
        {"PUSH BC", {0xC5}, 11},
        {"POP BC", {0xC1}, 10},
        {"PUSH IX", {0xDD, 0xE5}, 15},
        {"POP IX", {0xDD, 0xE1}, 14},
        {"EX DE,HL", {0xEB}, 4},
        {"EX AF,AF'", {0x08}, 4},
        {"EXX", {0xD9}, 4},
        {"EX (SP),HL", {0xE3}, 19},
        {"EX (SP),IX", {0xDD, 0xE3}, 23},
        {"ADD A,B", {0x80}, 4},
        {"ADD A,n", {0xC6, 0x01}, 7},
        {"ADD A,(HL)", {0x86}, 7},
        {"ADD A,(IX+d)", {0xDD, 0x86, 0x05}, 19},
        {"ADD A,IXH", {0xDD, 0x84}, 8},
        {"LD IXH,n", {0xDD, 0x26, 0x12}, 11},
        {"INC B", {0x04}, 4},
        {"INC (HL)", {0x34}, 11},
        {"INC (IX+d)", {0xDD, 0x34, 0x05}, 23},
        {"INC BC", {0x03}, 6},
        {"INC IX", {0xDD, 0x23}, 10},
        {"ADD HL,BC", {0x09}, 11},
        {"ADD IX,BC", {0xDD, 0x09}, 15},
        {"ADC HL,DE", {0xED, 0x5A}, 15},
        {"SBC HL,DE", {0xED, 0x52}, 15},
        {"DAA", {0x27}, 4},
        {"CPL", {0x2F}, 4},
        {"NEG", {0xED, 0x44}, 8},
        {"SCF", {0x37}, 4},
        {"RLCA", {0x07}, 4},
        {"RLC B", {0xCB, 0x00}, 8},
        {"RLC (HL)", {0xCB, 0x06}, 15},
        {"RLC (IX+d)", {0xDD, 0xCB, 0x05, 0x06}, 23},
        {"SLL B", {0xCB, 0x30}, 8},
        {"RLD", {0xED, 0x6F}, 18},
        {"RRD", {0xED, 0x67}, 18},
        {"BIT 0,B", {0xCB, 0x40}, 8},
        {"BIT 0,(HL)", {0xCB, 0x46}, 12},
        {"BIT 0,(IX+d)", {0xDD, 0xCB, 0x05, 0x46}, 20},
        {"SET 0,(HL)", {0xCB, 0xC6}, 15},
        {"SET 0,(IX+d)", {0xDD, 0xCB, 0x05, 0xC6}, 23},
        {"SET 0,(IX+d),B", {0xDD, 0xCB, 0x05, 0xC0}, 23},
        {"RES 0,(IY+d)", {0xFD, 0xCB, 0x05, 0x86}, 23},
        {"JP nn", {0xC3, 0x00, 0x20}, 10},
        {"JP NZ,nn taken", {0xC2, 0x00, 0x20}, 10},
        {"JP NZ,nn not taken", {0xC2, 0x00, 0x20}, 10, flag_z},
        {"JP (HL)", {0xE9}, 4},
        {"JP (IX)", {0xDD, 0xE9}, 8},
        {"JR e", {0x18, 0x05}, 12},
        {"JR NZ,e taken", {0x20, 0x05}, 12},
        {"JR NZ,e not taken", {0x20, 0x05}, 7, flag_z},
        {"JR Z,e taken", {0x28, 0x05}, 12, flag_z},
        {"DJNZ taken (B 2)", {0x10, 0x05}, 13},
        {"DJNZ not taken (B 1)", {0x10, 0x05}, 8, 0, 0x0102},
        {"CALL nn", {0xCD, 0x00, 0x20}, 17},
        {"CALL NZ,nn taken", {0xC4, 0x00, 0x20}, 17},
        {"CALL NZ,nn not taken", {0xC4, 0x00, 0x20}, 10, flag_z},
        {"RET", {0xC9}, 10},
        {"RET NZ taken", {0xC0}, 11},
        {"RET NZ not taken", {0xC0}, 5, flag_z},
        {"RETI", {0xED, 0x4D}, 14},
        {"RETN", {0xED, 0x45}, 14},
        {"RST 38", {0xFF}, 11},
        {"DI", {0xF3}, 4},
        {"EI", {0xFB}, 4},
        {"IM 2", {0xED, 0x5E}, 8},
        {"HALT", {0x76}, 4},
        {"IN A,(n)", {0xDB, 0x01}, 11},
        {"OUT (n),A", {0xD3, 0x01}, 11},
        {"IN B,(C)", {0xED, 0x40}, 12},
        {"IN F,(C)", {0xED, 0x70}, 12},
        {"OUT (C),B", {0xED, 0x41}, 12},
        {"OUT (C),0", {0xED, 0x71}, 12},
        {"LDI", {0xED, 0xA0}, 16},
        {"LDIR repeating (BC 2)", {0xED, 0xB0}, 21},
        {"LDIR at its end (BC 1)", {0xED, 0xB0}, 16, 0, 0x0001},
        {"LDDR repeating (BC 2)", {0xED, 0xB8}, 21},
        {"CPI", {0xED, 0xA1}, 16},
        {"CPIR repeating (BC 2, no match)", {0xED, 0xB1}, 21},
        {"CPIR at its end (BC 1)", {0xED, 0xB1}, 16, 0, 0x0001},
        {"INI", {0xED, 0xA2}, 16},
        {"INIR repeating (B 2)", {0xED, 0xB2}, 21},
        {"INIR at its end (B 1)", {0xED, 0xB2}, 16, 0, 0x0101},
        {"OUTI", {0xED, 0xA3}, 16},
        {"OTIR repeating (B 2)", {0xED, 0xB3}, 21},
        {"OTIR at its end (B 1)", {0xED, 0xB3}, 16, 0, 0x0101},
        {"OTDR repeating (B 2)", {0xED, 0xBB}, 21},
        {"ED 00, a NOP of two fetches", {0xED, 0x00}, 8},
        {"DD 00, the prefix then NOP", {0xDD, 0x00}, 8},
        {"ED 4C, NEG's duplicate", {0xED, 0x4C}, 8},
    };
    for (const case_& c : cases) {
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.hl = 0x4000, s.de = 0x5000, s.ix = 0x4000, s.iy = 0x4000;
        s.bc = c.bc;
        s.af = af(0x77, c.f);  // A matches no byte that CPIR meets
        for (std::size_t k = 0; k < c.code.size(); ++k) {
            m.memory[0x1000 + k] = c.code[k];
        }
        const int t = m.cpu.step();
        EXPECT_EQ(t, c.t_states) << c.what;
        EXPECT_EQ(s.t_states, std::uint64_t(c.t_states)) << c.what << ": state.t_states";
    }
}

// A maskable interrupt in each mode: where it goes, what it pushes, the
// IFFs it clears, its T-states and the M1 cycle it adds to R.
TEST(z80, takes_a_maskable_interrupt_in_each_mode) {
    struct case_ {
        const char* what;
        std::uint8_t im, data;
        std::uint16_t to;
        int t_states;
    };
    const case_ cases[] = {
        {"IM 0 with RST 28", 0, 0xEF, 0x0028, 13},
        {"IM 0 with RST 38", 0, 0xFF, 0x0038, 13},
        {"IM 1, whatever is on the bus", 1, 0x00, 0x0038, 13},
        {"IM 2 through the table at I*256 + data", 2, 0x10, 0x5678, 19},
        {"IM 2 with an odd data byte", 2, 0x11, 0x9A56, 19},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1234, s.sp = 0x8000, s.i = 0x40, s.im = c.im, s.iff1 = s.iff2 = true;
        s.r = 0x05;
        m.load(0x4010, {0x78, 0x56, 0x9A});
        EXPECT_EQ(m.cpu.interrupt(c.data), c.t_states);
        EXPECT_EQ(hex(s.pc, 4), hex(c.to, 4));
        EXPECT_EQ(s.sp, 0x7FFE);
        EXPECT_EQ(m.word_at(0x7FFE), 0x1234);
        EXPECT_FALSE(s.iff1);
        EXPECT_FALSE(s.iff2);
        EXPECT_EQ(s.r, 0x06);
        EXPECT_EQ(s.t_states, std::uint64_t(c.t_states));
    }
}

// No interrupt while IFF1 is clear, nor right after EI; one after the
// instruction that follows EI; none after DI.
TEST(z80, takes_no_interrupt_while_disabled_nor_right_after_ei) {
    machine m;
    z80_state& s = m.cpu.state;
    s.pc = 0x1000, s.im = 1;
    m.load(0x1000, {0xFB, 0x00, 0xF3, 0x00});  // EI; NOP; DI; NOP
    const z80_state disabled = s;
    EXPECT_EQ(m.cpu.interrupt(0xFF), 0);
    EXPECT_EQ(m.cpu.state, disabled) << "nothing changes";
    m.cpu.step();  // EI
    EXPECT_TRUE(s.iff1 && s.iff2);
    EXPECT_TRUE(s.after_ei);
    const z80_state after_ei = s;
    EXPECT_EQ(m.cpu.interrupt(0xFF), 0) << "right after EI";
    EXPECT_EQ(m.cpu.state, after_ei);
    m.cpu.step();  // NOP
    EXPECT_FALSE(s.after_ei);
    EXPECT_EQ(m.cpu.interrupt(0xFF), 13) << "after the instruction that follows EI";
    EXPECT_EQ(m.word_at(s.sp), 0x1002);
    s.pc = 0x1002, s.iff1 = s.iff2 = true;
    m.cpu.step();  // DI
    EXPECT_FALSE(s.iff1 || s.iff2);
    EXPECT_EQ(m.cpu.interrupt(0xFF), 0) << "after DI";
}

// HALT: PC moves past it, as on the chip, and the halted CPU runs NOPs
// there, 4 T-states and one M1 cycle a step, PC not moving; an interrupt
// ends it and returns to the instruction after the HALT. run() runs
// nothing on a halted CPU.
TEST(z80, halts_until_an_interrupt) {
    machine m;
    z80_state& s = m.cpu.state;
    s.pc = 0x1000, s.im = 1, s.iff1 = s.iff2 = true, s.r = 0x7E;
    m.load(0x1000, {0x76, 0x3C});  // HALT; INC A
    EXPECT_EQ(m.cpu.step(), 4);
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(hex(s.pc, 4), "1001") << "past the HALT";
    const std::uint16_t af_halted = s.af;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        EXPECT_EQ(m.cpu.step(), 4);
        EXPECT_TRUE(s.halted);
        EXPECT_EQ(hex(s.pc, 4), "1001");
        EXPECT_EQ(s.af, af_halted) << "nothing runs";
    }
    EXPECT_EQ(s.r, 0x02) << "one M1 cycle a step, bit 7 kept (clear)";
    EXPECT_EQ(s.t_states, 16u);
    m.cpu.run(1000);
    EXPECT_EQ(s.t_states, 16u) << "run() on a halted CPU";
    EXPECT_EQ(m.cpu.interrupt(0xFF), 13);
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(s.pc, 0x0038);
    EXPECT_EQ(m.word_at(s.sp), 0x1001) << "returns to the instruction after the HALT";
}

// NMI: to 0x0066 whatever IFF1 says, even right after EI (whose delay
// holds back only the maskable interrupt) and from a HALT;
// IFF1 is cleared and IFF2 keeps what it was, for RETN to bring back. (EI,
// DI and an interrupt set both alike, so IFF2 holds IFF1 here; only a
// nested NMI meets them apart, which the differential test covers.)
TEST(z80, takes_an_nmi_which_retn_returns_from) {
    struct case_ {
        const char* what;
        bool iff1, after_ei, halted;
    };
    const case_ cases[] = {
        {"enabled", true, false, false},
        {"disabled", false, false, false},
        {"right after EI", true, true, false},
        {"halted", true, false, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.iff1 = s.iff2 = c.iff1, s.r = 0x10;
        m.load(0x1000, {c.halted ? std::uint8_t(0x76) : c.after_ei ? std::uint8_t(0xFB)
                                                                   : std::uint8_t(0x00)});
        m.load(0x0066, {0xED, 0x45});  // RETN
        m.cpu.step();
        EXPECT_EQ(m.cpu.nmi(), 11);
        EXPECT_EQ(s.pc, 0x0066);
        EXPECT_FALSE(s.halted);
        EXPECT_FALSE(s.iff1);
        EXPECT_EQ(s.iff2, c.iff1) << "IFF2 keeps IFF1's state";
        EXPECT_EQ(m.word_at(s.sp), 0x1001);
        EXPECT_EQ(s.r, 0x12) << "one M1 cycle for the NMI, one for the instruction before";
        EXPECT_EQ(m.cpu.step(), 14);
        EXPECT_EQ(s.pc, 0x1001);
        EXPECT_EQ(s.iff1, c.iff1) << "RETN: IFF1 from IFF2";
    }
}

// R: one count for each M1 cycle, a prefix's included, in bits 0-6; bit 7
// stays as it was set. LD R,A sets all eight bits; LD A,R reads R after
// its own two fetches.
TEST(z80, counts_r_per_m1_cycle_with_prefixes) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint8_t r_before, r_after;
    };
    const case_ cases[] = {
        {"NOP", {0x00}, 0x10, 0x11},
        {"NOP from 0x7F: bit 7 stays clear", {0x00}, 0x7F, 0x00},
        {"NOP from 0xFF: bit 7 stays set", {0x00}, 0xFF, 0x80},
        {"CB: two fetches", {0xCB, 0x00}, 0x10, 0x12},
        {"ED: two fetches", {0xED, 0x44}, 0x10, 0x12},
        {"DD: two fetches", {0xDD, 0x21, 0x00, 0x00}, 0x10, 0x12},
        {"DD CB d op: two M1 cycles, d and op are reads", {0xDD, 0xCB, 0x05, 0x06}, 0x10, 0x12},
        {"DD DD NOP: the first prefix alone", {0xDD, 0xDD, 0x00}, 0x10, 0x11},
        {"ED NOP", {0xED, 0x00}, 0x8F, 0x91},
        {"ED NOP from 0xFE: bits 0-6 wrap, bit 7 stays", {0xED, 0x00}, 0xFE, 0x80},
        {"LDIR, one repeat", {0xED, 0xB0}, 0x10, 0x12},
        {"LD R,A with A 0x85: all eight bits", {0xED, 0x4F}, 0x10, 0x85},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.r = c.r_before, s.af = af(0x85, 0), s.bc = 5, s.hl = 0x4000,
        s.de = 0x5000;
        for (std::size_t k = 0; k < c.code.size(); ++k) {
            m.memory[0x1000 + k] = c.code[k];
        }
        m.cpu.step();
        EXPECT_EQ(hex(s.r, 2), hex(c.r_after, 2));
    }
    machine m;
    z80_state& s = m.cpu.state;
    s.pc = 0x1000, s.r = 0x8E;
    m.run({0xED, 0x5F});  // LD A,R
    EXPECT_EQ(hex(a_of(s), 2), "90") << "LD A,R: R after its two fetches, bit 7 kept";
}

// run(end): whole instructions until the T-states reach end, the last
// one going past it if it must; or until a HALT; or until a bus call asks
// to stop(), after that instruction. Each case starts from reset at 0x1000.
TEST(z80, runs_until_the_t_states_reach_the_end_a_halt_or_a_stop) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint64_t end;
        std::uint64_t t_states_after;
        std::uint16_t pc_after;
        bool halted;
    };
    // INC A (4), JR back to it (12): 16 T-states a round.
    const std::vector<std::uint8_t> loop = {0x3C, 0x18, 0xFD};
    const case_ cases[] = {
        {"ends just as INC A reaches 100", loop, 100, 100, 0x1001, false},
        {"the JR that passes 101 runs whole", loop, 101, 112, 0x1000, false},
        {"nothing when the end has come", loop, 0, 0, 0x1000, false},
        {"stops at a HALT, past it", {0x00, 0x76, 0x00}, 1000, 8, 0x1002, true},
        {"stops after the OUT whose call asks it to", {0x00, 0xD3, 0x10, 0x00}, 1000, 15, 0x1003,
         false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        std::copy(c.code.begin(), c.code.end(), m.memory.begin() + 0x1000);
        m.on_out = [&m](std::uint16_t, std::uint8_t) { m.cpu.stop(); };
        m.cpu.state.pc = 0x1000;
        m.cpu.run(c.end);
        EXPECT_EQ(m.cpu.state.t_states, c.t_states_after);
        EXPECT_EQ(hex(m.cpu.state.pc, 4), hex(c.pc_after, 4));
        EXPECT_EQ(m.cpu.state.halted, c.halted);
    }
    // A stop asked in one run does not end the next.
    machine m;
    m.load(0x1000, {0xD3, 0x10, 0x3C, 0x18, 0xFD});  // OUT (0x10),A; then the loop
    m.on_out = [&m](std::uint16_t, std::uint8_t) { m.cpu.stop(); };
    m.cpu.state.pc = 0x1000;
    m.cpu.run(1000);
    EXPECT_EQ(m.cpu.state.t_states, 11u);
    m.cpu.run(1000);
    EXPECT_GE(m.cpu.state.t_states, 1000u);
}

// A page without a pointer sends its reads (instruction fetches included)
// or its writes to the bus; a pointer changed from a bus call holds from
// the next access on, as a machine's ROM latch changes it, in step() and
// in run().
TEST(z80, goes_to_the_bus_for_a_page_without_a_pointer) {
    machine m;
    m.cpu.read_page[2] = nullptr;   // 0x4000-0x5FFF read through the bus
    m.cpu.write_page[3] = nullptr;  // 0x6000-0x7FFF written through the bus
    m.load(0x4100, {0x3A, 0x00, 0x40,    // LD A,(0x4000): fetched and read from the bus
                    0x32, 0x00, 0x60,    // LD (0x6000),A: written through the bus
                    0x32, 0x00, 0x50});  // LD (0x5000),A: written through the pointer
    m.memory[0x4000] = 0x5A;
    m.cpu.state.pc = 0x4100;
    m.cpu.step();
    EXPECT_EQ(a_of(m.cpu.state), 0x5A);
    EXPECT_EQ(m.bus_reads, 4) << "three code bytes and the byte read";
    m.cpu.step();
    m.cpu.step();
    EXPECT_EQ(m.bus_writes, 1);
    EXPECT_EQ(m.memory[0x6000], 0x5A);
    EXPECT_EQ(m.memory[0x5000], 0x5A);

    // OUT (0),A switches page 0's reads to another 8 KiB: the next
    // instruction is fetched from there.
    machine latched;
    std::array<std::uint8_t, z80::page_size> other{};
    other[0x0002] = 0x3C;  // INC A, where the OUT ends
    latched.load(0x0000, {0xD3, 0x00, 0x00});  // OUT (0),A; NOP
    latched.on_out = [&latched, &other](std::uint16_t port, std::uint8_t) {
        if ((port & 0xFF) == 0x00) {
            latched.cpu.read_page[0] = other.data();
        }
    };
    latched.cpu.state.pc = 0x0000;
    latched.cpu.state.af = af(0x41, 0);
    latched.cpu.step();
    latched.cpu.step();
    EXPECT_EQ(a_of(latched.cpu.state), 0x42) << "INC A from the other page, not the NOP";
    ASSERT_EQ(latched.ports_written.size(), 1u);
    EXPECT_EQ(latched.ports_written[0], std::make_pair(std::uint16_t{0x4100}, std::uint8_t{0x41}))
        << "OUT (n),A puts A on the high byte of the port's address";

    // In run(), where every page had a pointer: an OUT whose call clears
    // page 2's sends the next read there to the bus, and one that gives it
    // back ends the bus's part.
    machine cleared;
    cleared.load(0x1000, {0xD3, 0x00,        // OUT (0),A: page 2's pointer cleared
                          0x3A, 0x00, 0x40,  // LD A,(0x4000): through the bus
                          0xD3, 0x01,        // OUT (1),A: the pointer back
                          0x3A, 0x01, 0x40,  // LD A,(0x4001): through it
                          0x76});
    cleared.memory[0x4000] = 0x5A;
    cleared.memory[0x4001] = 0xA5;
    cleared.on_out = [&cleared](std::uint16_t port, std::uint8_t) {
        cleared.cpu.read_page[2] = (port & 0xFF) == 0 ? nullptr : cleared.memory.data() + 0x4000;
    };
    cleared.cpu.state.pc = 0x1000;
    cleared.cpu.run(1000);
    EXPECT_TRUE(cleared.cpu.state.halted);
    EXPECT_EQ(cleared.bus_reads, 1);
    EXPECT_EQ(a_of(cleared.cpu.state), 0xA5);

    // In run(), where every page read and wrote through a pointer into
    // one memory: INI, which writes after its port access, writes through
    // the bus once the access clears page 2's write pointer, and so does
    // the next instruction.
    machine moved;
    moved.load(0x1000, {0xED, 0xA2,        // INI: (HL) from port C, page 2 cleared
                        0x32, 0x01, 0x40,  // LD (0x4001),A: through the bus
                        0x76});
    moved.on_in = [&moved](std::uint16_t) { moved.cpu.write_page[2] = nullptr; };
    moved.in_value = 0x77;
    moved.cpu.state.pc = 0x1000, moved.cpu.state.hl = 0x4000, moved.cpu.state.bc = 0x0110;
    moved.cpu.state.af = af(0x66, 0);
    moved.cpu.run(1000);
    EXPECT_TRUE(moved.cpu.state.halted);
    EXPECT_EQ(moved.bus_writes, 2);
    EXPECT_EQ(moved.memory[0x4000], 0x77);
    EXPECT_EQ(moved.memory[0x4001], 0x66);
}

// In a port call, state.t_states holds the T-states spent up to the start
// of the instruction (of the round, for a block repeat; of the prefix, for
// a DD or FD before an instruction that it does not change), in step() as
// in run(): a device that counts time sees when the access came.
TEST(z80, shows_the_t_states_before_the_instruction_in_a_port_call) {
    // NOP, NOP (8); OUT (0x10),A (11); IN A,(0x11) (11); OTIR with B = 2, two
    // rounds (21, 16); DD OUT (0x12),A (15); FD OUT (C),A (16); DD IN
    // A,(0x13) (15); HALT.
    const std::initializer_list<std::uint8_t> code = {0x00, 0x00, 0xD3, 0x10, 0xDB, 0x11,
                                                      0xED, 0xB3, 0xDD, 0xD3, 0x12, 0xFD,
                                                      0xED, 0x79, 0xDD, 0xDB, 0x13, 0x76};
    const std::vector<std::uint64_t> expected = {8, 19, 30, 51, 67, 82, 98};
    for (const bool by_run : {false, true}) {
        SCOPED_TRACE(by_run ? "run()" : "step()");
        machine m;
        m.load(0x1000, code);
        m.cpu.state.pc = 0x1000, m.cpu.state.bc = 0x0201, m.cpu.state.hl = 0x4000;
        if (by_run) {
            m.cpu.run(1000);
        } else {
            for (int k = 0; k < 10; ++k) {  // HALT the tenth
                m.cpu.step();
            }
        }
        EXPECT_EQ(m.t_states_at_ports, expected);
        EXPECT_EQ(m.cpu.state.t_states, 8u + 11 + 11 + 21 + 16 + 15 + 16 + 15 + 4);
    }
}

// A machine whose port calls move the pages among the ways a machine may
// point them: one block of 64 KiB in order, which run() serves directly,
// and the ways that only look like it. Port 0x00's output and a read of
// port 0x10 move them; an output to port 0x07 asks to stop. Every access
// that reaches the bus is noted, the ports with the T-states they saw.
class banked final : public z80_bus {
public:
    enum layout : unsigned {
        flat,
        rom_at_page_0,
        pages_2_and_3_through_the_bus,
        pages_2_and_6_swapped,
        page_1_writes_elsewhere,
        pages_4_to_7_in_another_block,
        page_2_reads_page_3,
        layouts
    };
    static constexpr const char* layout_names[layouts] = {
        "one block in order", "page 0 reading a ROM", "pages 2 and 3 through the bus",
        "pages 2 and 6 swapped, each reading where it writes",
        "page 1 writing to another block than it reads",
        "pages 4-7 in order, but in another block", "page 2 reading page 3's memory"};
    struct access {
        char kind;
        std::uint16_t address;
        std::uint8_t value;
        std::uint64_t t_states;  // for the ports
        bool operator==(const access&) const = default;
    };

    std::array<std::uint8_t, 65536> ram{}, other{};
    std::array<std::uint8_t, z80::page_size> rom{};
    unsigned current = flat;
    bool asked_to_stop = false;
    std::vector<access> log;
    z80 cpu{*this};

    void point_pages() {
        for (std::size_t p = 0; p < z80::pages; ++p) {
            std::uint8_t* const block = current == pages_4_to_7_in_another_block && p >= 4
                                            ? other.data()
                                            : ram.data();
            cpu.read_page[p] = cpu.write_page[p] = block + p * z80::page_size;
        }
        switch (current) {
            case rom_at_page_0:
                cpu.read_page[0] = rom.data();
                break;
            case pages_2_and_3_through_the_bus:
                cpu.read_page[2] = nullptr;
                cpu.write_page[3] = nullptr;
                break;
            case pages_2_and_6_swapped:
                cpu.read_page[2] = cpu.write_page[2] = ram.data() + 6 * z80::page_size;
                cpu.read_page[6] = cpu.write_page[6] = ram.data() + 2 * z80::page_size;
                break;
            case page_1_writes_elsewhere:
                cpu.write_page[1] = other.data() + z80::page_size;
                break;
            case page_2_reads_page_3:
                cpu.read_page[2] = ram.data() + 3 * z80::page_size;
                break;
            default:
                break;
        }
    }

    std::uint8_t read(std::uint16_t address) override {
        log.push_back({'r', address, ram[address], 0});
        return ram[address];
    }
    void write(std::uint16_t address, std::uint8_t value) override {
        log.push_back({'w', address, value, 0});
        ram[address] = value;
    }
    std::uint8_t in(std::uint16_t port) override {
        const auto value = static_cast<std::uint8_t>((log.size() * 0x9E3779B1u) >> 13);
        log.push_back({'i', port, value, cpu.state.t_states});
        if ((port & 0xFF) == 0x10) {
            current = (current + 1) % layouts;
            point_pages();
        }
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        log.push_back({'o', port, value, cpu.state.t_states});
        if ((port & 0xFF) == 0x00) {
            current = value % layouts;
            point_pages();
        } else if ((port & 0xFF) == 0x07) {
            asked_to_stop = true;
            cpu.stop();
        }
    }
};

// run(), which keeps the registers to itself between instructions and
// serves a flat memory directly, runs long streams of random code as
// step() after step() does, from every layout of the pages and with port
// calls moving them in the middle of the run: the same state, the same
// memory, the same bus accesses in order, each port seeing the T-states
// at the start of its instruction (DD and FD included), the same stops.
TEST(z80, runs_as_step_after_step_does_however_the_pages_point) {
    int differences = 0;
    for (unsigned start = 0; start < banked::layouts; ++start) {
        for (unsigned seed = 0; seed < 60 && differences < 5; ++seed) {
            std::mt19937 random(start * 1000 + seed);
            auto by_run = std::make_unique<banked>();
            auto by_step = std::make_unique<banked>();
            // Random code with more of the prefixes and ports than chance
            // gives, and fewer HALTs.
            constexpr std::uint8_t often[] = {0xDD, 0xFD, 0xED, 0xCB, 0xD3, 0xDB, 0x00, 0x00};
            for (std::uint8_t& b : by_run->ram) {
                const auto r = static_cast<std::uint8_t>(random());
                b = r < 40 ? often[r % 8] : static_cast<std::uint8_t>(random());
                if (b == 0x76 && r % 4 != 0) {
                    b = 0x00;
                }
            }
            const auto random_byte = [&random] { return static_cast<std::uint8_t>(random()); };
            std::generate(by_run->other.begin(), by_run->other.end(), random_byte);
            std::generate(by_run->rom.begin(), by_run->rom.end(), random_byte);
            z80_state& s = by_run->cpu.state;
            for (std::uint16_t* r : {&s.af, &s.bc, &s.de, &s.hl, &s.af2, &s.bc2, &s.de2, &s.hl2,
                                     &s.ix, &s.iy, &s.sp, &s.pc, &s.wz}) {
                *r = static_cast<std::uint16_t>(random());
            }
            s.i = static_cast<std::uint8_t>(random()), s.r = static_cast<std::uint8_t>(random());
            s.im = static_cast<std::uint8_t>(random() % 3);
            s.iff1 = s.iff2 = (random() & 1) != 0;
            by_run->current = start;
            by_step->ram = by_run->ram, by_step->other = by_run->other;
            by_step->rom = by_run->rom, by_step->current = start;
            by_step->cpu.state = s;
            by_run->point_pages();
            by_step->point_pages();
            std::uint64_t end = 0;
            for (int part = 0; part < 4; ++part) {
                end += 1 + random() % 12000;
                by_run->cpu.run(end);
                by_step->asked_to_stop = false;
                while (by_step->cpu.state.t_states < end && !by_step->cpu.state.halted &&
                       !by_step->asked_to_stop) {
                    by_step->cpu.step();
                }
                const char* what = by_run->cpu.state != by_step->cpu.state ? "the state"
                                   : by_run->log != by_step->log           ? "the bus accesses"
                                   : by_run->ram != by_step->ram || by_run->other != by_step->other
                                       ? "the memory"
                                       : nullptr;
                if (what != nullptr) {
                    ++differences;
                    ADD_FAILURE() << what << " differ from " << banked::layout_names[start]
                                  << ", seed " << seed << ", after run(" << end
                                  << "): run() left PC " << hex(by_run->cpu.state.pc, 4)
                                  << " at " << by_run->cpu.state.t_states << " T-states, step() "
                                  << hex(by_step->cpu.state.pc, 4) << " at "
                                  << by_step->cpu.state.t_states << ", the pages "
                                  << banked::layout_names[by_run->current] << " and "
                                  << banked::layout_names[by_step->current];
                    break;
                }
                // Out of a HALT, and on.
                if (by_run->cpu.state.halted) {
                    by_run->cpu.nmi();
                    by_step->cpu.nmi();
                }
            }
        }
    }
}

// SCF and CCF take bits 5 and 3 from (Q ^ F) | A, Q being F as the
// instruction before wrote it, or 0 if it wrote no flags: so from A alone
// after one that wrote the flags, from F | A after one that did not (POP
// AF and EX AF,AF' move F as a register, and write none), and from the
// state's q as a test sets it (F or 0). Each case runs its lead-in, then SCF or
// CCF, from A and F as given.
TEST(z80, scf_and_ccf_take_bits_5_and_3_from_q_f_and_a) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> lead_in;  // run first, from 0x1000
        std::uint8_t a, f, q;               // before the lead-in; q the state's
        std::uint8_t op;                    // SCF or CCF
        std::uint8_t bits_53;               // F's bits 5 and 3 after it
    };
    const case_ cases[] = {
        {"NOP, then SCF: from F | A", {0x00}, 0x00, flag_5 | flag_3, 0, 0x37, flag_5 | flag_3},
        {"NOP, then CCF: from F | A", {0x00}, 0x08, flag_5, 0, 0x3F, flag_5 | flag_3},
        {"LD B,B, then SCF: from F | A", {0x40}, 0x20, flag_3, 0, 0x37, flag_5 | flag_3},
        {"OR A of 0, then SCF: A alone", {0xB7}, 0x00, flag_5 | flag_3, 0, 0x37, 0},
        {"AND A of 0x28, then CCF: A alone", {0xA7}, 0x28, 0, 0, 0x3F, flag_5 | flag_3},
        {"CP 0x28, then SCF: A alone, not the 0x28 in F", {0xFE, 0x28}, 0x00, 0, 0, 0x37, 0},
        {"INC B to 0x28, then SCF: A alone", {0x04}, 0x00, 0, 0, 0x37, 0},
        {"SCF, then SCF: A alone", {0x37}, 0x00, flag_5 | flag_3, 0, 0x37, 0},
        {"BIT 0,A, then SCF: A alone", {0xCB, 0x47}, 0x01, flag_5 | flag_3, 0, 0x37, 0},
        {"SET 0,A, then SCF: from F | A", {0xCB, 0xC7}, 0x00, flag_5, 0, 0x37, flag_5},
        {"NEG, then CCF: A alone", {0xED, 0x44}, 0x00, flag_5 | flag_3, 0, 0x3F, 0},
        {"LD I,A, then SCF: from F | A", {0xED, 0x47}, 0x00, flag_3, 0, 0x37, flag_3},
        {"EX AF,AF', then SCF: from F | A", {0x08}, 0x00, 0, 0, 0x37, flag_5 | flag_3},
        {"POP AF, then SCF: from F | A", {0xF1}, 0x00, 0, 0, 0x37, flag_3},
        {"the state's q equal to F: A alone", {}, 0x01, flag_5, flag_5, 0x3F, 0},
        {"the state's q 0: from F | A", {}, 0x00, flag_5 | flag_3, 0, 0x37, flag_5 | flag_3},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.af = af(c.a, c.f), s.q = c.q, s.bc = 0x2700;
        s.af2 = af(0x00, flag_5 | flag_3);
        m.memory[0x8000] = flag_3, m.memory[0x8001] = 0x00;  // popped into F and A
        std::vector<std::uint8_t> code = c.lead_in;
        code.push_back(c.op);
        std::copy(code.begin(), code.end(), m.memory.begin() + 0x1000);
        if (!c.lead_in.empty()) {
            m.cpu.step();
        }
        m.cpu.step();
        EXPECT_EQ(hex(f_of(s) & (flag_5 | flag_3), 2), hex(c.bits_53, 2));
        EXPECT_EQ(s.q, f_of(s)) << "SCF and CCF write the flags";
    }
    // Reset and an interrupt clear Q.
    machine m;
    m.cpu.state.q = 0xFF;
    m.cpu.reset();
    EXPECT_EQ(m.cpu.state.q, 0);
    z80_state& s = m.cpu.state;
    s.sp = 0x8000, s.im = 1, s.iff1 = s.iff2 = true, s.af = af(0x00, flag_5 | flag_3);
    s.q = f_of(s);
    EXPECT_EQ(m.cpu.interrupt(0xFF), 13);
    EXPECT_EQ(s.q, 0);
}

// IN r,(C) sets MEMPTR to BC + 1 from the BC before it, also where the
// byte read replaces B or C. MEMPTR as the state shows it.
TEST(z80, in_r_c_sets_memptr_from_bc_before_it) {
    for (unsigned y = 0; y < 8; ++y) {
        SCOPED_TRACE("ED " + hex(0x40 | y << 3, 2));
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.bc = 0x12FF, s.wz = 0;
        m.in_value = 0xA5;
        EXPECT_EQ(m.run({0xED, static_cast<std::uint8_t>(0x40 | y << 3)}), 12);
        EXPECT_EQ(hex(s.wz, 4), "1300");
        EXPECT_EQ(hex(m.ports_read.at(0), 4), "12FF");
    }
}

// A round of a block instruction that jumps back: MEMPTR is the
// instruction's address + 1, bits 5 and 3 of F are bits 13 and 11 of that
// address; INIR, INDR, OTIR and OTDR then change H and P/V once more from
// the new B: with C set and bit 7 of the byte set, P/V flips with the
// parity of (B - 1) & 7 odd and H = (B & 0x0F == 0); with C set and bit 7
// clear, with that of (B + 1) & 7 and H = (B & 0x0F == 0x0F); with C clear
// with that of B & 7, H kept. The round that falls through is left as the
// single instruction (LDI, INI, ...) leaves it.
std::uint8_t parity_odd(unsigned v) {
    return static_cast<std::uint8_t>((sz53p(static_cast<std::uint8_t>(v & 7)) & flag_pv) ^ flag_pv);
}

TEST(z80, block_repeats_take_memptr_and_bits_5_and_3_from_their_pc) {
    // Worked out by hand from the rules, one for each way of the last step.
    struct worked {
        const char* what;
        std::uint8_t op;
        std::uint16_t pc, bc, hl;
        std::uint8_t byte;  // read from the port, or from (HL)
        std::uint8_t f_after;
    };
    const worked by_hand[] = {
        // 0x80 + C+1 (0x11) = 0x91: no carry; B 1; P/V of (1 ^ 1): set;
        // bits 5 and 3 of 0x28; C clear: B & 7 = 1 is odd, P/V flips.
        {"INIR, C clear", 0xB2, 0x2800, 0x0210, 0x4000, 0x80, flag_5 | flag_3 | flag_n},
        // 0xF0 + 0x21 = 0x111: H and C; B 1; P/V of (1 ^ 1): set; bit 3 of
        // 0x08; bit 7 set: (B - 1) & 7 = 0 is even, P/V kept; H clear.
        {"INIR, C set, bit 7 set", 0xB2, 0x0800, 0x0220, 0x4000, 0xF0,
         flag_3 | flag_pv | flag_n | flag_c},
        // 0x7F + the new L (0xF0) = 0x16F: H and C; B 1; P/V of (7 ^ 1):
        // set; bit 5 of 0x20; bit 7 clear: (B + 1) & 7 = 2 is odd, P/V
        // flips; H clear (B & 0x0F is not 0x0F).
        {"OTIR, C set, bit 7 clear", 0xB3, 0x2000, 0x0200, 0x40EF, 0x7F, flag_5 | flag_c},
        // LDIR keeps S, Z, C, P/V set while BC is not 0, bits from the PC.
        {"LDIR", 0xB0, 0xE8FE, 0x0005, 0x4000, 0x00, flag_5 | flag_3 | flag_pv},
    };
    for (const worked& c : by_hand) {
        SCOPED_TRACE(c.what);
        machine m;
        z80_state& s = m.cpu.state;
        s.pc = c.pc, s.bc = c.bc, s.hl = c.hl, s.de = 0x5000, s.af = af(0x00, 0);
        m.in_value = c.byte;
        m.memory[c.hl] = c.byte;
        EXPECT_EQ(m.run({0xED, c.op}), 21);
        EXPECT_EQ(hex(s.pc, 4), hex(c.pc, 4)) << "it jumps back";
        EXPECT_EQ(hex(s.wz, 4), hex(c.pc + 1u, 4));
        EXPECT_EQ(hex(f_of(s), 2), hex(c.f_after, 2));
    }

    // Every repeating instruction, from several PCs and B values, both
    // values of bit 7 of the byte and of C, beside its single twin (ED A0
    // for ED B0, ...) from the same state.
    const std::uint16_t pcs[] = {0x0000, 0x0800, 0x2000, 0x28FE, 0xD7FC, 0xFFFE};
    const std::uint16_t bcs[] = {0x0102, 0x0210, 0x1001, 0x11FF, 0x8080, 0x0001};
    const std::uint8_t bytes[] = {0x7F, 0xF0, 0x80, 0x01};
    int repeats = 0;
    for (const std::uint8_t op : std::to_array<std::uint8_t>({0xB0, 0xB1, 0xB2, 0xB3, 0xB8, 0xB9, 0xBA, 0xBB})) {
        for (const std::uint16_t pc : pcs) {
            for (const std::uint16_t bc : bcs) {
                for (const std::uint8_t byte : bytes) {
                    SCOPED_TRACE("ED " + hex(op, 2) + " at " + hex(pc, 4) + ", BC " + hex(bc, 4) +
                                 ", byte " + hex(byte, 2));
                    const auto start = [&](machine& m, std::uint8_t code) {
                        z80_state& s = m.cpu.state;
                        s.pc = pc, s.bc = bc, s.hl = 0x40F7, s.de = 0x5000, s.wz = 0x3333;
                        s.af = af(0x01, flag_s | flag_h);
                        m.in_value = byte;
                        m.memory[0x40F7] = byte;
                        m.load(pc, {0xED, code});
                        m.cpu.step();
                    };
                    machine twin, m;
                    start(twin, static_cast<std::uint8_t>(op & ~0x10));
                    start(m, op);
                    z80_state expected = twin.cpu.state;
                    expected.t_states += 5;
                    expected.pc = pc;
                    expected.wz = static_cast<std::uint16_t>(pc + 1);
                    std::uint8_t f = static_cast<std::uint8_t>(
                        (f_of(expected) & ~(flag_5 | flag_3)) | ((pc >> 8) & (flag_5 | flag_3)));
                    const unsigned b = expected.bc >> 8;
                    if ((op & 3) >= 2 && (f & flag_c) == 0) {
                        f ^= parity_odd(b);
                    } else if ((op & 3) >= 2 && (byte & 0x80) != 0) {
                        f = static_cast<std::uint8_t>(((f & ~flag_h) ^ parity_odd(b - 1)) |
                                                      ((b & 0x0F) == 0x00 ? flag_h : 0));
                    } else if ((op & 3) >= 2) {
                        f = static_cast<std::uint8_t>(((f & ~flag_h) ^ parity_odd(b + 1)) |
                                                      ((b & 0x0F) == 0x0F ? flag_h : 0));
                    }
                    expected.af = af(a_of(expected), f);
                    expected.q = f;
                    const bool again = m.cpu.state.pc == pc;
                    const bool should = (op & 3) >= 2 ? (expected.bc >> 8) != 0
                                        : (op & 3) == 1
                                            ? expected.bc != 0 && (f_of(expected) & flag_z) == 0
                                            : expected.bc != 0;
                    ASSERT_EQ(again, should);
                    if (!again) {
                        EXPECT_EQ(m.cpu.state, twin.cpu.state) << "the last round as the twin";
                        continue;
                    }
                    ++repeats;
                    EXPECT_EQ(hex(f_of(m.cpu.state), 2), hex(f, 2));
                    EXPECT_EQ(m.cpu.state, expected);
                }
            }
        }
    }
    EXPECT_GT(repeats, 300);
}

// EX (SP),HL, EX (SP),IX and EX (SP),IY write (SP + 1) first, then (SP),
// as the chip does; the bus sees them in that order.
TEST(z80, ex_sp_writes_the_high_byte_first) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint16_t z80_state::*reg;
        int t_states;
    };
    const case_ cases[] = {
        {"EX (SP),HL", {0xE3}, &z80_state::hl, 19},
        {"EX (SP),IX", {0xDD, 0xE3}, &z80_state::ix, 23},
        {"EX (SP),IY", {0xFD, 0xE3}, &z80_state::iy, 23},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
        m.on_write = [&writes](std::uint16_t address, std::uint8_t value) {
            writes.emplace_back(address, value);
        };
        m.cpu.write_page[4] = nullptr;  // 0x8000-0x9FFF through the bus
        z80_state& s = m.cpu.state;
        s.pc = 0x1000, s.sp = 0x8FFF, s.*c.reg = 0xBEEF;
        m.load(0x8FFF, {0x34, 0x12});
        EXPECT_EQ(m.run(c.code), c.t_states);
        EXPECT_EQ(hex(s.*c.reg, 4), "1234");
        EXPECT_EQ(hex(s.wz, 4), "1234");
        const std::vector<std::pair<std::uint16_t, std::uint8_t>> high_first = {{0x9000, 0xBE},
                                                                               {0x8FFF, 0xEF}};
        EXPECT_EQ(writes, high_first);
    }
}

// A DD or FD prefix that another DD or FD follows is an instruction of its
// own, of 4 T-states and one M1 cycle, after which no maskable interrupt
// comes (an NMI does): so memory full of 0xDD runs as one prefix after
// another, and run() ends at any budget, as it does for any instruction.
TEST(z80, runs_a_prefix_before_a_prefix_as_an_instruction_of_its_own) {
    machine m;
    z80_state& s = m.cpu.state;
    s.pc = 0x1000, s.r = 0x10;
    m.load(0x1000, {0xDD, 0xFD, 0x21, 0x34, 0x12});  // DD; LD IY,0x1234
    EXPECT_EQ(m.cpu.step(), 4);
    EXPECT_EQ(hex(s.pc, 4), "1001");
    EXPECT_EQ(s.r, 0x11);
    EXPECT_TRUE(s.after_ei) << "no maskable interrupt between the prefixes";
    s.iff1 = s.iff2 = true, s.im = 1;
    EXPECT_EQ(m.cpu.interrupt(0xFF), 0);
    EXPECT_EQ(m.cpu.step(), 14);
    EXPECT_EQ(hex(s.iy, 4), "1234");
    EXPECT_EQ(hex(s.ix, 4), "FFFF");
    EXPECT_EQ(hex(s.pc, 4), "1005");
    EXPECT_EQ(s.r, 0x13);
    EXPECT_FALSE(s.after_ei);

    machine n;
    n.load(0x2000, {0xDD, 0xDD});
    n.cpu.state.pc = 0x2000;
    n.cpu.step();
    EXPECT_EQ(n.cpu.nmi(), 11) << "an NMI is taken between them";
    EXPECT_EQ(n.word_at(n.cpu.state.sp), 0x2001);

    // Memory full of prefixes, in step() and run(): every end is met.
    struct case_ {
        std::uint64_t end, t_states_after;
    };
    const case_ ends[] = {{1, 4}, {4, 4}, {5, 8}, {1001, 1004}, {65536 * 4 + 6, 65536 * 4 + 8}};
    for (const std::uint8_t prefix : std::to_array<std::uint8_t>({0xDD, 0xFD})) {
        for (const case_& c : ends) {
            SCOPED_TRACE(hex(prefix, 2) + " to " + std::to_string(c.end));
            machine full;
            full.memory.fill(prefix);
            full.cpu.state.pc = 0x0100;
            full.cpu.run(c.end);
            EXPECT_EQ(full.cpu.state.t_states, c.t_states_after);
            EXPECT_EQ(full.cpu.state.pc, static_cast<std::uint16_t>(0x0100 + c.t_states_after / 4));
            EXPECT_EQ(full.cpu.state.r & 0x7F, (c.t_states_after / 4) & 0x7F);
        }
    }
}

// A run of prefixes reads each byte once, in order, as the chip's M1
// cycles do: the prefix after a prefix is not looked at and then fetched,
// but read once, and the instruction that it starts runs from what was
// read. The code is on a page without a pointer, whose reads all reach
// the bus, in step() and in run(); the T-states of each instruction, the
// M1 cycles in R and what the last prefix does are as before. IX is
// 0x2000, IY 0x1000, and (IX+5) and (IY+5) hold 0x81.
TEST(z80, reads_each_byte_of_a_run_of_prefixes_once_in_order) {
    struct case_ {
        const char* what;
        std::vector<std::uint8_t> code;
        std::vector<int> t_states;  // of each instruction
        std::uint8_t m1_cycles;
        std::uint16_t ix, iy;
        std::uint8_t at_ix_5, at_iy_5;
    };
    const case_ cases[] = {
        {"DD; FD NOP", {0xDD, 0xFD, 0x00}, {4, 8}, 3, 0x2000, 0x1000, 0x81, 0x81},
        {"FD; LD IX,0x1234", {0xFD, 0xDD, 0x21, 0x34, 0x12}, {4, 14}, 3, 0x1234, 0x1000, 0x81,
         0x81},
        {"DD; DD; DD NOP", {0xDD, 0xDD, 0xDD, 0x00}, {4, 4, 8}, 4, 0x2000, 0x1000, 0x81, 0x81},
        {"FD; FD; DD; FD INC IY", {0xFD, 0xFD, 0xDD, 0xFD, 0x23}, {4, 4, 4, 10}, 5, 0x2000,
         0x1001, 0x81, 0x81},
        {"DD; FD RLC (IY+5)", {0xDD, 0xFD, 0xCB, 0x05, 0x06}, {4, 23}, 3, 0x2000, 0x1000, 0x81,
         0x03},
        {"FD; DD NEG", {0xFD, 0xDD, 0xED, 0x44}, {4, 12}, 4, 0x2000, 0x1000, 0x81, 0x81},
        {"DD; FD LD (IY+5),0x77", {0xDD, 0xFD, 0x36, 0x05, 0x77}, {4, 19}, 3, 0x2000, 0x1000,
         0x81, 0x77},
        {"FD; DD LD (IX+5),0x77", {0xFD, 0xDD, 0x36, 0x05, 0x77}, {4, 19}, 3, 0x2000, 0x1000,
         0x77, 0x81},
    };
    for (const case_& c : cases) {
        for (const bool by_run : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (by_run ? ", run()" : ", step()"));
            machine m;
            m.cpu.read_page[2] = nullptr;  // the code, at 0x4000, read through the bus
            z80_state& s = m.cpu.state;
            s.pc = 0x4000, s.ix = 0x2000, s.iy = 0x1000, s.r = 0;
            m.memory[0x2005] = m.memory[0x1005] = 0x81;
            std::copy(c.code.begin(), c.code.end(), m.memory.begin() + 0x4000);
            m.memory[0x4000 + c.code.size()] = 0x76;  // HALT, where run() stops
            const int total = std::accumulate(c.t_states.begin(), c.t_states.end(), 0);
            if (by_run) {
                m.cpu.run(static_cast<std::uint64_t>(total));
            } else {
                for (const int t : c.t_states) {
                    EXPECT_EQ(m.cpu.step(), t);
                }
            }
            std::vector<std::uint16_t> once_in_order;
            for (std::size_t k = 0; k < c.code.size(); ++k) {
                once_in_order.push_back(static_cast<std::uint16_t>(0x4000 + k));
            }
            EXPECT_EQ(m.addresses_read, once_in_order);
            EXPECT_EQ(s.t_states, static_cast<std::uint64_t>(total));
            EXPECT_EQ(hex(s.pc, 4), hex(unsigned(0x4000 + c.code.size()), 4));
            EXPECT_EQ(s.r, c.m1_cycles);
            EXPECT_EQ(hex(s.ix, 4), hex(c.ix, 4));
            EXPECT_EQ(hex(s.iy, 4), hex(c.iy, 4));
            EXPECT_EQ(hex(m.memory[0x2005], 2), hex(c.at_ix_5, 2));
            EXPECT_EQ(hex(m.memory[0x1005], 2), hex(c.at_iy_5, 2));
        }
    }

    // An NMI between two prefixes returns to the second, which is read
    // again then; the handler's first instruction is its own, not the
    // prefix's: INC HL at 0x0066, not INC IY. The handler too is read
    // through the bus.
    machine m;
    m.cpu.read_page[0] = m.cpu.read_page[2] = nullptr;
    z80_state& s = m.cpu.state;
    m.load(0x4000, {0xDD, 0xFD, 0x23});
    m.memory[0x0066] = 0x23;
    s.pc = 0x4000, s.hl = 0x0100, s.iy = 0x0200;
    EXPECT_EQ(m.cpu.step(), 4);
    EXPECT_EQ(m.cpu.nmi(), 11);
    EXPECT_EQ(hex(m.word_at(s.sp), 4), "4001");
    EXPECT_EQ(m.cpu.step(), 6);
    EXPECT_EQ(hex(s.hl, 4), "0101");
    EXPECT_EQ(hex(s.iy, 4), "0200");
    EXPECT_EQ(m.addresses_read, (std::vector<std::uint16_t>{0x4000, 0x4001, 0x0066}));

    // Between the two prefixes, the state keeps the second where the bus
    // gave it, and nothing where a page's pointer did: there step() and
    // run(), over one flat block or over pages, leave the same state.
    machine bus;
    bus.cpu.read_page[2] = nullptr;
    bus.load(0x4000, {0xDD, 0xFD, 0x00});
    bus.cpu.state.pc = 0x4000;
    bus.cpu.step();
    EXPECT_EQ(hex(bus.cpu.state.prefix_read, 2), "FD");
    for (const bool flat : {true, false}) {
        SCOPED_TRACE(flat ? "one flat block" : "page 5 through the bus");
        machine stepped, ran;
        for (machine* each : {&stepped, &ran}) {
            if (!flat) {
                each->cpu.read_page[5] = nullptr;
            }
            each->load(0x4000, {0xDD, 0xFD, 0x00});
            each->cpu.state.pc = 0x4000;
        }
        stepped.cpu.step();
        ran.cpu.run(1);
        EXPECT_EQ(stepped.cpu.state.prefix_read, 0);
        EXPECT_EQ(stepped.cpu.state, ran.cpu.state);
    }
}

}  // namespace
