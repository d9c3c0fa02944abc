; running.asm: runs a BASIC program the way an interpreter does. Between
; two statements it asks CONST, through the JP's operand at (0x0001) + 3,
; and when a key waits takes it with CONIN, at + 6: Ctrl-C breaks the run,
; any other key is dropped. Each statement takes a while and prints a dot.
; After the break, "Ok" and a line read with BDOS function 10, printed
; back in brackets; an empty line ends the program with RET.

bdos_call:      equ 0x0005
ctrl_c:         equ 0x03

                org 0x0100
start:          ld hl, (0x0001)     ; the WBOOT entry
                inc hl
                inc hl
                inc hl              ; CONST's JP
                ld de, const
                call take
                ld de, conin
                call take
                ld de, run
                call print
statement:      ld bc, 2000         ; a statement's work: about 50,000
work:           dec bc              ; T-states
                ld a, b
                or c
                jr nz, work
                ld e, '.'
                ld c, 2             ; console output
                call bdos_call
                call const          ; a key between two statements?
                or a
                jr z, statement
                call conin
                cp ctrl_c           ; only Ctrl-C stops the run
                jr nz, statement
                ld de, stopped
                call print
line:           ld de, prompt
                call print
                ld de, buffer
                ld c, 10            ; read console buffer
                call bdos_call
                ld a, (buffer + 1)  ; the count
                or a
                ret z               ; an empty line: the end
                ld l, a
                ld h, 0
                ld de, buffer + 2
                add hl, de
                ld (hl), '$'        ; after the line's bytes
                ld de, before
                call print
                ld de, buffer + 2
                call print
                ld de, after
                call print
                jr line

; HL: one of the table's JPs; its operand goes into the JP at DE; HL moves
; on to the next.
take:           inc hl
                inc de
                ld a, (hl)
                ld (de), a
                inc hl
                inc de
                ld a, (hl)
                ld (de), a
                inc hl
                ret

print:          ld c, 9             ; print string, from DE up to a '$'
                jp bdos_call

const:          jp 0
conin:          jp 0
run:            db "RUN", 13, 10, "$"
stopped:        db "^C", 13, 10
                db "Break in 20", 13, 10, "$"
prompt:         db "Ok", 13, 10, "$"
before:         db 10, "[", "$"
after:          db "]", 13, 10, "$"
buffer:         db 40, 0
                ds 41
