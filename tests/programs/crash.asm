; crash.asm: reads a line with function 10, which takes the BDOS's stack
; as deep as it goes, then calls BIOS entry number entry (from the settings)
; through (0x0001), the way a program written for CP/M 3 calls CONOST and
; the entries after it; an entry of 0xFF stands for a HALT of its own.

                org 0x0100
start:          ld de, prompt
                ld c, 9             ; print string
                call 0x0005
                ld de, buffer
                ld c, 10            ; read console buffer
                call 0x0005
                ld a, entry
                inc a
                jr z, own_halt
                ld hl, (0x0001)     ; WBOOT, entry 1
                ld de, 3 * (entry - 1)
                add hl, de
                ld c, 'A'           ; what CONOUT would print
                jp (hl)
own_halt:       halt

prompt:         db "? $"
buffer:         db 8, 0
                ds 8
