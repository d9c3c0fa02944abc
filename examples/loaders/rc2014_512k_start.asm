; rc2014_512k_start.asm: how the loaders for RC2014's 512K ROM 512K RAM
; module begin, before the console chip's set-up: the image's layout, the
; loader's home, the resident part's settings, and the jump out of quarter
; 0.
;
; What it needs after the include, from the board's source: chip_set_up,
; the console chip's set-up, which runs in quarter 2's view of the flash's
; first bank with HL at its own address; then rc2014_512k.asm.

; The image
loader_size:    equ 192             ; the loader area, at the start of page 0
page_zero_size: equ 8               ; 0x0000-0x0007: JP, IOBYTE, drive, JP

; Where the loader runs: all but its last 8 bytes at RAM's top; those wrap
; round to 0x0000.
home:           equ 0x10000 - (loader_size - page_zero_size)

; The resident part, bdos_resident.asm, the same on both boards: functions
; 0, 2, 6, 9 and 11, found by comparing, with function 2 run on into
; conout (8 bytes fewer than through the table).
with_console_input: equ 0           ; function 1 left out
with_print_string: equ 1            ; function 9
with_read_line: equ 0               ; function 10 left out
with_version:   equ 0               ; function 12 left out
dispatch_by_compare: equ 2          ; by comparing, function 2 into conout
refusal_returns: equ 0              ; the refusal halts on its own
rom_table:      macro               ; nothing read from the ROM's top
                endm

; Where it starts: at 0x0000, the flash's first bank in every quarter until
; the bank registers are in use. Quarter 2 goes on showing it after that.
alias:          equ 0x8000          ; quarter 2: the flash's first bank at the start

; The loader is assembled for home, but starts at 0x0000; until the jump
; to next_block, only code that does not depend on where it is, in quarter
; 2's view of the flash's first bank.
                org home
start:          ld hl, chip_set_up - home + alias ; the set-up, in quarter 2
                jp (hl)             ; (HL for the set-up's table too)
