; bdos_resident.asm: the resident part that every board's loader ends
; with: a BDOS with CP/M 2.2's function numbers over a serial chip, the
; console routines, the refusal line and page zero. The plain way, for a
; loader with bytes to spare: dispatch_by_compare 0, refusal_returns 0 and
; an empty rom_table (below); the built-in boards' loaders, short of
; bytes, find their functions by comparing.
;
; Include it last, after the loader's own code, with the loader assembled
; for home = 0x10000 - (192 - 8): its last 8 bytes are page zero, which a
; copy of the whole loader to home wraps round to 0x0000, and everything
; from bdos up (the word at 0x0006) stays the program's world. The
; function table and the functions must share one 256-byte page, which
; they do from home on.
;
; What it needs defined before the include:
; - loader_size, 192, and home, 0x10000 - (loader_size - 8): the
;   assembly stops, with the loader's size in its messages, unless the
;   loader, this part included, is exactly loader_size bytes.
; - console_status: the chip's status port. Its bit 0 is set while a
;   received byte waits (the MC6850's RDRF, the SIO's RR0 bit 0, the
;   16550's LSR DR).
; - console_data: the chip's data port.
; - transmit_ready: the status bit, as a mask, that is set while the
;   transmitter takes a byte (MC6850 TDRE 0x02, SIO RR0 bit 2 0x04, 16550
;   LSR THRE 0x20).
; - with_console_input, with_print_string, with_read_line, with_version:
;   1 to keep function 1, 9, 10 or 12, 0 to leave it out (it then does
;   what an unknown function does). Functions 0, 2, 6 and 11 are always
;   there.
; - dispatch_by_compare: 0 to find a function through a table, a byte for
;   each number up to the highest kept and 12 bytes to read it; 1 to
;   compare C with each number kept, 4 bytes a function: fewer bytes
;   while at most one of 1, 10 and 12 is kept.
;   2 to compare so and let function 2 run on into conout, which then
;   returns through bdos_return, 4 bytes fewer again: conout then leaves
;   H = B = 0 and L = A, so not with with_read_line, whose read_line keeps
;   its pointer in HL, nor without with_print_string, whose refusal does.
; - rom_table: a macro of bytes that the loader reads from the ROM (a
;   chip's set-up, say), placed right below page zero; empty for none.
; - refusal_returns: 0 for a refusal that calls function 9's printing (or
;   its own loop) and halts; 1 (with with_print_string) for one that goes
;   on into the BDOS as function 9 and returns, 2 bytes fewer: the word at
;   SP when the loader refuses must then lead to a HALT (its address, or
;   that of a JP to one, as page zero's JP warm_boot in the ROM is).
;
; What it gives:
; - refuse: prints the refusal line, "?" and CR LF, on the console and
;   halts. It calls conout, so SP must point where six bytes may be
;   pushed (the loader's home, say: below it lies the program's RAM, still
;   free while the loader walks).
; - bdos: the BDOS's entry. C is the function, E or DE its argument; every
;   function returns its byte in A and L, with H = B = 0. 0: warm boot. 1:
;   the next console byte, echoed. 2: prints E. 6: with E = 0xFF, the
;   waiting byte, or 0 if none waits, not echoed; with any other E, prints
;   E. 9: prints from DE up to a '$'. 10: reads a line into the buffer at
;   DE (its size, then the count, then the bytes), echoed, until CR
;   (echoed, not stored) or the buffer is full. 11: 0xFF when a byte
;   waits, 0 when not. 12: the version, HL = 0x0022 (CP/M 2.2). Any other
;   function does nothing and returns 0xFF, which CP/M's file functions
;   report as failure.
; - conout: prints A once the transmitter takes it; keeps every register
;   (with dispatch_by_compare 2, all but H = B = 0 and L = A).
; - conin: waits for the next byte and returns it in A (with
;   with_console_input or with_read_line only).
; - warm_boot: a HALT, the last byte before page zero (0xFFFF from home);
;   there is no CP/M to go back to.
; - page_zero: the 8 bytes of CP/M's page zero: JP warm_boot, IOBYTE 0,
;   drive A user 0, JP bdos.
;
; The BDOS keeps no stack of its own, unlike CP/M 2.2's: of the
; program's, it needs the return address that CALL pushed and the four
; bytes below it (conout's return address and the byte it holds while the
; chip is busy). A program must leave them free below its stack.

; The refusal. Its line sits right below the BDOS, where the hand-over
; pushes the program's 0x0000 (no longer needed by then).
  if with_print_string & refusal_returns
refusal:        db "?", 13, 10, "$" ; the image was refused
refuse:         ld de, refusal      ; the line, '$'-ended, printed by
                ld c, 9             ; function 9 of the BDOS right below,
                                    ; which returns to the HALT that SP
                                    ; leads to
  else
  if with_print_string
refuse:         ld de, refusal      ; the line, '$'-ended,
                call print_string   ; printed as function 9 does
                halt                ; the run ends here
refusal:        db "?", 13, 10, "$" ; the image was refused
  else
refuse:         ld hl, refusal      ; the line, ended by its LF
refuse_next:    ld a, (hl)          ; its next byte
                call conout         ; to the console
                inc hl              ; and on,
                cp 10               ; up to the LF
                jr nz, refuse_next  ; that ends it
                halt                ; the run ends here
refusal:        db "?", 13, 10      ; the image was refused
  endif
  endif

; The BDOS. Everything from here up stays the program's world: the address
; of this entry is the word at 0x0006.
bdos:           ld a, c             ; the function
  if dispatch_by_compare
                or a                ; each number kept, compared
                jr z, warm_boot     ; 0
                cp 2
                jr z, console_output
                cp 11
                jr z, status
  if with_console_input
                cp 1
                jr z, console_input
  endif
  if with_print_string
                cp 9
                jr z, print_string
  endif
  if with_read_line
                cp 10
                jr z, read_line
  endif
  if with_version
                cp 12
                jr z, version
  endif
                cp 6                ; the last: 6 goes on below, and any
                jr nz, unknown      ; other does nothing
  else
                cp functions        ; one in the table?
                jr nc, unknown      ; no: does nothing
                ld hl, function_table ; HL: the table
                add a, l            ; the table is inside one 256-byte page,
                ld l, a             ; and so are the functions: H stays
                ld l, (hl)          ; the function's address, low byte
                jp (hl)             ; and run it

; The functions' addresses, low bytes, by number.
function_table: db warm_boot & 0xFF ; 0: warm boot
  if with_console_input
                db console_input & 0xFF ; 1: console input, echoed
  else
                db unknown & 0xFF   ; 1: left out
  endif
                db console_output & 0xFF ; 2: console output
                db unknown & 0xFF   ; 3: reader input
                db unknown & 0xFF   ; 4: punch output
                db unknown & 0xFF   ; 5: list output
                db direct_io & 0xFF ; 6: direct console I/O
                db unknown & 0xFF   ; 7: get IOBYTE
                db unknown & 0xFF   ; 8: set IOBYTE
  if with_print_string
                db print_string & 0xFF ; 9: print string
  else
                db unknown & 0xFF   ; 9: left out
  endif
  if with_read_line
                db read_line & 0xFF ; 10: read console buffer
  else
                db unknown & 0xFF   ; 10: left out
  endif
                db status & 0xFF    ; 11: console status
  if with_version
                db version & 0xFF   ; 12: version number
  endif
functions:      equ $ - function_table
  endif

; Functions 6 and 11 share the status: C, the function, tells them apart
; once a byte waits (6 is even, 11 odd). The comparisons above end here.
direct_io:      ld a, e             ; E = 0xFF asks for input,
                inc a               ; and becomes 0
                jr nz, console_output ; any other E is printed
status:         in a, (console_status) ; bit 0: a byte waits
                rrca                ; into the carry,
                sbc a, a            ; and A = 0xFF when it does, else 0
                jr z, bdos_return   ; none waits: 0, for 6 and 11
                bit 0, c            ; function 11?
                jr nz, bdos_return  ; yes: 0xFF
                in a, (console_data) ; function 6: the waiting byte, not echoed

; A constant's return runs on through the next ones: 0x21 is LD HL,nn,
; which takes the next two bytes as its operand and so skips them (HL is
; set in bdos_return anyway).
                db 0x21             ; skip the next two bytes
unknown:        ld a, 0xFF          ; unknown function: 0xFF, failure
  if with_version
                db 0x21             ; skip the next two bytes
version:        ld a, 0x22          ; CP/M 2.2, HL = 0x0022
  endif
bdos_return:    ld l, a             ; CP/M returns a byte in A and L,
                ld h, 0             ; with H = 0
                ld b, h             ; and B = 0
                ret                 ; to the program

  if with_print_string
print_string:   ld a, (de)          ; the next character
                cp '$'              ; the end, which is not printed?
                jr z, bdos_return   ; (A = '$' is returned)
                call conout         ; print it
                inc de              ; and on to the next
                jr print_string     ; until the '$'
  endif

  if with_read_line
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
                call conin          ; the next byte, waiting for it
                call conout         ; echoed
                cp 13               ; the end of the line (CR)?
                jr z, bdos_return   ; yes: it is not stored
                inc de              ; store it
                ld (de), a          ; after the ones before
                inc (hl)            ; and count it
                jr next_byte        ; and wait for the next
  endif

  if with_console_input
console_input:  call conin          ; the next byte, waiting for it,
                db 0x2E             ; (LD L,n: skips the next byte)
  endif
console_output: ld a, e             ; or the byte to print
  if dispatch_by_compare / 2
  else
                call conout         ; echoed, or printed
                jr bdos_return      ; and returned
  endif

; The console. conout keeps every register, so that a caller may test the
; byte it printed; with dispatch_by_compare 2 it is also function 2's end,
; and returns the byte as a function does.
conout:         push af             ; the byte, while the chip is asked
conout_wait:    in a, (console_status) ; can the transmitter take a byte?
                and transmit_ready  ; (its bit in the status)
                jr z, conout_wait   ; not yet
                pop af              ; the byte
                out (console_data), a ; sent
  if dispatch_by_compare / 2
                jr bdos_return      ; and returned
  else
                ret
  endif

  if with_console_input | with_read_line
conin:          in a, (console_status) ; bit 0: a byte waits
                rrca                ; into the carry
                jr nc, conin        ; not yet: wait
                in a, (console_data) ; the byte
                ret
  endif

warm_boot:      halt                ; there is no CP/M to go back to

; Bytes that the loader reads from the ROM, if any, right below page zero:
; in the ROM they end at 0x00B8, page zero's address there, where a read
; of them leaves HL.
                rom_table

; The last 8 bytes: page zero, as a CP/M program expects it.
page_zero:      db 0xC3             ; 0x0000: JP warm_boot
                dw warm_boot        ; (page zero's word 0x0001)
                db 0                ; 0x0003: IOBYTE, unused here
                db 0                ; 0x0004: drive A, user 0
                db 0xC3             ; 0x0005: JP bdos, whose address at
                dw bdos             ; 0x0006 is the top of the program's memory

; The loader fills the loader area exactly, so that page zero is its last
; 8 bytes, where a copy of it to home wraps round to 0x0000: a loader of
; another size stops the assembly here (a file cut or padded to 192 bytes
; would move page zero). z80asm has no directive that stops with a
; message: a line that is no instruction stops it with its own text, and
; an RST of the loader's size in bytes, which no RST takes, names the size.
loader_bytes:   equ ($ - home) & 0xFFFF ; $ wraps round to 0x0008 when it fits
  if loader_bytes - loader_size
                the loader is not the loader area's 192 bytes: its size is the RST value below; pad or shorten it as docs/boards.md says
                rst loader_bytes
  endif
