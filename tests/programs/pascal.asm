; pascal.asm: prints the way a Pascal runtime does, by calling (0x0001) + 9,
; the table's CONOUT entry itself, and ends by RET to the 0x0000 below SP.

                org 0x0100
start:          ld hl, (0x0001)     ; the WBOOT entry
                ld de, 9
                add hl, de          ; CONOUT's
                ld (conout + 1), hl
                ld hl, message
next:           ld a, (hl)
                or a
                ret z               ; to 0x0000: the warm boot
                ld c, a
                push hl
                call conout
                pop hl
                inc hl
                jr next

conout:         jp 0
message:        db "Pascal writes through (0x0001) + 9", 13, 10, 0
