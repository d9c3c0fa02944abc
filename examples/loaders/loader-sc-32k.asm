; loader-sc-32k.asm: the loader for the SC108 and SC114 class of boards
; (zandor-boot --board sc-32k), 192 bytes, over window_walk.asm (read its
; header: what the loader does, what it leaves the program, its checks),
; with the ACIA set up by acia_setup.asm.
;
; What it assumes of the board:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled, and
;   64 KiB of RAM whose contents at power-up mean nothing.
; - A 32 KiB ROM at 0x0000-0x7FFF, in at reset, the image at its start:
;   the window shows the image's four pages at once. A write under the
;   ROM is lost. The ROM is out while bit 0 of the last write to port 0x38
;   is 1.
; - An MC6850 ACIA at 0x80 (control and status) and 0x81 (data) on a
;   7.3728 MHz clock, which divided by 64 gives 115200 baud.
;
; It leaves the ACIA master reset, then dividing by 64, 8 bits, no parity,
; 1 stop bit, RTS low, no interrupts: 115200 baud, 8N1. The BDOS's address
; at 0x0006 is 0xFFB7.
;
; It keeps BDOS functions 0 (warm boot), 2 (print E), 6 (E = 0xFF: the
; waiting byte or 0, not echoed; any other E: print it), 9 (print from DE
; up to a '$') and 11 (0xFF when a byte waits, else 0): what
; examples/runtime.com needs, and hello.com's function 9. It keeps every
; check of window_walk.asm. The largest program: 254 sectors (32512
; bytes), all that the window's four pages hold; zandor-check --board
; sc-32k refuses an image that needs more.
;
; It leaves out functions 1 (console input), 10 (read a line) and 12
; (version), which return 0xFF: 192 bytes hold no more. A program that
; needs them runs behind examples/runtime.com, which has them.
;
; Where the 192 bytes go: 14 to copy itself to the top of RAM and jump
; there; 3 for the stack; 7 to set the ACIA up; 6 to copy page zero to the
; buffer; 35 for the walk over the blocks and its checks; 37 for the
; sector check, page zero, the move down and the hand-over, 3 of them to
; put the ROM out; 9 for the refusal; 73 for the BDOS and the console
; output; 8 for page zero in the ROM.
;
; Build with examples/assemble (Debian's package z80asm).

; The board
window_end:     equ 0x8000          ; the ROM window is 0x0000-0x7FFF
exact_budget:   equ 1               ; the budget checked to the byte
rest_erased:    equ 1               ; the rest of each page checked
sector_check:   equ 1               ; a program of whole sectors
rom_switch:     equ 0x38            ; output port: bit 0 set puts the ROM out
acia_control:   equ 0x80            ; ACIA: control (write), status (read)
acia_data:      equ 0x81            ; ACIA: transmit and receive data

                include 'acia_setup.asm' ; the ACIA's set-up and status bits

; For the resident part
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 0
dispatch_by_compare: equ 1          ; comparisons, not a table

; A = 0 on the way in.
rom_out:        macro
                inc a               ; bit 0 set
                out (rom_switch), a ; the ROM out: RAM at 0x0000-0x7FFF
                endm

                include 'window_walk.asm'
