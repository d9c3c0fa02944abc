; loader-acia-read-line.asm: a test loader, 192 bytes, that tries the
; resident part's function 10 (read a line, echoed, the CR not stored) and
; the console input under it, found by comparing (dispatch_by_compare 1),
; and its refusal that prints through function 9 and halts
; (refusal_returns 0), over acia_walk.inc: the reference loader's walk, on
; the reference machine with an MC6850 ACIA at 0x80 for its console (read
; its header).
;
; It keeps BDOS functions 0, 2, 6, 9, 10 and 11. To make room, it reads
; block 1 alone (one_page): the largest program is 62 sectors, and the
; rest of page 0 after the block is not checked.
with_console_input: equ 0
with_print_string: equ 1
with_read_line: equ 1
with_version:   equ 0
dispatch_by_compare: equ 1          ; comparisons
refusal_returns: equ 0              ; the refusal halts by itself
scan_rest:      equ 0
program_limit:  equ 0
one_page:       equ 1
padding:        equ 1
                include 'tests/programs/acia_walk.inc'
