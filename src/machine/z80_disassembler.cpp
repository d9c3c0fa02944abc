/*
 * Turns the bytes at an address into one instruction's text and length. disassemble_z80() makes a
 * decoder for a single call, and decode() picks a branch by prefix; the methods it calls then
 * append mnemonic and operands to a shared string while a cursor moves through the bytes. The
 * cursor's final position is the length, so each operand byte must be consumed exactly once, and
 * in the order the instruction stores it. DD and FD mostly reuse the unprefixed code: decode()
 * first swaps in the names of IX or IY and their halves.
 */
#include "machine/z80_disassembler.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// An opcode's fields, as the chip decodes it: x (bits 7-6), y (5-3), z
// (2-0), and y split into p (5-4) and q (3).
struct fields {
    // For 0xCB, binary 11 001 011, this gives x=3, y=1, z=3, p=0, q=1.
    explicit fields(std::uint8_t opcode)
        : x(opcode >> 6U), y((opcode >> 3U) & 7U), z(opcode & 7U), p(y >> 1U), q(y & 1U) {}
    // Members are initialised in this order, and p and q are computed from y, so y must stay
    // declared before them.
    std::size_t x, y, z, p, q;
};

// Indexed by the opcode's fields; the HL entries are replaced by IX or IY
// under a DD or FD prefix.
constexpr const char* registers[] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
constexpr const char* register_pairs[] = {"BC", "DE", "HL", "SP"};
// Differs from register_pairs in the last entry: PUSH and POP use p=3 for AF, where the other pair
// instructions mean SP.
constexpr const char* stack_pairs[] = {"BC", "DE", "HL", "AF"};
constexpr const char* conditions[] = {"NZ", "Z", "NC", "C", "PO", "PE", "P", "M"};
// Each entry ends in the separator its operand needs, so the operand is appended directly after
// it.
constexpr const char* alu[] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
constexpr const char* rotations[] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
constexpr const char* accumulator[] = {"RLCA", "RRCA", "RLA", "RRA", "DAA", "CPL", "SCF", "CCF"};
// Indexed by x. Entry 0 is never read, because bit_operation() takes x=0 from rotations; passing
// the null to put() would be undefined.
constexpr const char* bit_operations[] = {nullptr, "BIT ", "RES ", "SET "};
// ED x=1 z=7.
constexpr const char* special[] = {"LD I,A", "LD R,A", "LD A,I", "LD A,R",
                                   "RRD",    "RLD",    "NOP",    "NOP"};
// ED x=1 z=6: the mode each y sets; the two undefined ones (y=1, 5) set 0.
constexpr const char* interrupt_modes[] = {"0", "0", "1", "2", "0", "0", "1", "2"};
// ED x=2, y=4-7 by z: the block instructions, by direction and repeat.
constexpr const char* block[4][4] = {{"LDI", "CPI", "INI", "OUTI"},
                                     {"LDD", "CPD", "IND", "OUTD"},
                                     {"LDIR", "CPIR", "INIR", "OTIR"},
                                     {"LDDR", "CPDR", "INDR", "OTDR"}};
constexpr const char* digits[] = {"0", "1", "2", "3", "4", "5", "6", "7"};

// CB is left out on purpose: after DD or FD it starts a real four-byte form, not a prefix that
// overrides the first.
bool is_prefix(std::uint8_t byte) { return byte == 0xDD || byte == 0xED || byte == 0xFD; }

// Works for one instruction only: the cursor, the text and the index register names are never
// reset, so a second decode() on the same object would continue from the first.
class decoder {
public:
    decoder(const std::array<std::uint8_t, 4>& bytes, std::uint16_t address)
        : bytes_(bytes), address_(address) {}

    z80_instruction decode() {
        const std::uint8_t opcode = fetch();
        if (opcode == 0xCB) {
            bits(fetch());
        } else if (opcode == 0xED) {
            extended(fetch());
        } else if (opcode == 0xDD || opcode == 0xFD) {
            // Looks at the second byte without fetching it, so that it stays the start of the next
            // instruction. DD FD 21 gives NOP with length 1, and the caller then decodes FD 21 at
            // the following address.
            if (is_prefix(bytes_[1])) {
                // The prefix alone, which the next prefix overrides.
                return {1, "NOP"};
            }
            const bool ix = opcode == 0xDD;
            // These must be set before the opcode is decoded, since the shared methods read them
            // as they write each operand.
            indexed_ = true;
            hl_ = ix ? "IX" : "IY";
            h_ = ix ? "IXH" : "IYH";
            l_ = ix ? "IXL" : "IYL";
            const std::uint8_t next = fetch();
            if (next == 0xCB) {
                indexed_bits();
            } else {
                unprefixed(next);
            }
        } else {
            unprefixed(opcode);
        }
        // Read only after all operands have been fetched: 21 00 01 leaves next_ at 3 and the text
        // as LD HL,0x0100.
        return {next_, text_};
    }

private:
    // The longest forms, such as DD 36 d n or ED 43 with a word, take exactly the four bytes that
    // the array holds.
    std::uint8_t fetch() { return bytes_[next_++]; }

    void put(const char* text) { text_ += text; }

    // Writes the most significant digit first and drops bits above digit_count digits; 0x0D with
    // two digits gives 0x0D, zero included.
    void hex(unsigned value, int digit_count) {
        text_ += "0x";
        for (int digit = digit_count - 1; digit >= 0; --digit) {
            text_ += "0123456789ABCDEF"[(value >> (4 * digit)) & 0xF];
        }
    }

    void byte() { hex(fetch(), 2); }

    void word() {
        // The low byte is fetched in a statement of its own because the order of two fetches
        // within one expression is not fixed. Bytes 05 00 give 0x0005.
        const unsigned low = fetch();
        hex(low | (unsigned{fetch()} << 8), 4);
    }

    // The target of JR or DJNZ: the offset counts from the next instruction.
    void relative() {
        // The offset is the instruction's last byte, so once it is fetched, address_ + next_ is
        // the address after the instruction, with or without a prefix. At address 0, bytes 18 FC
        // give 0 + 2 - 4 = -2, which the cast to 16 bits wraps to 0xFFFE.
        const auto offset = static_cast<std::int8_t>(fetch());
        hex(static_cast<std::uint16_t>(address_ + static_cast<int>(next_) + offset), 4);
    }

    // (HL), or (IX+d) with its displacement, which comes next in the bytes.
    void memory() {
        if (!indexed_) {
            put("(HL)");
            return;
        }
        // Fetched at the moment the operand is written, so callers must write this operand before
        // any immediate that follows it.
        const auto displacement = static_cast<std::int8_t>(fetch());
        text_ += '(';
        put(hl_);
        text_ += displacement < 0 ? '-' : '+';
        // The negation is done as int, so the lowest displacement, -128, becomes 128 and prints as
        // -0x80.
        hex(static_cast<unsigned>(displacement < 0 ? -displacement : displacement), 2);
        text_ += ')';
    }

    // Register r of the opcode's fields. Under a prefix, H and L are the
    // index register's halves, but not in an instruction that also uses
    // (IX+d): there they are H and L.
    void reg(std::size_t r, bool with_memory = false) {
        if (r == 6) {
            memory();
        } else if (r == 4 && !with_memory) {
            put(h_);
        } else if (r == 5 && !with_memory) {
            put(l_);
        } else {
            put(registers[r]);
        }
    }

    const char* pair(std::size_t p) const { return p == 2 ? hl_ : register_pairs[p]; }
    const char* stack_pair(std::size_t p) const { return p == 2 ? hl_ : stack_pairs[p]; }

    void unprefixed(std::uint8_t opcode) {
        const fields f(opcode);
        switch (f.x) {
        case 0:
            switch (f.z) {
            case 0:
                if (f.y == 0) {
                    put("NOP");
                } else if (f.y == 1) {
                    put("EX AF,AF'");
                } else if (f.y == 2) {
                    put("DJNZ ");
                    relative();
                } else if (f.y == 3) {
                    put("JR ");
                    relative();
                } else {
                    // y=4-7 maps to the first four conditions: 38 has y=7, so conditions[3],
                    // giving JR C.
                    put("JR ");
                    put(conditions[f.y - 4]);
                    put(",");
                    relative();
                }
                break;
            case 1:
                if (f.q == 0) {
                    put("LD ");
                    put(pair(f.p));
                    put(",");
                    word();
                } else {
                    // A prefix replaces both operands where both are HL: 29 is ADD HL,HL and DD 29
                    // is ADD IX,IX.
                    put("ADD ");
                    put(hl_);
                    put(",");
                    put(pair(f.p));
                }
                break;
            case 2:
                load_indirect(f);
                break;
            case 3:
                put(f.q == 0 ? "INC " : "DEC ");
                put(pair(f.p));
                break;
            case 4:
                put("INC ");
                reg(f.y);
                break;
            case 5:
                put("DEC ");
                reg(f.y);
                break;
            case 6:
                put("LD ");
                reg(f.y);
                put(",");
                // Must follow reg(), which may consume a displacement: DD 36 05 12 is LD
                // (IX+0x05),0x12.
                byte();
                break;
            default:
                put(accumulator[f.y]);
                break;
            }
            break;
        case 1:
            // By its fields this would be LD (HL),(HL). It has to be caught first, or under a
            // prefix memory() would run twice and consume two displacements.
            if (opcode == 0x76) {
                put("HALT");
            } else {
                // Both operands need to know whether either one is memory: DD 66 05 is LD
                // H,(IX+0x05), but DD 65 is LD IXH,IXL.
                const bool with_memory = f.y == 6 || f.z == 6;
                put("LD ");
                reg(f.y, with_memory);
                put(",");
                reg(f.z, with_memory);
            }
            break;
        case 2:
            put(alu[f.y]);
            reg(f.z);
            break;
        default:
            unprefixed_x3(f);
            break;
        }
    }

    // x=0 z=2: loads through BC, DE or an address.
    void load_indirect(const fields& f) {
        // q is the direction, 0 to memory and 1 from it. With an address in the bytes, p=2 moves
        // HL or the index register and p=3 moves A: 22 00 80 has p=2, q=0 and gives LD
        // (0x8000),HL.
        if (f.q == 0) {
            switch (f.p) {
            case 0: put("LD (BC),A"); break;
            case 1: put("LD (DE),A"); break;
            case 2:
                put("LD (");
                word();
                put("),");
                put(hl_);
                break;
            default:
                put("LD (");
                word();
                put("),A");
                break;
            }
        } else {
            switch (f.p) {
            case 0: put("LD A,(BC)"); break;
            case 1: put("LD A,(DE)"); break;
            case 2:
                put("LD ");
                put(hl_);
                put(",(");
                word();
                put(")");
                break;
            default:
                put("LD A,(");
                word();
                put(")");
                break;
            }
        }
    }

    void unprefixed_x3(const fields& f) {
        switch (f.z) {
        case 0:
            put("RET ");
            put(conditions[f.y]);
            break;
        case 1:
            if (f.q == 0) {
                put("POP ");
                put(stack_pair(f.p));
            } else if (f.p == 0) {
                put("RET");
            } else if (f.p == 1) {
                put("EXX");
            } else if (f.p == 2) {
                // Uses hl_ and not memory(), because this form has no displacement even under a
                // prefix: DD E9 is JP (IX), two bytes.
                put("JP (");
                put(hl_);
                put(")");
            } else {
                put("LD SP,");
                put(hl_);
            }
            break;
        case 2:
            put("JP ");
            put(conditions[f.y]);
            put(",");
            word();
            break;
        case 3:
            switch (f.y) {
            case 0:
                put("JP ");
                word();
                break;
            case 2:
                put("OUT (");
                byte();
                put("),A");
                break;
            case 3:
                put("IN A,(");
                byte();
                put(")");
                break;
            case 4:
                put("EX (SP),");
                put(hl_);
                break;
            case 5: put("EX DE,HL"); break;  // a prefix does not change it
            case 6: put("DI"); break;
            default: put("EI"); break;        // y=1, the CB prefix, never comes here
            }
            break;
        case 4:
            put("CALL ");
            put(conditions[f.y]);
            put(",");
            word();
            break;
        case 5:
            if (f.q == 0) {
                put("PUSH ");
                put(stack_pair(f.p));
            } else {
                // p=0; the prefixes (p=1-3) never come here.
                put("CALL ");
                word();
            }
            break;
        case 6:
            put(alu[f.y]);
            byte();
            break;
        default:
            put("RST ");
            // The target is encoded in y: FF has y=7, so 7 * 8 = 56, written 0x38.
            hex(static_cast<unsigned>(f.y * 8), 2);
            break;
        }
    }

    // CB x=0-3: a rotation or shift, or BIT, RES or SET with its bit.
    void bit_operation(const fields& f) {
        if (f.x == 0) {
            put(rotations[f.y]);
            put(" ");
        } else {
            put(bit_operations[f.x]);
            put(digits[f.y]);
            put(",");
        }
    }

    // Reached only without DD or FD, so reg() names plain H, L and (HL) here.
    void bits(std::uint8_t opcode) {
        const fields f(opcode);
        bit_operation(f);
        reg(f.z);
    }

    // DDCB and FDCB: the displacement comes before the opcode. Every form
    // works on (IX+d); all but BIT also copy the result into the register
    // of a register field other than 6.
    void indexed_bits() {
        // Peeks past the displacement, at bytes_[3], because the mnemonic needs the opcode first.
        // memory() then fetches the displacement and the increment at the end counts the opcode,
        // making the length 4. DD CB 05 00 gives LD B,RLC (IX+0x05).
        const fields f(bytes_[next_ + 1]);
        if (f.x != 1 && f.z != 6) {
            put("LD ");
            // Taken from the table and not through reg(), which would name the index register's
            // halves; the copy goes to the plain H or L.
            put(registers[f.z]);
            put(",");
        }
        bit_operation(f);
        memory();
        ++next_;  // the opcode
    }

    void extended(std::uint8_t opcode) {
        const fields f(opcode);
        // Must come before the test of x below, which would turn these into NOP. ED B0 has x=2,
        // y=6, z=0, so block[2][0], LDIR.
        if (f.x == 2 && f.y >= 4 && f.z <= 3) {
            put(block[f.y - 4][f.z]);
            return;
        }
        if (f.x != 1) {
            put("NOP");
            return;
        }
        switch (f.z) {
        case 0:
            put("IN ");
            // Entry 6 of registers is (HL), which these port instructions do not use, so y=6 is
            // replaced here and in OUT.
            put(f.y == 6 ? "F" : registers[f.y]);
            put(",(C)");
            break;
        case 1:
            put("OUT (C),");
            put(f.y == 6 ? "0" : registers[f.y]);
            break;
        case 2:
            // q alone chooses the operation: ED 4A has p=0, q=1 and gives ADC HL,BC.
            put(f.q == 0 ? "SBC HL," : "ADC HL,");
            put(register_pairs[f.p]);
            break;
        case 3:
            if (f.q == 0) {
                put("LD (");
                word();
                put("),");
                put(register_pairs[f.p]);
            } else {
                put("LD ");
                put(register_pairs[f.p]);
                put(",(");
                word();
                put(")");
            }
            break;
        case 4: put("NEG"); break;
        case 5: put(f.y == 1 ? "RETI" : "RETN"); break;
        case 6:
            put("IM ");
            put(interrupt_modes[f.y]);
            break;
        default: put(special[f.y]); break;
        }
    }

    // A reference, not a copy: the caller's array must outlive the decoder.
    const std::array<std::uint8_t, 4>& bytes_;
    const std::uint16_t address_;
    std::size_t next_ = 0;  // the next byte to read
    std::string text_;
    // HL and its halves, or under a prefix the index register's.
    bool indexed_ = false;
    const char* hl_ = "HL";
    const char* h_ = "H";
    const char* l_ = "L";
};

}  // namespace

z80_instruction disassemble_z80(const std::array<std::uint8_t, 4>& bytes, std::uint16_t address) {
    return decoder(bytes, address).decode();
}
