; line.asm: reads lines with BDOS function 10 into a buffer of 8 bytes and
; prints each one's count and bytes in hex, and the byte after the buffer,
; which must stay 0xEE; an empty line ends it.

                org 0x0100
start:          ld de, prompt
                ld c, 9
                call bdos
                ld de, buffer
                ld c, 10
                call bdos
                ld a, 10            ; function 10 ends on a CR alone
                call char
                ld hl, buffer + 1
                ld a, (hl)          ; the count
                call hex
                ld a, ':'
                call char
                ld b, (hl)
                inc b
show:           dec b
                jr z, shown
                inc hl
                ld a, (hl)
                call hex
                jr show
shown:          ld a, '|'
                call char
                ld a, (guard)
                call hex
                call text
                db 13, 10, 0
                ld a, (buffer + 1)
                or a
                jr nz, start
                ret

prompt:         db "? $"
buffer:         db 8                ; its size
                db 0x55             ; the count
                ds 8, 0x55          ; the bytes
guard:          db 0xEE

                include 'console.inc'
