; ring.asm: a CP/M program that takes its console's input by interrupts, as
; interrupt-driven firmware does, on an MC6850 ACIA at ports 0x80 (control
; and status) and 0x81 (data), behind a loader that left it at 115200
; baud: the receive interrupt (IM 1) stores each byte in a ring of 16, and
; holds RTS high (off) while the ring has 12 or more, so that a terminal
; with hardware flow control stops sending; the main loop waits on the ring,
; takes each byte out, sets RTS low again once 4 or fewer are left, works
; on the byte a while and echoes it. A byte that comes with the ring full
; is lost, as on a real board. A '.' ends the program at the warm boot.

acia_control:   equ 0x80            ; write: the control register; read: status
acia_data:      equ 0x81
acia_rts_on:    equ 0x96            ; receive interrupt, RTS low, 8N1, /64
acia_rts_off:   equ 0xD6            ; receive interrupt, RTS high, 8N1, /64
tdre:           equ 0x02            ; status: the transmitter takes a byte
im1_entry:      equ 0x0038
ring_size:      equ 16
stop_at:        equ 12              ; RTS off from this many bytes in the ring
go_at:          equ 4               ; and on again at this many
work:           equ 2000            ; turns of 26 T-states for each byte

                org 0x0100
start:          di
                ld hl, handler_jump ; the interrupt's entry, in RAM now
                ld de, im1_entry
                ld bc, 3
                ldir
                im 1
                ld a, acia_rts_on   ; the receive interrupt on
                out (acia_control), a
                ei

take:           di                  ; a byte in the ring?
                ld a, (count)
                or a
                jr nz, take_one
                ei
                jr take             ; not yet: round again
take_one:       dec a
                ld (count), a
                cp go_at + 1        ; few left: the other end may send
                jr nc, rts_kept
                ld a, acia_rts_on
                out (acia_control), a
rts_kept:       ld hl, (tail)       ; the oldest byte
                ld b, (hl)
                inc l
                ld a, l
                and ring_size - 1
                or ring & 0xFF
                ld l, a
                ld (tail), hl
                ei
                ld hl, work         ; the work on it
work_on:        dec hl
                ld a, h
                or l
                jr nz, work_on
send:           in a, (acia_control) ; echo it
                and tdre
                jr z, send
                ld a, b
                out (acia_data), a
                cp '.'
                jr nz, take
                di
                jp 0                ; the warm boot

; The receive interrupt: the byte into the ring, unless it is full; RTS off
; once the ring is nearly full.
handler:        push af
                push bc
                push hl
                in a, (acia_data)
                ld b, a             ; the byte
                ld a, (count)
                cp ring_size
                jr nc, handler_done ; full: the byte is lost
                inc a
                ld (count), a
                cp stop_at
                jr c, rts_left
                ld a, acia_rts_off
                out (acia_control), a
rts_left:       ld hl, (head)
                ld (hl), b
                inc l
                ld a, l
                and ring_size - 1
                or ring & 0xFF
                ld l, a
                ld (head), hl
handler_done:   pop hl
                pop bc
                pop af
                ei
                reti

handler_jump:   jp handler

count:          db 0                ; bytes in the ring
head:           dw ring             ; where the next byte goes
tail:           dw ring             ; where the oldest one is
                ds (ring_size - ($ & (ring_size - 1))) & (ring_size - 1), 0
ring:           ds ring_size, 0
