; loader-acia-table.asm: a test loader, 192 bytes, that tries the resident
; part's function table (dispatch_by_compare 0), function 1 (console input,
; echoed) and function 12 (the version), and its refusal that prints
; through function 9 and halts (refusal_returns 0), over acia_walk.inc: the
; reference loader's walk, on the reference machine with an MC6850 ACIA at
; 0x80 for its console (read its header).
;
; It keeps BDOS functions 0, 1, 2, 6, 9, 11 and 12. It keeps the checks of
; a length of 0, a continuation byte other than 0 and 1, a program that
; would pass 0xFC00 (the largest: 502 sectors) and a program that is not
; whole sectors. To make room, it leaves out the scan of the rest of each
; page: a block over its page's budget, a block that says another follows
; but does not fill its page, and a byte after the last block are not
; refused.
with_console_input: equ 1
with_print_string: equ 1
with_read_line: equ 0
with_version:   equ 1
dispatch_by_compare: equ 0          ; the table
refusal_returns: equ 0              ; the refusal halts by itself
scan_rest:      equ 0
program_limit:  equ 1
one_page:       equ 0
padding:        equ 2
                include 'tests/programs/acia_walk.inc'
