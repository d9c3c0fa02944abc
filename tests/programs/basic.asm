; basic.asm: reads its console the way a BASIC interpreter does: it takes
; the addresses out of the JPs of CONST, CONIN and CONOUT at (0x0001) + 3,
; + 6 and + 9 and calls them, waits for each key with CONST first, and
; prints each line back in capitals until an empty one. It keeps its count
; in B across the calls, which keep BC, DE and HL.

                org 0x0100
start:          ld hl, (0x0001)     ; the WBOOT entry
                inc hl
                inc hl
                inc hl              ; CONST's JP
                ld de, const
                call take
                ld de, conin
                call take
                ld de, conout
                call take
                ld hl, banner
                call print
line:           ld hl, prompt
                call print
                ld b, 0             ; no key yet on this line
key:            call const          ; a key waiting?
                or a
                jr z, key
                ld (status), a
                call conin          ; the key
                cp 13
                jr z, line_end
                cp 'a'
                jr c, show
                cp 'z' + 1
                jr nc, show
                sub 'a' - 'A'
show:           ld c, a
                call conout
                inc b
                jr key
line_end:       ld hl, crlf
                call print
                ld a, b             ; the count, kept across the calls
                or a
                jr nz, line
                ld hl, bye          ; an empty line ends it, with what
                call print          ; CONST gave for the last key
                ld a, (status)
                cp 0xFF
                jp nz, 0
                ld hl, const_ff
                call print
                jp 0                ; the warm boot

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

print:          ld a, (hl)          ; up to a 0, through CONOUT
                or a
                ret z
                ld c, a
                call conout
                inc hl
                jr print

const:          jp 0
conin:          jp 0
conout:         jp 0
status:         db 0
banner:         db "BASIC-ish", 13, 10, 0
prompt:         db "> ", 0
crlf:           db 13, 10, 0
bye:            db "Bye", 0
const_ff:       db ", CONST 0xFF", 13, 10, 0
