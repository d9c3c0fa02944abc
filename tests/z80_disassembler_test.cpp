#include "machine/z80_disassembler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#ifdef ZANDOR_Z80EX_DASM
#include <z80ex/z80ex_dasm.h>
#endif

namespace {

using code = std::array<std::uint8_t, 4>;

struct exact_case {
    std::uint16_t address;
    code bytes;
    std::size_t length;
    const char* text;
};

// The cases where a disassembler goes wrong most easily, each written out.
const exact_case exact_cases[] = {
    {0x0000, {0x21, 0x00, 0x00, 0x00}, 3, "LD HL,0x0000"},
    {0x0100, {0xC3, 0x05, 0x01, 0x00}, 3, "JP 0x0105"},
    {0x0000, {0x3E, 0x0D, 0x00, 0x00}, 2, "LD A,0x0D"},
    {0x0000, {0xDB, 0x02, 0x00, 0x00}, 2, "IN A,(0x02)"},
    {0x0000, {0xFF, 0x00, 0x00, 0x00}, 1, "RST 0x38"},
    {0x0000, {0xC7, 0x00, 0x00, 0x00}, 1, "RST 0x00"},
    {0x0000, {0x08, 0x00, 0x00, 0x00}, 1, "EX AF,AF'"},
    // Relative jumps show their target, counted from the next instruction,
    // wrapping around 0xFFFF both ways.
    {0x0000, {0x18, 0xFC, 0x00, 0x00}, 2, "JR 0xFFFE"},
    {0xFFF0, {0x38, 0x7F, 0x00, 0x00}, 2, "JR C,0x0071"},
    {0x0001, {0x10, 0xFE, 0x00, 0x00}, 2, "DJNZ 0x0001"},
    {0x1000, {0xDD, 0x20, 0x80, 0x00}, 3, "JR NZ,0x0F83"},
    // The index registers: their halves, but plain H and L beside (IX+d);
    // signed displacements; the immediate after the displacement.
    {0x0000, {0xDD, 0x36, 0x80, 0x12}, 4, "LD (IX-0x80),0x12"},
    {0x0000, {0xFD, 0x36, 0x7F, 0xFF}, 4, "LD (IY+0x7F),0xFF"},
    {0x0000, {0xDD, 0x66, 0x00, 0x00}, 3, "LD H,(IX+0x00)"},
    {0x0000, {0xFD, 0x75, 0xFF, 0x00}, 3, "LD (IY-0x01),L"},
    {0x0000, {0xDD, 0x26, 0x12, 0x00}, 3, "LD IXH,0x12"},
    {0x0000, {0xFD, 0x6C, 0x00, 0x00}, 2, "LD IYL,IYH"},
    {0x0000, {0xDD, 0x84, 0x00, 0x00}, 2, "ADD A,IXH"},
    {0x0000, {0xDD, 0x29, 0x00, 0x00}, 2, "ADD IX,IX"},
    {0x0000, {0xFD, 0xE9, 0x00, 0x00}, 2, "JP (IY)"},
    {0x0000, {0xDD, 0xEB, 0x00, 0x00}, 2, "EX DE,HL"},
    {0x0000, {0xDD, 0x00, 0x00, 0x00}, 2, "NOP"},
    // A prefix before another prefix is an instruction of its own.
    {0x0000, {0xDD, 0xFD, 0x21, 0x00}, 1, "NOP"},
    {0x0000, {0xFD, 0xED, 0xB0, 0x00}, 1, "NOP"},
    // DDCB and FDCB: the displacement before the opcode; the forms that
    // copy their result into a register; BIT, which copies nothing.
    {0x0000, {0xDD, 0xCB, 0x80, 0x00}, 4, "LD B,RLC (IX-0x80)"},
    {0x0000, {0xFD, 0xCB, 0xFF, 0xFF}, 4, "LD A,SET 7,(IY-0x01)"},
    {0x0000, {0xFD, 0xCB, 0xFF, 0xFE}, 4, "SET 7,(IY-0x01)"},
    {0x0000, {0xDD, 0xCB, 0x05, 0x35}, 4, "LD L,SLL (IX+0x05)"},
    {0x0000, {0xDD, 0xCB, 0x05, 0x40}, 4, "BIT 0,(IX+0x05)"},
    {0x0000, {0xDD, 0xCB, 0x05, 0x9C}, 4, "LD H,RES 3,(IX+0x05)"},
    {0x0000, {0xCB, 0x36, 0x00, 0x00}, 2, "SLL (HL)"},
    {0x0000, {0xCB, 0x7C, 0x00, 0x00}, 2, "BIT 7,H"},
    // ED: the undocumented forms, the duplicates and the NOPs.
    {0x0000, {0xED, 0x70, 0x00, 0x00}, 2, "IN F,(C)"},
    {0x0000, {0xED, 0x71, 0x00, 0x00}, 2, "OUT (C),0"},
    {0x0000, {0xED, 0x78, 0x00, 0x00}, 2, "IN A,(C)"},
    {0x0000, {0xED, 0x4C, 0x00, 0x00}, 2, "NEG"},
    {0x0000, {0xED, 0x4D, 0x00, 0x00}, 2, "RETI"},
    {0x0000, {0xED, 0x5D, 0x00, 0x00}, 2, "RETN"},
    {0x0000, {0xED, 0x6E, 0x00, 0x00}, 2, "IM 0"},
    {0x0000, {0xED, 0x5E, 0x00, 0x00}, 2, "IM 2"},
    {0x0000, {0xED, 0x57, 0x00, 0x00}, 2, "LD A,I"},
    {0x0000, {0xED, 0x4F, 0x00, 0x00}, 2, "LD R,A"},
    {0x0000, {0xED, 0x63, 0x34, 0x12}, 4, "LD (0x1234),HL"},
    {0x0000, {0xED, 0x7B, 0x00, 0xFC}, 4, "LD SP,(0xFC00)"},
    {0x0000, {0xED, 0x77, 0x00, 0x00}, 2, "NOP"},
    {0x0000, {0xED, 0x00, 0x00, 0x00}, 2, "NOP"},
    {0x0000, {0xED, 0xA4, 0x00, 0x00}, 2, "NOP"},
    {0x0000, {0xED, 0xBB, 0x00, 0x00}, 2, "OTDR"},
};

TEST(z80_disassembler, writes_each_tricky_case_in_full) {
    for (const auto& c : exact_cases) {
        SCOPED_TRACE(c.text);
        const z80_instruction instruction = disassemble_z80(c.bytes, c.address);
        EXPECT_EQ(instruction.length, c.length);
        EXPECT_EQ(instruction.text, c.text);
    }
}

// The opcodes of each prefix, with the bytes that start them.
struct prefix {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

const prefix prefixes[] = {{"none", {}},         {"CB", {0xCB}},         {"ED", {0xED}},
                           {"DD", {0xDD}},       {"FD", {0xFD}},         {"DDCB", {0xDD, 0xCB}},
                           {"FDCB", {0xFD, 0xCB}}};

// The instruction of opcode under prefix, with operands (a displacement
// and an immediate, or a word) after it: for DDCB and FDCB, operands[0] is
// the displacement before the opcode.
code instruction_bytes(const prefix& p, std::uint8_t opcode, const code& operands) {
    code bytes{};
    std::size_t n = 0;
    for (const std::uint8_t byte : p.bytes) {
        bytes[n++] = byte;
    }
    if (p.bytes.size() == 2) {
        bytes[n++] = operands[0];
        bytes[n] = opcode;
        return bytes;
    }
    bytes[n++] = opcode;
    for (std::size_t i = 0; n < bytes.size(); ++i) {
        bytes[n++] = operands[i];
    }
    return bytes;
}

enum class notation { z80ex, ours };

bool starts_number(const std::string& text, std::size_t i) {
    if (i >= text.size()) {
        return false;
    }
    return text[i] == '#' || (std::isdigit(static_cast<unsigned char>(text[i])) &&
                              (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))));
}

// The text with each number, and a sign right before it, replaced by its
// value in decimal between braces, with the count of digits of a hex
// number without a sign, each number read in the notation it is written
// in. z80ex writes hex as #1234 (a negative displacement as +#FFFFFF80,
// the 32-bit int), RST's address as 0x38, and decimal digits. Ours writes
// 0x with two or four upper-case hex digits, and single decimal digits; a
// number written otherwise in our text is a failure. So "(IX+#FFFFFF80)"
// and "(IX-0x80)" both give "(IX{-128})", and "#0100" and "0x0100" both
// "{256:4}".
std::string numbers_as_values(const std::string& text, notation n) {
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool has_sign = (text[i] == '+' || text[i] == '-') && starts_number(text, i + 1);
        const char sign = has_sign ? text[i++] : '\0';
        if (!starts_number(text, i)) {
            result += text[i++];
            continue;
        }
        const bool hash = text[i] == '#';
        const bool hex = hash || text.compare(i, 2, "0x") == 0;
        const std::size_t digits_at = i + (hash ? 1 : hex ? 2 : 0);
        std::size_t digits = 0;
        const unsigned long long parsed =
            std::stoull(text.substr(digits_at), &digits, hex ? 16 : 10);
        i = digits_at + digits;
        long long value = hash ? static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed))
                               : static_cast<long long>(parsed);
        if (n == notation::ours) {
            const std::string number = text.substr(digits_at, digits);
            const bool upper_case = number.find_first_of("abcdef") == std::string::npos;
            EXPECT_TRUE(hex ? !hash && upper_case && (digits == 2 || digits == 4) : digits == 1)
                << "a number not written as the header says: " << text;
        }
        result += '{';
        if (has_sign) {
            value = sign == '-' ? -value : value;
            result += value < 0 ? '-' : '+';
            result += std::to_string(value < 0 ? -value : value);
        } else {
            result += std::to_string(value);
            if (hex) {
                result += ':' + std::to_string(digits);
            }
        }
        result += '}';
    }
    return result;
}

// Every text is upper case but for the x of 0x, with no blank at either end,
// and writes its numbers as the header says.
TEST(z80_disassembler, writes_every_opcode_of_every_prefix) {
    for (const auto& p : prefixes) {
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            const code bytes =
                instruction_bytes(p, static_cast<std::uint8_t>(opcode), {0x12, 0x34, 0x56, 0x78});
            const z80_instruction instruction = disassemble_z80(bytes, 0x1000);
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(opcode) + ": " +
                         instruction.text);
            EXPECT_GE(instruction.length, p.bytes.empty() ? 1U : p.bytes.size());
            EXPECT_LE(instruction.length, 4U);
            ASSERT_FALSE(instruction.text.empty());
            EXPECT_NE(instruction.text.front(), ' ');
            EXPECT_NE(instruction.text.back(), ' ');
            numbers_as_values(instruction.text, notation::ours);
            for (const char c : instruction.text) {
                EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)) && c != 'x') << c;
            }
        }
    }
}

#ifdef ZANDOR_Z80EX_DASM

// Where z80ex's text is not Zilog's, on purpose, and what we write there
// instead: at opcode, or with opcode {0, 0} wherever z80ex writes that
// text (numbers already read as numbers).
struct text_difference {
    std::array<std::uint8_t, 2> opcode;
    const char* z80ex;
    const char* ours;
    const char* reason;
};

constexpr const char* underscores =
    "z80ex writes the operands of these loads with underscores, as names of their own; "
    "Zilog writes them as any other LD";
constexpr const char* jump_through =
    "Zilog writes the jump to the address held in HL, IX or IY with parentheses, "
    "though it reads no memory";
constexpr const char* reti_once =
    "only ED 4D is RETI, the two bytes a Z80 peripheral watches for to end its interrupt; "
    "the other EDx5 and EDxD opcodes are RETN's duplicates, which the CPU runs alike but "
    "no peripheral takes for RETI";

const text_difference text_differences[] = {
    {{0, 0}, "LD_A_I", "LD A,I", underscores},
    {{0, 0}, "LD_A_R", "LD A,R", underscores},
    {{0, 0}, "LD_R_A", "LD R,A", underscores},
    {{0, 0}, "IN_F (C)", "IN F,(C)",
     "z80ex writes the IN that sets only the flags as a mnemonic of its own; it is IN r,(C) "
     "with the register field (6) that would be (HL), and is written so"},
    {{0, 0}, "NOP*", "NOP",
     "z80ex stars the opcodes outside Zilog's list that do nothing (the ED ones without an "
     "instruction; a DD or FD before another prefix); the trace's bytes show which they are"},
    {{0, 0}, "JP HL", "JP (HL)", jump_through},
    {{0, 0}, "JP IX", "JP (IX)", jump_through},
    {{0, 0}, "JP IY", "JP (IY)", jump_through},
    {{0xED, 0x5D}, "RETI", "RETN", reti_once},
    {{0xED, 0x6D}, "RETI", "RETN", reti_once},
    {{0xED, 0x7D}, "RETI", "RETN", reti_once},
};

// z80ex counts five bytes for every DDCB and FDCB instruction; they have
// four (the prefix, CB, the displacement, the opcode), and the next
// instruction starts after them.
bool z80ex_counts_a_fifth_byte(const code& bytes) {
    return (bytes[0] == 0xDD || bytes[0] == 0xFD) && bytes[1] == 0xCB;
}

struct z80ex_memory {
    std::uint16_t address;
    code bytes;
};

Z80EX_BYTE read_code(Z80EX_WORD address, void* user_data) {
    const auto* memory = static_cast<const z80ex_memory*>(user_data);
    const auto offset = static_cast<std::uint16_t>(address - memory->address);
    return offset < memory->bytes.size() ? memory->bytes[offset] : 0x00;
}

z80_instruction z80ex_disassembly(const code& bytes, std::uint16_t address) {
    z80ex_memory memory{address, bytes};
    std::array<char, 64> text{};
    int t_states = 0;
    int t_states_taken = 0;
    const int length = z80ex_dasm(text.data(), static_cast<int>(text.size()), 0, &t_states,
                                  &t_states_taken, read_code, address, &memory);
    return {static_cast<std::size_t>(length), text.data()};
}

#endif

TEST(z80_disassembler, agrees_with_z80ex_on_every_opcode_of_every_prefix) {
#ifndef ZANDOR_Z80EX_DASM
    GTEST_SKIP() << "z80ex's disassembler (Debian: libz80ex-dev) is not installed";
#else
    // Displacements of each sign and its extremes, words above 0x7FFF, zeros.
    const code operand_sets[] = {{0x12, 0x34, 0x56, 0x78},
                                 {0x80, 0xFF, 0x00, 0x00},
                                 {0x7F, 0x01, 0xFE, 0x00},
                                 {0xFF, 0x80, 0x7F, 0x00},
                                 {0x00, 0x00, 0x00, 0x00}};
    // Relative jumps that wrap around 0x0000 backwards and 0xFFFF forwards.
    const std::uint16_t addresses[] = {0x1000, 0x0000, 0xFFF0};
    std::vector<int> used(std::size(text_differences), 0);
    for (const auto& p : prefixes) {
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            for (const auto& operands : operand_sets) {
                for (const std::uint16_t address : addresses) {
                    const code bytes =
                        instruction_bytes(p, static_cast<std::uint8_t>(opcode), operands);
                    const z80_instruction theirs = z80ex_disassembly(bytes, address);
                    const z80_instruction ours = disassemble_z80(bytes, address);
                    std::string expected = numbers_as_values(theirs.text, notation::z80ex);
                    std::string why;
                    for (std::size_t d = 0; d < std::size(text_differences); ++d) {
                        const auto& difference = text_differences[d];
                        const bool anywhere = difference.opcode[0] == 0;
                        if ((anywhere || (bytes[0] == difference.opcode[0] &&
                                          bytes[1] == difference.opcode[1])) &&
                            expected == difference.z80ex) {
                            expected = difference.ours;
                            why = std::string(" (we differ: ") + difference.reason + ")";
                            ++used[d];
                        }
                    }
                    std::array<char, 64> where{};
                    std::snprintf(where.data(), where.size(),
                                  "%s %02X at 0x%04X, bytes %02X %02X %02X %02X", p.name, opcode,
                                  address, bytes[0], bytes[1], bytes[2], bytes[3]);
                    SCOPED_TRACE(std::string(where.data()) + ": z80ex writes " + theirs.text +
                                 ", we write " + ours.text + why);
                    ASSERT_EQ(ours.length,
                              z80ex_counts_a_fifth_byte(bytes) ? theirs.length - 1 : theirs.length);
                    ASSERT_EQ(numbers_as_values(ours.text, notation::ours), expected);
                }
            }
        }
    }
    for (std::size_t d = 0; d < std::size(text_differences); ++d) {
        EXPECT_GT(used[d], 0) << "no instruction has z80ex's " << text_differences[d].z80ex;
    }
#endif
}

}  // namespace
