; banner.asm: a program that starts as some BASIC interpreters do. Before
; each character of its sign-on banner it asks BDOS function 6 whether a
; key waits, so that Ctrl-C stops the banner; a key that it finds there is
; lost. Then it reads lines with function 10 and answers each in brackets,
; until BYE, which warm-boots.
;
; From a pipe, a script for it must reach the lines whole: none of its
; bytes may show while the banner is printed.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
direct_io:      equ 6               ; E = 0xFF: the waiting key or 0; else print E
print_string:   equ 9               ; print up to a '$'
read_line:      equ 10              ; read a line into a buffer
ctrl_c:         equ 3               ; stops the banner
line_size:      equ 80              ; the most that a line may hold

                org 0x0100
start:          ld hl, banner       ; the banner, a character at a time
banner_char:    ld a, (hl)          ; the next character
                or a                ; 0 ends the banner
                jr z, next_line
                push hl
                ld e, 0xFF          ; a key waiting?
                ld c, direct_io
                call bdos
                pop hl
                cp ctrl_c           ; Ctrl-C: no more banner
                jr z, next_line
                push hl             ; any other key is dropped
                ld e, (hl)          ; print the character
                ld c, direct_io
                call bdos
                pop hl
                inc hl
                jr banner_char

next_line:      ld de, prompt       ; ask for a line
                ld c, print_string
                call bdos
                ld de, line         ; and read it
                ld c, read_line
                call bdos
                ld hl, line + 1     ; its length
                ld e, (hl)
                ld d, 0
                inc hl              ; HL: its first character
                push hl
                add hl, de          ; after its last,
                ld (hl), '$'        ; the end for print_string
                ld de, bye          ; BYE ends the program
                pop hl
compare:        ld a, (de)
                cp (hl)
                jr nz, answer       ; not BYE
                inc de
                inc hl
                cp '$'              ; both ended together: BYE
                jp z, warm_boot
                jr compare

answer:         ld de, opening      ; [the line]
                ld c, print_string
                call bdos
                ld de, line + 2
                ld c, print_string
                call bdos
                ld de, closing
                ld c, print_string
                call bdos
                jr next_line

banner:         db "BANNER BASIC Version 5.21, a small interpreter for CP/M 2.2", 13, 10
                db "Copyright 2026 by the zandor project. All rights reserved.", 13, 10
                db "It prints this banner one character at a time, and before", 13, 10
                db "each one it looks for a key, as the interpreters do that", 13, 10
                db "stop their sign-on on Ctrl-C; a key found there is lost.", 13, 10
                db "A script piped in must therefore wait for the first prompt.", 13, 10
                db "12345 Bytes free", 13, 10, 0
prompt:         db 10
                db "Ok", 13, 10, "$"
opening:        db 10
                db "[$"
closing:        db "]", 13, "$"
bye:            db "BYE$"
line:           db line_size        ; function 10's buffer: its size,
                db 0                ; the count,
                ds line_size + 1    ; the line, and room for a '$'
