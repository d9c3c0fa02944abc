; zero.asm: reads lines with BDOS function 10 into a buffer of size 0, and
; prints each one's count and the two bytes after the count, which must
; stay 0xEE, for ever; CTRL-C ends it.

                org 0x0100
start:          call text
                db "? ", 0
                ld de, buffer
                ld c, 10
                call bdos
                ld a, 10            ; function 10 ends on a CR alone
                call char
                ld a, (buffer + 1)  ; the count
                call hex
                ld a, ':'
                call char
                ld hl, (buffer + 2)
                call word
                call text
                db 13, 10, 0
                jr start

buffer:         db 0                ; its size
                db 0x55             ; the count
                db 0xEE, 0xEE       ; not the buffer's

                include 'console.inc'
