; bdos.asm: the resident part that every board's loader ends with, the
; plain way: bdos_resident.asm (read its header: what it needs defined
; before the include and what it gives), its functions found through a
; table and its refusal ending in a HALT of its own. Include it last.
dispatch_by_compare: equ 0
refusal_returns: equ 0
                include 'bdos_resident.asm'
