; acia_setup.asm: an MC6850 ACIA as the console of a loader over
; window_walk.asm, on a 7.3728 MHz clock: what loader-sc-32k.asm and
; loader-rc2014-pageable.asm share. Include it before window_walk.asm.
;
; What the board's source defines before the include:
; - acia_control: the ACIA's control (write) and status (read) port.
; - acia_data: its transmit and receive data port.
;
; What it gives: console_status, console_data and transmit_ready for the
; resident part; console_setup, which leaves the ACIA dividing by 64,
; 8 bits, no parity, 1 stop bit, RTS low, no interrupts (115200 baud from
; 7.3728 MHz), 7 bytes; and an empty rom_table.

master_reset:   equ 0x17            ; CR1-CR0 = 11; the rest as below
divide_64_8n1:  equ 0x16            ; CR1-CR0 = 10: /64, 115200 baud from
                                    ; 7.3728 MHz; CR4-CR2 = 101: 8N1;
                                    ; CR6-CR5 = 00: RTS low, no TX interrupt;
                                    ; CR7 = 0: no RX interrupt

; For the resident part
console_status: equ acia_control    ; bit 0: RDRF, a byte received
console_data:   equ acia_data
transmit_ready: equ 0x02            ; TDRE: the transmitter takes a byte

; The MC6850 has no reset of its own: a master reset first, then the
; divide ratio and word select in one write, one less than the reset's.
console_setup:  macro
                ld a, master_reset
                out (acia_control), a
                dec a               ; divide_64_8n1
                out (acia_control), a
                endm
rom_table:      macro              ; it reads no table
                endm
