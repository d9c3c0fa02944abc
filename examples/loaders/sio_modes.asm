; sio_modes.asm: what a Z80 SIO/2's channel is set to as the console of
; loader-rc2014-512k-sio.asm and loader-searle-cpm.asm, both on a
; 7.3728 MHz clock: 115200 baud (x64), 8 data bits, no parity, 1 stop bit,
; DTR and RTS on, no interrupts. Written to the control port in the
; datasheet's order: the channel reset, then WR4, then WR3 and WR5, each
; after WR0's pointer to it. The channel reset leaves WR1 with no
; interrupts, so WR1 is not written.
;
; loader-rc2014-512k-sio.asm runs its table as code before it sends it:
; it relies on channel_reset being JR's opcode and wr3_receive POP BC's.

channel_reset:  equ 0x18            ; WR0: command 3, channel reset
wr4_mode:       equ 0xC4            ; WR4: x64 clock, 1 stop bit, no parity
wr3_receive:    equ 0xC1            ; WR3: Rx 8 bits, receiver enabled
wr5_transmit:   equ 0xEA            ; WR5: DTR, Tx 8 bits, transmitter enabled, RTS

; For the resident part: RR0, read with WR0's pointer at 0 (as it is after
; every write of a register), has bit 0 set while a received character
; waits and bit 2 while the transmit buffer is empty.
transmit_ready: equ 0x04            ; RR0 bit 2: the transmit buffer is empty
