; window_walk.asm: the walk of the loaders for boards whose ROM window
; shows all the image's pages at once, in place (page k at 0x2000 * k),
; with no paging, and where a write under the window is lost: the SC108 and
; SC114 class, RC2014's pageable ROM and the Z80 Playground (32 KiB
; windows) and Grant Searle's CP/M computer (16 KiB). Each board's source
; defines what differs, then includes this last; it ends with the resident
; part, bdos_resident.asm.
;
; What the board's source defines before the include:
; - window_end: one past the ROM window, 0x4000 or 0x8000. RAM from there
;   up is the buffer where the program is gathered.
; - console_setup: a macro that sets the console chip up. It runs once,
;   from RAM after the loader's copy, with HL = 0x00B8 (page zero's
;   address in the ROM), B = C = 0 and DE = 0, and must leave HL, B and
;   DE so; it may change A, C and F. A table that it reads goes in
;   rom_table, which ends at 0x00B8 in the ROM: set L to its start (its
;   label - home) and read it up to there.
; - rom_table: a macro of the bytes that console_setup reads, if any
;   (empty if not).
; - exact_budget: 1 to refuse a block whose continuation byte alone lies
;   past its page in the walk itself, with a byte more; 0 to leave it to
;   the sector check.
; - rom_out: a macro that puts the ROM out. It runs from RAM, with A = 0
;   after the sector check; it may change A, F, IX and IY.
; - rest_erased: 1 to check the rest of each page after its block, 0 to
;   check only that a block that says another follows ends on its page's
;   end, 5 bytes fewer.
; - sector_check: 1 to refuse a program that is not whole sectors, 0 not
;   to, 5 bytes fewer.
; - what bdos_resident.asm needs: console_status, console_data,
;   transmit_ready, the with_ options and dispatch_by_compare (1 or 2:
;   the walk's refusal returns, so its dispatch must compare).
;
; What it does:
; 1. It copies the loader to the top of RAM but for page zero, whose 8
;    bytes would wrap round to 0x0000 under the ROM and be lost, goes on
;    there and sets the console up.
; 2. It copies page zero from the ROM to the buffer's start, window_end,
;    and walks the blocks where the window shows them: block 1 at 0x00C0,
;    block k at 0x2000 * (k - 1); their data goes into the buffer after
;    page zero, right after it with a 32 KiB window, at window_end +
;    0x0100 with a 16 KiB one, whose buffer has room for the whole of
;    0x0000-0x00FF.
; 3. After the last block it puts the ROM out (the only write to the
;    board's ROM switch), copies page zero down to 0x0000 and the program
;    to 0x0100, upward (one move with a 16 KiB window, two with 32 KiB),
;    writes 0x0080 = 0, and starts the program with SP on the BDOS and
;    0x0000 pushed.
;
; What it leaves the program (the board's source says how it left the
; console chip):
; - The program at 0x0100, the ROM out, interrupts disabled.
; - 0x0000: JP to the warm boot, which halts the machine. 0x0003 (IOBYTE)
;   and 0x0004 (drive A, user 0): 0. 0x0005: JP to the BDOS, so the word
;   at 0x0006 is the BDOS's address, the top of the program's memory; all
;   below it from 0x0100 up is the program's, the loader's walk included.
;   0x0080 = 0: no command tail. The rest of 0x0008-0x00FF holds what RAM
;   held (no default FCB, no interrupt vectors).
; - SP at the BDOS's address, with 0x0000 pushed below it: a program that
;   ends with RET warm-boots, as under CP/M.
; - The BDOS of bdos_resident.asm, with the functions that the board's
;   source keeps; each returns its byte in A and L with H = B = 0, and
;   every other function returns 0xFF and does nothing. Like the reference
;   loader, no disks or files, no reader, punch or list, no IOBYTE, no line
;   editing, no TAB expanded (functions 2 and 9 send it as it is) and no
;   BIOS jump table.
;
; The checks, each a refusal (the resident part's line, then a HALT; the
; program is never started), where the board's source keeps them all:
; - a block's length of 0, or one that takes its data and continuation
;   byte past the end of its page (over 7997 bytes for block 1, over 8189
;   for the others), before any of it is copied; without exact_budget,
;   one that takes only its continuation byte past it (7998 bytes for
;   block 1, 8190 for the others) passes the walk, but not the sector
;   check;
; - a continuation byte other than 0 and 1;
; - a block that says another follows but does not fill its page, and
;   anything but erased bytes (0xFF) after the last block on its page, as
;   a length made shorter shows (without rest_erased, only the first);
; - a program that is not whole 128-byte sectors (not without
;   sector_check);
; - a block past the window: where the next would start, at window_end,
;   the walk reads page zero's copy in the buffer, whose JP and the low
;   byte of its address make a length of 0xFFC3, over every budget.
; The program cannot overrun the buffer or the resident part: a 32 KiB
; window holds at most 4 pages, 32564 bytes of data, which end (after page
; zero's copy at 0x8000) at 0xFF3C, below the loader's home and the stack
; under it; a 16 KiB one, 16186 bytes, which end at 0x803A.

; The loader area and CP/M
loader_size:    equ 192             ; the loader area, at the start of page 0
page_zero_size: equ 8               ; 0x0000-0x0007: JP, IOBYTE, drive, JP
home:           equ 0x10000 - (loader_size - page_zero_size) ; where it runs
tpa:            equ 0x0100          ; where a program is loaded and started
command_tail:   equ 0x0080          ; its length, then its bytes
sector:         equ 128             ; a program is whole sectors
page_size:      equ 0x2000          ; a page of the image, as the window shows it
; The most data the window's blocks hold, and whether the buffer has room
; for all of 0x0000-0x00FF before it, below home: with a 16 KiB window.
most_data:      equ window_end - loader_size - 3 * (window_end / page_size)
whole_page_zero: equ window_end + tpa + most_data <= home

; The loader is assembled for home, but starts at 0x0000 in the ROM
; window: until the jump, only instructions that do not depend on where
; they are. The Z80 resets with interrupts disabled; nothing here enables
; them.
                org home            ; where it runs, from the jump on
start:          ld hl, 0            ; from the loader area in the ROM
                ld de, home         ; to the top of RAM
copy_count:     ld bc, loader_size - page_zero_size ; all but page zero,
                ldir                ; which would be lost: HL = page zero's
                                    ; address in the ROM, DE = 0, BC = 0
                jp walk             ; go on in the copy

  if whole_page_zero
; The buffer holds all of 0x0000-0x00FF, page zero at its start and the
; program after it, so one move takes both down. The last block is in:
; B = 0, C = 0, DE the buffer's end, HL the last page's end (L = 0), A = 0.
last_block:     ld a, e             ; whole sectors?
                and sector - 1      ; (a part sector: the program was cut)
                jr nz, refuse       ; no
                rom_out             ; from here on, RAM at 0x0000
                ld sp, bdos         ; the program's stack,
                push bc             ; with 0x0000 for a RET to warm-boot
                ld a, d             ; BC: the buffer's length
                sub window_end / 256
                ld b, a
                ld c, e
                ld d, l             ; DE: 0x0000
                ld e, l
                ld h, window_end / 256 ; HL: the buffer
                ldir                ; page zero and the program down, upward
                ld (command_tail), bc ; 0x0080 = 0: no arguments
                jp tpa              ; the hand-over: start the program
  else
; The buffer holds page zero, then the program: two moves. The last block
; is in: B = 0, C = 0, DE the buffer's end, the carry clear.
last_block:     ex de, hl           ; HL: the buffer's end
                ld de, window_end + page_zero_size ; DE: the program's start there
                sbc hl, de          ; HL: the program's size
  if sector_check
                ld a, l             ; whole sectors?
                and sector - 1      ; (a part sector: the program was cut)
                jr nz, refuse       ; no
  endif
                rom_out             ; from here on, RAM at 0x0000
                ld sp, bdos         ; the program's stack,
                push bc             ; with 0x0000 for a RET to warm-boot
                push hl             ; and the size, for a moment
                ex de, hl           ; HL: the program in the buffer
                ld l, b             ; HL: page zero, at window_end (L = 0)
                ld (command_tail), hl ; 0x0080 = 0 (L): no arguments
                ld d, b             ; DE: 0x0000
                ld e, b
                ld c, page_zero_size
                ldir                ; page zero down; HL: the program
                inc d               ; DE: 0x0008 becomes tpa
                ld e, b
                pop bc              ; the size
                push de             ; tpa, where the RET below goes
                ldir                ; the program down to tpa, upward
                ret                 ; the hand-over: start the program
  endif

; HL is page zero's address in the ROM; B = 0, DE = 0. The stack while
; the walk may refuse: its top word is the self-copy's count above,
; 0x00B8, the ROM's address of page zero, whose JP warm_boot is where the
; refusal's function 9 returns to and halts; below it lie the first bytes
; of the loader's copy, done with.
walk:           ld sp, copy_count + 1 ; on the count, LD BC's operand
                console_setup       ; the chip, as its datasheet says
                ld d, window_end / 256 ; DE: the buffer (E = 0)
                ld c, page_zero_size ; B = 0
                ldir                ; page zero to the buffer's start; HL:
                                    ; block 1, and B = 0 goes on to it
  if whole_page_zero
                inc d               ; DE: the program's start in the buffer,
                ld e, b             ; 0x0100 past page zero
  endif

  if rest_erased
; At a page's end, B + 1 is the continuation byte (0 on the way in).
page_end:       inc b               ; 0: that was the last block
                jr z, last_block
                djnz refuse         ; 1: another follows; only 0 and 1 mean anything
  endif
next_block:     ld c, (hl)          ; length, low byte
                inc hl
                ld b, (hl)          ; length, high byte
                inc hl              ; HL: the block's first data byte, whose
                                    ; low byte is its offset in the page

; The block's last data byte, at HL + BC - 1, must lie inside the page:
; HL's offset + BC - 1 < page_size, so a carry out of L + (BC - 1) +
; 0xE000 is the refusal; and a length of 0 becomes 0xFFFF here and
; carries too. With exact_budget, the carry's 1 makes it the continuation
; byte, at HL + BC. Without, a block one byte longer, whose continuation
; byte is the next page's first, passes here; but that can only be the
; last block, which ends the program one byte past a page's budget, so
; never on a whole sector (7998, 16187, 24376 or 32565 bytes), and the
; sector check refuses it.
                dec bc              ; the length - 1: 0 wraps round
  if exact_budget
                scf                 ; and 1: the continuation byte
  endif
                ld a, l             ; the offset in the page (H's low bits are 0)
                adc a, c
                ld a, b
                adc a, 0x100 - page_size / 256
                jr c, refuse        ; past the page, or a length of 0
                inc bc              ; the length
                ldir                ; the block's data to the buffer; BC = 0
  if rest_erased
                ld b, (hl)          ; the continuation byte, less 1: 0xFF for
                dec b               ; the last block, 0 when another follows

; The rest of the page after the continuation byte: erased (0xFF) after
; the last block, empty when another follows. A byte passes when it ANDed
; with B is 0xFF, so with B = 0xFF only 0xFF passes and with any other B
; nothing does. A length made shorter reads its continuation byte from the
; data, and the real one (0 or 1) lies in the rest, and fails there.
scan:           inc hl              ; the next byte of the rest
                ld a, h             ; at the page's end?
                and page_size / 256 - 1
                or l
                jr z, page_end      ; yes: the whole rest passed
                ld a, (hl)          ; a byte of the rest,
                and b               ; with B = 0xFF: itself
                inc a               ; 0xFF becomes 0, which passes
                jr z, scan          ; and anything else falls into the refusal
  else
; Without the scan of the rest: the continuation byte, and where another
; block follows, the next byte must start a page.
                ld a, (hl)          ; the continuation byte
                inc hl              ; HL: the next block, if one follows
                or a                ; 0: that was the last block
                jr z, last_block    ; (the carry clear)
                dec a               ; 1: another follows; only 0 and 1 mean anything
                jr nz, refuse
                ld a, h             ; at the page's start?
                and page_size / 256 - 1
                or l
                jr z, next_block    ; yes: the next block
                                    ; no: this one does not fill its page,
                                    ; and falls into the refusal
  endif

; The resident part, whose refuse the scan falls into: its refusal goes on
; into function 9 and returns to the word at SP, 0x00B8, page zero's JP
; warm_boot in the ROM (still in while the walk may refuse), which halts.
refusal_returns: equ 1
                include 'bdos_resident.asm'
