; cpu_loop.asm: the benchmark's CPU-bound program. 960 rounds over two 4 KiB
; tables, each step reading and writing through HL and IX: about 401
; million T-states, then HALT.
                org 0x0100
                ld iy, 960
                include 'table_walk.inc'
                halt
