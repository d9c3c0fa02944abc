// One Z80 instruction in Zilog's mnemonics, upper case, from its bytes:
// every opcode of every prefix (none, CB, ED, DD, FD, DDCB, FDCB), the
// undocumented ones included, as an NMOS Z80 runs them:
//
//   - the halves of IX and IY as IXH, IXL, IYH and IYL: LD IXH,0x12;
//   - SLL for the shift that sets bit 0 (CB 30-37);
//   - the DDCB and FDCB forms that also copy the result into a register as
//     LD B,RLC (IX+0x05) and LD A,SET 0,(IY-0x01); the BIT forms of any
//     register field as BIT n,(IX+d), since they copy nothing;
//   - IN F,(C) (ED 70) and OUT (C),0 (ED 71); the duplicates of NEG, RETN
//     and IM as those (ED 4E and 6E as IM 0); RETI only for ED 4D, the one
//     byte pair a peripheral recognises;
//   - NOP for the ED opcodes that do nothing (2 bytes) and for a DD or FD
//     followed by another prefix, which the CPU runs as a NOP of its own
//     (1 byte: the prefix alone).
//
// A DD or FD before an opcode that uses no HL, H or L is one instruction
// with it: DD 00 is NOP, 2 bytes.
//
// Numbers: every number is hex, written 0x with upper-case digits, two
// digits for a byte (LD A,0x0D; IN A,(0x02); RST 0x38) and four for a word
// or an address (LD HL,0x0100; JP 0x0005). A displacement is signed:
// (IX+0x05), (IX-0x80). JR and DJNZ show the address they jump to, not
// their offset: JR 0xFFFE. Only the bit of BIT, RES and SET, the mode of
// IM and OUT (C),0's zero are written as the single digits Zilog writes,
// which read the same in any base.
//
// It knows the Z80 alone: no machine, no operating system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct z80_instruction {
    std::size_t length;  // its bytes, 1 to 4
    std::string text;    // its mnemonic and operands, such as "LD HL,0x0000"
};

// The instruction whose first byte is bytes[0], at address (for the target
// of JR and DJNZ, which wraps around 0xFFFF): bytes holds the four bytes
// from address on, of which the instruction uses its length's worth.
z80_instruction disassemble_z80(const std::array<std::uint8_t, 4>& bytes, std::uint16_t address);
