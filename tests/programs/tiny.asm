; tiny.asm: a small BASIC interpreter, run behind the runtime, that uses the
; console as the interpreters do: between any two statements of a running
; program it looks for Ctrl-C, which breaks the program, and drops any
; other key that it finds there. With break_by_direct_io 0 it does so as
; BASIC-80 does, through CONST and CONIN, whose addresses it takes from the
; JPs of the BIOS table, and reads its lines with CONIN, echoing them
; itself; with 1, as BBC BASIC does, through BDOS function 6 with E = 0xFF,
; and reads its lines with function 10.
;
; Lines with a number are stored, typed in order; RUN runs them, BYE
; warm-boots, and any other line runs at once. Statements, one or more to
; a line between colons: FOR v = n TO n (one loop at a time), NEXT [v],
; PRINT "text" or PRINT n, GOTO line, END; n is a number or a variable,
; A to Z.

warm_boot:      equ 0x0000          ; where a program ends
direct_io:      equ 6               ; E = 0xFF: the waiting key or 0
read_buffer:    equ 10              ; reads a line into a buffer
ctrl_c:         equ 0x03            ; breaks a running program
bs:             equ 0x08            ; rubs out the last character
cr:             equ 0x0D            ; ends a line
lf:             equ 0x0A
line_size:      equ 80
statement_pause: equ 85             ; turns of 26 T-states

                org 0x0100
start:          ld sp, stack
                if break_by_direct_io
                else
                ld hl, (warm_boot + 1) ; the BIOS table's WBOOT entry
                ld de, 3            ; CONST's JP, then CONIN's and CONOUT's:
                add hl, de          ; their operands into ours
                ld de, const
                ld bc, 9
                ldir
                endif
                ld hl, program_area ; no program yet
                call end_program
                call text
                db "TINY BASIC", cr, lf, 0

ok:             ld sp, stack
                call text
                db "Ok", cr, lf, 0
input:          call read_line      ; HL: the line, up to a 0
                call skip_spaces
                or a
                jr z, input
                cp '0'              ; a number first: a line to store
                jr c, command
                cp '9' + 1
                jr c, store_line
command:        ld de, keyword_run
                call keyword
                jr z, run
                ld de, keyword_bye
                call keyword
                jp z, warm_boot
                ld a, 1             ; any other line runs now
                ld (direct), a
                ld de, 0
                ld (current_line), de
                jr statement

; The line at HL, its number first: after the program.
store_line:     call number         ; DE: its number
                ld a, (hl)          ; one blank after it is not stored
                cp ' '
                jr nz, store_text
                inc hl
store_text:     push hl
                ld hl, (program_end)
                ld (hl), e
                inc hl
                ld (hl), d
                inc hl
                pop de
store_next:     ld a, (de)
                ld (hl), a
                inc hl
                inc de
                or a
                jr nz, store_next
                call end_program
                jr input

; HL: where the program ends now, marked by a line number of 0.
end_program:    ld (program_end), hl
                ld (hl), 0
                inc hl
                ld (hl), 0
                ret

run:            xor a
                ld (direct), a
                ld hl, program_area
; HL: a line's number, then its text.
run_line:       ld e, (hl)
                inc hl
                ld d, (hl)
                inc hl
                ld a, d
                or e
                jp z, ok            ; the program's end
                ld (current_line), de
; HL: a statement, after a break check.
statement:      call break_check
                call skip_spaces
                ld de, keyword_for
                call keyword
                jr z, do_for
                ld de, keyword_next
                call keyword
                jr z, do_next
                ld de, keyword_print
                call keyword
                jp z, do_print
                ld de, keyword_goto
                call keyword
                jp z, do_goto
                ld de, keyword_end
                call keyword
                jp z, ok
; After a statement: a colon, the line's end or an error.
next_statement: call skip_spaces
                inc hl
                cp ':'
                jr z, statement
                or a
                jp nz, syntax_error
                ld a, (direct)
                or a
                jp nz, ok
                jr run_line

do_for:         call variable       ; DE: the variable
                ld (loop_variable), de
                call skip_spaces
                cp '='
                jp nz, syntax_error
                inc hl
                call value
                push hl
                ld hl, (loop_variable)
                ld (hl), e
                inc hl
                ld (hl), d
                pop hl
                call skip_spaces
                ld de, keyword_to
                call keyword
                jp nz, syntax_error
                call value
                ld (loop_limit), de
                ld (loop_text), hl  ; NEXT goes on after this statement
                ld de, (current_line)
                ld (loop_line), de
                jr next_statement

do_next:        call skip_spaces
                sub 'A'             ; a variable's name, which is the loop's
                cp 26
                jr nc, next_count
                inc hl
next_count:     push hl
                ld hl, (loop_variable)
                ld e, (hl)          ; one more
                inc hl
                ld d, (hl)
                inc de
                ld (hl), d
                dec hl
                ld (hl), e
                ld hl, (loop_limit)
                or a
                sbc hl, de
                pop hl
                jr c, next_statement ; past the limit: on after NEXT
                ld hl, (loop_line)
                ld (current_line), hl
                ld hl, (loop_text)  ; else again from after FOR
                jr next_statement

do_print:       call skip_spaces
                cp '"'
                jr nz, print_value
                inc hl
print_text:     ld a, (hl)
                or a
                jr z, print_end
                inc hl
                cp '"'
                jr z, print_end
                call char
                jr print_text
print_value:    or a
                jr z, print_end
                cp ':'
                jr z, print_end
                call value
                ex de, hl
                call decimal
                ex de, hl
print_end:      call text
                db cr, lf, 0
                jp next_statement

do_goto:        call value          ; DE: the line
                xor a
                ld (direct), a
                ld hl, program_area
goto_line:      ld c, (hl)
                inc hl
                ld b, (hl)
                inc hl
                ld a, b
                or c
                jr z, no_line
                ld a, c
                cp e
                jr nz, goto_skip
                ld a, b
                cp d
                jr nz, goto_skip
                ld (current_line), bc
                jp statement
goto_skip:      ld a, (hl)          ; past this line's text
                inc hl
                or a
                jr nz, goto_skip
                jr goto_line
no_line:        call text
                db "?UL ERROR", 0
                jr error_line
syntax_error:   call text
                db "?SN ERROR", 0
error_line:     ld a, (direct)
                or a
                jr nz, error_end
                call text
                db " IN ", 0
                ld hl, (current_line)
                call decimal
error_end:      call text
                db cr, lf, 0
                jp ok

; Between statements: a Ctrl-C breaks the program; any other key that
; waits is dropped. Keeps HL. First the pause of a larger interpreter's
; work on a statement: BASIC-80 looks for Ctrl-C every 3,300 to 7,200
; T-states as it runs a loop; this one every 3,300 or so.
break_check:    push hl
                ld hl, statement_pause
break_pause:    dec hl
                ld a, h
                or l
                jr nz, break_pause
                pop hl
                if break_by_direct_io
                push hl
                ld e, 0xFF
                ld c, direct_io
                call bdos
                pop hl
                else
                call const
                or a
                ret z
                call conin
                endif
                cp ctrl_c
                ret nz
                call text
                db cr, lf
                db "Break", 0
                ld a, (direct)
                or a
                jr nz, error_end
                call text
                db " in ", 0
                ld hl, (current_line)
                call decimal
                jr error_end

; A line typed into line_text, up to a 0; HL: its start.
                if break_by_direct_io
read_line:      ld de, line_buffer
                ld c, read_buffer
                call bdos
                ld a, lf            ; function 10 ends on its CR alone
                call char
                ld hl, line_buffer + 1
                ld e, (hl)
                ld d, 0
                inc hl
                push hl
                add hl, de
                ld (hl), 0
                pop hl
                ret
                else
read_line:      ld hl, line_text
line_key:       call conin          ; echoed as it comes
                cp cr
                jr z, line_end
                cp bs
                jr z, line_back
                ld c, a
                ld a, l
                cp (line_text + line_size) & 0xFF ; the line full: no more
                jr z, line_key
                ld (hl), c
                inc hl
                call conout
                jr line_key
line_back:      ld a, l
                cp line_text & 0xFF ; nothing to rub out
                jr z, line_key
                dec hl
                call text
                db bs, " ", bs, 0
                jr line_key
line_end:       ld (hl), 0
                call text
                db cr, lf, 0
                ld hl, line_text
                ret
                endif

; A: the character at HL, past blanks.
skip_spaces:    ld a, (hl)
                cp ' '
                ret nz
                inc hl
                jr skip_spaces

; Z when the text at HL begins with the keyword at DE, HL then past it;
; else NZ, HL kept.
keyword:        push hl
keyword_char:   ld a, (de)
                or a
                jr z, keyword_found
                cp (hl)
                jr nz, keyword_other
                inc de
                inc hl
                jr keyword_char
keyword_found:  inc sp
                inc sp
                cp a
                ret
keyword_other:  pop hl
                ret

; DE: a number or a variable's value at HL, HL past it.
value:          call skip_spaces
                call variable_at
                jr c, number
                ex de, hl
                ld a, (hl)
                inc hl
                ld h, (hl)
                ld l, a
                ex de, hl
                ret

; DE: the decimal number at HL, HL past it.
number:         ld de, 0
number_digit:   ld a, (hl)
                sub '0'
                ret c
                cp 10
                ret nc
                push hl
                ld h, d
                ld l, e
                add hl, hl
                add hl, hl
                add hl, de
                add hl, hl
                ld e, a
                ld d, 0
                add hl, de
                ex de, hl
                pop hl
                inc hl
                jr number_digit

; DE: the variable named at HL, HL past it; else a syntax error.
variable:       call skip_spaces
                call variable_at
                ret nc
                jp syntax_error
; As variable, but carry set, HL kept, when no variable is named there.
variable_at:    ld a, (hl)
                sub 'A'
                cp 26
                ccf
                ret c
                inc hl
                push hl
                add a, a
                ld e, a
                ld d, 0
                ld hl, variables
                add hl, de
                ex de, hl
                pop hl
                or a
                ret

; HL in decimal. Keeps BC, DE and HL.
decimal:        push hl
                push de
                push bc
                ld b, 0             ; the digits, pushed
decimal_divide: xor a               ; HL / 10, the rest in A
                ld c, 16
decimal_bit:    add hl, hl
                rla
                cp 10
                jr c, decimal_next
                sub 10
                inc l
decimal_next:   dec c
                jr nz, decimal_bit
                push af
                inc b
                ld a, h
                or l
                jr nz, decimal_divide
decimal_out:    pop af
                add a, '0'
                call char
                djnz decimal_out
                pop bc
                pop de
                pop hl
                ret

                if break_by_direct_io
                else
; The BIOS's entries, their operands taken at the start.
const:          jp 0
conin:          jp 0
conout:         jp 0
                endif

                include 'console.inc'

keyword_run:    db "RUN", 0
keyword_bye:    db "BYE", 0
keyword_for:    db "FOR", 0
keyword_to:     db "TO", 0
keyword_next:   db "NEXT", 0
keyword_print:  db "PRINT", 0
keyword_goto:   db "GOTO", 0
keyword_end:    db "END", 0

direct:         db 0                ; 1 while a typed line runs
current_line:   dw 0
loop_variable:  dw 0                ; the FOR loop: its variable,
loop_limit:     dw 0                ; its limit,
loop_text:      dw 0                ; where NEXT goes back to,
loop_line:      dw 0                ; and that line's number
program_end:    dw 0
variables:      ds 26 * 2, 0
line_buffer:    db line_size        ; function 10's buffer
                db 0
line_text:      ds line_size + 1
                ds 64
stack:
program_area:
