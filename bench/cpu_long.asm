; cpu_long.asm: a CP/M program that keeps the CPU busy for a few seconds,
; to time the machine on a board, from the command line and in the page:
; cpu_loop.asm's walk over two 4 KiB tables through HL and IX, passes
; times rounds times (about 418,000 T-states a round), then a line on the
; console and the return to CP/M's warm boot. One sector, as a .com file.
bdos:           equ 0x0005          ; CP/M's entry point
print_string:   equ 9               ; BDOS: print up to '$'
passes:         equ 10
rounds:         equ 13000           ; a pass: about 5.4 G T-states

                org 0x0100
                ld a, passes
pass:           ld (passes_left), a
                ld iy, rounds
                include 'table_walk.inc'
                ld a, (passes_left)
                dec a
                jr nz, pass
                ld de, done
                ld c, print_string
                jp bdos             ; and from there back to CP/M

passes_left:    db 0
done:           db "cpu_long: done", 13, 10, "$"
                ds 0x0180 - $, 0x1A ; the rest of the sector: CP/M's end of file
