// The project's Z80 against z80ex, run side by side as an oracle: every
// opcode of every prefix from random states, the interrupts, and whole
// images run in lock-step on a small machine. z80ex is used as a black box
// through its API only; it has no accessor for MEMPTR, so MEMPTR is
// compared through what BIT 0,(HL) shows of it afterwards.
#include "machine/z80.hpp"

#include <z80ex/z80ex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rom_fixtures.hpp"

namespace {

using memory_64k = std::array<std::uint8_t, 65536>;

// One access a core made on its bus, in the order it made them.
struct access {
    char kind;  // 'w' a memory write, 'i' a port read, 'o' a port write
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const access&) const = default;
};

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string describe(const std::vector<access>& log) {
    std::string text;
    for (const access& a : log) {
        if (!text.empty()) {
            text += ' ';
        }
        text += a.kind == 'w' ? "write " : a.kind == 'i' ? "in " : "out ";
        text += hex(a.address, 4) + "=" + hex(a.value, 2);
    }
    return text.empty() ? "none" : text;
}

// What a port read returns: the same in both cores for the same salt, port
// and place in the instruction's reads, and different from one to another.
std::uint8_t port_value(std::uint32_t salt, std::uint16_t port, std::size_t index) {
    const std::uint32_t mixed = (salt ^ (static_cast<std::uint32_t>(port) * 0x9E3779B1u) ^
                                 (static_cast<std::uint32_t>(index) << 24)) *
                                0x2C1B3C6Du;
    return static_cast<std::uint8_t>((mixed ^ (mixed >> 15)) >> 7);
}

std::string describe(const z80_state& s) {
    return "AF=" + hex(s.af, 4) + " BC=" + hex(s.bc, 4) + " DE=" + hex(s.de, 4) +
           " HL=" + hex(s.hl, 4) + " AF'=" + hex(s.af2, 4) + " BC'=" + hex(s.bc2, 4) +
           " DE'=" + hex(s.de2, 4) + " HL'=" + hex(s.hl2, 4) + " IX=" + hex(s.ix, 4) +
           " IY=" + hex(s.iy, 4) + " SP=" + hex(s.sp, 4) + " PC=" + hex(s.pc, 4) +
           " WZ=" + hex(s.wz, 4) + " I=" + hex(s.i, 2) + " R=" + hex(s.r, 2) +
           " IM" + std::to_string(s.im) + " IFF1=" + std::to_string(s.iff1) +
           " IFF2=" + std::to_string(s.iff2) + (s.halted ? " halted" : "") +
           (s.after_ei ? " after EI" : "");
}

// z80ex's state as ours writes it; MEMPTR and EI's delay are not seen.
z80_state state_of(Z80EX_CONTEXT* cpu) {
    const auto reg = [cpu](Z80_REG_T r) { return z80ex_get_reg(cpu, r); };
    z80_state s;
    s.af = reg(regAF), s.bc = reg(regBC), s.de = reg(regDE), s.hl = reg(regHL);
    s.af2 = reg(regAF_), s.bc2 = reg(regBC_), s.de2 = reg(regDE_), s.hl2 = reg(regHL_);
    s.ix = reg(regIX), s.iy = reg(regIY), s.sp = reg(regSP), s.pc = reg(regPC);
    s.wz = 0;
    s.i = static_cast<std::uint8_t>(reg(regI));
    // z80ex counts R on past 8 bits and keeps bit 7 as set in regR7.
    s.r = static_cast<std::uint8_t>((reg(regR) & 0x7F) | (reg(regR7) & 0x80));
    s.im = static_cast<std::uint8_t>(reg(regIM));
    s.iff1 = reg(regIFF1) != 0, s.iff2 = reg(regIFF2) != 0;
    s.halted = z80ex_doing_halt(cpu) != 0;
    return s;
}

// Sets the registers that z80ex lets a caller set.
void set_state(Z80EX_CONTEXT* cpu, const z80_state& s) {
    const std::pair<Z80_REG_T, unsigned> registers[] = {
        {regAF, s.af},     {regBC, s.bc},     {regDE, s.de},        {regHL, s.hl},
        {regAF_, s.af2},   {regBC_, s.bc2},   {regDE_, s.de2},      {regHL_, s.hl2},
        {regIX, s.ix},     {regIY, s.iy},     {regSP, s.sp},        {regPC, s.pc},
        {regI, s.i},       {regR, s.r},       {regR7, s.r & 0x80u}, {regIM, s.im},
        {regIFF1, s.iff1}, {regIFF2, s.iff2}};
    for (const auto& [reg, value] : registers) {
        z80ex_set_reg(cpu, reg, static_cast<Z80EX_WORD>(value));
    }
}

// One whole instruction: z80ex steps a prefix on its own; a DD or FD that
// another DD or FD follows is an instruction alone, as on the chip.
// at(address) reads z80ex's memory. Returns its T-states.
template <typename memory_at>
int whole_step(Z80EX_CONTEXT* cpu, memory_at at) {
    int t = 0;
    for (int prefixes = 0; prefixes < 4; ++prefixes) {
        t += z80ex_step(cpu);
        const int prefix = z80ex_last_op_type(cpu);
        if (prefix == 0) {
            break;
        }
        const std::uint8_t next = at(z80ex_get_reg(cpu, regPC));
        if ((prefix == 0xDD || prefix == 0xFD) && (next == 0xDD || next == 0xFD)) {
            break;
        }
    }
    return t;
}

// Where this core follows the NMOS silicon and z80ex does not, by name:
// each class of instruction, and z80ex's result after it made what the
// chip's rule says. The comparisons take z80ex's result through the rule
// of the instruction's class, so that the rule is checked where it
// applies and everything else is compared as for any instruction.
struct silicon_rule {
    const char* name;
    // Whether the instruction whose bytes are code (at the PC of before)
    // is of the class.
    bool (*applies)(const std::uint8_t* code, const z80_state& before);
    // z80ex's state and bus accesses after it, made the chip's; memptr
    // gets MEMPTR where the rule sets it, which is then compared directly.
    void (*to_silicon)(const z80_state& before, z80_state& after, std::vector<access>& log,
                       std::optional<std::uint16_t>& memptr);
};

// The opcode after one DD or FD prefix, or the first byte.
const std::uint8_t* past_prefix(const std::uint8_t* code) {
    return (code[0] == 0xDD || code[0] == 0xFD) && code[1] != 0xDD && code[1] != 0xFD ? code + 1
                                                                                      : code;
}

std::uint8_t odd_parity_pv(unsigned v) {
    unsigned ones = 0;
    for (unsigned b = v & 7; b != 0; b >>= 1) {
        ones += b & 1;
    }
    return ones % 2 == 1 ? 0x04 : 0x00;
}

const silicon_rule silicon_rules[] = {
    // First: a halted CPU runs HALT cycles, whatever follows the HALT.
    {"HALT: PC past it while halted",
     [](const std::uint8_t* code, const z80_state& before) {
         return before.halted || *past_prefix(code) == 0x76;
     },
     [](const z80_state&, z80_state& after, std::vector<access>&, std::optional<std::uint16_t>&) {
         if (after.halted) {
             after.pc = static_cast<std::uint16_t>(after.pc + 1);
         }
     }},
    {"SCF and CCF: bits 5 and 3 from (Q ^ F) | A",
     [](const std::uint8_t* code, const z80_state&) {
         const std::uint8_t op = *past_prefix(code);
         return op == 0x37 || op == 0x3F;
     },
     [](const z80_state& before, z80_state& after, std::vector<access>&,
        std::optional<std::uint16_t>&) {
         const unsigned bits = ((before.q ^ before.af) | before.af >> 8) & 0x28;
         after.af = static_cast<std::uint16_t>((after.af & ~0x28u) | bits);
     }},
    {"IN r,(C): MEMPTR = BC + 1 from the BC before it",
     [](const std::uint8_t* code, const z80_state&) {
         const std::uint8_t* op = past_prefix(code);
         return op[0] == 0xED && (op[1] & 0xC7) == 0x40;
     },
     [](const z80_state& before, z80_state&, std::vector<access>&,
        std::optional<std::uint16_t>& memptr) { memptr = std::uint16_t(before.bc + 1); }},
    {"a repeating round of LDxR, CPxR, INxR, OTxR: MEMPTR, bits 5 and 3 from PC, INxR and "
     "OTxR's H and P/V",
     [](const std::uint8_t* code, const z80_state&) {
         const std::uint8_t* op = past_prefix(code);
         return op[0] == 0xED && (op[1] & 0xF4) == 0xB0;
     },
     [](const z80_state& before, z80_state& after, std::vector<access>& log,
        std::optional<std::uint16_t>& memptr) {
         // Back to the ED, after a DD or FD too; the last round, PC past
         // the instruction, is as z80ex has it.
         const std::uint16_t at = after.pc;
         if (std::uint16_t(at - before.pc) > 1) {
             return;
         }
         memptr = std::uint16_t(at + 1);
         unsigned f = (after.af & ~0x28u & 0xFF) | ((at >> 8) & 0x28);
         const auto port = std::find_if(log.begin(), log.end(),
                                        [](const access& a) { return a.kind != 'w'; });
         if (port != log.end()) {
             const unsigned b = after.bc >> 8;
             if ((f & 0x01) == 0) {
                 f ^= odd_parity_pv(b);
             } else if ((port->value & 0x80) != 0) {
                 f = ((f & ~0x10u) ^ odd_parity_pv(b - 1)) | ((b & 0x0F) == 0x00 ? 0x10 : 0);
             } else {
                 f = ((f & ~0x10u) ^ odd_parity_pv(b + 1)) | ((b & 0x0F) == 0x0F ? 0x10 : 0);
             }
         }
         after.af = static_cast<std::uint16_t>((after.af & 0xFF00) | f);
     }},
    {"EX (SP),HL, IX and IY: (SP + 1) written before (SP)",
     [](const std::uint8_t* code, const z80_state&) { return *past_prefix(code) == 0xE3; },
     [](const z80_state& before, z80_state&, std::vector<access>& log,
        std::optional<std::uint16_t>&) {
         for (std::size_t k = 0; k + 1 < log.size(); ++k) {
             if (log[k].kind == 'w' && log[k].address == before.sp && log[k + 1].kind == 'w' &&
                 log[k + 1].address == std::uint16_t(before.sp + 1)) {
                 std::swap(log[k], log[k + 1]);
                 return;
             }
         }
     }},
};

// The rule of the instruction at code, or null for one where the two
// cores agree.
const silicon_rule* silicon_rule_of(const std::uint8_t* code, const z80_state& before) {
    const auto rule = std::find_if(std::begin(silicon_rules), std::end(silicon_rules),
                                   [&](const silicon_rule& r) { return r.applies(code, before); });
    return rule == std::end(silicon_rules) ? nullptr : rule;
}

// z80ex, with a memory and a log of its own.
class oracle {
public:
    memory_64k memory{};
    std::vector<access> log;
    std::uint32_t salt = 0;
    std::uint8_t interrupt_data = 0xFF;  // what a device puts on the bus

    oracle()
        : cpu_(z80ex_create(read, this, write, this, in, this, out, this, vector, this)) {}
    ~oracle() { z80ex_destroy(cpu_); }
    oracle(const oracle&) = delete;
    oracle& operator=(const oracle&) = delete;

    // Leaves MEMPTR at wz, by a reset (the only way out of HALT but an
    // interrupt) and then a JP wz at at, and every other hidden latch (EI's
    // delay, LD A,I's) clear. Changes three bytes of memory at at.
    void clear_latches(std::uint16_t at, std::uint16_t wz) {
        z80ex_reset(cpu_);
        memory[at] = 0xC3;
        memory[std::uint16_t(at + 1)] = static_cast<std::uint8_t>(wz);
        memory[std::uint16_t(at + 2)] = static_cast<std::uint8_t>(wz >> 8);
        z80ex_set_reg(cpu_, regPC, at);
        z80ex_step(cpu_);
    }
    void set(const z80_state& s) { set_state(cpu_, s); }
    z80_state get() const { return state_of(cpu_); }
    bool accepts_interrupt() const { return z80ex_int_possible(cpu_) != 0; }
    // Makes z80ex's registers and MEMPTR those of s (which is not halted),
    // its memory as it was.
    void align(const z80_state& s) {
        std::array<std::uint8_t, 3> kept{};
        for (std::size_t k = 0; k < kept.size(); ++k) {
            kept[k] = memory[std::uint16_t(s.pc + k)];
        }
        clear_latches(s.pc, s.wz);
        for (std::size_t k = 0; k < kept.size(); ++k) {
            memory[std::uint16_t(s.pc + k)] = kept[k];
        }
        set(s);
    }

    int step() {
        return whole_step(cpu_, [this](Z80EX_WORD address) { return memory[address]; });
    }
    int interrupt() { return z80ex_int(cpu_); }
    int nmi() { return z80ex_nmi(cpu_); }
    // Between a prefix and the opcode that it prefixes.
    bool mid_prefix() const { return z80ex_last_op_type(cpu_) != 0; }

private:
    Z80EX_WORD reg(Z80_REG_T r) const { return z80ex_get_reg(cpu_, r); }
    static oracle& self(void* user) { return *static_cast<oracle*>(user); }
    static Z80EX_BYTE read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* user) {
        return self(user).memory[address];
    }
    static void write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* user) {
        self(user).memory[address] = value;
        self(user).log.push_back({'w', address, value});
    }
    static Z80EX_BYTE in(Z80EX_CONTEXT*, Z80EX_WORD port, void* user) {
        oracle& o = self(user);
        const std::uint8_t value = port_value(o.salt, port, o.log.size());
        o.log.push_back({'i', port, value});
        return value;
    }
    static void out(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user) {
        self(user).log.push_back({'o', port, value});
    }
    static Z80EX_BYTE vector(Z80EX_CONTEXT*, void* user) { return self(user).interrupt_data; }

    Z80EX_CONTEXT* cpu_;
};

// Our core, with a memory of its own: reads through the page pointers or
// through the bus, writes through the bus so that they are seen; or every
// access through pointers into the one memory, as a machine whose ROM is
// out connects it.
class subject final : public z80_bus {
public:
    memory_64k memory{};
    std::vector<access> log;
    std::uint32_t salt = 0;
    z80 cpu{*this};

    // Reads from the pointers, or all through read().
    void read_through_pointers(bool yes) {
        for (std::size_t p = 0; p < z80::pages; ++p) {
            cpu.read_page[p] = yes ? memory.data() + p * z80::page_size : nullptr;
            cpu.write_page[p] = nullptr;
        }
    }
    // Reads and writes through pointers: no write is seen on the bus.
    void all_through_pointers() {
        for (std::size_t p = 0; p < z80::pages; ++p) {
            cpu.read_page[p] = cpu.write_page[p] = memory.data() + p * z80::page_size;
        }
    }

    std::uint8_t read(std::uint16_t address) override { return memory[address]; }
    void write(std::uint16_t address, std::uint8_t value) override {
        memory[address] = value;
        log.push_back({'w', address, value});
    }
    std::uint8_t in(std::uint16_t port) override {
        const std::uint8_t value = port_value(salt, port, log.size());
        log.push_back({'i', port, value});
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        log.push_back({'o', port, value});
    }
};

// One thing that both cores have, as each has it.
struct field {
    const char* name;
    unsigned ours, theirs;
    int digits;

    std::string difference() const {
        return std::string(name) + " is " + hex(ours, digits) + ", z80ex has " +
               hex(theirs, digits);
    }
};

// The first difference between the two cores after the same thing, or ""
// if there is none. MEMPTR is not compared here: z80ex does not show it.
std::string first_difference(const z80_state& ours, const z80_state& theirs, bool ours_accepts,
                             bool theirs_accepts, int our_t, int their_t) {
    const field fields[] = {
        {"AF", ours.af, theirs.af, 4},       {"BC", ours.bc, theirs.bc, 4},
        {"DE", ours.de, theirs.de, 4},       {"HL", ours.hl, theirs.hl, 4},
        {"AF'", ours.af2, theirs.af2, 4},    {"BC'", ours.bc2, theirs.bc2, 4},
        {"DE'", ours.de2, theirs.de2, 4},    {"HL'", ours.hl2, theirs.hl2, 4},
        {"IX", ours.ix, theirs.ix, 4},       {"IY", ours.iy, theirs.iy, 4},
        {"SP", ours.sp, theirs.sp, 4},       {"PC", ours.pc, theirs.pc, 4},
        {"I", ours.i, theirs.i, 2},          {"R", ours.r, theirs.r, 2},
        {"IM", ours.im, theirs.im, 1},       {"IFF1", ours.iff1, theirs.iff1, 1},
        {"IFF2", ours.iff2, theirs.iff2, 1}, {"halted", ours.halted, theirs.halted, 1},
        {"accepts an interrupt", ours_accepts, theirs_accepts, 1},
        {"T-states", unsigned(our_t), unsigned(their_t), 1},
    };
    const auto f = std::find_if(std::begin(fields), std::end(fields),
                                [](const field& x) { return x.ours != x.theirs; });
    if (f == std::end(fields)) {
        return "";
    }
    std::string text = f->difference();
    if (f == std::begin(fields)) {
        text += " (F " + hex(f->ours & 0xFF, 2) + " vs " + hex(f->theirs & 0xFF, 2) + ")";
    }
    return text;
}

bool accepts_interrupt(const z80_state& s) { return s.iff1 && !s.after_ei; }

// Random values, with the values at which instructions change course (0,
// 1, 0x7F, 0x80, 0xFF, BCD edges) more often than chance gives them.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : generator_(seed) {}
    std::uint32_t next() { return static_cast<std::uint32_t>(generator_()); }
    std::uint8_t byte() {
        static constexpr std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF,
                                                 0x0F, 0x10, 0x99, 0x9A, 0xFE};
        const std::uint32_t v = next();
        return (v & 7) == 0 ? edges[(v >> 3) % std::size(edges)] : std::uint8_t(v >> 16);
    }
    std::uint16_t word() {
        const std::uint32_t v = next();
        if ((v & 7) == 0) {
            // Besides the carries' edges, words one away from where bit 3
            // or 5 of the high byte changes: MEMPTR is seen only there
            // (through BIT n,(HL)), so an address one off shows in them.
            static constexpr std::uint16_t edges[] = {
                0x0000, 0x0001, 0xFFFF, 0x8000, 0x7FFF, 0x00FF, 0x0100, 0x07FF,
                0x0800, 0x1FFF, 0x2000, 0x27FF, 0x2800, 0xF7FF, 0xD800, 0x2801};
            return edges[(v >> 3) % std::size(edges)];
        }
        return static_cast<std::uint16_t>(byte() | byte() << 8);
    }
    bool flip() { return (next() & 1) != 0; }

private:
    std::mt19937_64 generator_;
};

// A random state: every register and flag, the alternates, I, R, IM and
// the IFFs.
z80_state random_state(random_source& random) {
    z80_state s;
    s.af = random.word(), s.bc = random.word(), s.de = random.word(), s.hl = random.word();
    s.af2 = random.word(), s.bc2 = random.word(), s.de2 = random.word(), s.hl2 = random.word();
    s.ix = random.word(), s.iy = random.word(), s.sp = random.word(), s.pc = random.word();
    s.wz = random.word();
    s.i = random.byte(), s.r = random.byte();
    s.q = random.flip() ? static_cast<std::uint8_t>(s.af) : 0;  // Q is F or 0
    s.im = static_cast<std::uint8_t>(random.next() % 3);
    s.iff1 = random.flip(), s.iff2 = random.flip();
    return s;
}

std::string bytes_text(const std::vector<std::uint8_t>& code) {
    std::string text;
    for (const std::uint8_t b : code) {
        if (!text.empty()) {
            text += ' ';
        }
        text += hex(b, 2);
    }
    return text;
}

// The two cores side by side, each with its own memory, the same at the
// start of every case.
class side_by_side {
public:
    oracle theirs;
    subject ours;
    random_source random;

    explicit side_by_side(std::uint64_t seed) : random(seed) {
        for (std::size_t a = 0; a < theirs.memory.size(); ++a) {
            theirs.memory[a] = random.byte();
        }
        ours.memory = theirs.memory;
    }

    // Sets both cores to state, MEMPTR included, with code at its PC and
    // fresh random bytes around the addresses that instructions use.
    void set(const z80_state& state, const std::vector<std::uint8_t>& code, std::uint32_t salt) {
        // MEMPTR first: JP leaves it at its target. Its bytes are then
        // overwritten by the code.
        theirs.clear_latches(state.pc, state.wz);
        std::uint8_t d_ix = random.byte(), d_iy = d_ix;
        if (code.size() >= 3 && (code[0] == 0xDD || code[0] == 0xFD)) {
            d_ix = d_iy = code[2];
        }
        const std::uint16_t around[] = {
            state.pc, state.sp, state.hl, state.bc, state.de,
            std::uint16_t(state.ix + std::int8_t(d_ix)), std::uint16_t(state.iy + std::int8_t(d_iy))};
        for (const std::uint16_t at : around) {
            for (int k = -6; k < 10; ++k) {
                const auto a = static_cast<std::uint16_t>(at + k);
                theirs.memory[a] = random.byte();
            }
        }
        for (std::size_t k = 0; k < code.size(); ++k) {
            theirs.memory[std::uint16_t(state.pc + k)] = code[k];
        }
        // The code lies inside the window at PC.
        for (const std::uint16_t at : around) {
            for (int k = -6; k < 10; ++k) {
                const auto a = static_cast<std::uint16_t>(at + k);
                ours.memory[a] = theirs.memory[a];
            }
        }
        theirs.set(state);
        ours.cpu.state = state;
        ours.cpu.state.t_states = 0;
        theirs.salt = ours.salt = salt;
        theirs.log.clear();
        ours.log.clear();
    }

    // Before an instruction that both are to run: notes the state and the
    // instruction's rule, if the silicon has one for it.
    void expect_instruction() {
        before_ = ours.cpu.state;
        std::array<std::uint8_t, 4> code{};
        for (std::size_t k = 0; k < code.size(); ++k) {
            code[k] = ours.memory[std::uint16_t(before_.pc + k)];
        }
        rule_ = silicon_rule_of(code.data(), before_);
        memptr_.reset();
    }
    // Before an interrupt or NMI: one that is not taken leaves a halted CPU
    // halted.
    void expect_interrupt() {
        expect_instruction();
        if (!before_.halted) {
            rule_ = nullptr;
        }
    }

    // Compares the two after the same thing, z80ex's result through the
    // rule of the instruction noted by expect_instruction(); "" if they
    // agree. Then z80ex is made to hold our registers and MEMPTR where a
    // rule changed them, so that the next comparison starts alike.
    std::string compare(int our_t, int their_t) {
        const z80_state mine = ours.cpu.state;
        z80_state their_state = theirs.get();
        const std::vector<access> their_log = theirs.log;
        if (rule_ != nullptr) {
            rule_->to_silicon(before_, their_state, theirs.log, memptr_);
        }
        std::string difference = first_difference(mine, their_state, accepts_interrupt(mine),
                                                  theirs.accepts_interrupt(), our_t, their_t);
        if (difference.empty() && mine.t_states != std::uint64_t(our_t)) {
            difference = "state.t_states grew by " + std::to_string(mine.t_states) +
                         ", step returned " + std::to_string(our_t);
        }
        if (difference.empty() && ours.log != theirs.log) {
            difference = "bus accesses are " + describe(ours.log) + ", z80ex made " +
                         describe(theirs.log);
        }
        theirs.log = their_log;
        if (rule_ != nullptr) {
            if (!difference.empty()) {
                difference += " (under the silicon's rule: " + std::string(rule_->name) + ")";
            }
            if (!mine.halted && difference.empty()) {
                theirs.align(mine);
            }
            rule_ = nullptr;
        }
        return difference;
    }

    // The same where our writes went through pointers: the ports in order,
    // and every byte of memory, which was the same in both before.
    std::string compare_without_bus_writes(int our_t, int their_t) {
        std::vector<access> their_ports;
        std::copy_if(theirs.log.begin(), theirs.log.end(), std::back_inserter(their_ports),
                     [](const access& a) { return a.kind != 'w'; });
        const std::vector<access> their_log = theirs.log;
        theirs.log = their_ports;
        std::string difference = compare(our_t, their_t);
        theirs.log = their_log;
        if (difference.empty() && ours.memory != theirs.memory) {
            std::size_t a = 0;
            while (ours.memory[a] == theirs.memory[a]) {
                ++a;
            }
            difference = "memory at " + hex(unsigned(a), 4) + " is " + hex(ours.memory[a], 2) +
                         ", z80ex has " + hex(theirs.memory[a], 2) + " (writes " +
                         describe(theirs.log) + ")";
        }
        return difference;
    }

    // MEMPTR as BIT 0,(HL) shows it (bits 3 and 5 of F from its high byte),
    // run after the instruction in both; "" if they agree.
    std::string compare_memptr() {
        const z80_state before = ours.cpu.state;
        if (memptr_) {
            const std::optional<std::uint16_t> expected = std::exchange(memptr_, std::nullopt);
            return before.wz == *expected ? ""
                                          : "MEMPTR is " + hex(before.wz, 4) +
                                                ", the silicon's rule gives " + hex(*expected, 4);
        }
        // Halted, or z80ex between two prefixes, the probe would not run as
        // BIT 0,(HL) in both.
        if (before.halted || theirs.mid_prefix()) {
            return "";
        }
        for (std::uint16_t k = 0; k < 2; ++k) {
            const std::uint8_t probe = k == 0 ? 0xCB : 0x46;
            theirs.memory[std::uint16_t(before.pc + k)] = probe;
            ours.memory[std::uint16_t(before.pc + k)] = probe;
        }
        theirs.step();
        ours.cpu.step();
        const unsigned mine = ours.cpu.state.af & 0xFF, other = theirs.get().af & 0xFF;
        if (mine != other) {
            return "MEMPTR differs: BIT 0,(HL) after it gives F=" + hex(mine, 2) +
                   " (our MEMPTR " + hex(before.wz, 4) + "), z80ex F=" + hex(other, 2);
        }
        return "";
    }

private:
    z80_state before_;
    const silicon_rule* rule_ = nullptr;
    std::optional<std::uint16_t> memptr_;

public:
    // Makes our memory the same as z80ex's again where either wrote.
    void resync() {
        for (const access& a : theirs.log) {
            if (a.kind == 'w') ours.memory[a.address] = theirs.memory[a.address];
        }
        for (const access& a : ours.log) {
            if (a.kind == 'w') ours.memory[a.address] = theirs.memory[a.address];
        }
    }
};

// Every opcode of every prefix: the bytes that select it, and whether a
// displacement sits between the prefix pair and the opcode (DDCB d op).
struct opcode {
    std::vector<std::uint8_t> prefix;
    std::uint8_t op;
    bool displaced;
};

std::vector<opcode> every_opcode() {
    std::vector<opcode> all;
    for (unsigned op = 0; op < 256; ++op) {
        const auto o = static_cast<std::uint8_t>(op);
        if (o != 0xCB && o != 0xDD && o != 0xED && o != 0xFD) {
            all.push_back({{}, o, false});
        }
    }
    for (const std::uint8_t prefix : std::to_array<std::uint8_t>({0xCB, 0xED, 0xDD, 0xFD})) {
        for (unsigned op = 0; op < 256; ++op) {
            if ((prefix == 0xDD || prefix == 0xFD) && op == 0xCB) {
                continue;  // DDCB and FDCB below
            }
            all.push_back({{prefix}, static_cast<std::uint8_t>(op), false});
        }
    }
    for (const std::uint8_t prefix : std::to_array<std::uint8_t>({0xDD, 0xFD})) {
        for (unsigned op = 0; op < 256; ++op) {
            all.push_back({{prefix, 0xCB}, static_cast<std::uint8_t>(op), true});
        }
    }
    return all;
}

constexpr int states_per_opcode = 300;
constexpr int most_reported = 40;

// One whole instruction of every opcode, from many random states, in both
// cores: registers, flags, alternates, IFFs, IM, HALT, R, the memory
// writes and port accesses in order, the T-states, and MEMPTR's effect.
TEST(z80_differential, every_opcode_of_every_prefix_from_random_states) {
    side_by_side cores(0x5A4E444F52ull);
    int reported = 0, failing_opcodes = 0;
    for (const opcode& o : every_opcode()) {
        for (int n = 0; n < states_per_opcode; ++n) {
            const z80_state state = random_state(cores.random);
            std::vector<std::uint8_t> code = o.prefix;
            if (o.displaced) {
                code.push_back(cores.random.byte());
            }
            code.push_back(o.op);
            // The operand bytes that may follow: a word, n or d and more.
            const std::uint16_t operand = cores.random.word();
            code.push_back(static_cast<std::uint8_t>(operand));
            code.push_back(static_cast<std::uint8_t>(operand >> 8));
            code.push_back(cores.random.byte());
            cores.set(state, code, cores.random.next());
            // Our core four ways: step() reading through the pointers, or
            // through the bus; run() for one instruction, as zandor-boot
            // runs it, reading through the pointers, or reading and
            // writing through them into the one memory.
            const int way = n % 4;
            if (way == 3) {
                cores.ours.all_through_pointers();
            } else {
                cores.ours.read_through_pointers(way != 1);
            }
            cores.expect_instruction();
            const int their_t = cores.theirs.step();
            int our_t = 0;
            if (way >= 2) {
                cores.ours.cpu.run(1);
                our_t = static_cast<int>(cores.ours.cpu.state.t_states);
            } else {
                our_t = cores.ours.cpu.step();
            }
            std::string difference = way == 3 ? cores.compare_without_bus_writes(our_t, their_t)
                                              : cores.compare(our_t, their_t);
            if (difference.empty()) {
                difference = cores.compare_memptr();
            }
            if (way == 3) {
                cores.ours.memory = cores.theirs.memory;
            }
            cores.resync();
            if (!difference.empty()) {
                ++failing_opcodes;
                if (++reported <= most_reported) {
                    const std::vector<std::uint8_t> selector(
                        code.begin(), code.end() - 3);
                    const char* ways[] = {"step(), reads through pointers",
                                          "step(), reads through the bus", "run()",
                                          "run(), all through pointers"};
                    ADD_FAILURE() << "opcode " << bytes_text(selector) << " (bytes at PC "
                                  << bytes_text(code) << ", " << ways[way] << ") from "
                                  << describe(state) << ": " << difference;
                }
                break;  // the next opcode
            }
        }
    }
    EXPECT_EQ(failing_opcodes, 0) << "opcodes that differ from z80ex, of "
                                  << every_opcode().size();
}

// What comes just before an interrupt.
struct lead_in {
    const char* name;
    std::vector<std::uint8_t> code;  // run first in both; empty: nothing
    bool twice;                      // run twice (HALT: one halted cycle more)
};

// A maskable interrupt in each mode (IM 0 with an RST, IM 1, IM 2 with a
// data byte) and an NMI, from random states, plain, just after EI, while
// halted, and after LD A,I and LD A,R (whose P/V an interrupt at once
// clears on the NMOS chip), between the rounds of a block instruction;
// then the first instruction of the handler.
TEST(z80_differential, interrupts_in_every_mode_from_random_states) {
    const lead_in lead_ins[] = {
        {"nothing", {}, false},
        {"EI", {0xFB}, false},
        {"HALT", {0x76}, false},
        {"HALT and a halted cycle", {0x76}, true},
        {"LD A,I", {0xED, 0x57}, false},
        {"LD A,R", {0xED, 0x5F}, false},
        {"DI", {0xF3}, false},
        {"EI twice", {0xFB, 0xFB}, true},
        {"DD EI", {0xDD, 0xFB}, false},
        {"RETN", {0xED, 0x45}, false},
        {"one round of LDIR", {0xED, 0xB0}, false},
        {"one round of INIR", {0xED, 0xB2}, false},
        {"one round of OTDR", {0xED, 0xBB}, false},
    };
    enum class kind { im0, im1, im2, nmi };
    side_by_side cores(0x494E54ull);
    int reported = 0;
    for (const lead_in& lead : lead_ins) {
        for (const kind k : {kind::im0, kind::im1, kind::im2, kind::nmi}) {
            // z80ex holds an NMI back right after EI too; the chip holds back
            // only the maskable interrupt (z80_test checks it).
            if (k == kind::nmi && !lead.code.empty() && lead.code.back() == 0xFB) {
                continue;
            }
            for (int n = 0; n < 400 && reported < most_reported; ++n) {
                z80_state state = random_state(cores.random);
                if (k != kind::nmi) {
                    state.im = static_cast<std::uint8_t>(k);
                }
                // IM 0 takes an RST from the device; IM 2 any byte.
                const std::uint8_t data =
                    k == kind::im0 ? std::uint8_t(0xC7 | (cores.random.next() & 0x38))
                                   : cores.random.byte();
                std::vector<std::uint8_t> code = lead.code;
                code.push_back(cores.random.byte());
                code.push_back(cores.random.byte());
                cores.set(state, code, cores.random.next());
                cores.ours.read_through_pointers(n % 2 == 0);
                cores.theirs.interrupt_data = data;
                const char* kind_name[] = {"IM 0", "IM 1", "IM 2", "NMI"};
                const std::string what = std::string(kind_name[int(k)]) + " with data " +
                                         hex(data, 2) + " after " + lead.name + " from " +
                                         describe(state) + ": ";
                std::string difference;
                for (int r = 0; r < (lead.code.empty() ? 0 : lead.twice ? 2 : 1); ++r) {
                    cores.expect_instruction();
                    const int their_t = cores.theirs.step();
                    const int our_t = cores.ours.cpu.step();
                    difference = cores.compare(our_t, their_t);
                    if (!difference.empty()) {
                        difference = "before it, " + difference;
                        break;
                    }
                    cores.ours.cpu.state.t_states = 0;
                }
                if (difference.empty()) {
                    cores.resync();
                    cores.theirs.log.clear();
                    cores.ours.log.clear();
                    cores.expect_interrupt();
                    const int their_t =
                        k == kind::nmi ? cores.theirs.nmi() : cores.theirs.interrupt();
                    const int our_t =
                        k == kind::nmi ? cores.ours.cpu.nmi() : cores.ours.cpu.interrupt(data);
                    difference = cores.compare(our_t, their_t);
                    cores.ours.cpu.state.t_states = 0;
                }
                if (difference.empty()) {
                    cores.resync();
                    cores.theirs.log.clear();
                    cores.ours.log.clear();
                    cores.expect_instruction();
                    const int their_t = cores.theirs.step();
                    const int our_t = cores.ours.cpu.step();
                    difference = cores.compare(our_t, their_t);
                    if (!difference.empty()) {
                        difference = "in the next instruction, " + difference;
                    }
                }
                if (difference.empty()) {
                    difference = cores.compare_memptr();
                }
                cores.resync();
                if (!difference.empty()) {
                    ++reported;
                    ADD_FAILURE() << what << difference;
                    break;  // the next kind
                }
            }
        }
    }
}

// The small machine that the images run on, one for each core: a 64 KiB
// ROM of 8 KiB pages seen through a window at 0x0000-0x1FFF, a latch at
// port 0x00 (bits 0-2 the page, bit 7 set: ROM out), RAM under the window
// and everywhere else, taking every write; a console at ports 0x01 (a byte
// in or out) and 0x02 (0xFF when a byte waits), fed from a script.
struct little_machine {
    static constexpr std::size_t window_end = 0x2000;
    const memory_64k* rom = nullptr;
    memory_64k ram{};
    std::size_t page = 0;
    bool rom_in = true;
    std::string input;
    std::size_t next_input = 0;
    std::string output;
    std::vector<access> log;

    std::uint8_t read(std::uint16_t address) const {
        if (rom_in && address < window_end) {
            return (*rom)[page * z80::page_size + address];
        }
        return ram[address];
    }
    void write(std::uint16_t address, std::uint8_t value) {
        ram[address] = value;
        log.push_back({'w', address, value});
    }
    std::uint8_t in(std::uint16_t port) {
        std::uint8_t value = 0xFF;
        switch (port & 0xFF) {
            case 0x01:
                // Past the script's end: CR, so that a line read ends.
                value = next_input < input.size() ? std::uint8_t(input[next_input++]) : 0x0D;
                break;
            case 0x02:
                value = next_input < input.size() ? 0xFF : 0x00;
                break;
            default:
                break;
        }
        log.push_back({'i', port, value});
        return value;
    }
    void out(std::uint16_t port, std::uint8_t value) {
        switch (port & 0xFF) {
            case 0x00:
                page = value & 0x07;
                rom_in = (value & 0x80) == 0;
                break;
            case 0x01:
                output += static_cast<char>(value);
                break;
            default:
                break;
        }
        log.push_back({'o', port, value});
    }
};

// z80ex on a little machine.
class oracle_machine {
public:
    little_machine machine;
    std::uint8_t interrupt_data = 0xFF;

    oracle_machine()
        : cpu_(z80ex_create(read, this, write, this, in, this, out, this, vector, this)) {}
    ~oracle_machine() { z80ex_destroy(cpu_); }
    oracle_machine(const oracle_machine&) = delete;
    oracle_machine& operator=(const oracle_machine&) = delete;

    int step() {
        return whole_step(cpu_, [this](Z80EX_WORD address) { return machine.read(address); });
    }
    int interrupt() { return z80ex_int(cpu_); }
    int nmi() { return z80ex_nmi(cpu_); }
    Z80EX_CONTEXT* cpu() { return cpu_; }
    z80_state get() const { return state_of(cpu_); }
    bool accepts_interrupt() const { return z80ex_int_possible(cpu_) != 0; }

private:
    static little_machine& of(void* user) { return static_cast<oracle_machine*>(user)->machine; }
    static Z80EX_BYTE read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* user) {
        return of(user).read(address);
    }
    static void write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* user) {
        of(user).write(address, value);
    }
    static Z80EX_BYTE in(Z80EX_CONTEXT*, Z80EX_WORD port, void* user) {
        return of(user).in(port);
    }
    static void out(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user) {
        of(user).out(port, value);
    }
    static Z80EX_BYTE vector(Z80EX_CONTEXT*, void* user) {
        return static_cast<oracle_machine*>(user)->interrupt_data;
    }

    Z80EX_CONTEXT* cpu_;
};

// Our core on a little machine, as a machine would connect it: reads from
// page pointers, the window's pointer moved when the latch is written;
// writes through pointers to RAM, or through the bus so that each is seen.
class subject_machine final : public z80_bus {
public:
    little_machine machine;
    z80 cpu{*this};
    bool writes_through_bus = false;
    // state.t_states as each port call saw it: those of the instruction's
    // start, as z80.hpp promises.
    std::vector<std::uint64_t> t_states_at_ports;

    void connect() {
        for (std::size_t p = 0; p < z80::pages; ++p) {
            cpu.read_page[p] = machine.ram.data() + p * z80::page_size;
            cpu.write_page[p] = writes_through_bus ? nullptr : machine.ram.data() + p * z80::page_size;
        }
        point_window();
    }

    std::uint8_t read(std::uint16_t address) override { return machine.read(address); }
    void write(std::uint16_t address, std::uint8_t value) override {
        machine.write(address, value);
    }
    std::uint8_t in(std::uint16_t port) override {
        t_states_at_ports.push_back(cpu.state.t_states);
        return machine.in(port);
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        t_states_at_ports.push_back(cpu.state.t_states);
        machine.out(port, value);
        if ((port & 0xFF) == 0x00) {
            point_window();
        }
    }

private:
    void point_window() {
        cpu.read_page[0] = machine.rom_in ? machine.rom->data() + machine.page * z80::page_size
                                          : machine.ram.data();
    }
};

bytes file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bytes example(const char* name) { return file_bytes(std::string(ZANDOR_EXAMPLES) + "/" + name); }

// A CP/M program of tests/programs/, as z80asm assembled it there.
bytes test_program(const char* name) {
    return file_bytes(std::string(ZANDOR_TEST_PROGRAMS) + "/" + name);
}

// cpu_bound.bin keeps the CPU busy as real CP/M programs do. It reads a
// line through BDOS 10; the number of its keys is the number of rounds,
// their sum the seed. It prints four sums in hex and returns. Here is what
// it prints (the BDOS echoes the line) for the line "x", one round, and for
// "a line of some forty keys, typed in.", 36 rounds, as z80ex runs it on
// the reference machine.
constexpr std::string_view cpu_bound_output_of_one_round =
    "x\r\r\nsums 5164 9841 9880 EA end\r\n";
constexpr std::string_view cpu_bound_output_of_36_rounds =
    "a line of some forty keys, typed in.\r\r\nsums 7784 5864 B548 0C end\r\n";

// interrupt_driven.bin runs on a timer's interrupts. It sets up its
// handlers, then takes 8 ticks in each of IM 2, IM 1 and IM 0 (where the
// device must put RST 30, 0xF7, on the bus), each waited for by HALT and
// followed by work that later ticks cut into; it counts the NMIs that come,
// and prints the counts. With a tick every 2000 T-states and an NMI every
// 30011 from its start, as z80ex runs it: 0x108 ticks, 24 times 200 rounds
// of work, 0x11 NMIs.
constexpr std::string_view interrupt_driven_output = "ticks 0108 work 12C0 NMIs 11\r\n";

// How a lock-step run goes: the console's script, where our core writes,
// how long it may run, and the interrupts that a timer raises once the
// program has started (the first fetch from 0x0100 with the ROM out): a
// maskable one every tick T-states, held until taken, with data on the
// bus; an NMI every nmi_every T-states. 0: none.
struct lock_step {
    std::string input;
    bool writes_through_bus = false;
    // Our core's instructions one at a time through run(), as zandor-boot
    // runs them, instead of step().
    bool through_run = false;
    std::size_t steps = 2'000'000;
    std::uint64_t tick = 0, nmi_every = 0;
    std::uint8_t data = 0xF7;  // RST 30
};

// Runs rom on both cores from reset, compared after every instruction and
// interrupt, until both halt with interrupts off or run.steps instructions
// have run. Returns the first difference, "" if none; *output gets what
// the program printed.
std::string run_in_lock_step(const bytes& rom, const lock_step& run, std::string* output) {
    memory_64k chip;
    chip.fill(0xFF);
    std::copy_n(rom.begin(), std::min(rom.size(), chip.size()), chip.begin());
    auto theirs = std::make_unique<oracle_machine>();
    auto ours = std::make_unique<subject_machine>();
    for (little_machine* m : {&theirs->machine, &ours->machine}) {
        m->rom = &chip;
        for (std::size_t a = 0; a < m->ram.size(); ++a) {
            m->ram[a] = static_cast<std::uint8_t>(0xE5 ^ (a & 0xFF) ^ (a >> 8));
        }
        m->input = run.input;
    }
    theirs->interrupt_data = run.data;
    ours->writes_through_bus = run.writes_through_bus;
    // The chip leaves most registers undefined at power-on: ours start
    // where z80ex's do (the reset is compared on its own).
    ours->cpu.reset();
    const std::uint16_t wz = ours->cpu.state.wz;
    ours->cpu.state = theirs->get();
    ours->cpu.state.wz = wz;
    ours->connect();

    std::uint64_t t_states = 0;
    bool started = false, interrupt_held = false, nmi_held = false;
    std::uint64_t next_tick = 0, next_nmi = 0;
    std::string difference;
    // Compares the two after what, which started from before, z80ex's
    // result through the silicon's rule for it if there is one (and then
    // F made z80ex's too).
    const auto compare = [&](const std::string& what, const z80_state& before, bool rom_in,
                             int our_t, int their_t, const silicon_rule* rule) {
        const z80_state mine = ours->cpu.state;
        z80_state their_state = theirs->get();
        std::optional<std::uint16_t> memptr;
        if (rule != nullptr) {
            rule->to_silicon(before, their_state, theirs->machine.log, memptr);
            z80ex_set_reg(theirs->cpu(), regAF, mine.af);
        }
        std::string d = first_difference(mine, their_state, accepts_interrupt(mine),
                                         theirs->accepts_interrupt(), our_t, their_t);
        if (d.empty() && memptr && mine.wz != *memptr) {
            d = "MEMPTR is " + hex(mine.wz, 4) + ", the silicon's rule gives " + hex(*memptr, 4);
        }
        if (d.empty() && mine.t_states != t_states) {
            d = "T-states since reset are " + std::to_string(mine.t_states) + ", z80ex has " +
                std::to_string(t_states);
        }
        if (d.empty()) {
            std::vector<access>& their_log = theirs->machine.log;
            if (!run.writes_through_bus) {
                std::erase_if(their_log, [](const access& a) { return a.kind == 'w'; });
            }
            if (ours->machine.log != their_log) {
                d = "bus accesses are " + describe(ours->machine.log) + ", z80ex made " +
                    describe(their_log);
            }
        }
        if (d.empty() &&
            std::any_of(ours->t_states_at_ports.begin(), ours->t_states_at_ports.end(),
                        [&before](std::uint64_t t) { return t != before.t_states; })) {
            d = "a port call saw state.t_states " + std::to_string(ours->t_states_at_ports[0]) +
                ", not the instruction's start, " + std::to_string(before.t_states);
        }
        ours->t_states_at_ports.clear();
        if (d.empty() && (mine.halted || (mine.t_states & 0x3FFF) < 24) &&
            ours->machine.ram != theirs->machine.ram) {
            const auto at = std::mismatch(ours->machine.ram.begin(), ours->machine.ram.end(),
                                          theirs->machine.ram.begin());
            d = "RAM at " + hex(unsigned(at.first - ours->machine.ram.begin()), 4) + " holds " +
                hex(*at.first, 2) + ", z80ex's " + hex(*at.second, 2);
        }
        if (!d.empty()) {
            difference = what + " at " + hex(before.pc, 4) + " (ROM " + (rom_in ? "in" : "out") +
                         ") from " + describe(before) + ": " + d +
                         (rule != nullptr ? " (under the silicon's rule: " + std::string(rule->name) + ")"
                                          : "");
        }
        theirs->machine.log.clear();
        ours->machine.log.clear();
    };
    for (std::size_t n = 0; n < run.steps && difference.empty(); ++n) {
        const bool rom_in = theirs->machine.rom_in;
        if (!started && !rom_in && ours->cpu.state.pc == 0x0100) {
            started = true;
            next_tick = t_states + run.tick;
            next_nmi = t_states + run.nmi_every;
        }
        if (started && run.tick != 0 && t_states >= next_tick) {
            interrupt_held = true;
            next_tick += run.tick;
        }
        if (started && run.nmi_every != 0 && t_states >= next_nmi) {
            nmi_held = true;
            next_nmi += run.nmi_every;
        }
        // z80ex holds an NMI back right after EI, which the chip does not:
        // it comes when both take it.
        if (nmi_held && z80ex_nmi_possible(theirs->cpu()) != 0) {
            const z80_state before = ours->cpu.state;
            const int their_t = theirs->nmi();
            t_states += std::uint64_t(their_t);
            const int our_t = ours->cpu.nmi();
            nmi_held = false;
            compare("NMI " + std::to_string(n), before, rom_in, our_t, their_t,
                    before.halted ? &silicon_rules[0] : nullptr);
        } else if (interrupt_held) {
            const z80_state before = ours->cpu.state;
            const int their_t = theirs->interrupt();
            t_states += std::uint64_t(their_t);
            const int our_t = ours->cpu.interrupt(run.data);
            interrupt_held = their_t == 0;
            compare("interrupt " + std::to_string(n), before, rom_in, our_t, their_t,
                    before.halted ? &silicon_rules[0] : nullptr);
        }
        if (!difference.empty()) {
            break;
        }
        const z80_state before = ours->cpu.state;
        std::array<std::uint8_t, 4> code{};
        for (std::size_t k = 0; k < code.size(); ++k) {
            code[k] = ours->machine.read(std::uint16_t(before.pc + k));
        }
        const silicon_rule* const rule = silicon_rule_of(code.data(), before);
        t_states += std::uint64_t(theirs->step());
        if (run.through_run && !before.halted) {
            ours->cpu.run(before.t_states + 1);  // one instruction: none takes less
        } else {
            ours->cpu.step();
        }
        compare("instruction " + std::to_string(n + 1), before, rom_in, 0, 0, rule);
        const z80_state mine = ours->cpu.state;
        if (mine.halted && !mine.iff1 && theirs->get().halted) {
            break;
        }
    }
    if (difference.empty() && ours->machine.output != theirs->machine.output) {
        difference = "the program printed \"" + ours->machine.output + "\", under z80ex \"" +
                     theirs->machine.output + "\"";
    }
    *output = theirs->machine.output;
    return difference;
}

// Reset leaves every register as z80ex's does: zandor-boot's trace shows
// them from the first instruction on.
TEST(z80_differential, reset_leaves_the_registers_as_z80ex_does) {
    oracle theirs;
    subject ours;
    random_source random(1);
    ours.cpu.state = random_state(random);
    ours.cpu.state.halted = true;
    ours.cpu.reset();
    EXPECT_EQ(first_difference(ours.cpu.state, theirs.get(), accepts_interrupt(ours.cpu.state),
                               theirs.accepts_interrupt(), 0, 0),
              "");
    EXPECT_EQ(ours.cpu.state.t_states, 0u);
    EXPECT_FALSE(ours.cpu.state.halted);
}

// The reference loader over programs of 1 to 8 blocks, each the CPU-bound
// program with its tables, padded with random bytes, in lock-step from
// reset to the program's end: with writes through the page pointers, then
// through the bus, then through the pointers with our core in run().
TEST(z80_differential, runs_the_reference_loader_over_one_to_eight_blocks_in_lock_step) {
    const bytes loader = example("loader.bin");
    ASSERT_EQ(loader.size(), loader_area_size);
    const bytes cpu_bound_program = test_program("cpu_bound.bin");
    ASSERT_FALSE(cpu_bound_program.empty());
    std::size_t blocks = 1;
    const std::size_t least = (cpu_bound_program.size() + sector_size - 1) / sector_size;
    for (std::size_t sectors = least; sectors <= max_program_size / sector_size && blocks <= 8;
         ++sectors) {
        if (block_count(sectors * sector_size) != blocks) {
            continue;
        }
        bytes program = random_bytes(sectors * sector_size, static_cast<unsigned>(sectors));
        std::copy(cpu_bound_program.begin(), cpu_bound_program.end(), program.begin());
        const bytes rom = written_image(
            std::span<const unsigned char, loader_area_size>(loader.data(), loader_area_size),
            program, program.size());
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(blocks) + " blocks, " +
                         (way == 0   ? "writes through pointers"
                          : way == 1 ? "writes through the bus"
                                     : "through run()"));
            std::string output;
            lock_step run;
            run.input = "x\r";
            run.writes_through_bus = way == 1;
            run.through_run = way == 2;
            EXPECT_EQ(run_in_lock_step(rom, run, &output), "");
            EXPECT_EQ(output, cpu_bound_output_of_one_round);
        }
        ++blocks;
    }
    EXPECT_EQ(blocks, 9u);
}

// The CPU-bound program for many rounds, the kind of code that CP/M
// programs spend their time in, in lock-step, our core in run() as
// zandor-boot runs it.
TEST(z80_differential, runs_a_long_cpu_bound_program_in_lock_step) {
    const bytes loader = example("loader.bin");
    ASSERT_EQ(loader.size(), loader_area_size);
    bytes program = test_program("cpu_bound.bin");
    ASSERT_FALSE(program.empty());
    program.resize((program.size() + sector_size - 1) / sector_size * sector_size, 0x1A);
    const bytes rom = written_image(
        std::span<const unsigned char, loader_area_size>(loader.data(), loader_area_size),
        program, program.size());
    std::string output;
    lock_step run;
    run.input = "a line of some forty keys, typed in.\r";
    run.steps = 20'000'000;
    run.through_run = true;
    EXPECT_EQ(run_in_lock_step(rom, run, &output), "");
    EXPECT_EQ(output, cpu_bound_output_of_36_rounds);
}

// A program driven by a timer's interrupts, in IM 2, IM 1 and IM 0, with
// NMIs among them, in lock-step: what HALT, EI's delay, RETI and RETN do in
// real code, with the interrupts coming at both cores' same instruction.
TEST(z80_differential, runs_an_interrupt_driven_program_in_lock_step) {
    const bytes loader = example("loader.bin");
    ASSERT_EQ(loader.size(), loader_area_size);
    bytes program = test_program("interrupt_driven.bin");
    ASSERT_FALSE(program.empty());
    program.resize((program.size() + sector_size - 1) / sector_size * sector_size, 0x1A);
    const bytes rom = written_image(
        std::span<const unsigned char, loader_area_size>(loader.data(), loader_area_size),
        program, program.size());
    for (const bool writes_through_bus : {false, true}) {
        SCOPED_TRACE(writes_through_bus ? "writes through the bus, step()"
                                        : "writes through pointers, run()");
        lock_step run;
        run.writes_through_bus = writes_through_bus;
        run.through_run = !writes_through_bus;
        run.tick = 2000;
        run.nmi_every = 30011;
        std::string output;
        EXPECT_EQ(run_in_lock_step(rom, run, &output), "");
        EXPECT_EQ(output, interrupt_driven_output);
    }
}

// An image that the loader refuses: its line through OTIR, and the HALT.
TEST(z80_differential, runs_the_loader_refusing_an_image_in_lock_step) {
    const bytes loader = example("loader.bin");
    bytes rom = image_of(3, 11);
    std::copy(loader.begin(), loader.end(), rom.begin());
    rom[loader_area_size] = rom[loader_area_size + 1] = 0;  // a block of length 0
    std::string output;
    lock_step run;
    run.writes_through_bus = true;
    EXPECT_EQ(run_in_lock_step(rom, run, &output), "");
    EXPECT_EQ(output, "?\r\n");
}

}  // namespace
