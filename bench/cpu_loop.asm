; cpu_loop.asm: the benchmark's CPU-bound program. 960 rounds over two 4 KiB
; tables, each step reading and writing through HL and IX: about 401
; million T-states, then HALT.
                org 0x0100
                ld iy, 960
round:          ld hl, 0x1000
                ld ix, 0x2000
                ld bc, 4096
step:           ld a, (hl)
                add a, (ix+0)
                rlca
                xor c
                ld (hl), a
                ld (ix+1), a
                inc hl
                inc ix
                dec bc
                ld a, b
                or c
                jr nz, step
                dec iy
                push iy
                pop de
                ld a, d
                or e
                jr nz, round
                halt
