; loader-sbc-v2.asm: the loader for zandor ROM images on the Retrobrew
; SBC V2 and the Zeta, 192 bytes.
;
; What it assumes of the board:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled, and
;   64 KiB of RAM whose contents at power-up mean nothing.
; - A 512 KiB ROM seen in 32 KiB banks at 0x0000-0x7FFF. Output port 0x7C
;   is the latch: bits 0-3 select the bank, bit 7 set puts RAM there
;   instead; at reset it holds 0, bank 0. A write under the ROM is lost.
;   Each bank holds four 8192-byte pages of the image in place: page p
;   is in bank p / 4, at (p % 4) * 8192; the image starts at the chip's
;   start.
; - A 16550 UART at 0x68-0x6F on a 1.8432 MHz clock of its own: divisor 1
;   gives 115200 baud. Its reset leaves IER 0 (no interrupts) and the
;   FIFOs off.
;
; What it does:
; 1. From the ROM, with bank 0 in: it copies the bank, from the loader's
;   page zero at 0x00B8 on, to RAM at 0x8000-0xFF47, just below its home,
;   then its own 184 bytes of code to its home, 0xFF48-0xFFFF, and jumps
;   there.
; 2. It switches the ROM out, copies the 256 bytes at 0x8000 to 0x0000,
;   which sets page zero, and sets the 16550 up: 115200 baud, 8 data bits,
;   no parity, 1 stop bit, DTR and RTS on.
; 3. It walks the blocks of pages 0-3 in that copy and copies their data
;   from 0x0100 on, where the ROM no longer hides the RAM: every byte
;   goes down, to below where it was read, so no byte is overwritten
;   before it is read, and the copy's first bytes, which page 3 overwrites
;   above 0x8000, were read long before.
; 4. After a full page 3 that says another block follows, it puts bank 1
;   in and walks pages 4-7 in the window, copying their data in place:
;   it goes to 0x8034 and up, above the window.
; 5. It switches the ROM out and starts the program.
; The program at the hand-over is the last run of writes upward from
; 0x0100; the copy of the bank went to RAM before it.
;
; What it leaves the program:
; - The program at 0x0100, the ROM switched out, interrupts disabled, the
;   16550 as set up above.
; - 0x0000: JP to the warm boot, which halts the machine. 0x0003 (IOBYTE)
;   and 0x0004 (drive A, user 0): 0. 0x0005: JP to the BDOS, so the word at
;   0x0006 is the BDOS's address, the top of the program's memory.
; - 0x0008-0x00FF hold the image's bytes that followed page zero (block
;   1's length and the program's first 246 bytes), but for 0x0080, the
;   length of the command tail: 0, for no arguments. There is no default
;   FCB, and RST 1 to RST 7 are not set.
; - Everything the program may still reach, the BDOS, its console
;   routines and the warm boot, lies at or above that address, up to 0xFFFF. The program
;   owns all RAM from 0x0100 up to it, the rest of this loader included.
; - SP at that address, with 0x0000 pushed below it: a program that ends
;   with RET warm-boots, as under CP/M.
; - The BDOS of bdos_resident.asm, with CP/M 2.2's function numbers and each
;   function's byte in A and L, H = B = 0: 0 (warm boot), 2 (prints E), 6
;   (E = 0xFF: the waiting byte, or 0 if none waits, not echoed; any other
;   E: prints it), 9 (prints from DE up to a '$') and 11 (0xFF when a byte
;   waits, 0 when not). Every other function, 1, 10 and 12 among them,
;   does nothing and returns 0xFF.
;
; An image is refused, with "?" and CR LF on the console and a HALT (the
; program is never started), when a block's length is 0, or when a block
; would take the program past 0xFC00 (64256 bytes, 502 sectors: a ninth
; page, too, and the erased bytes, 0xFFFF, read as the length of a block
; that is not there); when a continuation byte is neither 0 nor 1 (as the
; erased byte read at the end of a cut block is); when a block that says
; another follows does not end on its page's end (the next block's start
; is looked at by its low byte alone: of every 256 shortfalls, 4 slip
; through, a multiple of 256 among them); and when the program is not a
; whole number of 128-byte sectors.
;
; What it does not do, because 192 bytes hold no more: the 16550's set-up
; takes 14 bytes, the copy of bank 0 11 and the change to bank 1 10, none
; of which the reference loader spends. So, beside what the reference
; loader leaves out (no disk, no files, no reader, punch, list or IOBYTE,
; no BIOS table, no line editing, no TAB expanded, a single refusal line):
; - No look at the rest of the last block's page: a byte there that is
;   not erased is not refused.
; - No check of a block's length against its page's budget. A block over
;   it is refused all the same where the byte then read as its
;   continuation byte, from the next page, is neither 0 nor 1, or where
;   that byte is 1 and the next block's start falls off a page's start,
;   or where it is 0 and the program is not whole sectors: zandor-check
;   names every such fault before the image is burned.
; - No functions 1, 10 and 12: function 9 took the bytes left.
;
; Every byte: the copies and the jump, 19; the ROM out, page zero and
; 0x0080, the stack and the 16550, 30; the walk, its checks and the change
; to bank 1, 41; the hand-over, 10; the resident part, bdos_resident.asm
; with its functions found by comparing, 92.
;
; To adapt it to a board like this one: the equates below name every port
; and bit, and a 16550 elsewhere, or a latch at another port, needs no
; more. The rest leans on the 32 KiB window: the copy of bank 0 ends right
; below home, so page_end knows bank 0 is over by H = 0xFF; the ROM-out
; value 0x80 is also the copy's high byte (walk) and the 16550's DLAB; and
; bank 1 is selected by the latch value 1 (page_end).
;
; Build with examples/assemble (Debian's package z80asm).

; The board
latch:          equ 0x7C            ; output port: ROM bank, and RAM instead
ram_in:         equ 0x80            ; bit 7 of the latch: RAM at 0x0000-0x7FFF
dll:            equ 0x68            ; 16550 divisor latch, low byte (DLAB 1)
dlm:            equ 0x69            ; divisor latch, high byte (DLAB 1)
lcr:            equ 0x6B            ; line control register
mcr:            equ 0x6C            ; modem control register
lsr:            equ 0x6D            ; line status register
dlab:           equ 0x80            ; LCR bit 7: the divisor latch at 0x68-0x69
eight_n_one:    equ 0x03            ; LCR: 8 data bits, no parity, 1 stop bit
dtr_rts:        equ 0x03            ; MCR: DTR and RTS on
window_end:     equ 0x8000          ; the ROM window is 0x0000-0x7FFF

; The console, for bdos_resident.asm
console_data:   equ 0x68            ; 16550 receive and transmit holding registers
console_status: equ lsr             ; LSR bit 0, DR: a received byte waits
transmit_ready: equ 0x20            ; LSR bit 5, THRE: the transmitter takes a byte
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 0
dispatch_by_compare: equ 1          ; fewer bytes than a table, with 1, 10, 12 out
refusal_returns: equ 0              ; the refusal halts: no HALT at SP to return to
rom_table:      macro               ; no bytes read from the ROM below page zero
                endm

; The image
loader_size:    equ 192             ; the loader area, at the start of page 0
page_zero_size: equ 8               ; its last 8 bytes: JP, IOBYTE, drive, JP

; CP/M
tpa:            equ 0x0100          ; where a program is loaded and started
tpa_end:        equ 0xFC00          ; one past the largest program (64256 bytes)
command_tail:   equ 0x0080          ; its length, then its bytes
sector:         equ 128             ; a program is whole sectors

; Where the loader runs: all but its last 8 bytes at RAM's top.
home:           equ 0x10000 - (loader_size - page_zero_size)
code_size:      equ loader_size - page_zero_size

; Bank 0 from the loader's page zero on, in RAM at copy..home-1: image
; byte n is at n + copy - code_size, so block 1's length at copy + 8 and
; page p's start at p * 8192 + copy - code_size.
copy:           equ window_end      ; right above the window
copy_size:      equ window_end - code_size ; up to the bank's end, at home

; The loader is assembled for home, but starts at 0x0000 in the ROM window:
; until the jump, only instructions that do not depend on where they are.
; The Z80 resets with interrupts disabled; nothing here enables them.
                org home            ; where it runs, from the jump on
start:          ld hl, code_size    ; from page zero's 8 bytes in the loader area
                ld de, copy         ; to RAM above the window
                ld bc, copy_size    ; up to the end of bank 0
                ldir                ; copy; leaves HL = window_end, BC = 0,
                                    ; and DE = home
                ld h, b             ; HL = 0: the loader area,
                ld c, code_size     ; all but page zero, which a write to
                ldir                ; 0x0000 would lose; leaves DE = 0, BC = 0
                jp walk             ; go on in the copy

; The ROM out for good in this copy of bank 0; the 16550's divisor latch
; in; page zero and the 248 bytes after it from the copy, with block 1's
; length and the program's first 246 bytes, which leaves HL and DE 256
; bytes on.
walk:           ld a, ram_in        ; RAM at 0x0000-0x7FFF
                out (latch), a      ; the ROM out
                out (lcr), a        ; DLAB (the other bits are set below)
                ld h, a             ; HL = copy (C is 0), DE = 0
                ld l, c             ;
                inc b               ; BC = 256
                ldir                ; leaves HL = copy + 256, DE = tpa, BC = 0
                ld sp, hl           ; the refusal's stack: what it overwrites
                                    ; below, a refused image no longer needs
                ld a, d             ; 1: 115200 baud from 1.8432 MHz
                out (dll), a        ; the divisor's low byte
                dec a               ; and its high byte 0
                out (dlm), a        ;
                ld (command_tail), a ; no arguments: a write under the ROM
                                    ; would be lost after the change to bank 1
                ld a, eight_n_one   ; 8N1, DLAB 0: the 16550 set up
                out (lcr), a        ;
                out (mcr), a        ; and DTR and RTS on (dtr_rts)
                ld hl, copy + page_zero_size - 1 ; HL + 1: block 1's length

; Registers while walking: HL points at a block in the copy of bank 0 or,
; from page 4 on, in the window; DE into RAM where the next data byte goes;
; BC is a block's length, and 0 between blocks (LDIR's leftover). Every
; block but the last fills its page exactly, so its continuation byte is
; its page's last byte and the next block starts right after it.
page_end:       inc hl              ; the next block's length, at a page's
                ld a, l             ; start: 0x..48 in the copy, 0x..00 in
                and 0xB7            ; the window, so L AND 0xB7 is 0 (block 1's,
                jr nz, refuse       ; 0x8008, too); or the last block fell short
                ld a, h             ; H = 0xFF: past page 3's end in the copy,
                inc a               ; where home starts
                jr nz, next_block   ; no: the next page follows in the copy or
                                    ; in the window
                inc a               ; 1: bank 1, pages 4-7, in the window
                out (latch), a      ;
                ld h, b             ; page 4 at its start: HL = 0
                ld l, b             ; (B is 0)

next_block:     ld c, (hl)          ; length, low byte
                inc hl              ; (the length is little-endian)
                ld b, (hl)          ; length, high byte
                inc hl              ; HL: the block's first data byte

; The block's last byte, DE + BC - 1, must lie below tpa_end: past it the
; copy would reach the loader in pages 4-7, and the program the 502
; sectors that zandor makes at most. A length of 0, and the erased bytes
; (0xFFFF) of a block that is not there, wrap round and fail.
                dec bc              ; the offset of the block's last byte
                ld a, e             ; its address, DE + BC - 1: low bytes,
                add a, c            ; with their carry
                ld a, d             ; into the high byte, whose own
                adc a, b            ; carry says it wrapped past 0xFFFF;
                rra                 ; both as 9 bits, halved: 0x7E from 0xFC00,
                cp tpa_end / 512    ; 0x80 and up from a wrap
                jr nc, refuse       ; there or past: refused
                inc bc              ; the block's length
                ldir                ; the block's data to RAM; leaves BC = 0
                ld a, (hl)          ; the continuation byte, right after the data:
                dec a               ; 1, another block follows
                jr z, page_end      ; at the next page's start

; The last block, with a continuation byte of 0; and the program must end
; on a whole sector from 0x0100 on.
                ld a, e             ; DE: the program's end on a multiple of
                add a, a            ; 128 (E's low 7 bits, shifted out of 0),
                or (hl)             ; and the continuation byte 0,
                jr nz, refuse       ; or the image is refused

; The hand-over. Page zero and 0x0080 were set with the ROM out.
                dec a               ; A = 0xFF: RAM at 0x0000-0x7FFF
                out (latch), a      ; the ROM out (again, for pages 4-7)
                ld sp, bdos         ; the program's stack, right below the BDOS
                push bc             ; BC = 0 (LDIR): RET warm-boots
                jp tpa              ; the hand-over: start the program

                include 'bdos_resident.asm'
