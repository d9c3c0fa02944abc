; loader-rc2014-512k-sio.asm: the loader for RC2014's 512K ROM 512K RAM
; module with an SIO/2, 192 bytes.
;
; It is loader-rc2014-512k.asm's walk (rc2014_512k.asm) with the SIO/2 for
; the console: read that loader's header for the board, what the loader
; does and what it leaves the program; what differs is here.
;
; The console: an SIO/2 at ports 0x80-0x83 in RC2014's order (channel A
; control, A data, B control, B data), channel A the console, clocked at
; 7.3728 MHz, so that x64 is 115200 baud. The loader sets channel A up
; as a ROM monitor does, from the data sheet: a channel reset through WR0
; (which leaves WR1's interrupts disabled, so WR1 is not written), then
; WR4 (x64 clock, 1 stop bit, no parity) before WR5 (DTR and RTS on,
; 8-bit characters, transmitter enabled) and WR3 (8-bit characters,
; receiver enabled). Channel B is left as the reset left it. The BDOS
; polls RR0: bit 0, a received character waits; bit 2, the transmit
; buffer is empty.
;
; The SIO/2's set-up takes 5 bytes more than the ACIA's, so this loader
; keeps two checks fewer than loader-rc2014-512k.bin:
; - a program that is not a whole number of 128-byte sectors is not
;   refused (a continuation byte of 0 put on a full block, say, starts the
;   program cut at that block);
; - the program's end is checked against 0xFC00 by its high bytes alone: a
;   program that passes 0xFC00 by less than 256 bytes may be loaded and
;   started; one that ends past 0xFCFF is refused, so nothing reaches the
;   resident part, at 0xFFB0.
; Everything else is as loader-rc2014-512k.bin: BDOS functions 0, 2, 6, 9
; and 11; refused, with "?" and a HALT, a length of 0, a block that says
; another follows and does not end exactly at its page's end, a
; continuation byte other than 0 and 1; the same left out.
;
; The 192 bytes: 4 the jump into quarter 2; 12 the SIO/2's set-up (its
; table and OTIR); 33 the mapping, the command tail, the stack and the
; copy home; 7 the hand-over; 7 the last block's check and the way out; 16
; the bank change at an odd page's end; 25 the walk over a block and its
; checks; 11 the refusal and its line; 77 the BDOS and the console
; routines, page zero's 8 among them.
;
; The SIO/2's register values are in sio_modes.asm, shared with
; loader-searle-cpm.asm.
;
; Build with examples/assemble (Debian's package z80asm): it gives
; -I examples/loaders for the files included below.

; The SIO/2's channel A
console_control: equ 0x80           ; WR0-WR7 (write), RR0 (read)
console_data:   equ 0x81            ; transmit and receive data
console_status: equ console_control ; for the BDOS: RR0 bit 0, a byte waits
                include 'sio_modes.asm' ; the values written, and RR0's bits

; What the walk keeps (the BDOS's functions: rc2014_512k_start.asm)
exact_limit:    equ 0               ; the program's end by its high bytes
sector_check:   equ 0               ; part sectors not refused

                include 'rc2014_512k_start.asm'

; The table is run as code before OTIR sends it: its first two bytes are
; JR over the next four, its last is POP BC, which does no harm. OTIR
; leaves HL past the table, B = 0 and C = the SIO/2's control port.
chip_set_up:
sio_table:      db channel_reset    ; WR0: channel reset (JR ...
                db 4                ; the pointer to WR4 (... +4)
                db wr4_mode         ; WR4 first
                db 5                ; the pointer to WR5
                db wr5_transmit     ; WR5
                db 3                ; the pointer to WR3
                db wr3_receive      ; WR3 (POP BC)
sio_table_size: equ $ - sio_table
                ld bc, sio_table_size * 256 + console_control ; to channel A's
                otir                ; control port
copy_from:      equ sio_table + sio_table_size - home ; what the copy home starts with

                include 'rc2014_512k.asm'
                include 'bdos_resident.asm'
