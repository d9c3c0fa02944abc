; loader-acia-no-print.asm: a test loader, 192 bytes, that tries the
; resident part without function 9 (with_print_string 0), whose refusal
; prints its line by a loop of its own and halts, and functions 1 and 12
; found by comparing (dispatch_by_compare 1), over acia_walk.inc: the
; reference loader's walk, on the reference machine with an MC6850 ACIA at
; 0x80 for its console (read its header).
;
; It keeps BDOS functions 0, 1, 2, 6, 11 and 12 (9 returns 0xFF, so
; hello.com prints nothing). It keeps every check of the reference loader
; but the program's limit: the largest program is 502 sectors, and one
; that would pass 0xFC00 is not refused (a length of 0, or over 8192, is).
with_console_input: equ 1
with_print_string: equ 0
with_read_line: equ 0
with_version:   equ 1
dispatch_by_compare: equ 1          ; comparisons
refusal_returns: equ 0              ; the refusal halts by itself
scan_rest:      equ 1
program_limit:  equ 0
one_page:       equ 0
padding:        equ 2
                include 'tests/programs/acia_walk.inc'
