; loader-rc2014-512k.asm: the loader for RC2014's 512K ROM 512K RAM
; module with an ACIA, 192 bytes.
;
; What it assumes of the board:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled.
; - The 512K ROM 512K RAM module: a 39SF040 flash of 512 KiB, holding the
;   image from its start, and 512 KiB of RAM, each in 32 banks of 16 KiB.
;   Four bank registers at ports 0x78-0x7B map the CPU's four quarters,
;   each to a bank of the flash (0-31) or of the RAM (32-63), once bit 0
;   of a write to port 0x7C has put them in use; until then every quarter
;   shows the flash's first bank and writes are lost. Their power-up
;   contents mean nothing, nor does the RAM's.
; - The console: an MC6850 ACIA, control (write) and status (read) at
;   port 0x80, data at 0x81, clocked at 7.3728 MHz, so that /64 is 115200
;   baud.
;
; What it does: from the reset it jumps into quarter 2's view of the
; flash's first bank, where it goes on when the registers come into use,
; and sets the ACIA up as a ROM monitor does (a master reset, then /64, 8
; data bits, no parity, 1 stop bit, RTS low, no interrupts). It maps the
; RAM's banks 32, 33 and 35 into quarters 0, 1 and 3 and puts the
; registers in use, and copies itself to the top of RAM, its last 8 bytes
; wrapping round to 0x0000-0x0007 as CP/M's page zero. From there it walks
; the blocks of the image page by page, each read through a quarter that
; its destination does not touch, so that every byte is written at once to
; its place from 0x0100 on (rc2014_512k.asm says how); then it maps RAM
; into every quarter and starts the program.
;
; What it leaves the program:
; - The program at 0x0100; the RAM's banks 32 to 35 in quarters 0 to 3,
;   the bank registers in use, no flash mapped; interrupts disabled; the
;   ACIA set up as above, with nothing waiting to be sent (a byte that
;   came in during the load, after the master reset, still waits in its
;   receiver).
; - 0x0000: JP to the warm boot, which halts the machine. 0x0003 (IOBYTE)
;   and 0x0004 (drive A, user 0): 0. 0x0005: JP to the BDOS, so the word
;   at 0x0006 is the BDOS's address, the top of the program's memory,
;   0xFFBB. Everything the program may still reach lies at or above it;
;   the program owns all RAM from 0x0100 up to it, this loader's other
;   code included.
; - SP at that address, with 0x0000 pushed below it: a program that ends
;   with RET warm-boots, as under CP/M.
; - 0x0080, the length of the command tail: 0, for no arguments.
; - The BDOS of bdos_resident.asm (its functions found by comparing, and
;   function 2 run on into conout: 8 bytes fewer than through its table)
;   with functions 0 (warm boot), 2 (console output), 6 (direct console
;   I/O: with E = 0xFF the waiting byte or 0, not echoed; with any other
;   E, prints E), 9 (print string) and 11 (console status), each
;   returning its byte in A and L with H = B = 0; any other function does
;   nothing and returns 0xFF. That is all that examples/runtime.com needs,
;   so the runtime and every program behind it run here unchanged.
;
; An image is refused, with one line, "?", on the console and a HALT, when
; a block's length is 0, or a block that says another follows does not end
; exactly at its page's end (so it is refused when over its page's budget,
; as when short of it); when a continuation byte is neither 0 nor 1; when
; the program would pass 0xFC00 (64256 bytes), as anything after the
; eighth page would; and when the program is not a whole number of
; 128-byte sectors. The board's flash reaches every page that a program
; can have, so no block lies out of reach.
;
; What it leaves out, for want of bytes on a board whose flash must be
; mapped twice over and whose ROM goes out through two bank registers:
; - Not checked: the erased bytes after the last block (a byte programmed
;   there, as a changed length can leave, goes unseen), and the length of
;   the last block against its page's budget where what follows its data
;   on the flash reads as a continuation byte of 0.
; - BDOS functions 1, 10 and 12 (console input, read console buffer,
;   version) return 0xFF: a program that needs them runs behind
;   examples/runtime.com, which has them.
; - As the reference loader (examples/loader.asm): no disk and no files,
;   no reader, punch or list, no IOBYTE, no line editing or CTRL-C, no
;   TAB expanded (functions 2 and 9 send it as it is), no default FCB, no
;   BIOS jump table at the word at 0x0001, nothing on interrupts, and no
;   message that tells one refusal from another (zandor-check names the
;   fault). Unlike its BDOS, this one, which has no stack of its own
;   either, uses four bytes of the program's below a call's return
;   address (bdos_resident.asm).
;
; The 192 bytes: 4 the jump into quarter 2; 7 the ACIA's set-up (its table
; and OTDR); 33 the mapping, the command tail, the stack and the copy
; home; 7 the hand-over; 10 the last block's checks and the way out; 16
; the bank change at an odd page's end; 27 the walk over a block and its
; checks; 11 the refusal and its line; 77 the BDOS and the console
; routines, page zero's 8 among them.
;
; Build with examples/assemble (Debian's package z80asm): it gives
; -I examples/loaders for the files included below.

; The ACIA
console_control: equ 0x80           ; control (write) and status (read)
console_data:   equ 0x81            ; transmit and receive data
console_status: equ console_control ; for the BDOS: bit 0 RDRF, a byte waits
transmit_ready: equ 0x02            ; TDRE: the transmitter takes a byte
master_reset:   equ 0x03            ; CR1-CR0 = 11
acia_mode:      equ 0x16            ; CR1-CR0 = 10: /64; CR4-CR2 = 101: 8 bits,
                                    ; no parity, 1 stop bit; CR6-CR5 = 00: RTS
                                    ; low, no transmit interrupt; CR7 = 0: no
                                    ; receive interrupt

; What the walk keeps (the BDOS's functions: rc2014_512k_start.asm)
exact_limit:    equ 1               ; the program refused past tpa_end
sector_check:   equ 1               ; and when not whole sectors

                include 'rc2014_512k_start.asm'

; OTDR sends from HL down: first the byte at chip_set_up, the opcode of
; INC BC, which is the master reset; then the mode. It leaves HL at the
; byte below the table, B = 0 and C = the ACIA's port.
acia_table:     db acia_mode        ; sent second
chip_set_up:    inc bc              ; 0x03, master_reset: sent first
                ld bc, 2 * 256 + console_control ; two bytes, to the control
                otdr                ; register
copy_from:      equ acia_table - 1 - home ; what the copy home starts with

                include 'rc2014_512k.asm'
                include 'bdos_resident.asm'
