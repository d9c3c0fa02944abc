; loader-searle-cpm.asm: the loader for Grant Searle's CP/M computer
; (zandor-boot --board searle-cpm), 192 bytes, over window_walk.asm (read
; its header: what the loader does, what it leaves the program, its
; checks), with the SIO/2's register values from sio_modes.asm.
;
; What it assumes of the board:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled, and
;   64 KiB of RAM whose contents at power-up mean nothing.
; - A 16 KiB ROM at 0x0000-0x3FFF, in at reset, the image at its start:
;   the window shows the image's two pages at once. A write under the ROM
;   is lost. Any write to port 0x38 puts the ROM out until the next reset:
;   the loader writes it once, when the program is whole in RAM.
; - A Z80 SIO/2 at 0x00-0x03 in the order A data, B data, A control, B
;   control, with 7.3728 MHz on its clock inputs, which divided by 64
;   gives 115200 baud; channel A is the console.
;
; It leaves channel A reset through WR0, then (WR4 before WR3 and WR5)
; clocked by 64, 1 stop bit, no parity; its receiver on with 8 bits, its
; transmitter on with 8 bits, DTR and RTS on: 115200 baud, 8N1. The
; channel reset leaves WR1 with no interrupts, and nothing writes it.
;
; It keeps BDOS functions 0 (warm boot), 2 (print E), 6 (E = 0xFF: the
; waiting byte or 0, not echoed; any other E: print it), 9 (print from DE
; up to a '$') and 11 (0xFF when a byte waits, else 0): what
; examples/runtime.com needs, and hello.com's function 9. It keeps every
; check of window_walk.asm. The largest program: 126 sectors (16128
; bytes), all that the window's two pages hold; zandor-check --board
; searle-cpm refuses an image that needs more.
;
; It leaves out functions 1 (console input), 10 (read a line) and 12
; (version), which return 0xFF: 192 bytes hold no more. A program that
; needs them runs behind examples/runtime.com, which has them. Its walk
; does not refuse a block one byte over its page's budget by itself (the
; byte that exact_budget costs went to the SIO/2's set-up); the sector
; check refuses every such image all the same.
;
; Where the 192 bytes go: 14 to copy itself to the top of RAM and jump
; there; 3 for the stack; 7 to set the SIO/2 up, and 7 for its table,
; right below page zero in the ROM; 8 to copy page zero to the buffer and
; leave room for the rest of 0x0000-0x00FF; 34 for the walk over the
; blocks and its checks; 29 for the sector check, the move down of page
; zero and the program in one run and the hand-over, 2 of them to put the
; ROM out; 9 for the refusal; 73 for the BDOS and the console output; 8
; for page zero in the ROM. The BDOS's address at 0x0006 is 0xFFB0.
;
; Build with examples/assemble (Debian's package z80asm).

; The board
window_end:     equ 0x4000          ; the ROM window is 0x0000-0x3FFF
exact_budget:   equ 0               ; a byte over it left to the sector check
rest_erased:    equ 1               ; the rest of each page checked
sector_check:   equ 1               ; a program of whole sectors
rom_switch:     equ 0x38            ; output port: any write puts the ROM out
sio_a_data:     equ 0x00            ; SIO/2 channel A: data
sio_a_control:  equ 0x02            ; SIO/2 channel A: WR0-WR7, RR0-RR2
sio_setup_size: equ 7               ; the bytes of its set-up, below

; For the resident part
console_status: equ sio_a_control   ; RR0 bit 0: a received character
console_data:   equ sio_a_data
                include 'sio_modes.asm' ; the values written, and RR0's bit 2
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 0
dispatch_by_compare: equ 1          ; comparisons, not a table

; Channel A's set-up, written to its control port in order from the table
; below, which ends at page zero in the ROM (HL = 0x00B8 and B = 0 after).
console_setup:  macro
                ld l, sio_setup - home ; the table, in the ROM
                ld bc, sio_setup_size * 256 + sio_a_control
                otir
                endm

; WR0's pointer, then the register.
rom_table:      macro
sio_setup:      db channel_reset    ; WR0: channel reset
                db 4, wr4_mode      ; WR4: clock x64, 1 stop bit, no parity
                db 3, wr3_receive   ; WR3: Rx 8 bits, Rx enable
                db 5, wr5_transmit  ; WR5: DTR, Tx 8 bits, Tx enable, RTS
                endm

; Any write does it.
rom_out:        macro
                out (rom_switch), a ; the ROM out: RAM at 0x0000-0x3FFF
                endm

                include 'window_walk.asm'
