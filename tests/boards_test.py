#!/usr/bin/env python3
"""End-to-end tests of zandor-boot's boards: the built-in ones listed and
printed as board files, a user's own board read from a file, and each fault
in a board file reported as one line naming the file, the line and the key.

    boards_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *

BOARDS = ["reference", "rc2014-512k", "rc2014-512k-sio", "rc2014-pageable", "sc-32k",
          "sbc-v2", "searle-cpm", "z80-playground"]


load_tests = own_tests(__name__)


class board_file_test(boot_test):
    def output(self, *arguments):
        return self.run_tool(ZANDOR_BOOT, arguments)

    def test_the_built_in_boards_are_listed_in_order(self):
        status, stdout, stderr = self.output("--boards")
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual([line.split()[0] for line in stdout.splitlines()], BOARDS)

    def test_each_built_in_board_prints_as_a_file_that_reads_back_the_same(self):
        for name in BOARDS:
            with self.subTest(name):
                status, text, stderr = self.output("--show-board", name)
                self.assertEqual((status, stderr), (0, ""))
                self.assertIn(f'name = "{name}"\n', text)
                self.make(f"{name}.toml", text.encode())
                self.assertEqual(self.output("--show-board", f"{name}.toml"), (0, text, ""))

    def test_a_board_from_a_file_runs_the_image(self):
        status, text, _ = self.output("--show-board", "reference")
        self.make("mine.toml", text.encode())
        self.make("myboard", text.encode())  # a file, though it has no dot
        # Only what differs from a built-in board, with RAM of zeros at
        # power-up.
        self.make("zeros.toml", b'base = "reference"\n[ram]\npower_up = 0\n')
        for arguments in [["--board", "mine.toml"], ["--board", "reference"],
                          ["--board", "zeros.toml"], ["--board", "./mine.toml"],
                          ["--board", "myboard"]]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.boot(*arguments, "hello.rom", "hello.com"),
                                 (0, self.GREETING, ""))

    def test_each_fault_in_a_board_file_gets_one_line_naming_file_line_and_key(self):
        # (board file, the one line on standard error)
        cases = [
            ('[rom]\nsize_kib = 32\nwindow_kib = 32\nsize = 1\n',
             "b.toml:4: rom.size: unknown key"),
            ('clock_mhz = 4\n[consol]\nchip = "mc6850"\n', "b.toml:2: consol: unknown key"),
            ('[rom]\nsize_kib = "32"\n', "b.toml:2: rom.size_kib: must be a whole number"),
            ('ram = 64\n', "b.toml:1: ram: must be a table, [ram]"),
            ('[console]\nchip = "6850"\n',
             'b.toml:2: console.chip: must be one of "reference", "mc6850", "z80-sio", '
             '"16550", "8251", not "6850"'),
            ('[console]\nchip = "mc6850"\nport = 0x100\n',
             "b.toml:3: console.port: port 0x100 is out of range 0x00-0xFF"),
            ('[rom_out]\nin_port = -1\n',
             "b.toml:2: rom_out.in_port: port -1 is out of range 0x00-0xFF"),
            ('[console]\nchip = "16550"\nport = 0xFC\n',
             "b.toml:3: console.port: ports 0xFC-0x103 go past 0xFF"),
            ('base = "sc-32k"\n\n[console]\nport = 0x37\n',
             "b.toml:4: console.port: ports 0x37-0x38 overlap rom_out.port's port 0x38"),
            ('base = "sc-32k"\n[console]\nchip = "16550"\nport = 0x31\n',
             "b.toml:4: console.port: ports 0x31-0x38 overlap rom_out.port's port 0x38"),
            ('[paging]\nkind = "banks"\nbank_port = 0x7A\n[ram]\nsize_kib = 512\n'
             '[rom_out]\nkind = "never"\n',
             # Of two settings that clash, the one that the file gives.
             "b.toml:3: paging.bank_port: ports 0x7A-0x7D overlap paging.enable_port's port "
             "0x7C"),
            ('[rom]\nwindow_base = 0xE000\nwindow_kib = 16\n',
             "b.toml:2: rom.window_base: the window does not fit: it starts at a multiple "
             "of its size, below 0x10000"),
            ('[rom]\nsize_kib = 16\nwindow_kib = 32\n',
             "b.toml:3: rom.window_kib: the window is larger than the ROM"),
            ('[rom]\nbank = 8\n', "b.toml:2: rom.bank: the image starts at a multiple of "
             "the window's size, in the ROM"),
            ('clock_mhz = nan\n', "b.toml:1: clock_mhz: the clock is over 0 and at most 100 MHz"),
            ('[console]\nclock_mhz = "fast"\n',
             "b.toml:2: console.clock_mhz: must be a number of MHz, such as 7.3728"),
            ('base = "sc-32k"\n', None),
            ('base = "sc-64k"\n', "b.toml:1: base: no built-in board named 'sc-64k'"),
            ('[rom_out]\nkind = "modem_control"\nbit = 0x08\n',
             'b.toml:2: rom_out.kind: "modem_control" needs a 16550 console'),
            ('[ram]\nsize_kib = 512\n', 'b.toml:2: ram.size_kib: 512 KiB of RAM goes with bank '
             'registers (paging.kind = "banks"), 64 KiB with the others'),
            ('[rom]\nsize_kib = \n',
             "b.toml:2: Error while parsing key-value pair: expected value, saw '\\n'"),
        ]
        for text, line in cases:
            with self.subTest(text):
                self.make("b.toml", text.encode())
                if line is None:
                    self.assertEqual(self.output("--show-board", "b.toml")[::2], (0, ""))
                    continue
                for arguments in [["--board", "b.toml", "hello.rom"], ["--show-board", "b.toml"]]:
                    self.assertEqual(self.output(*arguments), (1, "", f"zandor-boot: {line}\n"))

    def test_an_unknown_name_lists_the_names_and_a_missing_file_is_named(self):
        names = ", ".join(BOARDS)
        self.assertEqual(self.output("--board", "rc2014", "hello.rom"),
                         (1, "", f"zandor-boot: no board named 'rc2014'; the built-in boards: "
                                 f"{names}\n"))
        self.assertEqual(self.output("--board", "mine.toml", "hello.rom"),
                         (1, "", "zandor-boot: can't open board file mine.toml\n"))

    def test_the_trace_s_rom_column_names_the_board_s_mapping(self):
        # ld a, 33; out (0x79), a; ld a, 1; out (0x7C), a; halt: on the 512K
        # board, the banks in use from the second OUT on.
        self.make("banks.rom", bytes([0x3E, 33, 0xD3, 0x79, 0x3E, 1, 0xD3, 0x7C, 0x76]))
        # Three stores of out (0x38), a; halt at 0x8000, and a jump there: on
        # the pageable board, the window out after the write to 0x38.
        stores = b"".join(bytes([0x3E, byte, 0x32, 0x00 + at, 0x80])
                          for at, byte in enumerate([0xD3, 0x38, 0x76]))
        self.make("toggle.rom", stores + bytes([0xC3, 0x00, 0x80]))
        for board, rom, columns in [("rc2014-512k", "banks.rom",
                                     ["b/off"] * 4 + ["b/00210000"]),
                                    ("rc2014-pageable", "toggle.rom", ["in/0"] * 8 + ["out/0"])]:
            with self.subTest(board):
                self.assertEqual(self.output("--board", board, "--trace", "t.txt", rom)[0], 1)
                trace = self.read("t.txt").decode().splitlines()
                self.assertEqual([line.split()[2] for line in trace], columns)

    def test_an_image_larger_than_the_board_s_rom_is_refused(self):
        image = self.read("hello.rom")
        self.make("big.rom", image + b"\xff" * (16384 - len(image) + 1))
        self.make("fits.rom", image + b"\xff" * (16384 - len(image)))
        self.assertEqual(self.output("--board", "searle-cpm", "big.rom"),
                         (1, "", "zandor-boot: ROM file big.rom is longer than 16384 bytes, "
                                 "board searle-cpm's ROM chip\n"))
        # The reference loader finds no image through a latch that the board
        # does not have, and halts.
        self.assertEqual(self.output("--board", "searle-cpm", "fits.rom"),
                         (1, "", "zandor-boot: the loader halted before the hand-over to "
                                 "0x0100\n"))


def out(port, value):
    """ld a, value; out (port), a"""
    return bytes([0x3E, value, 0xD3, port])


def echo_rom(set_up, status, ready, data):
    """A ROM that sets its console chip up, then echoes every byte: it polls
    the status port until the ready bit is set, reads the byte from the
    data port and writes it back there."""
    loop = len(set_up)
    code = set_up + bytes([0xDB, status,          # loop: in a, (status)
                           0xE6, ready,           #       and ready
                           0xCA, loop, 0x00,      #       jp z, loop
                           0xDB, data,            #       in a, (data)
                           0xD3, data,            #       out (data), a
                           0xC3, loop, 0x00])     #       jp loop
    return code


def answer_rom(set_up, status, ready, free, data):
    """A ROM that sets its console chip up, then answers every byte that
    comes with the byte and "ok", CR, LF: before each byte that it sends, it
    polls the status port until the transmitter's free bit is set."""
    def word(value):
        return bytes([value & 0xFF, value >> 8])
    loop = 3 + len(set_up)
    send = loop + 27
    code = bytes([0x31, 0x00, 0xF0]) + set_up           # ld sp, 0xF000
    code += bytes([0xDB, status, 0xE6, ready, 0xCA]) + word(loop)  # loop: wait for a byte
    code += bytes([0xDB, data, 0xCD]) + word(send)      # in a, (data); call send
    code += bytes([0x21]) + word(send + 12)             # ld hl, text
    code += bytes([0x7E, 0xB7, 0xCA]) + word(loop)      # next: ld a, (hl); or a; jp z, loop
    code += bytes([0xCD]) + word(send) + bytes([0x23, 0xC3]) + word(loop + 15)
    code += bytes([0xF5, 0xDB, status, 0xE6, free, 0xCA]) + word(send + 1)  # send: wait
    code += bytes([0xF1, 0xD3, data, 0xC9]) + b"ok\r\n\0"  # pop af; out (data), a; ret
    return code


class chip_console_test(boot_test):
    """Each console chip as zandor-boot's console, from a pipe: its
    receive-ready bit shows the script's bytes as the program waits."""

    def test_each_chip_echoes_a_script_through_its_ready_bit(self):
        self.make("i8251.toml", b'[console]\nchip = "8251"\nport = 0x10\n')
        # (board, set-up as firmware writes it, status port, ready bit, data port)
        cases = [
            ("sc-32k", out(0x80, 0x03) + out(0x80, 0x96), 0x80, 0x01, 0x81),
            ("searle-cpm", out(0x02, 0x18) + out(0x02, 0x03) + out(0x02, 0xC1) +
             out(0x02, 0x05) + out(0x02, 0xEA), 0x02, 0x01, 0x00),
            ("rc2014-pageable", out(0x80, 0x03) + out(0x80, 0x16), 0x80, 0x01, 0x81),
            ("sbc-v2", out(0x6B, 0x80) + out(0x68, 0x0C) + out(0x69, 0x00) + out(0x6B, 0x03) +
             out(0x6C, 0x03), 0x6D, 0x01, 0x68),
            ("z80-playground", out(0x0B, 0x80) + out(0x08, 4) + out(0x09, 0) + out(0x0B, 0x03) +
             out(0x0C, 0x03), 0x0D, 0x01, 0x08),
            ("i8251.toml", out(0x11, 0x00) * 3 + out(0x11, 0x40) + out(0x11, 0x4E) +
             out(0x11, 0x37), 0x11, 0x02, 0x10),
        ]
        for board, set_up, status, ready, data in cases:
            with self.subTest(board):
                self.make("echo.rom", echo_rom(set_up, status, ready, data))
                self.assertEqual(self.boot_with_input(b"ab\ncd", "--board", board, "echo.rom"),
                                 (0, b"ab\rcd", ""))

    def test_the_answer_to_the_script_s_last_byte_is_sent_whole(self):
        # The status register that says a byte has come also says the
        # transmitter is free: polling it to send is not asking for more.
        self.make("i8251.toml", b'[console]\nchip = "8251"\nport = 0x10\n')
        # (board, set-up, status port, ready bit, transmitter free bit, data port)
        cases = [
            ("sc-32k", out(0x80, 0x03) + out(0x80, 0x16), 0x80, 0x01, 0x02, 0x81),
            ("searle-cpm", out(0x02, 0x18) + out(0x02, 0x04) + out(0x02, 0xC4) +
             out(0x02, 0x03) + out(0x02, 0xC1) + out(0x02, 0x05) + out(0x02, 0xEA),
             0x02, 0x01, 0x04, 0x00),
            ("sbc-v2", out(0x6B, 0x80) + out(0x68, 0x0C) + out(0x69, 0x00) + out(0x6B, 0x03) +
             out(0x6C, 0x03), 0x6D, 0x01, 0x20, 0x68),
            ("i8251.toml", out(0x11, 0x00) * 3 + out(0x11, 0x40) + out(0x11, 0x4E) +
             out(0x11, 0x37), 0x11, 0x02, 0x01, 0x10),
        ]
        for board, set_up, status, ready, free, data in cases:
            with self.subTest(board):
                self.make("answer.rom", answer_rom(set_up, status, ready, free, data))
                self.assertEqual(self.boot_with_input(b"ab", "--board", board, "answer.rom"),
                                 (0, b"aok\r\nbok\r\n", ""))

    def test_an_interrupt_driven_program_works_on_after_the_script_s_end(self):
        # Its chip's interrupt line is looked at while it works: that is not
        # the program waiting, until it has sent nothing for a while.
        self.make("work.rom", working_rom())
        halted = "zandor-boot: the loader halted before the hand-over to 0x0100\n"
        for script, expected in [(b"a", (1, b"aD", halted)), (b"", (0, b"", ""))]:
            with self.subTest(script=script):
                self.assertEqual(self.boot_with_input(script, "--board", "rc2014-pageable",
                                                      "work.rom"), expected)

    def test_an_image_runs_from_its_jumpered_bank_alone_or_in_a_whole_chip(self):
        self.make("bank1.toml", b'base = "rc2014-pageable"\n[rom]\nbank = 1\n')
        image = echo_rom(out(0x80, 0x03) + out(0x80, 0x16), 0x80, 0x01, 0x81)
        self.make("echo.rom", image)
        # As zandor-pad places an image in bank 1 of a 27C512.
        self.make("chip.bin", b"\xff" * 32768 + image + b"\xff" * (32768 - len(image)))
        self.make("long.rom", image + b"\xff" * (32768 - len(image) + 1))
        for rom in ["echo.rom", "chip.bin"]:
            with self.subTest(rom):
                self.assertEqual(self.boot_with_input(b"ok", "--board", "bank1.toml", rom),
                                 (0, b"ok", ""))
        self.assertEqual(self.boot_with_input(b"", "--board", "bank1.toml", "long.rom"),
                         (1, b"", "zandor-boot: ROM file long.rom is 32769 bytes: board "
                                  "bank1.toml's ROM holds 32768 from the image's place "
                                  "(0x8000), or a whole chip of 65536\n"))

    def test_a_chip_that_was_not_set_up_sends_nothing(self):
        # The ACIA before a master reset: TDRE low, no byte received, and
        # the budget runs out.
        self.make("echo.rom", echo_rom(b"", 0x80, 0x01, 0x81))
        self.assertEqual(self.boot_with_input(b"ab", "-t", "100000", "--board", "sc-32k",
                                              "echo.rom"),
                         (1, b"", "zandor-boot: the machine did not halt within 100000 "
                                  "T-states: PC 0x0004, ROM switched in; -t 0 runs without a limit\n"))



def interrupt_echo_rom():
    """A ROM for an ACIA at 0x80 that echoes each byte from its receive
    interrupt (IM 1) while the main loop halts."""
    code = bytearray(0x40)
    main = (bytes([0x31, 0x00, 0xF0]) + out(0x80, 0x03) + out(0x80, 0x96) +
            bytes([0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD]))  # im 1; ei; halt; jr halt
    code[:len(main)] = main
    handler = bytes([0xDB, 0x81, 0xD3, 0x81, 0xFB, 0xED, 0x4D])  # in; out; ei; reti
    code[0x38:0x38 + len(handler)] = handler
    return bytes(code)


def working_rom():
    """A ROM for an ACIA at 0x80 whose receive interrupt (IM 1) stores each
    byte at 0x9000; the main loop spins until one is there, echoes it,
    counts 1.7 million T-states, sends D and halts with interrupts off."""
    code = bytearray(0x48)
    code[0:3] = bytes([0xC3, 0x48, 0x00])                         # jp main
    code[0x38:0x42] = bytes([0xF5, 0xDB, 0x81, 0x32, 0x00, 0x90,  # push af; in a, (0x81)
                             0xF1, 0xFB, 0xED, 0x4D])             # ld (0x9000), a ...
    main = (bytes([0x31, 0x00, 0xF0]) + out(0x80, 0x03) + out(0x80, 0x96) +
            bytes([0xAF, 0x32, 0x00, 0x90, 0xED, 0x56, 0xFB,      # xor a; ld (0x9000), a; im 1; ei
                   0x3A, 0x00, 0x90, 0xB7, 0x28, 0xFA,            # spin: ld a, (0x9000); or a
                   0xDB, 0x80, 0xE6, 0x02, 0x28, 0xFA,            # wait for TDRE
                   0x3A, 0x00, 0x90, 0xD3, 0x81,                  # the byte, echoed
                   0x01, 0x00, 0x00, 0x0B, 0x78, 0xB1, 0x20, 0xFB,  # 65536 times dec bc
                   0xDB, 0x80, 0xE6, 0x02, 0x28, 0xFA,
                   0x3E, 0x44, 0xD3, 0x81, 0xF3, 0x76]))          # out 'D'; di; halt
    return bytes(code) + main


@unittest.skipIf(WINDOWS, WINE_CONSOLE)
class chip_terminal_test(terminal_test):
    """A console chip's receive-ready bit and receive interrupt on a
    terminal: a key shows as soon as it is typed."""

    def test_each_chip_echoes_the_keys_typed(self):
        cases = [
            ("sc-32k", echo_rom(out(0x80, 0x03) + out(0x80, 0x16), 0x80, 0x01, 0x81)),
            ("rc2014-pageable", interrupt_echo_rom()),
        ]
        for board, rom in cases:
            with self.subTest(board):
                self.make("chip.rom", rom)
                self.start("--board", board, "chip.rom")
                self.tmux("send-keys", "-l", "abc")
                self.wait_for(lambda: self.screen().split("\n")[1] == "abc", "echo")
                self.end_run()
                self.assertEqual(self.finished(), 0)

    @unittest.skipUnless(shutil.which("strace"), "needs strace (Debian's package strace)")
    def test_a_program_that_runs_with_the_receive_interrupt_on_is_not_rested(self):
        # With the ACIA's receive interrupt on, a count of 6.8 million
        # T-states, then di; halt. Only a program that polls in a loop, or
        # halts for the interrupt, rests: this one does neither.
        code = bytearray(0x40)
        main = (bytes([0x31, 0x00, 0xF0]) + out(0x80, 0x03) + out(0x80, 0x96) +
                bytes([0xED, 0x56, 0xFB,        # im 1; ei
                       0x16, 0x04,              # ld d, 4
                       0x01, 0x00, 0x00,        # outer: ld bc, 0
                       0x0B, 0x78, 0xB1,        # inner: dec bc; ld a, b; or c
                       0x20, 0xFB,              # jr nz, inner
                       0x15, 0x20, 0xF5,        # dec d; jr nz, outer
                       0xF3, 0x76]))            # di; halt
        code[:len(main)] = main
        code[0x38:0x3D] = bytes([0xDB, 0x81, 0xFB, 0xED, 0x4D])  # in a, (0x81); ei; reti
        self.make("count.rom", bytes(code))
        # A sanitized build's leak check cannot run under ptrace.
        leaks_off = shlex.quote(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        self.start("--board", "rc2014-pageable", "count.rom",
                   setting=f"export ASAN_OPTIONS={leaks_off}; ",
                   under=["strace", "-qq", "-e", "trace=poll", "-o", "polls"])
        self.assertEqual(self.finished(), 1)
        # A rest is a wait for a key with a timeout; a look has none.
        polls = self.read("polls").decode().splitlines()
        rests = [line for line in polls if not re.match(r"poll\(.*, 0\) +=", line)]
        self.assertTrue(polls)
        self.assertEqual(rests, [])


class check_board_test(zandor_test):
    """zandor-check --board: whether a loader on the board reaches every
    block of an image, from the same board descriptions as zandor-boot's."""

    def setUp(self):
        super().setUp()
        self.make("l.bin", hostile_bytes(192, 41))

    def image(self, sectors):
        """An image of a program of that many sectors, as n.rom."""
        name = f"{sectors}.rom"
        self.make(f"{sectors}.com", hostile_bytes(sectors * 128, sectors))
        self.assertEqual(self.run_zandor("l.bin", f"{sectors}.com", name), (0, ""))
        return name

    def check(self, *arguments):
        return self.run_tool(ZANDOR_CHECK, arguments)

    def test_each_board_reaches_its_largest_image_and_refuses_one_block_more(self):
        # (board, pages reached, program bytes they hold, the largest program
        # in sectors, and the blocks it takes)
        cases = [("reference", 8, 64256, 502, 8), ("rc2014-512k", 64, 64256, 502, 8),
                 ("rc2014-512k-sio", 64, 64256, 502, 8), ("rc2014-pageable", 4, 32564, 254, 4),
                 ("sc-32k", 4, 32564, 254, 4), ("sbc-v2", 64, 64256, 502, 8),
                 ("searle-cpm", 2, 16186, 126, 2), ("z80-playground", 4, 32564, 254, 4),
                 # A latch of two page bits, not from bit 0: four pages of 8 KiB.
                 ("latch.toml", 4, 32564, 254, 4),
                 # Bank registers from the chip's last bank: 16 KiB of it.
                 ("bank.toml", 2, 16186, 126, 2),
                 # A latch over a chip smaller than its pages: the chip.
                 ("small.toml", 2, 16186, 126, 2)]
        self.make("latch.toml", b'[paging]\npage_bits = 0x06\n')
        self.make("bank.toml", b'base = "rc2014-512k"\n[rom]\nbank = 31\n')
        self.make("small.toml", b'[rom]\nsize_kib = 16\n')
        for board, pages, room, sectors, blocks in cases:
            with self.subTest(board):
                largest = self.image(sectors)
                status, listing, stderr = self.check(largest)
                self.assertEqual((status, stderr), (0, ""))
                self.assertEqual(self.check("--board", board, largest, f"{sectors}.com"),
                                 (0, f"{listing}program matches {sectors}.com\n"
                                  f"board {board} reaches every block: {blocks} of its "
                                  f"{pages} pages (up to {room} program bytes)\n", ""))
                if sectors == 502:
                    continue
                more = self.image(sectors + 1)
                self.assertEqual(self.check("--board", board, more),
                                 (1, "", f"zandor-check: board {board} reaches {pages * 8} KiB "
                                  f"of ROM from the image's place, {pages} pages (up to {room} "
                                  f"program bytes): the image's block {blocks + 1} is on page "
                                  f"{blocks}\n"))

    def test_a_board_that_is_not_there_or_not_sound_gets_one_line(self):
        rom = self.image(1)
        self.make("b.toml", b"[rom]\nsize_kib = 32\nsize = 1\n")
        names = ", ".join(BOARDS)
        # (arguments, the one line on standard error)
        cases = [(["--board", "rc2014", rom],
                  f"zandor-check: no board named 'rc2014'; the built-in boards: {names}"),
                 (["--board", "b.toml", rom], "zandor-check: b.toml:3: rom.size: unknown key"),
                 (["--board", "none.toml", rom], "zandor-check: can't open board file none.toml"),
                 (["--board", "reference"], None)]
        for arguments, line in cases:
            with self.subTest(arguments):
                status, stdout, stderr = self.check(*arguments)
                self.assertEqual((status, stdout), (1, ""))
                if line is None:
                    self.assertTrue(stderr.startswith("usage: zandor-check "), stderr)
                else:
                    self.assertEqual(stderr, line + "\n")


if __name__ == "__main__":
    run_tests()
