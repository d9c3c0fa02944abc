; cpu_bound.asm: a CP/M program that keeps the CPU busy as real programs
; do: tables walked through HL and IX, ALU work, rotates and shifts, BCD
; sums with DAA, block moves and searches, a sort by CALL and RET on
; conditions, PUSH and POP, the alternate registers. It reads a line (BDOS 10): its length is the
; number of rounds, the sum of its keys the seed. It prints what it
; computed in hex and returns to CP/M.
bdos:           equ 0x0005          ; CP/M's entry point
console_output: equ 2               ; BDOS: print E
print_string:   equ 9               ; BDOS: print up to '$'
read_line:      equ 10              ; BDOS: read a line into a buffer

table:          equ 0x3000          ; 256 pseudo-random bytes, a page of its own
copy:           equ 0x3100          ; the table, copied up by LDIR
copy2:          equ 0x3200          ; and down again by LDDR; sorted there
rounds:         equ 0x3300          ; rounds left
seed:           equ 0x3301          ; the generator's state
sum:            equ 0x3302          ; a 16-bit sum of the tables
bcd:            equ 0x3304          ; a 4-digit BCD sum
wide_sum:       equ 0x3306          ; the 16-bit arithmetic's result
found:          equ 0x3308          ; what CPIR left in C

                org 0x0100
; the line: its length is the rounds
start:          ld de, line
                ld c, read_line
                call bdos
                ld a, (line + 1) ; the keys typed
                or a         ; none: one round
                jr nz, count_set
                inc a
count_set:      ld (rounds), a
                ld b, a      ; the seed: the sum of the keys
                ld hl, line + 2
                xor a
seed_sum:       add a, (hl)
                inc hl
                djnz seed_sum
                ld (seed), a
                ld hl, 0     ; the sums start at 0
                ld (sum), hl
                ld (bcd), hl
                ld (wide_sum), hl

round:          call fill
                call checksum_ix
                call bcd_count
                call move_blocks
                call sort
                call bits
                call wide
                ld hl, rounds
                dec (hl)
                jr nz, round

                ld de, text_sum ; the results, in hex
                ld c, print_string
                call bdos
                ld hl, (sum)
                call print_word
                call print_space
                ld hl, (bcd)
                call print_word
                call print_space
                ld hl, (wide_sum)
                call print_word
                call print_space
                ld a, (found)
                call print_hex
                ld de, text_end
                ld c, print_string
                call bdos
                ret          ; to CP/M

; The table: 256 bytes from a little generator of shifts and adds.
fill:           ld hl, table
                ld a, (seed)
                ld c, a
fill_next:      ld a, c
                rlca
                rlca
                xor l
                add a, 0x35
                ld c, a
                rrca
                adc a, h
                ld (hl), a
                inc l
                jr nz, fill_next
                ld a, c
                ld (seed), a
                ret

; The table's words, added through IX with the carries kept.
checksum_ix:    ld ix, table
                ld de, (sum)
                ld b, 128
checksum_next:  ld a, (ix + 0)
                add a, e
                ld e, a
                ld a, (ix + 1)
                adc a, d
                ld d, a
                jr nc, checksum_nc
                inc de
checksum_nc:    inc ix
                inc ix
                djnz checksum_next
                ld (sum), de
                ret

; Decimal digits of the table added and taken away with DAA.
bcd_count:      ld hl, table
                ld b, 64
                ld de, (bcd)
bcd_next:       ld a, (hl)
                and 0x0F
                cp 10
                jr c, bcd_digit
                sub 6
bcd_digit:      add a, e
                daa
                ld e, a
                ld a, d
                adc a, 0
                daa
                ld d, a
                ld a, e
                sub 0x07
                daa
                ld e, a
                ld a, d
                sbc a, 0
                daa
                ld d, a
                inc hl
                djnz bcd_next
                ld (bcd), de
                ret

; The table copied up and down again, and a search for the seed's byte.
move_blocks:    ld hl, table
                ld de, copy
                ld bc, 256
                ldir
                ld hl, copy + 255
                ld de, copy2 + 255
                ld bc, 256
                lddr
                ld hl, copy2
                ld bc, 256
                ld a, (seed)
                cpir
                jr nz, not_found
                dec hl
                ld (hl), 0   ; marked
not_found:      ld a, c
                ld (found), a
                ret

; The first 32 bytes of copy2 sorted: a bubble sort, a swap called on a
; condition that returns at once on another.
sort:           ld c, 31
sort_pass:      ld hl, copy2
                ld b, c
sort_step:      ld a, (hl)
                inc hl
                cp (hl)
                call nc, swap
                djnz sort_step
                dec c
                jr nz, sort_pass
                ret
swap:           ret z        ; equal: nothing to swap
                ld d, (hl)
                ld (hl), a
                dec hl
                ld (hl), d
                inc hl
                ret

; Bits set, reset and tested, rotates and shifts on (IX+d) and registers,
; and digits turned through RLD and RRD.
bits:           ld ix, copy2
                ld hl, copy + 64
                ld b, 32
bits_next:      rlc (ix + 3)
                set 2, (ix + 5)
                res 7, (ix + 1)
                bit 4, (ix + 2)
                jr z, bits_skip
                srl (ix + 4)
bits_skip:      ld a, (ix + 0)
                sla a
                rr (ix + 6)
                sra a
                rl c
                rrc d
                rld
                rrd
                rld
                xor d
                ld (ix + 7), a
                inc hl
                inc ix
                djnz bits_next
                ret

; 16-bit arithmetic over the table's words, in the alternate registers
; as well, with the stack.
wide:           ld hl, (wide_sum)
                ld de, 0x1234
                ld bc, (bcd)
                exx
                ld hl, table
                ld b, 32
wide_next:      ld e, (hl)
                inc hl
                ld d, (hl)
                inc hl
                push de
                exx
                pop de
                or a
                adc hl, de
                sbc hl, bc
                ex de, hl
                ld ix, 0x0101
                add ix, de
                push ix
                ex (sp), hl
                ex af, af'
                add hl, hl
                ex af, af'
                pop bc
                ex de, hl
                exx
                djnz wide_next
                exx
                ld (wide_sum), hl
                exx
                ret

; A space, by a jump into the BDOS, which returns to the caller.
print_space:    ld e, ' '
                ld c, console_output
                jp bdos

; HL and A in hex, through BDOS 2.
print_word:     ld a, h
                call print_hex
                ld a, l
print_hex:      push af
                rrca
                rrca
                rrca
                rrca
                call print_digit
                pop af
print_digit:    and 0x0F     ; a digit to its character, by DAA
                add a, 0x90
                daa
                adc a, 0x40
                daa
                ld e, a
                ld c, console_output
                push hl
                call bdos
                pop hl
                ret

text_sum:       db 13, 10
                db "sums $"
text_end:       db " end", 13, 10, "$"
line:           db 60, 0     ; room for 60 keys, the count
                ds 61
