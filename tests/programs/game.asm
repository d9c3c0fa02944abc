; game.asm: the loop of a small action game. Its title waits for a key in a
; loop of BDOS function 6 calls with E = 0xFF; then it plays 20 frames,
; each drawn (a dot, or the way the player moved), paced by a delay loop,
; and followed by one look for a key with function 6: a moves left, d
; right, Ctrl-C quits the game, any other key is dropped. After the last
; frame, or the quit, it asks whether to play again and reads the answer
; with function 1: y plays again, any other key warm-boots.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
console_in:     equ 1               ; the next key, echoed
direct_io:      equ 6               ; E = 0xFF: the waiting key or 0; else print E
print_string:   equ 9               ; print up to a '$'
ctrl_c:         equ 0x03            ; quits the game
frames:         equ 20
delay:          equ 6000            ; turns of the delay loop: a 50th of a second at 4 MHz

                org 0x0100
title:          ld de, press
                call print
title_wait:     call key            ; a key starts the game
                jr z, title_wait
                ld b, frames
frame:          push bc
                ld b, delay & 0xFF  ; the frame's pace
                ld c, delay >> 8 + 1
pace:           djnz pace
                dec c
                jr nz, pace
                call key            ; a move?
                ld e, '<'
                cp 'a'
                jr z, draw
                ld e, '>'
                cp 'd'
                jr z, draw
                cp ctrl_c
                jr z, quit
                ld e, '.'
draw:           ld c, direct_io
                call bdos
                pop bc
                djnz frame
                jr over

quit:           pop bc
                ld de, quitted
                call print
over:           ld de, again
                call print
                ld c, console_in
                call bdos
                push af
                ld de, new_line
                call print
                pop af
                cp 'y'
                jr z, title
                jp warm_boot

; A: the key that waits, NZ; or Z and 0 when none does.
key:            ld e, 0xFF
                ld c, direct_io
                call bdos
                or a
                ret

print:          ld c, print_string  ; prints the text at DE
                jp bdos

press:          db "SPACE RACE: press a key$"
quitted:        db " Quit.$"
again:          db 13, 10
                db "Game over. Again? $"
new_line:       db 13, 10, "$"
