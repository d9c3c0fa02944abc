; status.asm: waits for a key as a program that asks for the console's
; status with BDOS function 6 does: E = 0xFE in a loop until it is not 0,
; then E = 0xFF for the key. It prints the status and the key in hex, and
; asks again until q.

direct_io:      equ 6               ; E = 0xFE: the status; 0xFF: the key

                org 0x0100
ask:            call text
                db "? ", 0
wait:           ld e, 0xFE          ; a key yet?
                ld c, direct_io
                call bdos
                or a
                jr z, wait
                call hex
                ld a, ' '
                call char
                ld e, 0xFF          ; take it
                ld c, direct_io
                call bdos
                push af
                call hex
                call text
                db 13, 10, 0
                pop af
                cp 'q'
                jr nz, ask
                ret

                include 'console.inc'
