#!/usr/bin/env python3
"""End-to-end tests of zandor-boot's boards: the built-in ones listed and
printed as board files, a user's own board read from a file, and each fault
in a board file reported as one line naming the file, the line and the key.

    boards_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *
from board_loaders_test import board_facts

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

    def test_each_board_prints_the_settings_it_uses_and_no_others(self):
        # (board, settings it prints, settings that it does not use)
        cases = [
            ("reference", ["paging.port", "paging.page_bits", "rom_out.bit", "console.span"],
             ["paging.bank_port", "rom_out.port", "console.clock_mhz", "console.order"]),
            ("rc2014-512k", ["paging.bank_port", "paging.enable_span",
                             "console.needs_master_reset"],
             ["rom.window_base", "rom.window_kib", "rom.writes_under", "paging.port",
              "rom_out.port", "rom_out.bit", "console.order"]),
            ("rc2014-pageable", ["rom.writes_under", "rom_out.port", "rom_out.in_span"],
             ["paging.port", "paging.bank_port", "rom_out.bit", "rom_out.when"]),
            ("searle-cpm", ["rom_out.port", "console.order"],
             ["rom_out.in_port", "rom_out.bit", "console.needs_master_reset"]),
            ("z80-playground", ["rom_out.bit", "rom_out.when"],
             ["rom_out.port", "rom_out.span", "console.order"]),
        ]
        for name, printed, left_out in cases:
            with self.subTest(name):
                settings = board_facts(self, name)
                self.assertEqual([key for key in printed if key not in settings], [])
                self.assertEqual([key for key in left_out if key in settings], [])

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
            # The latch's page bits and its out bit clash: the fault is the
            # one's that the file gives.
            ('[paging]\npage_bits = 0xFF\n',
             "b.toml:2: paging.page_bits: the page bits take the ROM's out bit"),
            ('[rom_out]\nbit = 0x01\n',
             "b.toml:2: rom_out.bit: the ROM's out bit is one of the page bits"),
            ('[console]\nchip = "6850"\n',
             'b.toml:2: console.chip: must be one of "reference", "mc6850", "z80-sio", '
             '"16550", "8251", not "6850"'),
            ('[console]\nchip = "mc6850"\nport = 0x100\n',
             "b.toml:3: console.port: port 0x100 is out of range 0x00-0xFF"),
            ('[rom_out]\nin_port = -1\n',
             "b.toml:2: rom_out.in_port: port -1 is out of range 0x00-0xFF"),
            ('[console]\nchip = "16550"\nport = 0xFC\n',
             "b.toml:3: console.port: ports 0xFC-0x103 go past 0xFF"),
            # The ACIA's 64 ports (0x80-0xBF, moved), and the ROM switch's
            # 0x38-0x3F, as sc-32k decodes them.
            ('base = "sc-32k"\n\n[console]\nport = 0x37\n',
             "b.toml:4: console.port: ports 0x37-0x76 overlap rom_out.port's ports 0x38-0x3F"),
            ('base = "sc-32k"\n[console]\nchip = "16550"\nport = 0xF1\n',
             "b.toml:4: console.port: ports 0xF1-0x130 go past 0xFF"),
            ('base = "sc-32k"\n[console]\nport = 0x36\nspan = 2\n', None),
            ('base = "sc-32k"\n[console]\nport = 0x37\nspan = 2\n',
             "b.toml:3: console.port: ports 0x37-0x38 overlap rom_out.port's ports 0x38-0x3F"),
            # A span that the file gives, where the port is the base's.
            ('base = "sc-32k"\n[console]\nspan = 200\n',
             "b.toml:3: console.span: ports 0x80-0x147 go past 0xFF"),
            ('base = "rc2014-pageable"\n[rom_out]\nin_span = 16\n',
             "b.toml:3: rom_out.in_span: ports 0x30-0x3F overlap rom_out.port's ports 0x38-0x3F"),
            ('[console]\nchip = "mc6850"\nspan = 3\n',
             "b.toml:3: console.span: 3 ports do not repeat its 2 registers whole"),
            ('[console]\nchip = "16550"\nport = 0x10\nspan = 4\n',
             "b.toml:4: console.span: 4 ports are fewer than its 8 registers"),
            ('[paging]\nspan = 0\n', "b.toml:2: paging.span: 0 is out of range 1-256"),
            ('unused_ports = 0x100\n', "b.toml:1: unused_ports: 256 is out of range 0-255"),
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
            # Clocks that no board has; 1e-300 once overflowed a character's
            # time in T-states.
            ('clock_mhz = nan\n', "b.toml:1: clock_mhz: nan is out of range 0.001-50 MHz"),
            ('[console]\nchip = "mc6850"\nclock_mhz = 1e-300\n',
             "b.toml:3: console.clock_mhz: 1e-300 is out of range 0.001-50 MHz"),
            ('clock_mhz = 1e30\n', "b.toml:1: clock_mhz: 1e+30 is out of range 0.001-50 MHz"),
            ('clock_mhz = 0.0000001\n',
             "b.toml:1: clock_mhz: 1e-07 is out of range 0.001-50 MHz"),
            ('clock_mhz = 0\n', "b.toml:1: clock_mhz: 0 is out of range 0.001-50 MHz"),
            ('base = "sbc-v2"\n[console]\nclock_mhz = 50.5\n',
             "b.toml:3: console.clock_mhz: 50.5 is out of range 0.001-50 MHz"),
            ('clock_mhz = 0.001\n[console]\nchip = "16550"\nclock_mhz = 50\n', None),
            ('[console]\nclock_mhz = "fast"\n',
             "b.toml:2: console.clock_mhz: must be a number of MHz, such as 7.3728"),
            ('[console]\nneeds_master_reset = 1\n',
             "b.toml:2: console.needs_master_reset: must be true or false"),
            ('base = "sc-32k"\n', None),
            # A setting that the board does not use is refused, not passed over.
            ('base = "rc2014-512k"\n[rom]\nwindow_kib = 16\n',
             'b.toml:3: rom.window_kib: is not used with paging.kind = "banks"'),
            ('base = "rc2014-512k"\n[rom]\nwrites_under = "ram"\n',
             'b.toml:3: rom.writes_under: is not used with paging.kind = "banks"'),
            ('base = "sc-32k"\n[paging]\nport = 0x40\n',
             'b.toml:3: paging.port: is not used with paging.kind = "none"'),
            ('base = "sc-32k"\n[rom_out]\nin_port = 0x30\n',
             'b.toml:3: rom_out.in_port: is not used with rom_out.kind = "port_bit"'),
            ('[console]\norder = "data-control"\n',
             'b.toml:2: console.order: is not used with console.chip = "reference"'),
            ('base = "sc-32k"\n[rom_out]\nkind = "toggle"\nin_port = 0x30\n', None),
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

    def test_any_name_description_and_clock_read_back_exactly(self):
        # (the board file, the first line of what --show-board prints, a
        # line that it prints as given)
        cases = [
            (b'name = "a\\"b\'c\\\\d\\u0007\\u0000e\\n"\n',
             "# zandor-boot board: a\"b'c\\d\\x07\\x00e\\n", None),
            (b'description = "\\u0000\\u001b[2J\\ttab\\r\\nline\\\\"\n', None, None),
            (b'description = "\\nafter a line end"\n', None, None),
            (b'description = "three \'\'\' quotes\\nand a line end"\n', None, None),
            (b'description = "\\u0085 \\u2028 \\u009b1m"\n', None, None),
            (b'clock_mhz = 3.68645\n', None, "clock_mhz = 3.68645  # the Z80's clock"),
            (b'clock_mhz = 3.6864000000000001\n', None, "clock_mhz = 3.6864  # the Z80's clock"),
            (b'clock_mhz = 12\n', None, "clock_mhz = 12.0  # the Z80's clock"),
            (b'[console]\nchip = "16550"\nclock_mhz = 0.001\n', None,
             "clock_mhz = 0.001  # the chip's clock, of its bit rate"),
        ]
        for text, first, given in cases:
            with self.subTest(text):
                self.make("b.toml", text)
                status, printed, stderr = self.output("--show-board", "b.toml")
                self.assertEqual((status, stderr), (0, ""))
                if first is not None:
                    self.assertEqual(printed.split("\n")[0], first)
                if given is not None:
                    self.assertIn(given + "\n", printed)
                self.make("again.toml", printed.encode())
                self.assertEqual(self.output("--show-board", "again.toml"), (0, printed, ""))

    def test_a_board_named_by_its_path_reads_back_under_that_name(self):
        # The name is the path as given: a Windows path's backslashes and
        # quotes are the name's own, not escapes.
        names = ["boards\\my.toml"]
        if not WINDOWS:
            names += ['say "hi".toml', "it's.toml", "a'''b.toml", "tab\there.toml"]
        os.mkdir(self.path("boards"))
        for name in names:
            with self.subTest(name):
                if WINDOWS or "\\" not in name:
                    self.make(name.replace("\\", os.sep), b'base = "sc-32k"\n')
                else:
                    self.make(name, b'base = "sc-32k"\n')
                status, printed, stderr = self.output("--show-board", name)
                self.assertEqual((status, stderr), (0, ""))
                self.make("again.toml", printed.encode())
                self.assertEqual(self.output("--show-board", "again.toml"), (0, printed, ""))
                self.assertEqual(self.output("--show-board", name), (0, printed, ""))

    def test_a_value_in_a_diagnostic_has_its_control_characters_escaped(self):
        cases = [
            (b'base = "sc-\\n\\u001b[2J\\u0000"\n',
             "b.toml:1: base: no built-in board named 'sc-\\n\\x1B[2J\\x00'"),
            (b'[console]\nchip = "6850\\r\\u0007"\n',
             'b.toml:2: console.chip: must be one of "reference", "mc6850", "z80-sio", '
             '"16550", "8251", not "6850\\r\\x07"'),
            # A key that no setting has, and a table's.
            (b'"a\\u001b[7mX\\nb" = 1\n', "b.toml:1: a\\x1B[7mX\\nb: unknown key"),
            (b'[console]\n"x\\ny" = 1\n', "b.toml:2: console.x\\ny: unknown key"),
        ]
        for text, line in cases:
            with self.subTest(text):
                self.make("b.toml", text)
                self.assertEqual(self.output("--show-board", "b.toml"),
                                 (1, "", f"zandor-boot: {line}\n"))
        # A board's name, in the tools' words of the board.
        self.make("b.toml", b'base = "searle-cpm"\nname = "my\\n\\u001b[2J"\n')
        self.make("big.rom", b"\xff" * 16385)
        shown = "my\\n\\x1B[2J"
        self.assertEqual(self.output("--board", "b.toml", "big.rom"),
                         (1, "", f"zandor-boot: ROM file big.rom is longer than 16384 bytes, "
                                 f"board {shown}'s ROM chip\n"))
        status, _, stderr = self.run_tool(ZANDOR_CHECK, ["--board", "b.toml", "big.rom"])
        self.assertEqual((status, "\x1b" in stderr, shown in stderr), (1, False, True), stderr)

    def test_a_board_file_is_refused_cleanly_whatever_its_bytes(self):
        # toml++ 3.3.0 reaches an unreachable branch, undefined behaviour,
        # when it asks whether one of most of U+00A1-U+0499 or
        # U+FB26-U+FEFE is a space: between the tokens, in its scan of a
        # number or a date, and just after a backslash in a """ string.
        # Such files, and bytes that are not UTF-8, are refused before it
        # sees them (in the sanitizers' build too, where the branch would
        # end the run); and malformed files that break what its parser
        # asserts get its own diagnostic, not an abort.
        # (the file, with %s where the character goes, its line, the fault)
        places = [
            (b"a = 1 %s\n", 1, "outside a string or a comment"),
            (b"clock_mhz = 4\n%s = 2\n", 2, "outside a string or a comment"),
            (b"[rom]%s\n", 1, "outside a string or a comment"),
            # A number's scan takes quotes, a date's its space and more.
            (b'clock_mhz = 4"%s"\n', 1, "outside a string or a comment"),
            (b'clock_mhz = 1.["%s"]\n', 1, "outside a string or a comment"),
            (b'x = [1979-05-27 0#"%s"]\n', 1, "outside a string or a comment"),
            (b'description = """x\\%s"""\n', 1,
             "just after a backslash, which escapes no such character"),
            (b'description = """x\\  %s"""\n', 1,
             "just after a backslash, which escapes no such character"),
            (b'description = """x\\\r\n \n %s"""\n', 3,
             "first after a line-ending backslash: start the joined text with an ASCII "
             "character"),
            # The closing quotes of a long string take up to two more.
            (b'name = """a""""%s\n', 1, "outside a string or a comment"),
            (b"name = '''a''''%s\n", 1, "outside a string or a comment"),
        ]
        # From both of toml++'s faulty ranges, and ones that it takes as
        # spaces or knows.
        points = [0xA1, 0x499, 0xFB26, 0xFEFE, 0xA0, 0x3000, 0x2014]
        for text, line, fault in places:
            for point in points:
                with self.subTest(text=text, point=hex(point)):
                    self.make("b.toml", text.replace(b"%s", chr(point).encode()))
                    self.assertEqual(self.output("--show-board", "b.toml"),
                                     (1, "", f"zandor-boot: b.toml:{line}: non-ASCII "
                                             f"U+{point:04X} {fault}\n"))
        # (file, its one line): bytes that are not UTF-8, wherever they are,
        # and toml++'s own diagnostics, with control characters escaped.
        cases = [
            (b'name = "x"\n\xff = 1\n', "b.toml:2: byte 0xFF is not UTF-8"),
            (b'name = "\xc3("\n', "b.toml:1: byte 0xC3 is not UTF-8"),
            (b'# \x80\n', "b.toml:1: byte 0x80 is not UTF-8"),
            (b'name = "\xc0\xaf"\n', "b.toml:1: byte 0xC0 is not UTF-8"),  # overlong
            (b'name = "\xed\xa0\x80"\n', "b.toml:1: byte 0xED is not UTF-8"),  # a surrogate
            (b'name = "\xf4\x90\x80\x80"\n', "b.toml:1: byte 0xF4 is not UTF-8"),
            (b'name = "\xe2\x82', "b.toml:1: byte 0xE2 is not UTF-8"),  # cut short
            (b'clock_mhz = 4\x00\n',
             "b.toml:1: Error while parsing decimal integer: expected digit, saw '\\u0000'"),
            (b'[rom]\nsize_kib = 4\x1b[2J\n',
             "b.toml:2: Error while parsing decimal integer: expected digit, saw '\\u001B'"),
            # What toml++'s parser asserts, broken.
            (b'[\n', "b.toml:1: Error while parsing key: expected bare key starting character "
                     "or string delimiter, saw '\\n'"),
            (b'[[ [rom]]]\n', "b.toml:1: Error while parsing key: expected bare key starting "
                              "character or string delimiter, saw '['"),
            (b'clock_mhz = [}1]\n',
             "b.toml:1: Error while parsing value: could not determine value type"),
        ]
        for text, line in cases:
            with self.subTest(text=text):
                self.make("b.toml", text)
                self.assertEqual(self.output("--show-board", "b.toml"),
                                 (1, "", f"zandor-boot: {line}\n"))
        # UTF-8 in strings and comments is the file's own, and reads back.
        for text in [b'name = "caf\xc3\xa9"  # \xc2\xa1s\xc3\xad!\n',
                     b'description = """\xc2\xa1one\n\xc3\xa9\\\n  b\xc3\xa9"""\n',
                     b"description = '''C:\\ \xc3\xa9'''\n",
                     b'name = "a\\"\xc3\xa9"\n',
                     b'\xef\xbb\xbfbase = "sc-32k"\n']:
            with self.subTest(text=text):
                self.make("b.toml", text)
                status, printed, stderr = self.output("--show-board", "b.toml")
                self.assertEqual((status, stderr), (0, ""))
                self.make("again.toml", printed.encode())
                self.assertEqual(self.output("--show-board", "again.toml"), (0, printed, ""))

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
        self.make("banks.rom", rom_file(bytes([0x3E, 33, 0xD3, 0x79, 0x3E, 1, 0xD3, 0x7C, 0x76])))
        # Three stores of out (0x38), a; halt at 0x8000, and a jump there: on
        # the pageable board, the window out after the write to 0x38.
        stores = b"".join(bytes([0x3E, byte, 0x32, 0x00 + at, 0x80])
                          for at, byte in enumerate([0xD3, 0x38, 0x76]))
        self.make("toggle.rom", rom_file(stores + bytes([0xC3, 0x00, 0x80])))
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


def rom_file(code):
    """code as a ROM file that zandor-boot takes: erased bytes after it to
    the loader area's end, as the chip's cells past a shorter file read."""
    return code + b"\xff" * (192 - len(code))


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
    return rom_file(code)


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
    return rom_file(code)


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

    def test_a_chip_answers_over_the_ports_that_its_board_decodes(self):
        # RC2014's ACIA answers over 0x80-0xBF: firmware built to find it
        # at 0xA0 echoes, as a monitor's probe at 0x82 finds it. A board
        # file that decodes its two ports alone leaves 0xA0 to nothing: the
        # program polls 0xFF, reads 0xFF and sends it nowhere.
        self.make("narrow.toml", b'base = "sc-32k"\n[console]\nspan = 2\n')
        for board, control in [("rc2014-512k", 0xA0), ("sc-32k", 0xA0), ("sc-32k", 0x82),
                               ("rc2014-pageable", 0xBE), ("narrow.toml", 0xA0)]:
            with self.subTest(board=board, control=hex(control)):
                set_up = out(control, 0x03) + out(control, 0x16)
                self.make("echo.rom", echo_rom(set_up, control, 0x01, control + 1))
                status, output, stderr = self.boot_with_input(b"ab", "-t", "10000000",
                                                              "--board", board, "echo.rom")
                if board == "narrow.toml":
                    self.assertEqual((status, output), (1, b""))
                    self.assertIn("did not halt within 10000000 T-states", stderr)
                else:
                    self.assertEqual((status, output, stderr), (0, b"ab", ""))

    def test_a_run_that_printed_nothing_names_the_ports_written_where_nothing_is(self):
        # ROMs of bare code that write A to ports, then halt: the loader's
        # halt, whose line comes first; then, if nothing was printed, the
        # ports written where the board has no device.
        halted = "zandor-boot: the loader halted before the hand-over to 0x0100\n"
        def writes(*ports):
            return b"".join(out(port, 0x55) for port in ports) + b"\x76"
        cases = [
            ("reference", writes(0x40), b"", halted + "zandor-boot: nothing was printed; the "
             "program wrote to port 0x40, where board reference has no device\n"),
            ("sc-32k", writes(0x01, 0x40, 0x41), b"", halted + "zandor-boot: nothing was "
             "printed; the program wrote to ports 0x01, 0x40 and 0x41, where board sc-32k has "
             "no device\n"),
            ("reference", writes(*range(0x10, 0x1A)), b"", halted + "zandor-boot: nothing was "
             "printed; the program wrote to ports 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, "
             "0x17 and 2 more, where board reference has no device\n"),
            # Printed something: no line; written only where a device is.
            ("reference", writes(0x40, 0x01), b"U", halted),
            ("sc-32k", writes(0x38, 0xA0), b"", halted),
        ]
        for board, code, output, stderr in cases:
            with self.subTest(board=board, code=code.hex()):
                self.make("ports.rom", rom_file(code))
                self.assertEqual(self.boot_with_input(b"", "--board", board, "ports.rom"),
                                 (1, output, stderr))

    def test_a_port_that_no_chip_answers_reads_0xff_or_what_the_board_says(self):
        # in a, (0xC0); out (0x81), a; halt: the byte read, sent through the
        # ACIA, which works from power-up.
        self.make("read.rom", rom_file(bytes([0xDB, 0xC0, 0xD3, 0x81, 0x76])))
        self.make("pulled.toml", b'base = "sc-32k"\nunused_ports = 0x3F\n')
        halted = "zandor-boot: the loader halted before the hand-over to 0x0100\n"
        for board, byte in [("sc-32k", b"\xff"), ("pulled.toml", b"?")]:
            with self.subTest(board):
                self.assertEqual(self.boot_with_input(b"", "--board", board, "read.rom"),
                                 (1, byte, halted))

    def test_an_acia_works_from_power_up_unless_the_board_asks_for_a_master_reset(self):
        # RC2014's BASIC writes 0x96 with no master reset before it, which
        # the parts on boards take. The part that keeps to its datasheet,
        # which a board file may ask for, does nothing until a master
        # reset: TDRE low, no byte received, and the budget runs out.
        self.make("strict.toml", b'base = "sc-32k"\n[console]\nneeds_master_reset = true\n')
        self.make("echo.rom", echo_rom(out(0x80, 0x96), 0x80, 0x01, 0x81))
        for board, budget, expected in [
                ("sc-32k", [], (0, b"ab", "")),
                ("strict.toml", ["-t", "100000"],
                 (1, b"", "zandor-boot: the machine did not halt within 100000 T-states: PC "
                          "0x0004, ROM switched in; -t 0 runs without a limit\n"))]:
            with self.subTest(board):
                self.assertEqual(self.boot_with_input(b"ab", *budget, "--board", board,
                                                      "echo.rom"), expected)



def interrupt_echo_rom():
    """A ROM for an ACIA at 0x80 that echoes each byte from its receive
    interrupt (IM 1) while the main loop halts."""
    code = bytearray(0x40)
    main = (bytes([0x31, 0x00, 0xF0]) + out(0x80, 0x03) + out(0x80, 0x96) +
            bytes([0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD]))  # im 1; ei; halt; jr halt
    code[:len(main)] = main
    handler = bytes([0xDB, 0x81, 0xD3, 0x81, 0xFB, 0xED, 0x4D])  # in; out; ei; reti
    code[0x38:0x38 + len(handler)] = handler
    return rom_file(bytes(code))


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
    return rom_file(bytes(code) + main)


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
        self.make("count.rom", rom_file(bytes(code)))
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
        # (board, pages reached, the largest program in sectors, the blocks
        # it takes, and how a program a sector larger is refused: past the
        # reach, or past the chip, or past the chip's end from the image's
        # place: the line, after "zandor-check: board BOARD reads ")
        past_reach = ("{kib} KiB of its ROM chip from offset 0, {pages} pages: a program of up "
                      "to {sectors} sectors ({bytes} bytes); the image's program of {more} "
                      "sectors ({more_bytes} bytes) takes {more_pages} pages")
        past_chip = ("the image at offset 0 of its {kib} KiB ROM chip: ROM file {rom}, of "
                     "{size} bytes, is larger than the chip")
        cases = [("reference", 8, 502, 8, None), ("rc2014-512k", 64, 502, 8, None),
                 ("rc2014-512k-sio", 64, 502, 8, None),
                 ("rc2014-pageable", 4, 254, 4, past_reach), ("sc-32k", 4, 254, 4, past_chip),
                 ("sbc-v2", 64, 502, 8, None),
                 ("searle-cpm", 2, 126, 2, past_chip), ("z80-playground", 4, 254, 4, past_chip),
                 # A latch of two page bits, not from bit 0: four pages of 8 KiB.
                 ("latch.toml", 4, 254, 4, past_reach),
                 # The image in the chip's last 16 KiB: two pages to its end.
                 ("offset.toml", 2, 126, 2,
                  "the image at offset 49152 (bank 6 of 8 KiB) of its 64 KiB ROM chip: ROM file "
                  "{rom}, of {size} bytes, is not the whole chip and does not fit in the 16384 "
                  "bytes from there"),
                 # A latch over a chip smaller than its pages: the chip.
                 ("small.toml", 2, 126, 2, past_chip)]
        self.make("latch.toml", b'[paging]\npage_bits = 0x06\n')
        self.make("offset.toml", b'[rom]\noffset = 0xC000\n')
        self.make("small.toml", b'[rom]\nsize_kib = 16\n')
        for board, pages, sectors, blocks, refusal in cases:
            with self.subTest(board):
                largest = self.image(sectors)
                status, listing, stderr = self.check(largest)
                self.assertEqual((status, stderr), (0, ""))
                self.assertEqual(self.check("--board", board, largest, f"{sectors}.com"),
                                 (0, f"{listing}program matches {sectors}.com\n"
                                  f"board {board} reaches every block: {blocks} of its "
                                  f"{pages} pages, which hold a program of up to {sectors} "
                                  f"sectors ({sectors * 128} bytes)\n", ""))
                if refusal is None:
                    continue
                more = self.image(sectors + 1)
                # Where the chip is refused, it is as large as the reach.
                line = refusal.format(kib=pages * 8, pages=pages, sectors=sectors,
                                      bytes=sectors * 128, more=sectors + 1,
                                      more_bytes=(sectors + 1) * 128, more_pages=blocks + 1,
                                      rom=more, size=len(self.read(more)))
                self.assertEqual(self.check("--board", board, more),
                                 (1, "", f"zandor-check: board {board} reads {line}\n"))

    def test_a_chip_is_read_where_the_board_reads_the_image(self):
        """A whole chip is read from the board's bank or offset; a smaller
        file goes to the image's place, as zandor-boot puts it there."""
        image = self.read(self.image(1))
        # The pageable module's jumpers on its second 32 KiB bank; bank
        # registers, which show the chip's first bank at reset.
        self.make("bank-1.toml", b'base = "rc2014-pageable"\n[rom]\nbank = 1\n')
        self.make("512k-bank-1.toml", b'base = "rc2014-512k"\n[rom]\nbank = 1\n')
        erased = b"\xff" * 32768
        other = hostile_bytes(32768, 5)
        chips = {
            # The image in bank 1, bank 0 erased or another image's.
            "in-1.bin": erased + image + erased[len(image):],
            "beside.bin": other + image + erased[len(image):8192] + other[8192:],
            # A byte programmed after the image, on its page.
            "stray.bin": erased + image + b"\x00" + erased[len(image) + 1:],
            # A byte of the program changed.
            "program.bin": erased + image[:200] + bytes([image[200] ^ 1]) + image[201:] +
                           erased[len(image):],
            "in-0.bin": image + erased[len(image):] + erased,
            "in-0-512k.bin": image + b"\xff" * (512 * 1024 - len(image)),
        }
        for name, data in chips.items():
            self.make(name, data)
        # A read-back saved as text, larger than the chip as bytes are.
        self.make("chip.hex", intel_hex(chips["in-1.bin"]))
        def listing(board, block, image, reach):
            return (f"block 1: offset {block}, page 0, length 128, last block\n"
                    "program: 128 bytes, 1 sector\n"
                    f"image: 323 bytes{image}\n"
                    "smallest EPROM: 27C64 (8 KiB)\n"
                    "program matches 1.com\n"
                    f"board {board} reaches every block: 1 of its {reach}\n")
        in_1 = listing("bank-1.toml", 32960,
                       " from offset 32768, then 7869 erased bytes (0xFF) up to 40960",
                       "4 pages, which hold a program of up to 254 sectors (32512 bytes)")
        at_0 = "board rc2014-pageable reads the image at offset 0 of ROM file {}, the whole chip: "
        at_1 = ("board bank-1.toml reads the image at offset 32768 (bank 1 of 32 KiB) of ROM file "
                "{}, the whole chip: ")
        changed = bytearray(self.read("l.bin"))
        changed[10] ^= 1
        self.make("changed.bin", bytes(changed))
        # (board, ROM file, what zandor-check lists, or the line that it
        # refuses with after "zandor-check: ")
        cases = [("bank-1.toml", "in-1.bin", in_1),
                 ("bank-1.toml", "beside.bin", in_1),
                 ("bank-1.toml", "1.rom", listing(
                     "bank-1.toml", 192, "",
                     "4 pages, which hold a program of up to 254 sectors (32512 bytes)")),
                 ("rc2014-pageable", "in-1.bin", at_0 + "block 1 has a length of 65535, over "
                  "its page's budget of 7997 at offset 192"),
                 ("bank-1.toml", "in-0.bin", at_1 + "block 1 has a length of 65535, over its "
                  "page's budget of 7997 at offset 32960"),
                 ("bank-1.toml", "stray.bin", at_1 + "image goes on after the last block at "
                  "offset 33091"),
                 ("bank-1.toml", "program.bin", "program in the ROM differs from 1.com at offset "
                  "6 (ROM offset 32968)"),
                 ("512k-bank-1.toml", "in-0-512k.bin", listing(
                     "512k-bank-1.toml", 192, ", then 7869 erased bytes (0xFF) up to 8192",
                     "64 pages, which hold a program of up to 502 sectors (64256 bytes)")),
                 ("512k-bank-1.toml", "1.rom", "board 512k-bank-1.toml reads the image at offset "
                  "0 of its 512 KiB ROM chip, the first bank, which its bank registers show at "
                  "reset: ROM file 1.rom, not the whole chip, goes to the image's place at "
                  "offset 16384 (bank 1 of 16 KiB), where the board does not start"),
                 ("bank-1.toml", "chip.hex", "ROM file chip.hex is Intel HEX, not a binary "
                  "image: make one with srec_cat chip.hex -intel -o chip.hex.bin -binary")]
        for board, rom, said in cases:
            with self.subTest(board=board, rom=rom):
                result = self.check("--board", board, rom, "1.com")
                if said.startswith("block 1: "):
                    self.assertEqual(result, (0, said, ""))
                else:
                    self.assertEqual(result, (1, "", f"zandor-check: {said.format(rom)}\n"))
        # The loader area, compared where the board reads it.
        self.assertEqual(self.check("--board", "bank-1.toml", "in-1.bin", "1.com", "changed.bin"),
                         (1, "", "zandor-check: loader area in the ROM differs from changed.bin "
                          "at offset 32778\n"))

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
