; interrupt_driven.asm: a CP/M program that runs on interrupts, as a program with a timer does:
; a tick taken in IM 2, then IM 1, then IM 0 (the device puts RST 30 on
; the bus), waited for by HALT and cutting into work done with interrupts
; on; an NMI counted apart. It prints the counts in hex and returns.
bdos:           equ 0x0005          ; CP/M's entry point
console_output: equ 2               ; BDOS: print E
print_string:   equ 9               ; BDOS: print up to '$'

vector_page:    equ 0x40            ; I: the IM 2 table, 0x4000-0x4100
handler:        equ 0x4141          ; where every entry of the table points
rst_30:         equ 0x0030          ; IM 0's RST 30 lands here
im1_entry:      equ 0x0038          ; IM 1's call
nmi_entry:      equ 0x0066          ; the NMI's call
ticks:          equ 0x3400          ; ticks taken
work:           equ 0x3402          ; rounds of work done
nmis:           equ 0x3404          ; NMIs taken

                org 0x0100
; nothing until the handlers are in place
start:          di
                ld hl, 0
                ld (ticks), hl
                ld (work), hl
                xor a
                ld (nmis), a
; the IM 2 table: 257 bytes of 0x41, so that any data byte finds it
                ld hl, vector_page * 256
                ld (hl), handler & 0xFF
                ld de, vector_page * 256 + 1
                ld bc, 256
                ldir
; the tick's handler where the table points
                ld hl, tick
                ld de, handler
                ld bc, tick_size
                ldir
                ld hl, jump_to_tick ; a jump to it for RST 30
                ld de, rst_30
                ld bc, 3
                ldir
                ld hl, jump_to_tick ; and for IM 1
                ld de, im1_entry
                ld bc, 3
                ldir
                ld hl, nmi_code ; the NMI's handler
                ld de, nmi_entry
                ld bc, nmi_size
                ldir
                ld a, vector_page
                ld i, a
                im 2
                call phase
                im 1
                call phase
                im 0
                call phase
                di           ; no more ticks

                ld de, text_ticks ; the counts, in hex
                ld c, print_string
                call bdos
                ld hl, (ticks)
                call print_word
                ld de, text_work
                ld c, print_string
                call bdos
                ld hl, (work)
                call print_word
                ld de, text_nmis
                ld c, print_string
                call bdos
                ld a, (nmis)
                call print_hex
                ld de, text_end
                ld c, print_string
                call bdos
                ret          ; to CP/M

; Eight ticks, each waited for by HALT, and after each a spell of work that
; the next ticks cut into.
phase:          ld b, 8
phase_next:     ei
                halt         ; until the tick
                push bc
                call busy
                pop bc
                djnz phase_next
                ret

busy:           ld b, 200
busy_next:      ld hl, (work)
                inc hl
                ld (work), hl
                ld a, h
                xor l
                rlca
                daa
                ld c, a
                ex af, af'
                exx
                add hl, bc
                exx
                ex af, af'
                djnz busy_next
                ret

; The tick: counted, and back with interrupts on.
tick:           push af
                push hl
                ld hl, (ticks)
                inc hl
                ld (ticks), hl
                pop hl
                pop af
                ei
                reti
tick_size:      equ $ - tick

jump_to_tick:   jp handler

; The NMI: counted; RETN brings IFF1 back as it was.
nmi_code:       push af
                ld a, (nmis)
                inc a
                ld (nmis), a
                pop af
                retn
nmi_size:       equ $ - nmi_code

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

text_ticks:     db "ticks $"
text_work:      db " work $"
text_nmis:      db " NMIs $"
text_end:       db 13, 10, "$"
