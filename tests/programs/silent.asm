; silent.asm: a program that works before it asks its first question, as
; one that builds its tables at the start does, and looks for a key between
; rounds of the work, with BDOS function 11, to stop it early; it prints
; nothing until the work is done. Then it asks for names, reads each with
; function 10 and greets it, until an empty line. A round takes about 1,300
; T-states behind the runtime, as the interpreters' work between their
; break checks takes 1,200 and more.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
print_string:   equ 9               ; print up to a '$'
read_line:      equ 10              ; read a line into a buffer
console_status: equ 11              ; 0xFF when a key waits, 0 when not
rounds:         equ 10000           ; 13 million T-states
additions:      equ 40              ; the work of a round
line_size:      equ 40

                org 0x0100
                ld hl, table        ; the work: a table of squares, mod 256,
                ld bc, rounds       ; one entry a round
                ld d, 0
work:           ld a, d
                ld e, d
                push bc
                ld b, additions
square:         add a, e            ; (a few additions stand for the work)
                djnz square
                pop bc
                ld (hl), a
                inc hl
                inc d
                push bc
                push de
                push hl
                ld c, console_status ; a key stops it early
                call bdos
                pop hl
                pop de
                pop bc
                or a
                jr nz, stopped
                dec bc
                ld a, b
                or c
                jr nz, work
                ld de, ready
                jr ask
stopped:        ld de, stopped_early
ask:            call print
next_name:      ld de, question
                call print
                ld de, line
                ld c, read_line
                call bdos
                ld a, (line + 1)    ; the count
                or a
                jp z, warm_boot     ; an empty line ends it
                ld e, a
                ld d, 0
                ld hl, line + 2
                add hl, de
                ld (hl), '$'
                ld de, hello
                call print
                ld de, line + 2
                call print
                ld de, full_stop
                call print
                jr next_name

print:          ld c, print_string  ; prints the text at DE
                jp bdos

ready:          db "Tables ready.", 13, 10, "$"
stopped_early:  db "Stopped early.", 13, 10, "$"
question:       db "Name? $"
hello:          db 10
                db "Hello, $"
full_stop:      db ".", 13, 10, "$"
line:           db line_size        ; function 10's buffer: its size,
                db 0                ; the count,
                ds line_size + 1    ; the line, and room for a '$'
table:
