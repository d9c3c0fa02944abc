; listing.asm: a program that lists as a debugger does. It reads commands
; with BDOS function 10: L lists 100 lines, and asks function 11 after each
; line whether a key waits, to stop the listing there; Q warm-boots; any
; other command gets a '?'.
;
; From a pipe, every listing must run to its end: a script's next command
; does not stop it.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
console_out:    equ 2               ; print E
direct_io:      equ 6               ; E = 0xFF: the waiting key or 0
print_string:   equ 9               ; print up to a '$'
read_line:      equ 10              ; read a line into a buffer
console_status: equ 11              ; 0xFF when a key waits, 0 when not
lf:             equ 10
lines:          equ 100             ; lines in a listing

                org 0x0100
command:        ld de, prompt       ; the prompt, '-'
                ld c, print_string
                call bdos
                ld de, buffer       ; the command
                ld c, read_line
                call bdos
                ld e, lf            ; function 10 echoed only the CR
                ld c, console_out
                call bdos
                ld a, (buffer + 1)  ; an empty line: ask again
                or a
                jr z, command
                ld a, (buffer + 2)  ; the command's letter
                cp 'Q'
                jp z, warm_boot
                cp 'L'
                jr z, list
                ld de, unknown
                ld c, print_string
                call bdos
                jr command

list:           ld hl, number       ; from 000
                ld (hl), '0'
                inc hl
                ld (hl), '0'
                inc hl
                ld (hl), '0'
                ld b, lines
list_line:      push bc
                ld hl, number + 2   ; count up: the units first, carrying
count_up:       inc (hl)
                ld a, (hl)
                cp '9' + 1
                jr c, counted
                ld (hl), '0'
                dec hl
                jr count_up
counted:        ld de, line         ; "line NNN"
                ld c, print_string
                call bdos
                ld c, console_status ; a key: stop
                call bdos
                pop bc
                or a
                jr nz, stopped
                djnz list_line
                jr command

stopped:        ld e, 0xFF          ; take the key, not echoed
                ld c, direct_io
                call bdos
                ld de, interrupted
                ld c, print_string
                call bdos
                jr command

prompt:         db "-$"
unknown:        db "?", 13, 10, "$"
interrupted:    db "(stopped)", 13, 10, "$"
line:           db "line "
number:         db "000", 13, 10, "$"
buffer:         db 16               ; function 10's buffer: its size,
                db 0                ; the count,
                ds 16               ; the line
