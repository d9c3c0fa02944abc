// Programs for the Z80's tests, assembled once with z80asm and kept here as
// bytes, each line beside the instruction it came from, so that the tests
// need no assembler.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// A CP/M program, loaded at 0x0100, that keeps the CPU busy as real ones
// do. It reads a line through BDOS 10; the number of its keys is the number
// of rounds, their sum the seed. It prints four sums in hex and returns.
inline constexpr std::array<std::uint8_t, 520> cpu_bound_program = {
    // ; A CP/M program that keeps the CPU busy as real programs do: tables walked
    // ; through HL and IX, ALU work, rotates and shifts, BCD sums with DAA, block
    // ; moves and searches, a sort by CALL and RET on conditions, PUSH and POP,
    // ; the alternate registers. It reads a line (BDOS 10): its length is the
    // ; number of rounds, the sum of its keys the seed. It prints what it
    // ; computed in hex and returns to CP/M.
    // bdos:           equ 0x0005          ; CP/M's entry point
    // console_output: equ 2               ; BDOS: print E
    // print_string:   equ 9               ; BDOS: print up to '$'
    // read_line:      equ 10              ; BDOS: read a line into a buffer

    // table:          equ 0x3000          ; 256 pseudo-random bytes, a page of its own
    // copy:           equ 0x3100          ; the table, copied up by LDIR
    // copy2:          equ 0x3200          ; and down again by LDDR; sorted there
    // rounds:         equ 0x3300          ; rounds left
    // seed:           equ 0x3301          ; the generator's state
    // sum:            equ 0x3302          ; a 16-bit sum of the tables
    // bcd:            equ 0x3304          ; a 4-digit BCD sum
    // wide_sum:       equ 0x3306          ; the 16-bit arithmetic's result
    // found:          equ 0x3308          ; what CPIR left in C

    //                 org 0x0100
    // ; the line: its length is the rounds
    0x11, 0xC9, 0x02,        // 0100 start:          ld de, line
    0x0E, 0x0A,              // 0103                 ld c, read_line
    0xCD, 0x05, 0x00,        // 0105                 call bdos
    0x3A, 0xCA, 0x02,        // 0108                 ld a, (line + 1) ; the keys typed
    0xB7,                    // 010B                 or a         ; none: one round
    0x20, 0x01,              // 010C                 jr nz, count_set
    0x3C,                    // 010E                 inc a
    0x32, 0x00, 0x33,        // 010F count_set:      ld (rounds), a
    0x47,                    // 0112                 ld b, a      ; the seed: the sum of the keys
    0x21, 0xCB, 0x02,        // 0113                 ld hl, line + 2
    0xAF,                    // 0116                 xor a
    0x86,                    // 0117 seed_sum:       add a, (hl)
    0x23,                    // 0118                 inc hl
    0x10, 0xFC,              // 0119                 djnz seed_sum
    0x32, 0x01, 0x33,        // 011B                 ld (seed), a
    0x21, 0x00, 0x00,        // 011E                 ld hl, 0     ; the sums start at 0
    0x22, 0x02, 0x33,        // 0121                 ld (sum), hl
    0x22, 0x04, 0x33,        // 0124                 ld (bcd), hl
    0x22, 0x06, 0x33,        // 0127                 ld (wide_sum), hl

    0xCD, 0x77, 0x01,        // 012A round:          call fill
    0xCD, 0x90, 0x01,        // 012D                 call checksum_ix
    0xCD, 0xB2, 0x01,        // 0130                 call bcd_count
    0xCD, 0xDE, 0x01,        // 0133                 call move_blocks
    0xCD, 0x09, 0x02,        // 0136                 call sort
    0xCD, 0x22, 0x02,        // 0139                 call bits
    0xCD, 0x60, 0x02,        // 013C                 call wide
    0x21, 0x00, 0x33,        // 013F                 ld hl, rounds
    0x35,                    // 0142                 dec (hl)
    0x20, 0xE5,              // 0143                 jr nz, round

    0x11, 0xBA, 0x02,        // 0145                 ld de, text_sum ; the results, in hex
    0x0E, 0x09,              // 0148                 ld c, print_string
    0xCD, 0x05, 0x00,        // 014A                 call bdos
    0x2A, 0x02, 0x33,        // 014D                 ld hl, (sum)
    0xCD, 0x9B, 0x02,        // 0150                 call print_word
    0xCD, 0x94, 0x02,        // 0153                 call print_space
    0x2A, 0x04, 0x33,        // 0156                 ld hl, (bcd)
    0xCD, 0x9B, 0x02,        // 0159                 call print_word
    0xCD, 0x94, 0x02,        // 015C                 call print_space
    0x2A, 0x06, 0x33,        // 015F                 ld hl, (wide_sum)
    0xCD, 0x9B, 0x02,        // 0162                 call print_word
    0xCD, 0x94, 0x02,        // 0165                 call print_space
    0x3A, 0x08, 0x33,        // 0168                 ld a, (found)
    0xCD, 0xA0, 0x02,        // 016B                 call print_hex
    0x11, 0xC2, 0x02,        // 016E                 ld de, text_end
    0x0E, 0x09,              // 0171                 ld c, print_string
    0xCD, 0x05, 0x00,        // 0173                 call bdos
    0xC9,                    // 0176                 ret          ; to CP/M

    // ; The table: 256 bytes from a little generator of shifts and adds.
    0x21, 0x00, 0x30,        // 0177 fill:           ld hl, table
    0x3A, 0x01, 0x33,        // 017A                 ld a, (seed)
    0x4F,                    // 017D                 ld c, a
    0x79,                    // 017E fill_next:      ld a, c
    0x07,                    // 017F                 rlca
    0x07,                    // 0180                 rlca
    0xAD,                    // 0181                 xor l
    0xC6, 0x35,              // 0182                 add a, 0x35
    0x4F,                    // 0184                 ld c, a
    0x0F,                    // 0185                 rrca
    0x8C,                    // 0186                 adc a, h
    0x77,                    // 0187                 ld (hl), a
    0x2C,                    // 0188                 inc l
    0x20, 0xF3,              // 0189                 jr nz, fill_next
    0x79,                    // 018B                 ld a, c
    0x32, 0x01, 0x33,        // 018C                 ld (seed), a
    0xC9,                    // 018F                 ret

    // ; The table's words, added through IX with the carries kept.
    0xDD, 0x21, 0x00, 0x30,  // 0190 checksum_ix:    ld ix, table
    0xED, 0x5B, 0x02, 0x33,  // 0194                 ld de, (sum)
    0x06, 0x80,              // 0198                 ld b, 128
    0xDD, 0x7E, 0x00,        // 019A checksum_next:  ld a, (ix + 0)
    0x83,                    // 019D                 add a, e
    0x5F,                    // 019E                 ld e, a
    0xDD, 0x7E, 0x01,        // 019F                 ld a, (ix + 1)
    0x8A,                    // 01A2                 adc a, d
    0x57,                    // 01A3                 ld d, a
    0x30, 0x01,              // 01A4                 jr nc, checksum_nc
    0x13,                    // 01A6                 inc de
    0xDD, 0x23,              // 01A7 checksum_nc:    inc ix
    0xDD, 0x23,              // 01A9                 inc ix
    0x10, 0xED,              // 01AB                 djnz checksum_next
    0xED, 0x53, 0x02, 0x33,  // 01AD                 ld (sum), de
    0xC9,                    // 01B1                 ret

    // ; Decimal digits of the table added and taken away with DAA.
    0x21, 0x00, 0x30,        // 01B2 bcd_count:      ld hl, table
    0x06, 0x40,              // 01B5                 ld b, 64
    0xED, 0x5B, 0x04, 0x33,  // 01B7                 ld de, (bcd)
    0x7E,                    // 01BB bcd_next:       ld a, (hl)
    0xE6, 0x0F,              // 01BC                 and 0x0F
    0xFE, 0x0A,              // 01BE                 cp 10
    0x38, 0x02,              // 01C0                 jr c, bcd_digit
    0xD6, 0x06,              // 01C2                 sub 6
    0x83,                    // 01C4 bcd_digit:      add a, e
    0x27,                    // 01C5                 daa
    0x5F,                    // 01C6                 ld e, a
    0x7A,                    // 01C7                 ld a, d
    0xCE, 0x00,              // 01C8                 adc a, 0
    0x27,                    // 01CA                 daa
    0x57,                    // 01CB                 ld d, a
    0x7B,                    // 01CC                 ld a, e
    0xD6, 0x07,              // 01CD                 sub 0x07
    0x27,                    // 01CF                 daa
    0x5F,                    // 01D0                 ld e, a
    0x7A,                    // 01D1                 ld a, d
    0xDE, 0x00,              // 01D2                 sbc a, 0
    0x27,                    // 01D4                 daa
    0x57,                    // 01D5                 ld d, a
    0x23,                    // 01D6                 inc hl
    0x10, 0xE2,              // 01D7                 djnz bcd_next
    0xED, 0x53, 0x04, 0x33,  // 01D9                 ld (bcd), de
    0xC9,                    // 01DD                 ret

    // ; The table copied up and down again, and a search for the seed's byte.
    0x21, 0x00, 0x30,        // 01DE move_blocks:    ld hl, table
    0x11, 0x00, 0x31,        // 01E1                 ld de, copy
    0x01, 0x00, 0x01,        // 01E4                 ld bc, 256
    0xED, 0xB0,              // 01E7                 ldir
    0x21, 0xFF, 0x31,        // 01E9                 ld hl, copy + 255
    0x11, 0xFF, 0x32,        // 01EC                 ld de, copy2 + 255
    0x01, 0x00, 0x01,        // 01EF                 ld bc, 256
    0xED, 0xB8,              // 01F2                 lddr
    0x21, 0x00, 0x32,        // 01F4                 ld hl, copy2
    0x01, 0x00, 0x01,        // 01F7                 ld bc, 256
    0x3A, 0x01, 0x33,        // 01FA                 ld a, (seed)
    0xED, 0xB1,              // 01FD                 cpir
    0x20, 0x03,              // 01FF                 jr nz, not_found
    0x2B,                    // 0201                 dec hl
    0x36, 0x00,              // 0202                 ld (hl), 0   ; marked
    0x79,                    // 0204 not_found:      ld a, c
    0x32, 0x08, 0x33,        // 0205                 ld (found), a
    0xC9,                    // 0208                 ret

    // ; The first 32 bytes of copy2 sorted: a bubble sort, a swap called on a
    // ; condition that returns at once on another.
    0x0E, 0x1F,              // 0209 sort:           ld c, 31
    0x21, 0x00, 0x32,        // 020B sort_pass:      ld hl, copy2
    0x41,                    // 020E                 ld b, c
    0x7E,                    // 020F sort_step:      ld a, (hl)
    0x23,                    // 0210                 inc hl
    0xBE,                    // 0211                 cp (hl)
    0xD4, 0x1B, 0x02,        // 0212                 call nc, swap
    0x10, 0xF8,              // 0215                 djnz sort_step
    0x0D,                    // 0217                 dec c
    0x20, 0xF1,              // 0218                 jr nz, sort_pass
    0xC9,                    // 021A                 ret
    0xC8,                    // 021B swap:           ret z        ; equal: nothing to swap
    0x56,                    // 021C                 ld d, (hl)
    0x77,                    // 021D                 ld (hl), a
    0x2B,                    // 021E                 dec hl
    0x72,                    // 021F                 ld (hl), d
    0x23,                    // 0220                 inc hl
    0xC9,                    // 0221                 ret

    // ; Bits set, reset and tested, rotates and shifts on (IX+d) and registers,
    // ; and digits turned through RLD and RRD.
    0xDD, 0x21, 0x00, 0x32,  // 0222 bits:           ld ix, copy2
    0x21, 0x40, 0x31,        // 0226                 ld hl, copy + 64
    0x06, 0x20,              // 0229                 ld b, 32
    0xDD, 0xCB, 0x03, 0x06,  // 022B bits_next:      rlc (ix + 3)
    0xDD, 0xCB, 0x05, 0xD6,  // 022F                 set 2, (ix + 5)
    0xDD, 0xCB, 0x01, 0xBE,  // 0233                 res 7, (ix + 1)
    0xDD, 0xCB, 0x02, 0x66,  // 0237                 bit 4, (ix + 2)
    0x28, 0x04,              // 023B                 jr z, bits_skip
    0xDD, 0xCB, 0x04, 0x3E,  // 023D                 srl (ix + 4)
    0xDD, 0x7E, 0x00,        // 0241 bits_skip:      ld a, (ix + 0)
    0xCB, 0x27,              // 0244                 sla a
    0xDD, 0xCB, 0x06, 0x1E,  // 0246                 rr (ix + 6)
    0xCB, 0x2F,              // 024A                 sra a
    0xCB, 0x11,              // 024C                 rl c
    0xCB, 0x0A,              // 024E                 rrc d
    0xED, 0x6F,              // 0250                 rld
    0xED, 0x67,              // 0252                 rrd
    0xED, 0x6F,              // 0254                 rld
    0xAA,                    // 0256                 xor d
    0xDD, 0x77, 0x07,        // 0257                 ld (ix + 7), a
    0x23,                    // 025A                 inc hl
    0xDD, 0x23,              // 025B                 inc ix
    0x10, 0xCC,              // 025D                 djnz bits_next
    0xC9,                    // 025F                 ret

    // ; 16-bit arithmetic over the table's words, in the alternate registers
    // ; as well, with the stack.
    0x2A, 0x06, 0x33,        // 0260 wide:           ld hl, (wide_sum)
    0x11, 0x34, 0x12,        // 0263                 ld de, 0x1234
    0xED, 0x4B, 0x04, 0x33,  // 0266                 ld bc, (bcd)
    0xD9,                    // 026A                 exx
    0x21, 0x00, 0x30,        // 026B                 ld hl, table
    0x06, 0x20,              // 026E                 ld b, 32
    0x5E,                    // 0270 wide_next:      ld e, (hl)
    0x23,                    // 0271                 inc hl
    0x56,                    // 0272                 ld d, (hl)
    0x23,                    // 0273                 inc hl
    0xD5,                    // 0274                 push de
    0xD9,                    // 0275                 exx
    0xD1,                    // 0276                 pop de
    0xB7,                    // 0277                 or a
    0xED, 0x5A,              // 0278                 adc hl, de
    0xED, 0x42,              // 027A                 sbc hl, bc
    0xEB,                    // 027C                 ex de, hl
    0xDD, 0x21, 0x01, 0x01,  // 027D                 ld ix, 0x0101
    0xDD, 0x19,              // 0281                 add ix, de
    0xDD, 0xE5,              // 0283                 push ix
    0xE3,                    // 0285                 ex (sp), hl
    0x08,                    // 0286                 ex af, af'
    0x29,                    // 0287                 add hl, hl
    0x08,                    // 0288                 ex af, af'
    0xC1,                    // 0289                 pop bc
    0xEB,                    // 028A                 ex de, hl
    0xD9,                    // 028B                 exx
    0x10, 0xE2,              // 028C                 djnz wide_next
    0xD9,                    // 028E                 exx
    0x22, 0x06, 0x33,        // 028F                 ld (wide_sum), hl
    0xD9,                    // 0292                 exx
    0xC9,                    // 0293                 ret

    // ; A space, by a jump into the BDOS, which returns to the caller.
    0x1E, 0x20,              // 0294 print_space:    ld e, ' '
    0x0E, 0x02,              // 0296                 ld c, console_output
    0xC3, 0x05, 0x00,        // 0298                 jp bdos

    // ; HL and A in hex, through BDOS 2.
    0x7C,                    // 029B print_word:     ld a, h
    0xCD, 0xA0, 0x02,        // 029C                 call print_hex
    0x7D,                    // 029F                 ld a, l
    0xF5,                    // 02A0 print_hex:      push af
    0x0F,                    // 02A1                 rrca
    0x0F,                    // 02A2                 rrca
    0x0F,                    // 02A3                 rrca
    0x0F,                    // 02A4                 rrca
    0xCD, 0xA9, 0x02,        // 02A5                 call print_digit
    0xF1,                    // 02A8                 pop af
    0xE6, 0x0F,              // 02A9 print_digit:    and 0x0F     ; a digit to its character, by DAA
    0xC6, 0x90,              // 02AB                 add a, 0x90
    0x27,                    // 02AD                 daa
    0xCE, 0x40,              // 02AE                 adc a, 0x40
    0x27,                    // 02B0                 daa
    0x5F,                    // 02B1                 ld e, a
    0x0E, 0x02,              // 02B2                 ld c, console_output
    0xE5,                    // 02B4                 push hl
    0xCD, 0x05, 0x00,        // 02B5                 call bdos
    0xE1,                    // 02B8                 pop hl
    0xC9,                    // 02B9                 ret

    0x0D, 0x0A,              // 02BA text_sum:       db 13, 10
    0x73, 0x75, 0x6D, 0x73, 0x20, 0x24, // 02BC                 db "sums $"
    0x20, 0x65, 0x6E, 0x64, 0x0D, 0x0A, 0x24, // 02C2 text_end:       db " end", 13, 10, "$"
    0x3C, 0x00,              // 02C9 line:           db 60, 0     ; room for 60 keys, the count
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 02CB                 ds 61
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00,
};

// What it prints (the BDOS echoes the line) for the line "x", one round,
// and for "a line of some forty keys, typed in.", 36 rounds, as z80ex runs
// it on the reference machine.
inline constexpr std::string_view cpu_bound_output_of_one_round =
    "x\r\r\nsums 5164 9841 9880 EA end\r\n";
inline constexpr std::string_view cpu_bound_output_of_36_rounds =
    "a line of some forty keys, typed in.\r\r\nsums 7784 5864 B548 0C end\r\n";

// A CP/M program, loaded at 0x0100, that runs on a timer's interrupts. It
// sets up its handlers, then takes 8 ticks in each of IM 2, IM 1 and IM 0
// (where the device must put RST 30, 0xF7, on the bus), each waited for by
// HALT and followed by work that later ticks cut into; it counts the NMIs
// that come, and prints the counts.
inline constexpr std::array<std::uint8_t, 259> interrupt_driven_program = {
    // ; A CP/M program that runs on interrupts, as a program with a timer does:
    // ; a tick taken in IM 2, then IM 1, then IM 0 (the device puts RST 30 on
    // ; the bus), waited for by HALT and cutting into work done with interrupts
    // ; on; an NMI counted apart. It prints the counts in hex and returns.
    // bdos:           equ 0x0005          ; CP/M's entry point
    // console_output: equ 2               ; BDOS: print E
    // print_string:   equ 9               ; BDOS: print up to '$'

    // vector_page:    equ 0x40            ; I: the IM 2 table, 0x4000-0x4100
    // handler:        equ 0x4141          ; where every entry of the table points
    // rst_30:         equ 0x0030          ; IM 0's RST 30 lands here
    // im1_entry:      equ 0x0038          ; IM 1's call
    // nmi_entry:      equ 0x0066          ; the NMI's call
    // ticks:          equ 0x3400          ; ticks taken
    // work:           equ 0x3402          ; rounds of work done
    // nmis:           equ 0x3404          ; NMIs taken

    //                 org 0x0100
    // ; nothing until the handlers are in place
    0xF3,                    // 0100 start:          di
    0x21, 0x00, 0x00,        // 0101                 ld hl, 0
    0x22, 0x00, 0x34,        // 0104                 ld (ticks), hl
    0x22, 0x02, 0x34,        // 0107                 ld (work), hl
    0xAF,                    // 010A                 xor a
    0x32, 0x04, 0x34,        // 010B                 ld (nmis), a
    // ; the IM 2 table: 257 bytes of 0x41,
    0x21, 0x00, 0x40,        // 010E                 ld hl, vector_page * 256
    // ; so that any data byte finds it
    0x36, 0x41,              // 0111                 ld (hl), handler & 0xFF
    0x11, 0x01, 0x40,        // 0113                 ld de, vector_page * 256 + 1
    0x01, 0x00, 0x01,        // 0116                 ld bc, 256
    0xED, 0xB0,              // 0119                 ldir
    // ; the tick's handler where the table points
    0x21, 0xB0, 0x01,        // 011B                 ld hl, tick
    0x11, 0x41, 0x41,        // 011E                 ld de, handler
    0x01, 0x0E, 0x00,        // 0121                 ld bc, tick_size
    0xED, 0xB0,              // 0124                 ldir
    0x21, 0xBE, 0x01,        // 0126                 ld hl, jump_to_tick ; a jump to it for RST 30
    0x11, 0x30, 0x00,        // 0129                 ld de, rst_30
    0x01, 0x03, 0x00,        // 012C                 ld bc, 3
    0xED, 0xB0,              // 012F                 ldir
    0x21, 0xBE, 0x01,        // 0131                 ld hl, jump_to_tick ; and for IM 1
    0x11, 0x38, 0x00,        // 0134                 ld de, im1_entry
    0x01, 0x03, 0x00,        // 0137                 ld bc, 3
    0xED, 0xB0,              // 013A                 ldir
    0x21, 0xC1, 0x01,        // 013C                 ld hl, nmi_code ; the NMI's handler
    0x11, 0x66, 0x00,        // 013F                 ld de, nmi_entry
    0x01, 0x0B, 0x00,        // 0142                 ld bc, nmi_size
    0xED, 0xB0,              // 0145                 ldir
    0x3E, 0x40,              // 0147                 ld a, vector_page
    0xED, 0x47,              // 0149                 ld i, a
    0xED, 0x5E,              // 014B                 im 2
    0xCD, 0x8E, 0x01,        // 014D                 call phase
    0xED, 0x56,              // 0150                 im 1
    0xCD, 0x8E, 0x01,        // 0152                 call phase
    0xED, 0x46,              // 0155                 im 0
    0xCD, 0x8E, 0x01,        // 0157                 call phase
    0xF3,                    // 015A                 di           ; no more ticks

    0x11, 0xEB, 0x01,        // 015B                 ld de, text_ticks ; the counts, in hex
    0x0E, 0x09,              // 015E                 ld c, print_string
    0xCD, 0x05, 0x00,        // 0160                 call bdos
    0x2A, 0x00, 0x34,        // 0163                 ld hl, (ticks)
    0xCD, 0xCC, 0x01,        // 0166                 call print_word
    0x11, 0xF2, 0x01,        // 0169                 ld de, text_work
    0x0E, 0x09,              // 016C                 ld c, print_string
    0xCD, 0x05, 0x00,        // 016E                 call bdos
    0x2A, 0x02, 0x34,        // 0171                 ld hl, (work)
    0xCD, 0xCC, 0x01,        // 0174                 call print_word
    0x11, 0xF9, 0x01,        // 0177                 ld de, text_nmis
    0x0E, 0x09,              // 017A                 ld c, print_string
    0xCD, 0x05, 0x00,        // 017C                 call bdos
    0x3A, 0x04, 0x34,        // 017F                 ld a, (nmis)
    0xCD, 0xD1, 0x01,        // 0182                 call print_hex
    0x11, 0x00, 0x02,        // 0185                 ld de, text_end
    0x0E, 0x09,              // 0188                 ld c, print_string
    0xCD, 0x05, 0x00,        // 018A                 call bdos
    0xC9,                    // 018D                 ret          ; to CP/M

    // ; Eight ticks, each waited for by HALT, and after each a spell of work that
    // ; the next ticks cut into.
    0x06, 0x08,              // 018E phase:          ld b, 8
    0xFB,                    // 0190 phase_next:     ei
    0x76,                    // 0191                 halt         ; until the tick
    0xC5,                    // 0192                 push bc
    0xCD, 0x9A, 0x01,        // 0193                 call busy
    0xC1,                    // 0196                 pop bc
    0x10, 0xF7,              // 0197                 djnz phase_next
    0xC9,                    // 0199                 ret

    0x06, 0xC8,              // 019A busy:           ld b, 200
    0x2A, 0x02, 0x34,        // 019C busy_next:      ld hl, (work)
    0x23,                    // 019F                 inc hl
    0x22, 0x02, 0x34,        // 01A0                 ld (work), hl
    0x7C,                    // 01A3                 ld a, h
    0xAD,                    // 01A4                 xor l
    0x07,                    // 01A5                 rlca
    0x27,                    // 01A6                 daa
    0x4F,                    // 01A7                 ld c, a
    0x08,                    // 01A8                 ex af, af'
    0xD9,                    // 01A9                 exx
    0x09,                    // 01AA                 add hl, bc
    0xD9,                    // 01AB                 exx
    0x08,                    // 01AC                 ex af, af'
    0x10, 0xED,              // 01AD                 djnz busy_next
    0xC9,                    // 01AF                 ret

    // ; The tick: counted, and back with interrupts on.
    0xF5,                    // 01B0 tick:           push af
    0xE5,                    // 01B1                 push hl
    0x2A, 0x00, 0x34,        // 01B2                 ld hl, (ticks)
    0x23,                    // 01B5                 inc hl
    0x22, 0x00, 0x34,        // 01B6                 ld (ticks), hl
    0xE1,                    // 01B9                 pop hl
    0xF1,                    // 01BA                 pop af
    0xFB,                    // 01BB                 ei
    0xED, 0x4D,              // 01BC                 reti
    // tick_size:      equ $ - tick

    0xC3, 0x41, 0x41,        // 01BE jump_to_tick:   jp handler

    // ; The NMI: counted; RETN brings IFF1 back as it was.
    0xF5,                    // 01C1 nmi_code:       push af
    0x3A, 0x04, 0x34,        // 01C2                 ld a, (nmis)
    0x3C,                    // 01C5                 inc a
    0x32, 0x04, 0x34,        // 01C6                 ld (nmis), a
    0xF1,                    // 01C9                 pop af
    0xED, 0x45,              // 01CA                 retn
    // nmi_size:       equ $ - nmi_code

    // ; HL and A in hex, through BDOS 2.
    0x7C,                    // 01CC print_word:     ld a, h
    0xCD, 0xD1, 0x01,        // 01CD                 call print_hex
    0x7D,                    // 01D0                 ld a, l
    0xF5,                    // 01D1 print_hex:      push af
    0x0F,                    // 01D2                 rrca
    0x0F,                    // 01D3                 rrca
    0x0F,                    // 01D4                 rrca
    0x0F,                    // 01D5                 rrca
    0xCD, 0xDA, 0x01,        // 01D6                 call print_digit
    0xF1,                    // 01D9                 pop af
    0xE6, 0x0F,              // 01DA print_digit:    and 0x0F     ; a digit to its character, by DAA
    0xC6, 0x90,              // 01DC                 add a, 0x90
    0x27,                    // 01DE                 daa
    0xCE, 0x40,              // 01DF                 adc a, 0x40
    0x27,                    // 01E1                 daa
    0x5F,                    // 01E2                 ld e, a
    0x0E, 0x02,              // 01E3                 ld c, console_output
    0xE5,                    // 01E5                 push hl
    0xCD, 0x05, 0x00,        // 01E6                 call bdos
    0xE1,                    // 01E9                 pop hl
    0xC9,                    // 01EA                 ret

    0x74, 0x69, 0x63, 0x6B, 0x73, 0x20, 0x24, // 01EB text_ticks:     db "ticks $"
    0x20, 0x77, 0x6F, 0x72, 0x6B, 0x20, 0x24, // 01F2 text_work:      db " work $"
    0x20, 0x4E, 0x4D, 0x49, 0x73, 0x20, 0x24, // 01F9 text_nmis:      db " NMIs $"
    0x0D, 0x0A, 0x24,        // 0200 text_end:       db 13, 10, "$"
};

// What it prints with a tick every 2000 T-states and an NMI every 30011 from
// its start, as z80ex runs it: 0x108 ticks, 24 times 200 rounds of work,
// 0x11 NMIs.
inline constexpr std::string_view interrupt_driven_output = "ticks 0108 work 12C0 NMIs 11\r\n";
