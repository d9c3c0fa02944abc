; loader.asm: the reference loader for zandor ROM images, 192 bytes.
;
; It runs on the reference machine of docs/reference-machine.md, and is a
; loader author's starting point for a machine of their own.
;
; What it assumes of the machine:
; - A Z80 that starts at 0x0000 after reset with interrupts disabled, and
;   64 KiB of RAM whose contents at power-up mean nothing.
; - At reset, ROM page 0 is switched in: reads from 0x0000-0x1FFF come from
;   the selected 8192-byte page of the ROM, and writes always go to RAM, so
;   bytes read from the window can be copied to RAM at the same addresses.
; - Output port 0x00 is the latch: bits 0-2 select the ROM page, bit 7 set
;   switches the ROM out. Port 0x01 is the console: out sends a byte, in
;   takes the next one (waiting for it). In from port 0x02 gives 0xFF when
;   a byte is waiting, 0x00 when not.
;
; What it does: it copies itself to the top of RAM, its last 8 bytes
; wrapping round to 0x0000-0x0007 as CP/M's page zero, and runs from
; there; it walks the blocks of the image page by page and copies their
; data to RAM from 0x0100 on, refusing an image that cannot be a whole
; program; then it switches the ROM out and starts the program.
;
; What it leaves the program:
; - The program at 0x0100, the ROM switched out, interrupts disabled.
; - 0x0000: JP to the warm boot, which halts the machine. 0x0003 (IOBYTE)
;   and 0x0004 (drive A, user 0): 0. 0x0005: JP to the BDOS, so the word at
;   0x0006 is the BDOS's address, the top of the program's memory.
; - Everything the program may still reach, the BDOS, its table and the
;   warm boot, lies at or above that address, up to 0xFFFF. The program
;   owns all RAM from 0x0100 up to it, this loader's other code included.
; - SP at that address, with 0x0000 pushed below it: a program that ends
;   with RET warm-boots, as under CP/M.
; - 0x0080, the length of the command tail: 0, for no arguments.
; - The BDOS, with CP/M 2.2's function numbers; C is the function, E or DE
;   its argument, and every function returns its byte in A and L, with
;   H = B = 0. 0: warm boot. 1: the next console byte, echoed. 2: prints
;   E. 6: with E = 0xFF, the waiting byte, or 0 if none waits, not echoed;
;   with any other E, prints E. 9: prints from DE up to a '$'. 10: reads a
;   line into the buffer at DE (its size, then the count, then the bytes),
;   echoed, until CR (echoed, not stored) or the buffer is full. 11: 0xFF
;   when a byte waits, 0 when not. 12: the version, HL = 0x0022 (CP/M 2.2).
;   Any other function does nothing and returns 0xFF, which CP/M's file
;   functions report as failure.
;
; An image is refused when a block's length is 0, or takes its data and
; continuation byte past the end of the ROM window (7997 bytes for block 1,
; 8189 for later ones); when a block with a continuation byte of 1 does not
; fill its page's budget exactly, so the next cannot start at the next
; page; when a continuation byte is neither 0 nor 1; when anything but
; erased bytes (0xFF) follows the last block's continuation byte on its
; page, as a block cut short by a changed length shows; when the program
; would pass 0xFC00 (64256 bytes); and when the program is not a whole
; number of 128-byte sectors. Each of these prints one line, "?", on the
; console and halts: the program is never started.
;
; What it does not do, because 192 bytes hold no more, or because the
; reference machine has nothing behind it:
; - No disk, no files: functions 13 and up return 0xFF, so a program sees
;   each file function fail. No reader, punch or list device, no IOBYTE
;   (functions 3, 4, 5, 7, 8 return 0xFF).
; - No line editing in function 10, no CTRL-C, CTRL-S or CTRL-P on the
;   console, and no tabs expanded.
; - No default FCB: 0x005C-0x007F hold what RAM held; a program must read
;   the command tail's length at 0x0080 before it looks there.
; - No BIOS jump table: the word at 0x0001 points at the warm boot's HALT,
;   not at a table of JPs, so a program that calls the BIOS through
;   (0x0001) + 3n does not work. The 17 JPs of CP/M 2.2's table alone
;   would take 51 of the 192 bytes.
; - Nothing on interrupts: RST 1 to RST 7 (0x0008-0x003F) are not set.
; - The BDOS keeps no stack of its own; it needs nothing of the program's
;   beyond the return address that CALL pushed.
; - The messages that told one refusal from another ("bad length" and
;   the like) did not fit beside the BDOS; zandor-check names the fault.
;
; Build with examples/assemble (Debian's package z80asm).

; The machine
latch:          equ 0x00            ; output port: ROM page and ROM in or out
console:        equ 0x01            ; port: a byte to or from the console
console_status: equ 0x02            ; input port: 0xFF when a byte is waiting
window_end:     equ 0x2000          ; the ROM window is 0x0000-0x1FFF

; The image
loader_size:    equ 192             ; the loader area, at the start of page 0

; CP/M
tpa:            equ 0x0100          ; where a program is loaded and started
tpa_end:        equ 0xFC00          ; one past the largest program (64256 bytes)
command_tail:   equ 0x0080          ; its length, then its bytes
sector:         equ 128             ; a program is whole sectors
carriage_return: equ 13             ; ends a line of function 10
version_2_2:    equ 0x22            ; what function 12 returns
page_zero_size: equ 8               ; 0x0000-0x0007: JP, IOBYTE, drive, JP

; Where the loader runs: all but its last 8 bytes at RAM's top; those wrap
; round to 0x0000.
home:           equ 0x10000 - (loader_size - page_zero_size)

; The loader is assembled for home, but starts at 0x0000 in the ROM window:
; until the jump, only instructions that do not depend on where they are.
; The Z80 resets with interrupts disabled; nothing here enables them, and
; no stack is used until the hand-over.
                org home            ; where it runs, from the jump on
start:          ld hl, 0            ; from the loader area in ROM page 0
                ld de, home         ; to the top of RAM and on into page zero
                ld bc, loader_size  ; all 192 bytes of it
                ldir                ; copy; leaves HL = loader_size
                jp walk             ; go on in the copy

; Registers while walking: HL points into the ROM window, DE into RAM where
; the next data byte goes, BC is a block's length. Every block but the last
; fills its page exactly, so DE tells the page: D >> 5 on a block's start.
walk:           inc d               ; the copy ended with DE = 0x0008, BC = 0:
                ld e, b             ; DE = tpa; and HL = loader_size, where
                                    ; block 1 follows the loader area

next_block:     ld c, (hl)          ; length, low byte
                inc hl              ; (the length is little-endian)
                ld b, (hl)          ; length, high byte
                inc hl              ; HL: the block's first data byte

; The program must end at tpa_end at most, or it would overwrite the
; loader: the block's last byte, DE + BC - 1, below it. A length of 0
; becomes 0xFFFF here and fails, as do the erased bytes (0xFFFF) past the
; end of a cut image.
                dec bc              ; BC - 1: a length of 0 wraps round
                ld a, e             ; the low bytes first,
                add a, c            ; (a carry into the high bytes)
                ld a, d             ; A: the high byte of the last byte's address,
                adc a, b            ; and a carry if it passed 0xFFFF
                rra                 ; A >= 0x80 with a carry, or 0x7E from 0xFC
                cp tpa_end / 512    ; at tpa_end or past 0xFFFF?
                jr nc, refuse       ; yes: the program would not fit
                inc bc              ; the length again

; The copy may read past the window (from RAM, where it harms nothing):
; what it wrote is in the program's place, and a block over its page's
; budget is refused right after it.
                ldir                ; the block's data to RAM; leaves C = 0
                ld b, (hl)          ; the continuation byte, right after the data,
                dec b               ; less 1: B = 0xFF for the last block, 0 when
                                    ; another follows, anything else is refused

; The rest of the page after the continuation byte, up to the window's end:
; erased (0xFF) after the last block, empty when another follows, since
; only the last block may be shorter than its page's budget. So a length
; made shorter, which reads the continuation byte from the data, always
; fails: the real one (0x00 or 0x01) lies in that rest. A byte passes when
; it ANDed with B is 0xFF, so with B = 0xFF only 0xFF passes and with any
; other B nothing does. The scan ends at exactly window_end: a block over
; its page's budget, whose continuation byte came from RAM past the window,
; scans on round the top of RAM, through this loader, and fails there.
scan:           inc hl              ; the next byte of the rest
                ld a, h             ; HL = window_end: the page's end
                xor window_end / 256 ; (0 when H is 0x20)
                or l                ; and L is 0 too
                jr z, page_end      ; the whole rest has passed
                ld a, (hl)          ; a byte of the rest,
                and b               ; with B = 0xFF: itself
                inc a               ; 0xFF becomes 0, which passes
                jr z, scan          ; and anything else falls into the refusal

; The refusal: a line on the console, then HALT; the program is never
; started.
refuse:         ld hl, refusal      ; the line
                ld bc, refusal_size * 256 + console ; B bytes to port C
                otir                ; to the console
                halt                ; the run ends here

; At the page's end, B + 1 is the continuation byte; HL is window_end.
page_end:       inc b               ; 0: that was the last block
                jr z, last_block    ; (the continuation byte was 0)
                djnz refuse         ; 1: another follows; only 0 and 1 have a meaning
                ld h, l             ; the next block is at its page's start: HL = 0
                ld a, d             ; DE is 0x203D, 0x403A, ... 0xE02B here,
                rlca                ; so D's top three bits are the next page
                rlca                ; (three turns left bring them
                rlca                ; to bits 0-2; bit 7, D's bit 4, is 0)
                out (latch), a      ; switch that page into the window
                jr next_block       ; and read its length

; Page zero as a CP/M program expects it, and the hand-over. These writes
; go to RAM, under the ROM window.
last_block:     ld a, e             ; DE: the program's end, whole sectors
                and sector - 1      ; from 0x0100 on, end on a multiple of 128
                jr nz, refuse       ; a part sector: the program was cut
                ld (command_tail), a ; no arguments: A is 0
                ld sp, bdos         ; the program's stack, right below the BDOS
                dec a               ; A = 0xFF: the ROM-out bit, any page
                out (latch), a      ; the ROM out: RAM at 0x0000-0x1FFF
                push bc             ; BC = 0 (LDIR, page_end): RET warm-boots
                jp tpa              ; the hand-over: start the program

; The refusal's line sits right below the BDOS, where the hand-over pushes
; its 0x0000: that overwrites the line's last two bytes, no longer needed,
; where it would overwrite the operand of the JP above before it runs.
refusal:        db "?", 13, 10      ; the image was refused
refusal_size:   equ $ - refusal

; The BDOS. Everything from here up stays the program's world: the address
; of this entry is the word at 0x0006. C is the function, E or DE its
; argument; each function returns through bdos_return.
bdos:           ld a, c             ; the function
                cp functions        ; one in the table?
                jr nc, unknown      ; no: does nothing
                ld hl, function_table ; HL: the table
                add a, l            ; the table is inside one 256-byte page,
                ld l, a             ; and so are the functions: H stays 0xFF
                ld l, (hl)          ; the function's address, low byte
                jp (hl)             ; and run it

; The functions' addresses, low bytes, by number.
function_table: db warm_boot & 0xFF ; 0: warm boot
                db console_input & 0xFF ; 1: console input, echoed
                db console_output & 0xFF ; 2: console output
                db unknown & 0xFF   ; 3: reader input
                db unknown & 0xFF   ; 4: punch output
                db unknown & 0xFF   ; 5: list output
                db direct_io & 0xFF ; 6: direct console I/O
                db unknown & 0xFF   ; 7: get IOBYTE
                db unknown & 0xFF   ; 8: set IOBYTE
                db print_string & 0xFF ; 9: print string
                db read_line & 0xFF ; 10: read console buffer
                db status & 0xFF    ; 11: console status
                db version & 0xFF   ; 12: version number
functions:      equ $ - function_table

; The three returns of a constant run on through the next ones: 0x21 is
; LD HL,nn, which takes the next two bytes as its operand and so skips
; them (HL is set in bdos_return anyway).
direct_io:      ld a, e             ; E = 0xFF asks for input,
                inc a               ; and becomes 0
                jr nz, console_output ; any other E is printed
                in a, (console_status) ; 0xFF: a byte is waiting, 0: none,
                or a                ; which is returned
                jr z, bdos_return   ; none: 0
                in a, (console)     ; the waiting byte, not echoed
                db 0x21             ; skip the next two bytes
unknown:        ld a, 0xFF          ; unknown function: 0xFF, failure
                db 0x21             ; skip the next two bytes
status:         in a, (console_status) ; 0xFF: a byte is waiting, 0: none
                db 0x21             ; skip the next two bytes
version:        ld a, version_2_2   ; CP/M 2.2, HL = 0x0022
bdos_return:    ld l, a             ; CP/M returns a byte in A and L,
                ld h, 0             ; with H = 0
                ld b, h             ; and B = 0
                ret                 ; to the program

print_string:   ld a, (de)          ; the next character
                cp '$'              ; the end, which is not printed?
                jr z, bdos_return   ; (A = '$' is returned)
                out (console), a    ; print it
                inc de              ; and on to the next
                jr print_string     ; until the '$'

console_output: ld a, e             ; the byte to print
                db 0x21             ; skip the next two bytes: no input
console_input:  in a, (console)     ; the next byte, waiting for it
                out (console), a    ; echoed, or printed
                jr bdos_return      ; and returned

; Function 10. DE: the buffer; its first byte is the most it may hold, the
; second byte gets the count, the line follows.
read_line:      ld h, d             ; HL: the buffer
                ld l, e             ; (DE still points at its first byte)
                ld c, (hl)          ; C: room, plus one for the first test
                inc c               ; (a size of 0 then takes no byte)
                inc hl              ; HL: the count
                ld (hl), 0          ; nothing read yet
                inc de              ; DE: where the last byte went
next_byte:      dec c               ; room for another byte?
                jr z, bdos_return   ; no: the buffer is full
                in a, (console)     ; the next byte, waiting for it
                out (console), a    ; echoed
                cp carriage_return  ; the end of the line?
                jr z, bdos_return   ; yes: it is not stored
                inc de              ; store it
                ld (de), a          ; after the ones before
                inc (hl)            ; and count it
                jr next_byte        ; and wait for the next

warm_boot:      halt                ; there is no CP/M to go back to

; No byte is spare: the code fills the loader area up to page zero's 8
; bytes (z80asm would take "ds 0" for 64 KiB, so there is none here;
; examples/assemble fails on any other size than 192).

; The last 8 bytes: they wrap round to 0x0000, so the copy sets up the page
; zero of a CP/M program before a single block is read.
page_zero:      db 0xC3             ; 0x0000: JP warm_boot
                dw warm_boot        ; (page zero's word 0x0001: the HALT)
                db 0                ; 0x0003: IOBYTE, unused here
                db 0                ; 0x0004: drive A, user 0
                db 0xC3             ; 0x0005: JP bdos, whose address at
                dw bdos             ; 0x0006 is the top of the program's memory
