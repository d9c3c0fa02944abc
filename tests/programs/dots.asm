; dots.asm: a program that runs and shows it: three looks for a key at the
; reference console's status port, each after a pause and each from its own
; place (E = 1, 2, 3), then a dot, for ever. No two of its polls between
; two dots find the machine as it was, and each dot is output: it never
; waits, and a key found breaks it with a line that says so.
status:         equ 0x02            ; the reference console: 0xFF, a key waits
data:           equ 0x01
                org 0x0100
round:          ld e, 1
                call look
                ld e, 2
                call look
                ld e, 3
                call look
                ld a, '.'
                out (data), a
                jr round
look:           ld b, 200           ; the pause
pause:          djnz pause
                in a, (status)
                or a
                ret z
                ld hl, broken       ; a key: the program says so and ends
say:            ld a, (hl)
                or a
                jp z, 0
                out (data), a
                inc hl
                jr say
broken:         db 13, 10
                db "A KEY SHOWED", 13, 10, 0
