; break_loop.asm: the benchmark's interpreter at work, as BASIC-80 runs a
; FOR loop: 30,000 rounds, each a variable in RAM counted and about 3,300
; T-states of work, then a look for a key at the reference console's
; status port, which breaks the loop; then HALT. About 100 million
; T-states.
status:         equ 0x02            ; the reference console's status: 0xFF, a key
rounds:         equ 30000
                org 0x0100
                ld bc, rounds
round:          ld hl, (variable)   ; the loop's variable, which moves on
                inc hl
                ld (variable), hl
                push bc
                ld b, 247           ; the work of a round: 13 T-states a turn
work:           djnz work
                pop bc
                in a, (status)      ; the break check
                or a
                jr nz, broken
                dec bc
                ld a, b
                or c
                jr nz, round
broken:         halt
variable:       dw 0
