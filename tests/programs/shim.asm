; shim.asm: a sector that stands in for a loader whose BDOS is lower: it
; puts a BDOS at 0xE050 that jumps to the loader's, points 0x0006 at it,
; moves the rest of the file down to 0x0100 and starts it there, with SP
; at hand_over_sp (from the settings).

fake_bdos:      equ 0xE050          ; the BDOS that the runtime sees

                org 0x0100
start:          ld hl, (0x0006)     ; the loader's BDOS
                ld (fake + 1), hl
                ld hl, fake
                ld de, fake_bdos
                ld bc, fake_size
                ldir
                ld hl, fake_bdos
                ld (0x0006), hl
                ld sp, hand_over_sp ; as a loader leaves it: SP at its BDOS,
                ld de, 0
                push de             ; with 0x0000 pushed
                ld hl, 0x0180       ; the rest of the file
                ld de, 0x0100
                ld bc, fake_bdos - 0x0180
                jp fake_bdos + 3    ; moved from up there

fake:           jp 0                ; the loader's BDOS
                ldir
                jp 0x0100
fake_size:      equ $ - fake
                ds 0x0180 - $, 0x1A
