; rc2014_512k.asm: the walk of the loaders for RC2014's 512K ROM 512K RAM
; module, shared by loader-rc2014-512k.asm (an ACIA) and
; loader-rc2014-512k-sio.asm (an SIO/2), which differ only in the chip's
; set-up and ports.
;
; What it needs before the include, from the board's source:
; - rc2014_512k_start.asm, then the console chip's set-up, which ran from
;   the flash's first bank in quarter 2 (at alias) and set the chip up
;   with OTIR or OTDR over a table, so that B = 0 and C = the chip's first
;   port. HL then points at the byte copy_from of the loader area in
;   quarter 2's view of it: the copy to home starts there (what lies below
;   is not needed again).
; - console_control: the chip's first port, the one C holds.
; - exact_limit: 1 to refuse a program that passes tpa_end; 0 to compare
;   the high bytes alone, which refuses every program that ends past
;   tpa_end + 0xFF and some that end before (none that fits), and so keeps
;   the resident part whole (2 bytes fewer).
; - sector_check: 1 to refuse a program that is not whole sectors (2 bytes).
;
; The module: four bank registers at ports 0x78-0x7B map the CPU's four
; 16 KiB quarters, each to a bank of the flash (0-31) or of the RAM
; (32-63), once bit 0 of a write to port 0x7C has put them in use; until
; then every quarter shows the flash's first bank, which holds the image's
; pages 0 and 1, and writes are lost. The image's page p is at offset
; (p % 2) * 8192 of flash bank p / 2, the whole 512 KiB reachable.
;
; Every write goes to its final CPU address, under the bank the program
; will see there: the flash bank being read sits in a quarter that the
; block's destination does not touch. A block is at most 8189 bytes, so it
; touches at most two quarters, and this loader's home is in quarter 3:
; - pages 0 and 1 (the program's bytes to 0x4039) are read through quarter
;   2, 0x8000-0xBFFF, with the RAM's banks in quarters 0, 1 and 3;
; - pages 2 to 7 (from 0x403A on) through quarter 0, 0x0000-0x3FFF, with
;   quarter 2 back to RAM, the flash's bank 1, 2 or 3 mapped in for each
;   even page (an odd page follows its even one in the same bank);
; - at the end, quarters 0 and 2 to RAM whichever held the flash.
; So the windows' ends are 0xA000, 0xC000, then 0x2000 and 0x4000 by
; turns: every page ends on an 8 KiB boundary, and a page that ends with
; bit 6 of the address set (0xC000, 0x4000) is followed by a new bank.
;
; The RAM's banks at the hand-over, and from the start where the program
; goes: 32 to 35 in quarters 0 to 3, as RC2014's CP/M has them, with the
; bank registers in use.

; The module
bank_port_0:    equ 0x78            ; quarter 0's bank register, 0x0000-0x3FFF
bank_port_1:    equ 0x79            ; quarter 1's, 0x4000-0x7FFF
bank_port_2:    equ 0x7A            ; quarter 2's, 0x8000-0xBFFF
bank_port_3:    equ 0x7B            ; quarter 3's, 0xC000-0xFFFF
bank_enable:    equ 0x7C            ; bit 0 of a write: the registers in use
ram_0:          equ 32              ; the RAM's banks in quarter 0,
ram_1:          equ 33              ; 1 (odd: it also puts the registers in use),
ram_2:          equ 34              ; 2
ram_3:          equ 35              ; and 3, as RC2014's software has them

; CP/M
tpa:            equ 0x0100          ; where a program is loaded and started
tpa_end:        equ 0xFC00          ; one past the largest program (64256 bytes)
command_tail:   equ 0x0080          ; its length, then its bytes
sector:         equ 128             ; a program is whole sectors

; The flash's first bank in quarter 2, where this runs, the RAM in the
; other quarters; then the registers in use. Quarter 3's register is set
; after that, before anything is written there.
map_flash:      xor a               ; the flash's bank 0
                out (bank_port_2), a ; under this code, and pages 0 and 1
                ld a, ram_0         ; the RAM
                out (bank_port_0), a ; under page zero and the program's start,
                inc a               ; and the next bank
                out (bank_port_1), a ; from 0x4000 on
                out (bank_enable), a ; odd: the registers in use
                inc a               ; and quarter 3's, past quarter 2's
                inc a               ; (which the flash holds for now)
                out (bank_port_3), a ; for this loader's home
  if console_control - command_tail
                xor a               ; no arguments
                ld (command_tail), a ; in the command tail
  else
                ld a, b             ; B = 0 and C = 0x80 from the set-up:
                ld (bc), a          ; no arguments in the command tail
  endif
                ld sp, home         ; for the refusal's calls; the RAM below is free
                ld de, home + copy_from ; the loader from there on, to its home
                ld c, loader_size - copy_from ; (B = 0)
                ldir                ; its last 8 bytes wrap round to page zero
                inc d               ; DE = 0x0008, BC = 0: DE = tpa, and HL is
                ld e, b             ; block 1, at alias + loader_size
                jp next_block       ; on in the copy

; The hand-over, with every quarter RAM: the stack as CP/M leaves it, and
; the program started.
hand_over:      ld sp, bdos         ; the program's stack, right below the BDOS
                push bc             ; BC = 0: RET warm-boots
                jp tpa              ; interrupts are still disabled

; The last block ended the program (B = 0xFF): its end must be whole
; sectors; then quarters 0 and 2 to RAM, through the bank change below.
last_block:     inc b               ; 0 for a continuation byte of 0
  if sector_check
                ld a, e             ; DE: the program's end, from 0x0100 on,
                add a, a            ; which ends on a multiple of 128
                or b                ; and B = 0 too?
  endif
                jr nz, refuse       ; no: a part sector, or neither 0 nor 1
                ld a, ram_0         ; quarter 0 to RAM; Z: the hand-over
                jr map_quarters     ; (with quarter 2 to RAM)

; Another block follows at the next page's start, HL. After an odd page
; (HL = 0xC000 or 0x4000), the next bank of the flash goes into quarter 0,
; and quarter 2 is RAM again; after an even page, the odd one follows it.
next_page:      bit 6, h            ; the end of a bank?
                jr z, next_block    ; no: its odd page follows, at HL
                ld a, d             ; DE is 0x403A, 0x8034 or 0xC02E here (full
                rlca                ; blocks), so D's top two bits are the bank:
                rlca                ; 1, 2 or 3
map_quarters:   out (bank_port_0), a ; the bank into quarter 0 (or RAM, at the end)
                ld a, ram_2         ; and RAM in quarter 2
                out (bank_port_2), a ; (again, after page 3)
                jr z, hand_over     ; from last_block: the program is loaded
                ld h, l             ; HL = 0: the even page at quarter 0's start

; Registers while walking: HL points into the flash's window, DE into RAM
; where the next data byte goes, BC is a block's length.
next_block:     ld c, (hl)          ; length, low byte
                inc hl              ; (the length is little-endian)
                ld b, (hl)          ; length, high byte
                inc hl              ; HL: the block's first data byte

; The block's last byte, DE + BC - 1, must lie below the limit, or the
; program would reach this loader. A length of 0 becomes 0xFFFF here and
; fails, as do the erased bytes (0xFFFF) past the end of a cut image.
                dec bc              ; BC - 1: a length of 0 wraps round
  if exact_limit
                ld a, e             ; the low bytes first,
                add a, c            ; (a carry into the high bytes)
                ld a, d             ; A: the high byte of the last byte's address,
                adc a, b            ; and a carry if it passed 0xFFFF
  else
                ld a, d             ; the high bytes alone: the last byte lies
                add a, b            ; below (D + B + 2) * 256 (a carry: past
  endif                             ; 0xFFFF)
                rra                 ; A >= 0x80 with a carry, or 0x7E from 0xFC
                cp tpa_end / 512    ; at tpa_end or past 0xFFFF?
                jr nc, refuse       ; yes: the program would not fit
                inc bc              ; the length again

; The copy may read past the window (from RAM, where it harms nothing);
; what it wrote is in the program's place.
                ldir                ; the block's data to RAM; leaves C = 0
                ld b, (hl)          ; the continuation byte, right after the data
                inc hl              ; (HL: the next page's start, if it is 1)
                djnz last_block     ; not 1: the last block, or refused there

; A block that says another follows must fill its page exactly, to the
; continuation byte in its last byte: HL on an 8 KiB boundary. One shorter
; or longer is refused, so the next block is always at its page's start.
                ld a, h             ; HL's low 13 bits
                and 0x1F            ; (H's low 5
                or l                ; and L)
                jr z, next_page     ; are 0: on to the next page
                                    ; else into the refusal, which follows
