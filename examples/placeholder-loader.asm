; placeholder-loader.asm: a STAND-IN for a real machine's ROM loader.
;
; It does not load anything: it only fills the 192-byte loader area so that
; the example can be converted. A real loader is written for one machine; it
; walks the blocks that follow the loader area and copies the program to
; 0x0100. This one halts at once and carries a note that says what it is.

                org 0x0000
start:          di
                halt
                jr start
note:           db "zandor example: placeholder loader, not a real one. "
                db "Replace it with your machine's 192-byte ROM loader."
                ds 192 - ($ - start), 0
