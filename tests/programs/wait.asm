; wait.asm: a program that waits for a key as many do: it asks, then calls
; BDOS function 11 until a key waits, and reads it with function 1, which
; echoes it. q warm-boots; after any other key it asks again.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
console_in:     equ 1               ; the next key, echoed
print_string:   equ 9               ; print up to a '$'
console_status: equ 11              ; 0xFF when a key waits, 0 when not

                org 0x0100
ask:            ld de, question
                ld c, print_string
                call bdos
wait:           ld c, console_status ; a key yet?
                call bdos
                or a
                jr z, wait          ; not yet
                ld c, console_in    ; take it
                call bdos
                push af
                ld de, new_line
                ld c, print_string
                call bdos
                pop af
                cp 'q'
                jp z, warm_boot
                jr ask

question:       db "Press a key: $"
new_line:       db 13, 10, "$"
