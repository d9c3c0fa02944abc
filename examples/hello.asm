; hello.asm: a tiny CP/M program that prints a greeting and returns to CP/M.
; Assembled with z80asm (Debian's package z80asm); see the assemble script.

bdos:           equ 0x0005          ; CP/M's entry point for system calls
print_string:   equ 9               ; BDOS function: print text up to a '$'

                org 0x0100          ; every CP/M program is loaded here
start:          ld de, greeting
                ld c, print_string
                call bdos
                ret                 ; back to the command processor

greeting:       db "Hello from a ROM made by zandor!", 13, 10, "$"
