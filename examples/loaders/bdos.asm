; bdos.asm: the resident part the plain way, for a loader of one's own
; with the bytes to spare: bdos_resident.asm (read its header: what it
; needs defined before the include and what it gives), its functions found
; through a table, its refusal ending in a HALT of its own, and no table
; of the loader's in the ROM. Include it last. The loaders of the built-in
; boards are too short of bytes for it: each includes bdos_resident.asm
; itself, with its functions found by comparing.
dispatch_by_compare: equ 0
refusal_returns: equ 0
rom_table:      macro               ; none
                endm
                include 'bdos_resident.asm'
