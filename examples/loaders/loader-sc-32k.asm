; loader-sc-32k.asm: the loader for the SC108 and SC114 class of boards
; (zandor-boot --board sc-32k), 192 bytes.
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
; What it does, and the checks of the image that it keeps: window_walk.asm
; (read its header). It gathers the program above the ROM window, puts the
; ROM out, moves page zero and the program down and starts it.
;
; What it leaves the program:
; - The program at 0x0100, the ROM out, interrupts disabled, the ACIA
;   master reset and set to divide by 64, 8 bits, no parity, 1 stop bit,
;   RTS low, no interrupts: 115200 baud, 8N1.
; - 0x0000: JP to the warm boot, which halts the machine. 0x0003 (IOBYTE)
;   and 0x0004 (drive A, user 0): 0. 0x0005: JP to the BDOS, so the word
;   at 0x0006 is the BDOS's address, 0xFFB7, the top of the program's
;   memory; all below it from 0x0100 up is the program's, the loader's
;   walk included. 0x0008-0x00FF hold what RAM held, but 0x0080 = 0: no
;   command tail.
; - SP at the BDOS's address, with 0x0000 pushed below it: a program that
;   ends with RET warm-boots, as under CP/M.
; - The BDOS, with CP/M 2.2's function numbers: 0 (warm boot), 2 (print
;   E), 6 (E = 0xFF: the waiting byte or 0, not echoed; any other E:
;   print it), 9 (print from DE up to a '$') and 11 (0xFF when a byte
;   waits, else 0). Each returns its byte in A and L with H = B = 0; every
;   other function returns 0xFF and does nothing.
;
; The largest program: 254 sectors (32512 bytes), all that the window's
; four pages hold. zandor-check --board sc-32k refuses an image that needs
; more.
;
; What it leaves out, because 192 bytes hold no more:
; - Functions 1 (console input), 10 (read a line) and 12 (version): these
;   return 0xFF. examples/runtime.com needs none of them, and a program
;   behind it finds them there.
; - Everything the reference loader leaves out: disks and files, the
;   reader, punch and list, the IOBYTE, line editing, the BIOS jump table,
;   the default FCB, the interrupt vectors.
;
; Where the 192 bytes go: 14 to copy itself to the top of RAM and jump
; there; 3 for the stack; 7 to set the ACIA up; 6 to copy page zero to the
; buffer; 35 for the walk over the blocks and its checks; 34 for the
; sector check, page zero, the move down and the hand-over, and 3 among
; them to put the ROM out; 9 for the refusal; 73 for the BDOS and the
; console output; 8 for page zero in the ROM.
;
; Build with examples/assemble (Debian's package z80asm).

; The board
window_end:     equ 0x8000          ; the ROM window is 0x0000-0x7FFF
rom_switch:     equ 0x38            ; output port: bit 0 set puts the ROM out
acia_control:   equ 0x80            ; ACIA: control (write), status (read)
acia_data:      equ 0x81            ; ACIA: transmit and receive data
master_reset:   equ 0x17            ; CR1-CR0 = 11; the rest as below
divide_64_8n1:  equ 0x16            ; CR1-CR0 = 10: /64; CR4-CR2 = 101: 8N1;
                                    ; CR6-CR5 = 00: RTS low, no TX interrupt;
                                    ; CR7 = 0: no RX interrupt

; For the resident part
console_status: equ acia_control    ; bit 0: RDRF, a byte received
console_data:   equ acia_data
transmit_ready: equ 0x02            ; TDRE: the transmitter takes a byte
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 0

; The MC6850 has no reset of its own: a master reset first, then the
; divide ratio and word select in one write, one less than the reset's.
console_setup:  macro
                ld a, master_reset
                out (acia_control), a
                dec a               ; divide_64_8n1
                out (acia_control), a
                endm

; A = 0 on the way in.
rom_out:        macro
                inc a               ; bit 0 set
                out (rom_switch), a ; the ROM out: RAM at 0x0000-0x7FFF
                endm

                include 'window_walk.asm'
