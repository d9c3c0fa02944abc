#!/usr/bin/env python3
"""End-to-end tests of the CP/M runtime, examples/runtime.com.

Each test assembles a small CP/M program of its own from tests/programs/
with z80asm, puts the runtime in front of it as a user does, converts the
pair with the reference loader and boots it with zandor-boot, a script on
its console:

    cat runtime.com prog.com > both.com && zandor loader.bin both.com both.rom &&
    zandor-boot both.rom both.com < script

and checks the exact bytes that the program prints, zandor-boot's status
and its standard error. The programs read the console only with calls that
wait (BDOS 1 and 10, CONIN, CONST in a loop), as a person's typing is read.

    runtime_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, on whose fixtures it builds.
"""

import re

from tool_fixtures import *
from console_test import BANNER, LISTING, OK

PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")
Z80ASM = shutil.which("z80asm")


def assemble(test, name, settings=""):
    """tests/programs/name.asm, after the lines of settings, assembled in
    the test's folder and padded with 0x1A to whole sectors, as a .com file
    is."""
    test.make("settings.asm", settings.encode())
    result = subprocess.run([Z80ASM, "-I", PROGRAMS, "-o", test.path(f"{name}.com"),
                             test.path("settings.asm"), os.path.join(PROGRAMS, f"{name}.asm")],
                            capture_output=True, timeout=60)
    test.assertEqual((result.returncode, result.stderr), (0, b""))
    code = test.read(f"{name}.com")
    return code + b"\x1a" * (-len(code) % 128)


load_tests = own_tests(__name__)


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
@unittest.skipUnless(Z80ASM, "needs z80asm (Debian's package z80asm) to assemble the programs")
class runtime_test(zandor_test):
    """A program of tests/programs/ behind the runtime, booted."""

    def setUp(self):
        super().setUp()
        for name in ["loader.bin", "runtime.com"]:
            with open(os.path.join(EXAMPLES, name), "rb") as file:
                self.make(name, file.read())

    def assemble(self, name, settings=""):
        return assemble(self, name, settings)

    def boot_program(self, name, script=b"", front=b"", settings=""):
        """Status, standard output and standard error of zandor-boot on the
        runtime and program name (behind front, if given), fed script from
        a file, so that all of it has come when the program starts (a Ctrl-C
        that it meets before it first waits among it)."""
        self.make("both.com", front + self.read("runtime.com") + self.assemble(name, settings))
        self.assertEqual(self.run_zandor("loader.bin", "both.com", "both.rom"), (0, ""))
        self.make("script", script)
        with open(self.path("script"), "rb") as typed:
            result = subprocess.run(ZANDOR_BOOT + ["both.rom", "both.com"], cwd=self.folder,
                                    stdin=typed, capture_output=True, timeout=120)
        return result.returncode, result.stdout, text_lines(result.stderr).decode()

    def assert_prints(self, name, script, output, front=b""):
        self.assertEqual(self.boot_program(name, script, front), (0, output, ""))

    def test_the_runtime_is_whole_sectors_of_at_most_1_kib(self):
        size = len(self.read("runtime.com"))
        self.assertEqual(size % 128, 0)
        self.assertLessEqual(size, 1024)

    def test_a_basic_calls_const_conin_and_conout_through_the_table_s_operands(self):
        self.assert_prints("basic", b"hello\nWorld 1\n\n",
                           b"BASIC-ish\r\n> HELLO\r\n> WORLD 1\r\n> \r\nBye, CONST 0xFF\r\n")

    def test_the_same_basic_without_the_runtime_is_told_to_put_it_in_front(self):
        # The reference loader's warm boot is 0xFFFF: CONOUT's operand, the
        # third the program takes, lies at 0x0009, past page zero's 8 bytes.
        self.make("basic.com", self.assemble("basic"))
        self.assertEqual(self.run_zandor("loader.bin", "basic.com", "basic.rom"), (0, ""))
        result = subprocess.run(ZANDOR_BOOT + ["basic.rom", "basic.com"], cwd=self.folder,
                                input=b"hello\n\n", capture_output=True, timeout=120)
        self.assertEqual((result.returncode, result.stdout, text_lines(result.stderr).decode()),
                         (1, b"", "zandor-boot: the program read 0x0009, where CP/M's BIOS table "
                          "would follow the warm boot entry 0xFFFF, and the loader has none: put "
                          "examples/runtime.com in front of it\n"))

    def test_a_pascal_runtime_prints_through_the_conout_entry_and_ends_by_ret(self):
        self.assert_prints("pascal", b"", b"Pascal writes through (0x0001) + 9\r\n")

    def test_the_bdos_prints_through_the_table_s_conout_which_a_program_may_hook(self):
        self.assert_prints("hook", b"abc\r", b"FILTERED: ABC\r!")

    def test_the_other_bios_entries_return_what_a_board_without_disks_gives(self):
        self.assert_prints("bios", b"", b"WBOOT at 0xFF03, JPs: 11\r\n"
                           b"LIST PUNCH HOME SETTRK SETSEC SETDMA\r\n"
                           b"LISTST FF READER 1A SELDSK 0000 READ 01 WRITE 01 SECTRAN 1234\r\n")

    def test_function_10_edits_the_line_as_cp_m_2_2_does(self):
        # line.asm prompts "? ", reads into 8 bytes, and prints the count
        # and the bytes in hex and the byte after the buffer; an empty line
        # ends it. (keys, what the screen shows up to the line's end,
        # count:bytes)
        back = b"\b \b"
        cases = [
            (b"abc\r", b"abc\r", b"03:616263"),
            (b"ab\n", b"ab\r", b"02:6162"),
            (b"abd\x08c\r", b"abd" + back + b"c\r", b"03:616263"),
            (b"abd\x7fc\r", b"abddc\r", b"03:616263"),
            (b"\x08\x7fa\r", b"a\r", b"01:61"),
            (b"xy\x15ab\r", b"xy#\r\n  ab\r", b"02:6162"),
            (b"xyz\x18ab\r", b"xyz" + back * 3 + b"ab\r", b"02:6162"),
            (b"ab\x12c\r", b"ab#\r\n  abc\r", b"03:616263"),
            (b"ab\x05cd\r", b"ab\r\ncd\r", b"04:61626364"),
            (b"ab\x05c\x12\r", b"ab\r\nc#\r\nabc\r", b"03:616263"),
            # BS where the rest of the line ends past the cursor, after
            # CTRL-E: the line typed again, as CTRL-R does.
            (b"ab\x05\x08c\r", b"ab\r\n#\r\nac\r", b"02:6163"),
            (b"ab\x05c\x08\x08d\r", b"ab\r\nc#\r\nab" + back + b"d\r", b"02:6164"),
            (b"a\x01\x08b\r", b"a^A" + back * 2 + b"b\r", b"02:6162"),
            (b"a\tb\x08\x08c\r", b"a     b" + back + back * 5 + b"c\r", b"02:6163"),
            (b"a\x03\r", b"a^C\r", b"02:6103"),
            (b"a\x10b\xe3\r", b"abc\r", b"03:616263"),
            (b"12345678", b"12345678\r", b"08:3132333435363738"),
        ]
        for keys, screen, line in cases:
            with self.subTest(keys=keys):
                self.assert_prints("line", keys + b"\r",
                                   b"? " + screen + b"\n" + line + b"|EE\r\n? \r\n00:|EE\r\n")

    def test_function_6_with_e_0xfe_gives_the_status_and_prints_nothing(self):
        self.assert_prints("status", b"aq", b"? FF 61\r\n? FF 71\r\n")

    def test_function_10_with_a_buffer_of_size_0_ends_on_the_first_key(self):
        # zero.asm reads lines into a buffer of size 0 and prints the count
        # and the two bytes after it, which must stay 0xEE. The editing
        # keys edit the empty line; CTRL-C warm-boots.
        line = b"\n00:EEEE\r\n"
        self.assert_prints("zero", b"x\x08\x15y\r\x03left over",
                           b"? \r" + line + b"? #\r\n  \r" + line + b"? \r" + line + b"? ")

    def test_ctrl_c_as_the_first_key_of_a_line_warm_boots(self):
        # (keys, what the screen shows before the warm boot)
        cases = [
            (b"\x03", b"^C"),
            (b"ab\x15\x03", b"ab#\r\n  ^C"),
            (b"a\x08\x03", b"a\b \b^C"),
            (b"abc\r\x03", b"abc\r\n03:616263|EE\r\n? ^C"),
        ]
        for keys, screen in cases:
            with self.subTest(keys=keys):
                self.assert_prints("line", keys + b"left over\r", b"? " + screen)

    def test_functions_2_and_9_expand_tabs_by_a_column_count_and_1_echoes(self):
        # tabs.asm's lines: after a character, at column 8, at column 0,
        # after BS, and after a CR, which leaves the count as it is; then
        # function 2 alone, then function 6's output, which is not counted.
        self.assert_prints("tabs", b"a\t\x01\r",
                           b"a       b\r\n12345678        x\r\n        x\r\n"
                           b"abc\b      x\r\nabc\r     x\r\n        y       z\r\n"
                           b"abc      |\r\n"
                           # Function 1 echoes a character, a TAB as blanks
                           # and a CR, and no other control key.
                           b"a=61    =09 =01 \r=0D \r\n")

    def test_the_other_bdos_functions_and_page_zero(self):
        # (function, argument, what it returns) in disk.asm's order; the
        # BDOS returns A and L with H = B = 0, and keeps IX, IY and the
        # alternate registers.
        calls = [(12, 0, 0x22), (25, 0, 0), (13, 0, 0), (14, 0, 0), (14, 1, 0xFF),
                 (15, 0x5C, 0xFF), (16, 0x5C, 0xFF), (17, 0x5C, 0xFF), (18, 0, 0xFF),
                 (19, 0x5C, 0xFF), (20, 0x5C, 1), (21, 0x5C, 2), (22, 0x5C, 0xFF),
                 (23, 0x5C, 0xFF), (24, 0, 0), (26, 0x8000, 0), (27, 0, 0), (28, 0, 0),
                 (29, 0, 0), (30, 0x5C, 0xFF), (31, 0, 0), (32, 0xFF, 0), (32, 5, 5),
                 (32, 0xFF, 5), (33, 0x5C, 1), (34, 0x5C, 2), (35, 0x5C, 0xFF), (36, 0x5C, 0),
                 (37, 0xFFFF, 0), (40, 0x5C, 2), (7, 0, 0), (8, 0x95, 0x95), (7, 0, 0x95),
                 (3, 0, 0x1A), (4, ord("p"), 0), (5, ord("l"), 0), (41, 0, 0), (6, 0xFE, 0),
                 (0xFE, 0, 0)]
        fcbs = (b"00" + b"20" * 11 + b"00" * 4) * 2 + b"00" * 6
        expected = b"0000 " + fcbs + b"\r\n"
        for function, _, value in calls:
            expected += b"%02X:%02X 00%02X 00\r\n" % (function, value, value)
        expected += b"0095 " + fcbs + b"\r\n123456789ABCDEF013572468\r\n"
        self.assert_prints("disk", b"", expected)

    def test_programs_that_poll_while_they_print_get_their_scripts_whole(self):
        # console_test.py's programs, now through the runtime's BDOS and
        # BIOS, and running.asm, a BASIC's run that Ctrl-C breaks, which
        # polls CONST through the table between statements: the script's
        # Ctrl-C shows to its first poll. (program, standard input,
        # standard output as a pattern)
        cases = [
            ("banner", b"PRINT 1\nBYE\n",
             re.escape(BANNER + OK + b"PRINT 1\r\n[PRINT 1]\r" + OK + b"BYE\r")),
            ("listing", b"L\nX\nL\nQ\n",
             re.escape(b"-L\r\n" + LISTING + b"-X\r\n?\r\n-L\r\n" + LISTING + b"-Q\r\n")),
            ("wait", b"a\nq",
             re.escape(b"Press a key: a\r\nPress a key: \r\r\nPress a key: q\r\n")),
            ("running", b"\x03PRINT 2\n\n",
             rb"RUN\r\n\.\^C\r\nBreak in 20\r\nOk\r\nPRINT 2\r\n\[PRINT 2\]\r\nOk\r\n\r"),
        ]
        for name, script, output in cases:
            with self.subTest(name=name):
                status, stdout, stderr = self.boot_program(name, script)
                self.assertEqual((status, stderr), (0, ""))
                self.assertRegex(stdout, b"\\A" + output + b"\\Z")

    def test_a_call_of_an_entry_past_the_table_halts_and_is_reported(self):
        # crash.asm reads a line, then calls a BIOS entry. (entry, status,
        # standard error): the entries that CP/M 3 adds halt where they
        # are, even after function 10 has taken the BDOS's stack deepest.
        def crashed(address):
            return (f"zandor-boot: the program halted at 0x{address:04X}, not at the warm boot "
                    "(0xFFFF)\n")
        cases = [
            (0, 0, ""),             # BOOT
            (1, 0, ""),             # WBOOT
            (17, 1, crashed(0xFF33)),  # CP/M 3's CONOST
            (20, 1, crashed(0xFF3C)),
            (23, 1, crashed(0xFF45)),
            (32, 1, crashed(0xFF60)),
            (0xFF, 1, crashed(0x011F)),  # a HALT of the program's own
        ]
        for entry, status, stderr in cases:
            with self.subTest(entry=entry):
                self.assertEqual(self.boot_program("crash", b"ab\b\x12c\r",
                                                   settings=f"entry: equ {entry}\n"),
                                 (status, b"? ab\b \b#\r\n  ac\r", stderr))

    def booted_memory(self, sectors, front=b""):
        """What memory.asm of that many sectors prints, less the BDOS's
        address, which it returns apart."""
        status, stdout, stderr = self.boot_program("memory", b"hi there\r", front,
                                                   f"program_size: equ {sectors} * 128\n")
        self.assertEqual((status, stderr), (0, ""))
        found = re.match(rb"BDOS 0x([0-9A-F]{4}), ", stdout)
        self.assertIsNotNone(found, stdout)
        return int(found.group(1), 16), stdout[found.end():]

    def test_the_largest_program_may_take_all_memory_below_the_bdos(self):
        # The runtime's sectors and the program's fill the loader's 502.
        sectors = 502 - len(self.read("runtime.com")) // 128
        bdos, rest = self.booted_memory(sectors)
        self.assertGreaterEqual(bdos, 0xFC00)
        self.assertEqual(rest, b"WBOOT 0xFF03\r\nline? hi there\r\r\ngot hi there\r\n"
                               b"the file's end")

    def test_readme_gives_the_runtime_s_size_and_the_memory_that_it_leaves(self):
        with open(os.path.join(EXAMPLES, os.pardir, "README.md"), encoding="utf-8") as file:
            text = " ".join(file.read().split())
        size = len(self.read("runtime.com"))
        sectors = size // 128
        bdos, _ = self.booted_memory(502 - sectors)
        told = re.search(r"`examples/runtime.com` \((\d+) bytes, (\d+) sectors", text)
        self.assertEqual(told.groups(), (str(size), str(sectors)))
        told = re.search(r"memory ends at 0x([0-9A-F]{4}) \(the word at 0x0006\), so a program "
                         r"may have up to (\d+) sectors behind the runtime's (\d+)\.", text)
        self.assertEqual(told.groups(), ("%04X" % bdos, str(502 - sectors), str(sectors)))

    def test_the_runtime_moves_by_pages_below_a_lower_bdos(self):
        # shim.asm stands in for a loader whose BDOS is at 0xE050: the BIOS
        # table goes to 0xDF00, the start of the last page below it that
        # leaves room for the table's variables and stack.
        bdos, _ = self.booted_memory(320)
        lower, rest = self.booted_memory(320, self.assemble("shim", "hand_over_sp: equ 0xE050\n"))
        self.assertEqual(lower, bdos - 0x2000)
        self.assertEqual(rest, b"WBOOT 0xDF03, below 0xFC00\r\nline? hi there\r\r\n"
                               b"got hi there\r\nthe file's end")

    def test_the_runtime_needs_no_stack_of_the_loader_s(self):
        # shim.asm hands over with SP where the HALTs past the table at
        # 0xDF00 go, a place that a loader's stack may have.
        _, rest = self.booted_memory(320, self.assemble("shim", "hand_over_sp: equ 0xDF50\n"))
        self.assertEqual(rest, b"WBOOT 0xDF03, below 0xFC00\r\nline? hi there\r\r\n"
                               b"got hi there\r\nthe file's end")


@unittest.skipIf(WINDOWS, WINE_CONSOLE)
class runtime_terminal_test(terminal_test):
    """The runtime's line editing on a terminal, in tmux, typed at."""

    @unittest.skipUnless(Z80ASM, "needs z80asm (Debian's package z80asm) to assemble the programs")
    def test_a_line_is_edited_with_backspace_tab_and_ctrl_r_and_ctrl_c_ends(self):
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            self.make("runtime.com", file.read())
        self.make("both.com", self.read("runtime.com") + assemble(self, "line"))
        self.assertEqual(self.run_zandor("loader.bin", "both.com", "both.rom"), (0, ""))
        self.start("both.rom")
        # Backspace (DEL, the terminal's erase key) arrives as BS and takes
        # the p off the line and the screen; Ctrl-H, BS itself, the l.
        self.tmux("send-keys", "-l", "hellp")
        self.tmux("send-keys", "BSpace", "C-h")
        self.tmux("send-keys", "-l", "lo")
        self.tmux("send-keys", "Enter")
        self.wait_for(lambda: "05:68656C6C6F|EE" in self.screen(), "the first line")
        # The TAB's blanks go with one Ctrl-H; Ctrl-R types the rest again.
        self.tmux("send-keys", "-l", "ab")
        self.tmux("send-keys", "Tab", "c", "C-h", "C-h", "C-r", "Enter")
        self.wait_for(lambda: "02:6162|EE" in self.screen(), "the second line")
        self.tmux("send-keys", "C-c")
        self.assertEqual(self.finished(), 0)
        self.assertEqual(self.screen().split("\n")[1:7],
                         ["? hello", "05:68656C6C6F|EE", "? ab#", "  ab", "02:6162|EE", "? ^C"])

    @unittest.skipUnless(Z80ASM, "needs z80asm (Debian's package z80asm) to assemble the programs")
    def test_the_terminal_s_erase_key_arrives_as_bs_unless_kept_as_typed(self):
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            self.make("both.com", file.read() + assemble(self, "line"))
        self.assertEqual(self.run_zandor("loader.bin", "both.com", "both.rom"), (0, ""))
        # Backspace sends DEL. As BS, it rubs the b off the screen; as DEL,
        # kept as typed or when the terminal's erase key is another, it
        # echoes the b that it rubs out.
        cases = [("", [], "? a"), ("", ["--keys-as-typed"], "? abb"),
                 ("stty erase ^H; ", [], "? abb")]
        for setting, options, screen in cases:
            with self.subTest(setting=setting, options=options):
                self.start(*options, "both.rom", setting=setting)
                self.tmux("send-keys", "-l", "ab")
                self.tmux("send-keys", "BSpace", "Enter")
                self.wait_for(lambda: "01:61|EE" in self.screen(), "the line")
                self.tmux("send-keys", "C-c")
                self.assertEqual(self.finished(), 0)
                self.assertEqual(self.screen().split("\n")[1:3], [screen, "01:61|EE"])
                self.tmux("kill-server")

    @unittest.skipUnless(Z80ASM, "needs z80asm (Debian's package z80asm) to assemble the programs")
    def test_ctrl_c_breaks_a_running_basic_program_which_then_reads_a_line(self):
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            self.make("both.com", file.read() + assemble(self, "running"))
        self.assertEqual(self.run_zandor("loader.bin", "both.com", "both.rom"), (0, ""))
        self.start("both.rom")
        self.wait_for(lambda: "RUN\n..." in self.history(), "the run")
        # A key that is not Ctrl-C is taken between two statements and
        # dropped; Ctrl-C breaks the run.
        self.tmux("send-keys", "-l", "x")
        self.tmux("send-keys", "C-c")
        self.wait_for(lambda: "Ok" in self.screen(), "the break")
        # Ctrl-U cancels the line; Backspace, as BS, and Ctrl-H take the 3
        # and the blank off the line and the screen; Ctrl-E goes on on the
        # next line.
        self.tmux("send-keys", "-l", "junk")
        self.tmux("send-keys", "C-u")
        self.tmux("send-keys", "-l", "PRINT 3")
        self.tmux("send-keys", "BSpace", "C-h", "C-e")
        self.tmux("send-keys", "-l", " 2")
        self.tmux("send-keys", "Enter")
        self.wait_for(lambda: "[PRINT 2]" in self.screen(), "the line")
        self.tmux("send-keys", "Enter")
        self.assertEqual(self.finished(), 0)
        lines = self.screen().split("\n")
        at = lines.index("Break in 20")
        # (the dots and the ^C may wrap at the screen's edge)
        self.assertTrue("".join(lines[:at]).endswith(".^C"), lines)
        self.assertEqual(lines[at + 1:at + 8],
                         ["Ok", "junk#", "PRINT", " 2", "[PRINT 2]", "Ok", ""])


if __name__ == "__main__":
    run_tests()
