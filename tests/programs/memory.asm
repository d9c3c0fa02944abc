; memory.asm: a program of program_size bytes (set in a file assembled
; before this one) that takes all the memory it is given.
; It prints where the BDOS and WBOOT are, and whether the BDOS is at
; 0xFC00 or above; sums every byte from the BDOS up to 0xFFFF, fills all
; RAM from its own end up to the BDOS (its stack included) with HALTs,
; sums again and says whether the two differ; then reads a line with
; function 10 into the top of its memory and prints it back through
; function 9, and prints the last bytes of its own data, the end of the
; file.

                org 0x0100
start:          call text
                db "BDOS 0x", 0
                ld hl, (0x0006)
                call word
                call text
                db ", WBOOT 0x", 0
                ld hl, (0x0001)
                call word
                ld a, (0x0007)      ; the BDOS's page
                cp 0xFC
                jr nc, high_enough
                call text
                db ", below 0xFC00", 0
high_enough:    call sum
                ld (before), hl
                ld hl, (0x0006)     ; from the end of this program to the
                ld de, fill_start   ; BDOS: HALTs
                or a
                sbc hl, de
                ld b, h
                ld c, l
                dec bc
                ld h, d
                ld l, e
                ld (hl), 0x76
                inc de
                ldir
                ld sp, (0x0006)     ; a stack again
                call sum
                ld de, (before)
                or a
                sbc hl, de
                jr z, same
                call text
                db ", changed above the BDOS", 0
same:           call text
                db 13, 10
                db "line? ", 0
                ld hl, (0x0006)     ; a buffer of 32 right below the BDOS
                ld de, -34
                add hl, de
                ld (hl), 32
                ex de, hl
                push de
                ld c, 10
                call bdos
                pop hl
                inc hl
                ld e, (hl)          ; a '$' after the line
                ld d, 0
                inc hl
                push hl
                add hl, de
                ld (hl), '$'
                call text
                db 13, 10
                db "got ", 0
                pop de
                ld c, 9
                call bdos
                call text
                db 13, 10, 0
                ld de, last
                ld c, 9
                call bdos
                jp 0                ; (the 0x0000 below SP was filled)

; HL: the sum of the bytes from the BDOS's entry to 0xFFFF.
sum:            ld hl, 0
                ld de, (0x0006)
sum_next:       ld a, (de)
                add a, l
                ld l, a
                jr nc, sum_carry
                inc h
sum_carry:      inc e
                jr nz, sum_next
                inc d
                jr nz, sum_next
                ret

                include 'console.inc'
before:         dw 0
                ds program_size - 16 - ($ - start), 0
last:           db "the file's end$"
                db 0
fill_start:
