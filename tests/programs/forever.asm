; forever.asm: a program that prints until a key stops it, as a demo does.
; It prints a dot, then asks BDOS function 6 for a key: q or Ctrl-C ends
; it, any other key is shown in angle brackets.
;
; From a pipe it never waits for a key, since it prints between its polls:
; only a Ctrl-C, which a script types to break a program that runs,
; reaches it.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
console_out:    equ 2               ; print E
direct_io:      equ 6               ; E = 0xFF: the waiting key or 0
print_string:   equ 9               ; print up to a '$'
ctrl_c:         equ 0x03            ; ends it, as q does

                org 0x0100
dot:            ld e, '.'           ; a dot
                ld c, console_out
                call bdos
                ld e, 0xFF          ; a key?
                ld c, direct_io
                call bdos
                or a
                jr z, dot           ; none: on
                cp 'q'
                jr z, quit
                cp ctrl_c
                jr z, quit
                ld (key), a         ; <key>
                ld de, shown
                ld c, print_string
                call bdos
                jr dot

quit:           ld de, bye
                ld c, print_string
                call bdos
                jp warm_boot

shown:          db "<"
key:            db "?>$"
bye:            db 13, 10
                db "bye", 13, 10, "$"
