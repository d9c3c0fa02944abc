; runtime.asm: a CP/M 2.2 console environment that travels in front of a
; program, for a board whose ROM loader gives the program only a small BDOS.
;
;     cat runtime.com PROG.COM > prog.com && zandor loader.bin prog.com prog.rom
;
; What it assumes of the loader that starts it (the reference loader,
; examples/loader.asm, is one):
; - This file at 0x0100, the program that follows it in the file right after
;   it (at 0x0100 + the size of runtime.com, whole sectors), all of it below
;   the place that the resident part takes below the loader's BDOS.
; - 0x0000: JP to the loader's warm boot; 0x0005: JP to the loader's BDOS,
;   so the word at 0x0006 is its address. Everything from that address up
;   belongs to the loader; everything below it from 0x0100 up is free.
; - No stack: it runs on its BDOS's own, at its place, until the program
;   starts.
; - Of the loader's BDOS, only function 2 (print E), function 6 with
;   E = 0xFF (the waiting byte, not echoed) and function 11 (0xFF when a byte
;   waits, 0 when not), each keeping IX, IY and the alternate registers, as
;   an 8080 BDOS does. The runtime reaches the console through nothing else.
;
; What it does at the start: it works out where its resident part goes, at
; the top of the memory the loader left, with its BIOS table at the start of
; a page; adds the move, whole pages, to the high byte of each address in
; the resident part (examples/assemble finds those bytes by assembling it
; twice, a page apart, and lists them here); copies it there; sets up
; page zero; moves the program down to 0x0100 and starts it. Since the
; program's length is not known, the move takes everything from it up to
; the resident part: about 1.3 million T-states, a third of a second at
; 4 MHz, on the reference loader.
;
; What it leaves the program:
; - The program at 0x0100. Interrupts as the loader left them.
; - 0x0000: JP to the BIOS table's WBOOT entry, which is at a page's start
;   plus 3. 0x0003 (IOBYTE) and 0x0004 (drive A, user 0): 0. 0x0005: JP to
;   the runtime's BDOS, so the word at 0x0006 is its address, the top of the
;   program's memory: 0xFF00 less the BDOS's code on the reference loader,
;   which is above 0xFC00. The program owns all RAM from 0x0100 up to it;
;   what is at and above it (the BDOS, the BIOS table, their variables and
;   stack, and the loader's own BDOS and warm boot) stays intact.
; - The default FCBs at 0x005C and 0x006C: drive 0, 11 blanks for a name,
;   the rest zeros; an empty command tail, 0x0080 = 0x0081 = 0; the DMA
;   address 0x0080.
; - SP at the address at 0x0006, with 0x0000 pushed: a program that ends
;   with RET warm-boots, as under CP/M.
; - A BIOS table of the 17 entries of CP/M 2.2, each a JP, for programs that
;   call it through (0x0001) + 3n or read the JPs' operands:
;   BOOT, WBOOT: the loader's warm boot, which ends the program;
;   CONST: 0xFF when a key waits, 0 when not; CONIN: the next key, waiting
;   for it, its 8 bits as they come; CONOUT: prints C; these three keep
;   BC, DE and HL;
;   LIST, PUNCH: discard C; LISTST: 0xFF (ready); READER: 0x1A (end of file);
;   HOME, SETTRK, SETSEC, SETDMA: accept their argument;
;   SELDSK: HL = 0 (no such disk); READ, WRITE: 1 (error);
;   SECTRAN: HL = BC.
;   Past SECTRAN, 48 HALTs, set at the start: a program that calls an
;   entry that 2.2 lacks, CP/M 3's CONOST or one of the 15 after it, stops
;   there, and zandor-boot reports a HALT that is not the warm boot. The
;   BDOS's variables, its stack and the start's launch lie elsewhere.
;   The BDOS reaches the console through the table's CONST, CONIN and
;   CONOUT, as 2.2's does, so a program that puts a JP of its own there is
;   heard; its routine must keep BC, DE and HL, as the runtime's do.
; - A BDOS with CP/M 2.2's numbers and its console. C is the function, E or
;   DE its argument; it runs on a stack of its own, so it needs only the
;   CALL's return address of the program's stack; it returns its byte in A
;   and L with H = B = 0 (a word function's value is below 256 here), and
;   it never touches IX, IY or the alternate registers. The function table
;   below gives what each number does and returns. The console's, as 2.2's:
;   1 echoes a character, CR, LF, TAB or BS. 2 and 9 expand a TAB to the
;   next multiple of 8 columns of a column count that a character moves on
;   by 1, BS back by 1 and LF back to 0 (CR, as in 2.2, does not). 6 with
;   E = 0xFF gives the waiting key or 0, not echoed; with E = 0xFE, the
;   console's status, as 11, printing nothing; any other E is printed as it
;   is. 10 reads a line into the buffer at DE (its size, then the count,
;   then the bytes), echoed (a control character as ^X), until CR or LF
;   (echoed as CR, not stored) or a full buffer, each key taken as 7 bits;
;   BS rubs out the last character from the screen too, and where the rest
;   of the line ends past the cursor (after CTRL-E, which starts a new line
;   on the screen only) types the line again as CTRL-R does; DEL echoes the
;   character it rubs out (a terminal's Backspace key often sends DEL);
;   CTRL-U ("#", a new line) and CTRL-X (back to its start) cancel the
;   line; CTRL-R types it again on a new line; CTRL-P is ignored; CTRL-C as
;   the first key warm-boots. 11 gives 0xFF when a key waits, 0 when not (a
;   program that tests bit 0 of 2.2's 1 sees the same).
; - Where 2.2's BDOS is at fault, what a program expects instead: given a
;   buffer of size 0, 2.2's function 10 stores the first key that is not an
;   editing key past the buffer, over a byte that the program did not give
;   it, and returns a count of 1. Here that key ends the line unstored,
;   with a count of 0 and CR echoed, as a key past a full buffer would;
;   CTRL-C there warm-boots, as in 2.2.

; What it does not do:
; - No disk and no files, so every file function fails as above, and the
;   DMA address is kept but never written to.
; - No CTRL-S or CTRL-C while a program prints: that would read the
;   console between the characters of every output, which takes a key that
;   the program asks for later, and a script's end, away from it.
; - No CTRL-P echo to a printer, since there is none.
; - Nothing on interrupts or RST vectors.
;
; Build with examples/assemble (Debian's package z80asm): it assembles the
; resident part alone twice, a page apart, lists the bytes that differ,
; and assembles the whole file with that list, padded with 0x1A to whole
; sectors.

; Set by examples/assemble: resident_only is 1 while it measures the
; resident part and finds the list (the resident part alone, assembled
; shift bytes lower), 0 for runtime.com; resident_size is the size of the
; resident part's code, below the BIOS table, as measured.

; Page zero
warm_boot_vector: equ 0x0000        ; JP to the warm boot: the word at 0x0001
iobyte:         equ 0x0003          ; the IOBYTE; 0x0004 follows: drive and user
bdos_vector:    equ 0x0005          ; JP to the BDOS: the word at 0x0006
fcb1:           equ 0x005C          ; the default FCB
fcb2:           equ 0x006C          ; the second one, in the first one's tail
command_tail:   equ 0x0080          ; its length, then its bytes; the default DMA
tpa:            equ 0x0100          ; where a program is loaded and started
jp_opcode:      equ 0xC3            ; JP nnnn
halt_opcode:    equ 0x76            ; HALT

; The loader's BDOS: the runtime's only way to the console
print_e:        equ 2               ; prints E
direct_io:      equ 6               ; with E = 0xFF: the waiting byte, or 0
key_status:     equ 11              ; 0xFF when a byte waits, 0 when not

; Characters
ctrl_c:         equ 0x03            ; warm boot, as a line's first key
ctrl_e:         equ 0x05            ; a new line on the screen only
bs:             equ 0x08            ; rub out, from the screen too
tab:            equ 0x09            ; to the next multiple of 8 columns
lf:             equ 0x0A            ; ends a line; the column count's 0
cr:             equ 0x0D            ; ends a line
ctrl_p:         equ 0x10            ; printer echo: ignored
ctrl_r:         equ 0x12            ; type the line again
ctrl_u:         equ 0x15            ; cancel the line, on a new line
ctrl_x:         equ 0x18            ; cancel the line, rubbed out
end_of_file:    equ 0x1A            ; what the reader gives
del:            equ 0x7F            ; rub out, echoing the character
blank:          equ ' '
sector:         equ 128             ; a .com file is whole sectors

version_2_2:    equ 0x22            ; what function 12 returns
stack_size:     equ 48              ; the BDOS's own stack
halts_size:     equ 48              ; past the table: CP/M 3's 16 more entries

; Where the resident part is assembled: its BIOS table at 0xFF00, where it
; goes on the reference loader (BDOS at 0xFFA3), and its code right below.
bios_page:      equ 0xFF00 - shift
resident_at:    equ bios_page - resident_size

                if resident_only
                org resident_at
                else

; The start, at 0x0100 where the loader started this file. Until the
; program is moved, the resident part's image lies here in the file.
                org tpa
start:          ld hl, (bdos_vector + 1) ; the loader's BDOS, the memory's top
                ld (image + loader_bdos + 1 - resident), hl ; the call to it
                ld de, -tail_size   ; the BIOS table and what follows it
                add hl, de          ; must end at that top at the latest,
                ld a, h             ; so its page is H (its start is 0)
                ld l, bdos_stack & 0xFF ; the start runs on the BDOS's stack
                ld sp, hl           ; at its place, not on the loader's,
                push af             ; which the HALTs below might cover
                sub bios >> 8       ; the move, in pages, to add to each
                ld c, a             ; high byte of an address

; The list of those high bytes: each entry is the distance from the one
; before (from the image's start for the first), and a 0 ends it.
                ld hl, image
                ld de, relocations
relocate:       ld a, (de)          ; the distance to the next high byte
                inc de
                or a
                jr z, relocated     ; the list's end
                add a, l            ; HL: that byte
                ld l, a
                jr nc, relocate_it
                inc h
relocate_it:    ld a, (hl)          ; moved by the pages
                add a, c
                ld (hl), a
                jr relocate
relocated:

; The three addresses that come from the loader.
                ld hl, (warm_boot_vector + 1) ; the loader's warm boot
                ld (image + bios + 1 - resident), hl ; BOOT
                ld (image + bios_wboot + 1 - resident), hl ; WBOOT

; The image to its place, from its last byte down (the place is above it).
                pop af              ; the table's page
                push af
                ld d, a             ; DE: where the last byte goes, in
                ld e, (image_end - 1) & 0xFF ; the table's page
                ld hl, image + image_end - 1 - resident
                ld bc, image_end - resident
                lddr                ; leaves DE one below the BDOS's entry
                inc de              ; the BDOS's entry

; Page zero.
                ld a, jp_opcode
                ld (bdos_vector), a ; JP bdos at 0x0005
                ld (bdos_vector + 1), de
                ld (warm_boot_vector), a ; JP to the table's WBOOT at 0x0000
                pop af              ; the table's page
                ld h, a
                ld l, bios_wboot & 0xFF
                ld (warm_boot_vector + 1), hl
                ld l, past_table & 0xFF ; past the table, HALTs, where a
                ld bc, halts_size * 256 + halt_opcode ; call of an entry that
                call fill           ; 2.2 lacks stops
                dec h               ; the launch, at the end of the page
                ld l, launch & 0xFF ; below the table's:
                push hl             ; the RET below goes there
                ld hl, 0
                ld (iobyte), hl     ; IOBYTE, and drive A with user 0
                ld hl, fcb1         ; the FCBs and the tail: zeros,
                ld bc, (command_tail + 2 - fcb1) * 256 + 0
                call fill
                ld l, fcb1 + 1      ; and each FCB's name and type blank
                ld bc, 11 * 256 + blank
                call fill
                ld l, fcb2 + 1
                ld b, 11
                call fill

; The program down to 0x0100: everything from it up to the resident part,
; since its length is not known. This code is overwritten by the move, so
; the launch runs it from above.
                ld hl, (bdos_vector + 1)
                ld bc, -program
                add hl, bc
                ld b, h             ; BC: the bytes up to the BDOS's entry
                ld c, l
                ld hl, program      ; from the program's place in this file
                ld de, tpa          ; to where it runs
                ret                 ; to the launch

; B bytes from HL on: C.
fill:           ld (hl), c
                inc hl
                djnz fill
                ret

relocations:    include 'runtime-relocations.asm' ; made by examples/assemble

; The resident part, as it runs on the reference loader.
image:
                org resident_at
                endif

; ----------------------------------------------------------------------
; The BDOS. The word at 0x0006 is this entry: everything from here up stays
; the program's world.
resident:
bdos:           ld (caller_sp), sp  ; the program's stack, back at the end
                ld sp, bdos_stack   ; 2.2's BDOS runs on a stack of its own
                ld hl, bdos_return  ; each function returns through there
                push hl
                ld a, c             ; the function
                cp function_count   ; one of 2.2's?
                jr nc, f_zero       ; no: nothing done, 0
                ld b, 0             ; BC: its number
                ld hl, function_table
                add hl, bc
                ld c, (hl)          ; its place after handlers
                ld hl, handlers
                add hl, bc
                jp (hl)             ; run it, with DE as the program gave it

; A function's byte, in A and L, with H = B = 0.
bdos_return:    ld l, a
                ld h, 0
                ld b, h
                ld sp, (caller_sp)  ; the program's stack again
                ret

; The functions, by number: each one's place after handlers, and what it
; does and returns; a number past them does nothing and returns 0.
function_table: db f_wboot - handlers ; 0: system reset: the warm boot
                db f_input - handlers ; 1: console input (above)
                db f_output - handlers ; 2: console output, E (above)
                db f_reader - handlers ; 3: reader input: 0x1A, the end
                db f_zero - handlers ; 4: punch output: E discarded, 0
                db f_zero - handlers ; 5: list output: E discarded, 0
                db f_direct - handlers ; 6: direct console I/O (above)
                db f_get_iobyte - handlers ; 7: get IOBYTE, from 0x0003
                db f_set_iobyte - handlers ; 8: set IOBYTE to E
                db f_print - handlers ; 9: print string, DE to '$' (above)
                db f_read_line - handlers ; 10: read console buffer (above)
                db f_status - handlers ; 11: console status (above)
                db f_version - handlers ; 12: version number: 0x22, 2.2
                db f_reset - handlers ; 13: reset disk system: DMA 0x0080, 0
                db f_select - handlers ; 14: select disk: 0 for A, else 0xFF
                db f_ff - handlers  ; 15: open file: 0xFF, none
                db f_ff - handlers  ; 16: close file: 0xFF, none
                db f_ff - handlers  ; 17: search for first: 0xFF, none
                db f_ff - handlers  ; 18: search for next: 0xFF, none
                db f_ff - handlers  ; 19: delete file: 0xFF, none
                db f_one - handlers ; 20: read sequential: end of file
                db f_two - handlers ; 21: write sequential: no room
                db f_ff - handlers  ; 22: make file: 0xFF, none
                db f_ff - handlers  ; 23: rename file: 0xFF, none
                db f_zero - handlers ; 24: login vector: none, 0
                db f_zero - handlers ; 25: current disk: A, 0
                db f_set_dma - handlers ; 26: set DMA address, kept, 0
                db f_zero - handlers ; 27: allocation vector's address: 0
                db f_zero - handlers ; 28: write-protect disk: 0
                db f_zero - handlers ; 29: read-only vector: none, 0
                db f_ff - handlers  ; 30: set file attributes: 0xFF, none
                db f_zero - handlers ; 31: disk parameters' address: 0
                db f_user - handlers ; 32: user code: E = 0xFF gets, else sets
                db f_one - handlers ; 33: read random: end of file
                db f_two - handlers ; 34: write random: no room
                db f_ff - handlers  ; 35: compute file size: 0xFF, none
                db f_zero - handlers ; 36: set random record: 0
                db f_zero - handlers ; 37: reset drive: 0
                db f_zero - handlers ; 38: (none in 2.2): 0
                db f_zero - handlers ; 39: (none in 2.2): 0
                db f_two - handlers ; 40: write random with zero fill: no room
function_count: equ $ - function_table

; The functions: every entry less than 256 bytes after handlers (the
; assembler warns otherwise, and examples/assemble fails). Each returns its
; byte in A to bdos_return; the BIOS table shares some of them.
handlers:
f_zero:         xor a               ; nothing to report, or done
                ret
f_ff:           ld a, 0xFF          ; no such file, no such drive
                ret
f_one:          ld a, 1             ; a read: end of file
                ret
f_two:          ld a, 2             ; a write: no room
                ret
f_reader:       ld a, end_of_file   ; no reader: it has ended
                ret
f_version:      ld a, version_2_2   ; HL = 0x0022
                ret
f_get_iobyte:   ld a, (iobyte)
                ret
f_set_iobyte:   ld a, e
                ld (iobyte), a
                ret
f_select:       ld a, e             ; drive A, 0, is the only one
                or a
                ret z
                jr f_ff
f_reset:        ld de, command_tail ; the DMA address back to 0x0080
f_set_dma:      ld (dma), de
                xor a
                ret
f_user:         ld a, e             ; 0xFF asks for it
                inc a
                ld a, (user)
                ret z
                ld a, e             ; any other sets it
                and 0x1F
                ld (user), a
                ret
f_wboot:        jp warm_boot
f_status:       jp bios_const
f_output:       ld a, e
                jp put_tab
f_direct:       ld a, e
                cp 0xFE
                jp c, console_out   ; below 0xFE: printed as it is
                jp z, bios_const    ; 0xFE: the status, as function 11
                call bios_const     ; 0xFF: a key waiting?
                or a
                ret z               ; none: 0
                jp bios_conin       ; the key, not echoed

f_print:        ld a, (de)          ; the next character
                cp '$'              ; the end, not printed
                ret z
                call put_tab
                inc de
                jr f_print

f_input:        call bios_conin     ; the next key, waiting for it
                cp blank            ; a character is echoed,
                jr nc, f_input_echo
                cp cr               ; and so are CR, LF, TAB and BS;
                jr z, f_input_echo
                cp lf
                jr z, f_input_echo
                cp tab
                jr z, f_input_echo
                cp bs               ; other control keys are not
                ret nz
f_input_echo:   push af
                call put_tab
                pop af
                ret

; Function 10. DE: the buffer, kept; HL: its last byte stored (the count
; while none is); B: the count; C: the room left.
f_read_line:    ld a, (column)      ; the line's start on the screen
                ld (start_column), a
line_restart:   ld h, d             ; an empty line
                ld l, e
                ld c, (hl)          ; room: the buffer's size
                inc hl
                ld b, 0
line_key:       call bios_conin     ; the next key, waiting for it
                and 0x7F            ; as 2.2 takes it: seven bits
                cp cr
                jr z, line_end
                cp lf
                jr z, line_end
                cp bs
                jr z, line_back
                cp del
                jr z, line_rubout
                cp ctrl_e
                jr z, line_physical_end
                cp ctrl_p
                jr z, line_key
                cp ctrl_r
                jr z, line_retype
                cp ctrl_u
                jr z, line_cancel
                cp ctrl_x
                jr z, line_erase
                inc c               ; room for it? (none only for a size of 0)
                dec c
                jr z, line_no_room  ; none: the key ends the line, unstored
                inc hl              ; store it
                ld (hl), a
                inc b
                dec c
                call put_ctl        ; echoed, a control character as ^X
line_no_room:   cp ctrl_c           ; CTRL-C as the first key, or with no room
                jr nz, line_stored
                ld a, b             ; (the count: 1, or 0 with no room)
                cp 2
                jp c, warm_boot     ; ends the program
line_stored:    inc c               ; a full buffer ends the line
                dec c
                jr nz, line_key
line_end:       ld h, d             ; the count
                ld l, e
                inc hl
                ld (hl), b
                ld a, cr            ; CR echoed, as 2.2 does, and no LF
                jp put

line_back:      call line_drop      ; BS: the last character off
                call line_width     ; A: the column where the rest ends
                jr z, line_back_to
                jr nc, line_retype  ; past the cursor (after CTRL-E): retyped
line_back_to:   call back_to        ; else back on the screen to there
                jr line_key
line_rubout:    ld a, (hl)          ; DEL: the last character
                call line_drop      ; off the line
                call put_ctl        ; and echoed, as 2.2 does
                jr line_key
line_physical_end:
                call new_line       ; CTRL-E: a new line on the screen only
                xor a               ; the line goes on from column 0
                ld (start_column), a
                jr line_key
line_cancel:    call hash_line      ; CTRL-U: "#" and a new line
                jr line_restart     ; an empty line under the old one's start
line_erase:     ld a, (start_column) ; CTRL-X: back to the line's start
                call back_to        ; with all of it off the screen
                jr line_restart     ; an empty line
line_retype:    call hash_line      ; CTRL-R: "#" and a new line
                push hl             ; then the line again under its start
                push bc
                ld h, d
                ld l, e
                inc hl
                inc b
retype_next:    dec b
                jr z, retype_done
                inc hl
                ld a, (hl)
                call put_ctl
                jr retype_next
retype_done:    pop bc
                pop hl
                jp line_key

; The last character off the line, if there is one; else back to line_key
; for the next key (the return address dropped).
line_drop:      inc b
                dec b
                jr nz, line_drop_one
                pop af              ; nothing to rub out
                jp line_key
line_drop_one:  dec b
                inc c
                dec hl
                ret

; A: the column where the line's B characters end, typed from its start,
; and the flags of comparing it with the cursor's column. Keeps BC, DE and
; HL.
line_width:     push hl
                push bc
                ld h, d
                ld l, e
                inc hl              ; the count; the first character follows
                ld a, (start_column)
                inc b
width_next:     dec b
                jr z, width_done
                inc hl
                ld c, a             ; (the column)
                ld a, (hl)
                cp tab
                jr z, width_tab
                cp blank            ; a control character is ^X, 2 columns
                ld a, c
                jr nc, width_one
                inc a
width_one:      inc a
                jr width_next
width_tab:      ld a, c             ; a TAB: to the next multiple of 8
                or 7
                inc a
                jr width_next
width_done:     ld hl, column
                cp (hl)
                pop bc
                pop hl
                ret

; Back on the screen to column A: BS, blank, BS for each column. Keeps A.
back_to:        push hl
                ld hl, column
back_next:      cp (hl)             ; there yet?
                jr nc, back_done
                push af
                ld a, bs
                call console_out
                ld a, blank
                call console_out
                ld a, bs
                call console_out
                pop af
                dec (hl)
                jr back_next
back_done:      pop hl
                ret

; "#", a new line, and blanks up to the line's start column.
hash_line:      ld a, '#'
                call put
                call new_line
hash_pad:       ld a, (start_column)
                push hl
                ld hl, column
                cp (hl)             ; the start, less the column
                pop hl
                ret c               ; past it (as after CTRL-E)
                ret z               ; at it
                ld a, blank
                call put
                jr hash_pad

new_line:       ld a, cr
                call put
                ld a, lf
                jr put

; ----------------------------------------------------------------------
; The console as the BDOS shows it: each routine prints A, keeps every
; register but F (A too, but for a TAB), and keeps the column count.

; A control character as ^ and its letter, but TAB; any other as it is.
put_ctl:        cp blank
                jr nc, put
                cp tab
                jr z, put_tab
                push af
                ld a, '^'
                call put
                pop af
                push af
                add a, '@'
                call put
                pop af
                ret

; A TAB as blanks up to the next multiple of 8 columns; any other as it is.
put_tab:        cp tab
                jr nz, put
tab_next:       ld a, blank
                call put
                ld a, (column)
                and 7
                jr nz, tab_next
                ret

; A, and the column it leaves, as 2.2 counts it.
put:            call console_out
                push hl
                ld hl, column
                cp del              ; DEL takes no column
                jr z, put_done
                cp blank            ; a character takes one
                jr nc, put_right
                cp lf               ; LF starts at column 0
                jr nz, put_bs
                ld (hl), 0
put_bs:         cp bs               ; BS goes one back, if it can
                jr nz, put_done
                inc (hl)
                dec (hl)
                jr z, put_done
                dec (hl)
                jr put_done
put_right:      inc (hl)
put_done:       pop hl
                ret

; A through the BIOS table's CONOUT, as 2.2's BDOS prints, so that a
; program that puts a JP of its own into the table (keeping BC, DE and HL,
; as the runtime's entries do) is heard. Keeps every register but F.
console_out:    push af
                push bc
                ld c, a
                call bios_conout
                pop bc
                pop af
                ret

; ----------------------------------------------------------------------
; The BIOS's console: the loader's BDOS functions 2, 6 and 11. Each routine
; keeps BC, DE and HL.

; Prints A; keeps A too.
raw_out:        push af
                push de
                ld e, a
                ld d, print_e
                call raw_call
                pop de
                pop af
                ret

; A: 0xFF when a key waits, 0 when not: CONST.
raw_status:     push de
                ld d, key_status
                jr raw_keep_de

; A: the next key, waiting for it: CONIN. The status first, then function
; 6 takes the byte, so that a NUL is a key too.
raw_in:         call raw_status
                or a
                jr z, raw_in
                push de
                ld de, direct_io * 256 + 0xFF
raw_keep_de:    call raw_call       ; (DE pushed above)
                pop de
                ret

; The loader's BDOS, function D with E.
raw_call:       push hl
                push bc
                ld c, d
loader_bdos:    call 0              ; the loader's BDOS, set at the start
                pop bc
                pop hl
                ret

; ----------------------------------------------------------------------
; The BIOS's own entries.
raw_conout:     ld a, c             ; CONOUT prints C
                jr raw_out
bios_seldsk:    ld hl, 0            ; no disk
                ret
bios_sectran:   ld h, b             ; no skew: HL = BC
                ld l, c
bios_nothing:   ret

; The BDOS's variables.
column:         db 0                ; the console's column count
start_column:   db 0                ; where function 10's line starts
user:           db 0                ; function 32's user number
dma:            dw command_tail     ; function 26's DMA address
caller_sp:      dw 0                ; the program's SP in the BDOS

; The launch, run once from here at the start, in the page below the
; table's (the code ends where the table starts): the program down to
; 0x0100 (HL, DE and BC set), SP, and the start. It lies below the table,
; not past it, where an entry that 2.2 lacks would reach it.
launch:         ldir                ; leaves BC = 0
                ld sp, (bdos_vector + 1) ; at the BDOS's entry,
                push bc             ; with 0x0000 pushed: RET warm-boots
                jp tpa              ; the program
code_end:
                ds bios_page - $    ; none, but while examples/assemble measures

; The BIOS table, at a page's start, so that the word at 0x0001 is 0xnn03,
; as some programs take it to be. BOOT and WBOOT get the loader's warm boot
; at the start.
bios:           jp 0                ; BOOT
bios_wboot:     jp 0                ; WBOOT: the word at 0x0001 points here
bios_const:     jp raw_status       ; CONST
bios_conin:     jp raw_in           ; CONIN
bios_conout:    jp raw_conout       ; CONOUT
                jp bios_nothing     ; LIST: discarded
                jp bios_nothing     ; PUNCH: discarded
                jp f_reader         ; READER: end of file
                jp bios_nothing     ; HOME
                jp bios_seldsk      ; SELDSK
                jp bios_nothing     ; SETTRK
                jp bios_nothing     ; SETSEC
                jp bios_nothing     ; SETDMA
                jp f_one            ; READ: error
                jp f_one            ; WRITE: error
                jp f_ff             ; LISTST: ready
                jp bios_sectran     ; SECTRAN
warm_boot:      equ bios_wboot      ; where the BDOS's warm boots go
past_table:
image_end:

; Above the image, so that they need no bytes of the file: the HALTs past
; the table, then the BDOS's stack.
bdos_stack:     equ past_table + halts_size + stack_size
tail_size:      equ bdos_stack - bios ; from the table up to the stack's top

                if resident_only
                else
; Whole sectors: 0x1A up to the end of the last.
file_size:      equ image - tpa + image_end - resident
                ds (0 - file_size) & (sector - 1), end_of_file
program:        equ tpa + (file_size + sector - 1) / sector * sector
                endif
