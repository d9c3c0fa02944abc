; prompt.asm: a program that waits at its prompt as the interpreters do
; that poll for a key: it asks for the console's status with BDOS function
; 6 (E = 0xFF) and, between its polls, counts a phase in RAM from 0 up to
; cycle - 1 and round again, then idles for pause turns of a loop, so that
; its machine comes back to a state it had every cycle polls, and polls
; every so many T-states (BBC BASIC at its prompt: every 9,538, with a
; cycle of 3; DX-Forth behind the runtime: every 1,201, with 2). It echoes
; each key; a CR ends the line, which it answers with its length in hex,
; and an empty line ends the program. cycle and pause are set in a file
; assembled in front of this one.

direct_io:      equ 6               ; E = 0xFF: the waiting key, or 0
cr:             equ 13

                org 0x0100
ask:            call text
                db "> ", 0
                ld b, 0             ; the line's length so far
wait:           push bc
                ld e, 0xFF          ; a key?
                ld c, direct_io
                call bdos
                pop bc
                or a
                jr nz, key
                ld a, (phase)       ; the next phase of the cycle
                inc a
                cp cycle
                jr c, phase_kept
                xor a
phase_kept:     ld (phase), a
                ld hl, pause        ; the rest of the round
idle:           dec hl
                ld a, h
                or l
                jr nz, idle
                jr wait
key:            cp cr
                jr z, answer
                call char           ; the echo
                inc b
                jr wait
answer:         ld a, b
                or a
                ret z               ; an empty line: the end
                call text
                db " = ", 0
                ld a, b
                call hex
                call text
                db cr, 10, 0
                jr ask

phase:          db 0

                include 'console.inc'
