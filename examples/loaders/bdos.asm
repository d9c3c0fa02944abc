; bdos.asm: the resident part that every board's loader ends with, the
; plain way: bdos_resident.asm (read its header: what it needs defined
; before the include and what it gives), its functions found through a
; table, its refusal ending in a HALT of its own, and no table of the
; loader's in the ROM. Include it last.
dispatch_by_compare: equ 0
refusal_returns: equ 0
rom_table:      macro               ; none
                endm
                include 'bdos_resident.asm'
