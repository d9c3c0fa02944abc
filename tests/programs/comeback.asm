; comeback.asm: a program that runs, whose state at each look for a key is
; new, though one byte of it comes back: a count in D and a step at 0x4000
; move on at every look, while a byte at 0x6000, in another 8 KiB of RAM,
; is written only now and then, going 1, 2 and back to 1. With that byte's
; part of RAM left out of the record of writes between some looks, a state
; taken with the part as it last was matches an earlier one: the program
; must still not be taken for one that waits. After 30 steps it prints
; DONE and reads a key.
status:         equ 0x02            ; the reference console: 0xFF, a key waits
data:           equ 0x01
step:           equ 0x4000          ; the step, in RAM's third 8 KiB
seldom:         equ 0x6000          ; the byte written now and then, in the fourth
                org 0x0100
                xor a
                ld (step), a
                ld (seldom), a
                ld d, 0
look:           ld bc, 0            ; the same registers at every look
                ld e, 0
                ld hl, 0
                xor a
                in a, (status)
                or a
                jp nz, broken
                ld b, 200           ; a pause
pause:          djnz pause
                ld a, (seldom)
                ld c, a
                ld a, (step)
                or a
                jr nz, step_1
                ld a, d             ; step 0: D counts up to 7
                cp 7
                jr nc, step_0_end
                inc d
                jr look
step_0_end:     ld a, 1
                ld (step), a
                ld (seldom), a
                ld d, 0
                jr look
step_1:         cp 1
                jr nz, step_2
                ld a, 2             ; the step alone
                ld (step), a
                ld d, 9
                jr look
step_2:         cp 2
                jr nz, step_3
                ld a, 3
                ld (step), a
                ld a, 2             ; the seldom byte to 2
                ld (seldom), a
                ld d, 10
                jr look
step_3:         cp 3
                jr nz, step_4
                ld a, c
                cp 2
                jr nz, step_3_again
                ld a, 3             ; and back to 1, at the same step
                ld (step), a
                ld a, 1
                ld (seldom), a
                jr look
step_3_again:   ld a, 4
                ld (step), a
                ld d, 11
                jr look
step_4:         cp 30
                jr nc, done
                inc a
                ld (step), a
                add a, 8
                ld d, a
                jp look
done:           ld hl, done_text
                call say
                in a, (data)        ; the key, echoed
                out (data), a
                ld hl, line_end
                call say
                jp 0
broken:         ld hl, broken_text
                call say
                jp 0
say:            ld a, (hl)
                or a
                ret z
                out (data), a
                inc hl
                jr say
done_text:      db "DONE ", 0
broken_text:    db "A KEY SHOWED TOO EARLY"
line_end:       db 13, 10, 0
