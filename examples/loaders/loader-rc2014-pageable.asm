; loader-rc2014-pageable.asm: the loader for RC2014's pageable ROM module
; with 64K RAM and an ACIA (zandor-boot --board rc2014-pageable), 192
; bytes, over window_walk.asm (read its header: what the loader does, what
; it leaves the program, its checks), with the ACIA set up by
; acia_setup.asm.
;
; What it assumes of the board:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled, and
;   64 KiB of RAM whose contents at power-up mean nothing.
; - A 27C512 whose 32 KiB bank, chosen by jumpers, is at 0x0000-0x7FFF,
;   in at reset, the image at the bank's start: the window shows the
;   image's four pages at once. A write under the ROM is lost. A write to
;   port 0x38 toggles the ROM out and in (one write puts it out after a
;   reset); a write to 0x30 puts it in.
; - An MC6850 ACIA at 0x80 (control and status) and 0x81 (data) on a
;   7.3728 MHz clock, which divided by 64 gives 115200 baud.
;
; It is loader-sc-32k.asm but for the ROM's way out, and keeps and leaves
; out what that one does: it leaves the ACIA at 115200 baud, 8N1, no
; interrupts, and the BDOS at 0xFFB7 (the word at 0x0006); it has BDOS
; functions 0, 2, 6, 9 and 11 (1, 10 and 12 return 0xFF) and every check
; of window_walk.asm; it loads programs of up to 254 sectors (32512
; bytes), and zandor-check --board rc2014-pageable refuses an image that
; needs more.
;
; Where the 192 bytes go: 14 to copy itself to the top of RAM and jump
; there; 3 for the stack; 7 to set the ACIA up; 6 to copy page zero to the
; buffer; 35 for the walk over the blocks and its checks; 37 for the
; sector check, page zero, the move down and the hand-over, 2 of them to
; put the ROM out and 1 spare; 9 for the refusal; 73 for the BDOS and the
; console output; 8 for page zero in the ROM.
;
; Build with examples/assemble (Debian's package z80asm).

; The board
window_end:     equ 0x8000          ; the ROM window is 0x0000-0x7FFF
exact_budget:   equ 1               ; the budget checked to the byte
rest_erased:    equ 1               ; the rest of each page checked
sector_check:   equ 1               ; a program of whole sectors
rom_switch:     equ 0x38            ; output port: a write toggles the ROM out or in
acia_control:   equ 0x80            ; ACIA: control (write), status (read)
acia_data:      equ 0x81            ; ACIA: transmit and receive data

                include 'acia_setup.asm' ; the ACIA's set-up and status bits

; For the resident part
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 0
dispatch_by_compare: equ 1          ; comparisons, not a table

; The ROM is in after a reset, and this is the only write to the toggle.
rom_out:        macro
                out (rom_switch), a ; the ROM out: RAM at 0x0000-0x7FFF
                nop                 ; the spare byte
                endm

                include 'window_walk.asm'
