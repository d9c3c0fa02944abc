; bios.asm: calls every entry of the BIOS table through (0x0001) but the
; console's, with the arguments a CP/M program gives them, prints what each
; returns, and ends through BOOT.

                org 0x0100
start:          call text
                db "WBOOT at 0x", 0
                ld hl, (0x0001)
                call word
                ld hl, (0x0001)     ; the 17 entries from BOOT on: each a JP?
                dec hl
                dec hl
                dec hl
                ld b, 17
                ld c, 0             ; the JPs counted
count:          ld a, (hl)
                cp 0xC3
                jr nz, not_jp
                inc c
not_jp:         inc hl
                inc hl
                inc hl
                djnz count
                call text
                db ", JPs: ", 0
                ld a, c
                call hex
                call text
                db 13, 10
                db "LIST PUNCH HOME SETTRK SETSEC SETDMA", 0
                ld c, 'x'
                ld a, 5             ; LIST
                call bios
                ld c, 'y'
                ld a, 6             ; PUNCH
                call bios
                ld a, 8             ; HOME
                call bios
                ld bc, 2
                ld a, 10            ; SETTRK
                call bios
                ld bc, 1
                ld a, 11            ; SETSEC
                call bios
                ld bc, 0x0080
                ld a, 12            ; SETDMA
                call bios
                call text
                db 13, 10
                db "LISTST ", 0
                ld a, 15
                call bios
                call hex
                call text
                db " READER ", 0
                ld a, 7
                call bios
                call hex
                call text
                db " SELDSK ", 0
                ld c, 0
                ld e, 0
                ld hl, 0x5555
                ld a, 9
                call bios
                call word
                call text
                db " READ ", 0
                ld a, 13
                call bios
                call hex
                call text
                db " WRITE ", 0
                ld c, 0
                ld a, 14
                call bios
                call hex
                call text
                db " SECTRAN ", 0
                ld bc, 0x1234
                ld de, 0
                ld a, 16
                call bios
                call word
                call text
                db 13, 10, 0
                ld a, 0             ; BOOT ends the program
                call bios
                call text
                db "BOOT returned", 13, 10, 0
                ret

; Entry A of the table (0 for BOOT, 1 for WBOOT, ...), with BC, DE and HL
; as they are; it returns to the caller.
bios:           push hl
                ld l, a
                add a, a
                add a, l            ; 3 bytes an entry
                ld hl, (0x0001)
                dec hl
                dec hl
                dec hl              ; BOOT's
                add a, l
                ld l, a
                jr nc, bios_jump
                inc h
bios_jump:      ex (sp), hl         ; the entry on the stack, HL back
                ret                 ; into it

                include 'console.inc'
