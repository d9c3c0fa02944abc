; hook.asm: puts a JP of its own into the BIOS table's CONOUT entry, as a
; program that filters the console does, and prints through the BDOS: the
; filter turns small letters into capitals, and hands each byte on to the
; CONOUT that was there, keeping BC, DE and HL.

                org 0x0100
start:          ld hl, (0x0001)     ; the WBOOT entry
                ld de, 10
                add hl, de          ; CONOUT's operand
                ld e, (hl)
                inc hl
                ld d, (hl)
                ld (was + 1), de    ; the CONOUT that was there
                ld de, filter
                ld (hl), d
                dec hl
                ld (hl), e
                ld de, message      ; function 9
                ld c, 9
                call 0x0005
                ld de, buffer       ; function 10: its echo too
                ld c, 10
                call 0x0005
                ld e, '!'           ; function 2
                ld c, 2
                call 0x0005
                ret

filter:         ld a, c
                cp 'a'
                jr c, was
                cp 'z' + 1
                jr nc, was
                sub 'a' - 'A'
                ld c, a
was:            jp 0                ; the CONOUT that was there

message:        db "filtered: $"
buffer:         db 10, 0
                ds 10
