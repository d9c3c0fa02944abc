; loader.asm: the reference loader for zandor ROM images, 192 bytes.
;
; It runs on the reference machine of docs/reference-machine.md, and is a
; loader author's starting point for a machine of their own.
;
; What it assumes of the machine:
; - A Z80 that starts at 0x0000 after reset, with 64 KiB of RAM.
; - At reset, ROM page 0 is switched in: reads from 0x0000-0x1FFF come from
;   the selected 8192-byte page of the ROM, and writes always go to RAM, so
;   bytes read from the window can be copied to RAM at the same addresses.
; - Output port 0x00 is the latch: bits 0-2 select the ROM page, bit 7 set
;   switches the ROM out. Output port 0x01 sends one byte to the console.
;
; What it does: it copies itself to the top 192 bytes of RAM and runs from
; there, walks the blocks of the image page by page and copies their data
; to RAM from 0x0100 on, refusing a broken image; then it sets up CP/M's
; page zero and a console-only BDOS, switches the ROM out and starts the
; program.
;
; What it leaves the program:
; - The program at 0x0100, the ROM switched out, interrupts disabled.
; - 0x0000: JP to a warm boot, which halts the machine.
; - 0x0005: JP to the BDOS, so the word at 0x0006 is the top of the program
;   area. BDOS function 0 halts, 2 prints E, 9 prints from DE up to a '$';
;   any other returns with A = 0.
; - SP just below the loader, with 0x0000 pushed: a program that ends with
;   RET warm-boots. The stack grows into the free RAM between the largest
;   program's end (0xFBFF) and the loader (0xFF40).
;
; A broken image is refused: a message on the console, then HALT, and the
; program is never started. The loader checks that each block's length is
; from 1 to its page's budget, that each continuation byte is 0 or 1, that
; no block needs a ninth page, and that the program stays below 0xFC00.
;
; The code and messages take 187 bytes, so 5 of the 192 are spare. Build
; with examples/assemble (Debian's package z80asm).

; The machine
latch:          equ 0x00            ; output port: ROM page and ROM in or out
console:        equ 0x01            ; output port: a byte to the console
rom_out:        equ 0x80            ; latch bit: the ROM is switched out
pages:          equ 8               ; ROM pages the latch can select (27C512)
window_end:     equ 0x2000          ; the ROM window is 0x0000-0x1FFF

; The image
loader_size:    equ 192             ; the loader area, at the start of page 0

; CP/M
warm_vector:    equ 0x0000          ; JP to the warm boot
bdos_vector:    equ 0x0005          ; JP to the BDOS, its address the top of memory
tpa:            equ 0x0100          ; where a program is loaded and started
tpa_end:        equ 0xFC00          ; one past the largest program (64256 bytes)

home:           equ 0x10000 - loader_size ; where the loader runs: RAM's top

; The loader is assembled for home, but starts at 0x0000 in the ROM window:
; until the jump, only instructions that do not depend on where they are.
                org home
start:          di                  ; nothing may interrupt the load
                ld hl, 0            ; from the loader area in ROM page 0
                ld de, home         ; to the top of RAM
                ld bc, loader_size  ; all 192 bytes of it
                ldir                ; copy; leaves HL = loader_size
                jp walk             ; go on in the copy

; Registers while walking: HL points into the ROM window, DE into RAM where
; the next data byte goes, BC is a block's length; A' holds the page.
walk:           ld sp, home         ; the stack grows down below the loader
                xor a               ; page 0 is in the window at reset,
                ex af, af'          ; and its number is kept in A'
                ld de, tpa          ; HL is loader_size, where the copy ended:
                                    ; block 1 follows the loader area

next_block:     ld c, (hl)          ; length, low byte
                inc hl              ; (the length is little-endian)
                ld b, (hl)          ; length, high byte
                inc hl              ; HL: the block's first data byte
                ld a, b             ; a length of 0?
                or c
                jr z, bad_length    ; a block is never empty

; The page's budget: the data and the continuation byte after it must end
; inside the window (7997 bytes for block 1, 8189 for a block at 0x0000).
; Erased bytes (0xFF) past the end of an image fail here.
                push hl             ; keep the data's address
                add hl, bc          ; where the continuation byte stands
                ld a, h             ; its high byte decides
                pop hl              ; (POP and LD leave the flags alone)
                jr c, bad_length    ; past 0xFFFF: far over any budget
                cp window_end / 256 ; below 0x2000, inside the window?
                jr nc, bad_length   ; no: over the page's budget

; The program must stay below tpa_end, or it would overwrite the loader.
                push hl             ; keep the data's address
                ld hl, tpa_end
                or a                ; no borrow into the first subtraction
                sbc hl, de          ; the room left below tpa_end
                sbc hl, bc          ; a borrow: the block needs more than that
                pop hl              ; (POP leaves the flags alone)
                jr c, too_big       ; the program would not fit

                ldir                ; the block's data to RAM
                ld a, (hl)          ; the continuation byte, right after the data
                or a                ; 0: that was the last block
                jr z, start_program
                dec a               ; 1: another block follows
                jr nz, bad_continuation ; only 0 and 1 have a meaning

                ex af, af'          ; the page number, from A'
                inc a               ; the next block starts the next page
                cp pages            ; past the last page the latch selects?
                jr z, too_big       ; a ninth page: the image is too big
                out (latch), a      ; switch that page into the window
                ex af, af'          ; the page number back into A'
                ld h, b             ; the next block is at its start: HL = 0,
                ld l, c             ; since LDIR leaves BC = 0
                jr next_block       ; and read its length

; Page zero as a CP/M program expects it. These writes go to RAM, under
; the ROM window.
start_program:  ld hl, page_zero    ; from the table below
                ld de, warm_vector  ; to 0x0000
                ld c, page_zero_size ; B is 0, after LDIR
                ldir                ; copy; leaves BC = 0
                ld a, rom_out       ; the ROM out, for good:
                out (latch), a      ; RAM at 0x0000-0x1FFF from now on
                push bc             ; 0x0000, as LDIR leaves BC: RET from the
                                    ; program warm-boots
                jp tpa              ; the hand-over: start the program

; The refusals: a message, then HALT; the program is never started.
bad_length:     ld de, length_text  ; a length of 0, or over the page's budget
                jr refuse
bad_continuation:
                ld de, continuation_text ; a continuation byte but 0 or 1
                jr refuse
too_big:        ld de, too_big_text ; a ninth page, or past tpa_end
refuse:         call print_string   ; the message, on the console
warm_boot:      halt                ; the run ends here, as does a warm boot

; The BDOS: the console alone. C is the function, E or DE its argument.
bdos:           ld a, c             ; the function
                cp 9                ; 9: print a string
                jr z, print_string
                cp 2                ; 2: print a character
                jr z, print_char
                or a                ; 0: warm boot
                jr z, warm_boot
                xor a               ; any other: nothing, and A = 0
                ret
print_char:     ld a, e             ; the character
                out (console), a
                ret
print_string:   ld a, (de)          ; the next character
                cp '$'              ; the end, which is not printed?
                ret z
                out (console), a
                inc de
                jr print_string

; What start_program copies to 0x0000.
page_zero:      jp warm_boot        ; 0x0000: the warm boot
                db 0, 0             ; 0x0003: IOBYTE and drive, unused here
                jp bdos             ; 0x0005: the BDOS, and the top of memory
page_zero_size: equ $ - page_zero

; The messages, each a line on the console, ended by '$' for print_string.
length_text:    db "bad length", 13, 10, "$"
continuation_text:
                db "bad continuation", 13, 10, "$"
too_big_text:   db "too big", 13, 10, "$"

code_end:                           ; the spare bytes, to fill the loader area
                ds loader_size - (code_end - start), 0
