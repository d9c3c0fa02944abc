; glance.asm: a program that looks once for a key that was typed while it
; was busy. It asks for a key, works for about a second of this machine's
; emulated time at full speed (0.9 billion T-states, with no console use),
; asks BDOS function 11 once whether a key waits, says so, and then reads
; the key with function 1, which echoes it.
;
; On a terminal a key typed during the work waits: "yes". From a pipe the
; program has printed since it last waited for input, so the script's key
; does not show yet: "no".

bdos:           equ 0x0005          ; CP/M's entry point for system calls
warm_boot:      equ 0x0000          ; where a program ends
console_in:     equ 1               ; the next key, echoed
print_string:   equ 9               ; print up to a '$'
console_status: equ 11              ; 0xFF when a key waits, 0 when not
work:           equ 4               ; rounds of 220 million T-states

                org 0x0100
                ld de, ask
                call print
                ld e, work          ; the work: E rounds
outer:          ld hl, 0            ; of 65536
middle:         ld b, 0             ; of 256 turns
inner:          djnz inner
                dec hl
                ld a, h
                or l
                jr nz, middle
                dec e
                jr nz, outer
                ld de, waits        ; a key waiting?
                call print
                ld c, console_status
                call bdos
                ld de, yes
                or a
                jr nz, answer
                ld de, no
answer:         call print
                ld de, it_is        ; the key, whenever it comes
                call print
                ld c, console_in
                call bdos
                ld de, new_line
                call print
                jp warm_boot

print:          ld c, print_string  ; prints the text at DE
                jp bdos

ask:            db "Type a key.", 13, 10, "$"
waits:          db "A key waits: $"
yes:            db "yes$"
no:             db "no$"
it_is:          db ". It is $"
new_line:       db 13, 10, "$"
