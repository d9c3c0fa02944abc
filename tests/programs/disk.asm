; disk.asm: prints page zero's IOBYTE and drive, the default FCBs and the
; command tail as the program finds them; then calls the BDOS's other
; functions from a table and prints, for each, the function, A, HL and B;
; then the FCBs again, which the file functions must leave alone; and last
; IX and IY, then BC', DE', HL' and AF', which the BDOS must not touch.

                org 0x0100
start:          ld ix, 0x1234
                ld iy, 0x5678
                ld hl, 0x2468       ; AF'
                push hl
                pop af
                ex af, af'
                exx
                ld bc, 0x9ABC
                ld de, 0xDEF0
                ld hl, 0x1357
                exx
                call page_zero
                ld hl, calls
call_next:      ld c, (hl)          ; the function
                inc hl
                ld e, (hl)          ; its argument
                inc hl
                ld d, (hl)
                inc hl
                ld a, c
                inc a
                jr z, calls_done    ; 0xFF ends the table
                push hl
                push bc
                call bdos
                pop de              ; E: the function
                push bc             ; B, printed after A and HL
                push af
                ld a, e
                call hex
                ld a, ':'
                call char
                pop af
                call hex
                ld a, ' '
                call char
                call word
                ld a, ' '
                call char
                pop bc
                ld a, b
                call hex
                call text
                db 13, 10, 0
                pop hl
                jr call_next
calls_done:     call page_zero
                push ix
                pop hl
                call word
                push iy
                pop hl
                call word
                exx
                push hl
                push de
                push bc
                exx
                ld b, 3             ; BC', DE', HL'
alternate:      pop hl
                call word
                djnz alternate
                ex af, af'
                push af
                ex af, af'
                pop hl
                call word
                call text
                db 13, 10, 0
                ret

; 0x0003-0x0004, then 0x005C-0x0081, in hex.
page_zero:      ld hl, (0x0003)
                call word
                ld a, ' '
                call char
                ld hl, 0x005C
                ld b, 0x0082 - 0x005C
dump:           ld a, (hl)
                call hex
                inc hl
                djnz dump
                call text
                db 13, 10, 0
                ret

; The function, then E or DE; the FCB functions get the default FCB.
calls:          db 12
                dw 0
                db 25
                dw 0
                db 13
                dw 0
                db 14
                dw 0
                db 14
                dw 1
                db 15
                dw 0x005C
                db 16
                dw 0x005C
                db 17
                dw 0x005C
                db 18
                dw 0
                db 19
                dw 0x005C
                db 20
                dw 0x005C
                db 21
                dw 0x005C
                db 22
                dw 0x005C
                db 23
                dw 0x005C
                db 24
                dw 0
                db 26
                dw 0x8000
                db 27
                dw 0
                db 28
                dw 0
                db 29
                dw 0
                db 30
                dw 0x005C
                db 31
                dw 0
                db 32
                dw 0xFF
                db 32
                dw 5
                db 32
                dw 0xFF
                db 33
                dw 0x005C
                db 34
                dw 0x005C
                db 35
                dw 0x005C
                db 36
                dw 0x005C
                db 37
                dw 0xFFFF
                db 40
                dw 0x005C
                db 7
                dw 0
                db 8
                dw 0x95
                db 7
                dw 0
                db 3
                dw 0
                db 4
                dw 'p'
                db 5
                dw 'l'
                db 41
                dw 0
                db 6                ; the console's status: no key, nothing printed
                dw 0xFE
                db 0xFE
                dw 0
                db 0xFF             ; the end
                dw 0

                include 'console.inc'
