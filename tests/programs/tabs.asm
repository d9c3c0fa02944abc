; tabs.asm: prints TABs through BDOS functions 9 and 2, after characters,
; BS, CR and LF, and after function 6's output, which the column count does
; not see; then echoes four keys with function 1, prints them in hex, and
; ends with function 0.

                org 0x0100
start:          ld de, lines
                ld c, 9
                call bdos
                ld de, two          ; the same, a character at a time
next:           ld a, (de)
                or a
                jr z, direct
                push de
                ld e, a
                ld c, 2
                call bdos
                pop de
                inc de
                jr next
direct:         ld de, ab
                ld c, 9
                call bdos
                ld e, 'c'           ; function 6: not counted
                ld c, 6
                call bdos
                ld e, 9
                ld c, 2
                call bdos
                call text
                db "|", 13, 10, 0
                ld b, 4
keys:           push bc
                ld c, 1
                call bdos
                pop bc
                push af
                ld a, '='
                call char
                pop af
                call hex
                ld a, ' '
                call char
                djnz keys
                call text
                db 13, 10, 0
                ld c, 0             ; function 0 ends it
                call bdos
                call text
                db "function 0 returned", 0
                ret

lines:          db "a", 9, "b", 13, 10
                db "12345678", 9, "x", 13, 10
                db 9, "x", 13, 10
                db "abc", 8, 9, "x", 13, 10
                db "abc", 13, 9, "x", 13, 10, "$"
two:            db 9, "y", 9, "z", 13, 10, 0
ab:             db "ab$"

                include 'console.inc'
