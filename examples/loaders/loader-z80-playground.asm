; loader-z80-playground.asm: the loader for the Z80 Playground
; (zandor-boot --board z80-playground), 192 bytes, over window_walk.asm
; (read its header: what the loader does, what it leaves the program, its
; checks).
;
; What it assumes of the board:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled, and
;   64 KiB of RAM whose contents at power-up mean nothing.
; - A 32 KiB EEPROM at 0x0000-0x7FFF, in at reset, the image at its start:
;   the window shows the image's four pages at once. A write under it is
;   lost. It is out while bit 3 (OUT2) of the 16C550's modem control
;   register is 1, which a reset clears.
; - A 16C550 UART at 0x08-0x0F on a 7.3728 MHz clock of its own, which
;   divided by 16 and by 4 gives 115200 baud.
;
; It leaves the UART's divisor latch at 4 (both bytes written, since a
; reset leaves them as they were), 8 bits, no parity, 1 stop bit, DLAB
; clear, IER 0 as its reset leaves it (no interrupts), the FIFOs off, and
; in the MCR OUT2 (the EEPROM out), RTS and DTR on: 115200 baud, 8N1. The
; BDOS's address at 0x0006 is 0xFFBB.
;
; It keeps BDOS functions 0 (warm boot), 2 (print E), 6 (E = 0xFF: the
; waiting byte or 0, not echoed; any other E: print it), 9 (print from DE
; up to a '$') and 11 (0xFF when a byte waits, else 0): what
; examples/runtime.com needs, and hello.com's function 9. The largest
; program: 254 sectors (32512 bytes), all that the window's four pages
; hold; zandor-check --board z80-playground refuses an image that needs
; more. It keeps every check of window_walk.asm but one: a length of 0
; or over its page's budget, a continuation byte other than 0 and 1, a
; block that says another follows but does not fill its page, anything but
; erased bytes after the last block, and a block past the window.
;
; What it leaves out, because the 16C550's set-up takes 7 bytes more than
; an ACIA's and its way out 1 more, and 192 bytes hold no more (its BDOS's
; function 2 runs on into the console output, dispatch_by_compare 2, for 4
; bytes of them):
; - The check that the program is whole sectors: an image whose program
;   is not (zandor never writes one) is loaded as it is.
; - Functions 1 (console input), 10 (read a line) and 12 (version), which
;   return 0xFF. A program that needs them runs behind
;   examples/runtime.com, which has them.
; zandor-check names every fault that the loader does not.
;
; Where the 192 bytes go: 14 to copy itself to the top of RAM and jump
; there; 3 for the stack; 14 to set the 16C550 up; 6 to copy page zero to
; the buffer; 35 for the walk over the blocks and its checks; 34 for page
; zero, the move down and the hand-over, 4 of them to put the EEPROM out
; and 1 spare; 9 for the refusal; 69 for the BDOS and the console output;
; 8 for page zero in the ROM.
;
; Build with examples/assemble (Debian's package z80asm).

; The board
window_end:     equ 0x8000          ; the EEPROM's window is 0x0000-0x7FFF
exact_budget:   equ 1               ; the budget checked to the byte
rest_erased:    equ 1               ; the rest of each page checked
sector_check:   equ 0               ; no room for the sector check
uart_data:      equ 0x08            ; 16C550: RBR/THR; DLL with DLAB set
uart_ier:       equ 0x09            ; IER; DLM with DLAB set
uart_lcr:       equ 0x0B            ; LCR: word length, stop bits, parity, DLAB
uart_mcr:       equ 0x0C            ; MCR: its OUT2 (bit 3) set puts the EEPROM out
uart_lsr:       equ 0x0D            ; LSR: DR (bit 0), THRE (bit 5)
dlab_8n1:       equ 0x83            ; LCR: DLAB, 8 bits, 1 stop bit, no parity
divisor:        equ 4               ; 7.3728 MHz / 16 / 4: 115200 baud
mcr_out2_dtr_rts: equ 0x0B          ; MCR: OUT2 (the EEPROM out), RTS, DTR

; For the resident part
console_status: equ uart_lsr        ; LSR bit 0: DR, a byte received
console_data:   equ uart_data
transmit_ready: equ 0x20            ; LSR bit 5: THRE
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 0
dispatch_by_compare: equ 2          ; comparisons, and function 2 on into conout

; The divisor latch, both bytes (a reset leaves them as they were), with
; DLAB set, then 8N1 with DLAB clear: one less than 4. IER stays 0, as
; the chip's reset leaves it: no interrupts.
console_setup:  macro
                ld a, dlab_8n1
                out (uart_lcr), a
                xor a
                out (uart_ier), a   ; DLM = 0
                ld a, divisor
                out (uart_data), a  ; DLL
                dec a               ; 3: 8N1, DLAB clear
                out (uart_lcr), a
                endm
rom_table:      macro              ; it reads no table
                endm

rom_out:        macro
                ld a, mcr_out2_dtr_rts
                out (uart_mcr), a   ; OUT2: the EEPROM out, RAM at 0x0000-0x7FFF
                nop                 ; the spare byte
                endm

                include 'window_walk.asm'
