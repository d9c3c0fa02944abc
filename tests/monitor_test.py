#!/usr/bin/env python3
"""End-to-end tests of what zandor-boot shows of a run that goes wrong:
--break, --watch, --trace-last, --calls and --screen from a pipe, each
against a small program of the tests' own whose stop is known, on every
built-in board; the values they refuse; and the monitor on a terminal, in
tmux (Ctrl-], each command, g, q, the terminal's settings after q).

    monitor_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

import re

from tool_fixtures import *


load_tests = own_tests(__name__)

# The status of a run that a breakpoint or a watchpoint stopped.
STOPPED = 2

# Programs at 0x0100, of the reference loader's world.
# Changes its own code before it runs it: prints B, where it was
# assembled to print A.
STORE = bytes.fromhex(
    "210601"    # 0100       ld hl, 0x0106  the operand of the ld a below
    "3642"      # 0103       ld (hl), 'B'
    "3e41"      # 0105       ld a, 'A'
    "d301"      # 0107       out (1), a
    "c30000")   # 0109       jp 0           warm boot
# Prints Hi with BDOS function 9, then halts away from the warm boot.
HALTS = bytes.fromhex(
    "0e09"      # 0100       ld c, 9        print string
    "110901"    # 0102       ld de, 0x0109
    "cd0500"    # 0105       call 5
    "76"        # 0108       halt
) + b"Hi$"
# Behind the runtime, CONOUT through the BIOS table, then the warm boot.
BIOS_CALL = bytes.fromhex(
    "2a0100"    # 0100       ld hl, (0x0001)  WBOOT's entry
    "110900"    # 0103       ld de, 9
    "19"        # 0106       add hl, de       CONOUT's
    "0e5a"      # 0107       ld c, 'Z'
    "cd0d01"    # 0109       call conout
    "c9"        # 010C       ret              the warm boot
    "e9")       # 010D conout: jp (hl)
# A screen of escape sequences, printed with BDOS function 9, whose last
# picture on a terminal of 20 by 5 is SCREEN_SHOWN.
SCREEN_TEXT = (b"\x1b[2J\x1b[Hfirst line\r\nsecond\r\n"  # cleared, two lines
               b"\x1b[3;5Hthird"                         # row 3, column 5
               b"\x1b[2;1H\x1b[K"                        # row 2 erased
               b"\x1b[1;7HLINE"                          # over "line"
               b"\x1b[4;2H\xdb\xdc"                      # code page 437's blocks
               b"\x1b[5;20Hend")                         # wraps at the edge
SCREEN = bytes.fromhex(
    "0e09"      # 0100       ld c, 9
    "110801"    # 0102       ld de, 0x0108
    "c30500"    # 0105       jp 5             and from the BDOS, the warm boot
) + SCREEN_TEXT + b"$"
# The e of end in the last column, its n past it: the screen scrolls up.
SCREEN_SHOWN = "\n    third\n █▄\n" + " " * 19 + "e\nnd\n"
# The same on a screen of 80 by 24, where nothing scrolls.
SCREEN_SHOWN_80 = ("first LINE\n\n    third\n █▄\n" + " " * 19 + "end\n") + "\n" * 19


def screen_available():
    """Whether zandor-boot was built with libvterm, for --screen."""
    result = subprocess.run(ZANDOR_BOOT + ["--screen", "--version"], capture_output=True,
                            timeout=60)
    return result.returncode == 0


SCREEN_AVAILABLE = os.path.exists(ZANDOR_BOOT[-1]) and screen_available()
NO_SCREEN = "zandor-boot was built without libvterm, for --screen"


def boards():
    """Each built-in board, and its loader under examples/."""
    listed = subprocess.run(ZANDOR_BOOT + ["--boards"], capture_output=True, text=True,
                            timeout=60, check=True).stdout.split("\n")
    names = [line.split()[0] for line in listed if line.strip()]
    return [(name, "loader.bin" if name == "reference" else f"loaders/loader-{name}.bin")
            for name in names]


class stop_test(boot_test):
    """Stops, histories, calls and screens from a pipe."""

    def setUp(self):
        super().setUp()
        for name, code in [("store", STORE), ("halts", HALTS), ("screen", SCREEN)]:
            self.program(name, code)

    def trace_of(self, *arguments):
        """The whole trace of a run that no stop stops, as lines."""
        self.assertIn(self.boot("--trace", "whole.trace", *arguments)[0], (0, 1))
        return self.read("whole.trace").decode().splitlines()

    def test_each_stop_ends_the_run_with_the_next_instructions_trace_line(self):
        def line_at(pc, after=0):
            """The trace's first line of an instruction at pc, from line after on."""
            return lambda trace: next(at for at in range(after, len(trace))
                                      if trace[at].split()[1] == pc)

        def after_writer(mnemonic, de):
            """The line after the first that runs mnemonic with DE = de."""
            return lambda trace: 1 + next(at for at, line in enumerate(trace)
                                          if mnemonic in line and f"DE={de}" in line)

        def hand_over(trace):
            return next(at for at, line in enumerate(trace)
                        if line.split()[1] == "0100" and line.split()[2].startswith("out/"))

        # (what, the ROM, the options, what the program printed before it,
        # the stop's line, where its trace line is in the whole trace); the
        # second line of each is the trace's line of the next instruction,
        # as the whole trace has it.
        cases = [
            ("the first instruction", "hello.rom", ["--break", "0x0100"], "",
             "breakpoint 0x0100", hand_over),
            ("an address without 0x", "hello.rom", ["--break", "100"], "",
             "breakpoint 0x0100", hand_over),
            ("a BDOS 9", "hello.rom", ["--break", "bdos:9"], "",
             "BDOS function 9 (breakpoint bdos:9)",
             lambda trace: line_at("0005", hand_over(trace))(trace)),
            ("the first of two", "halts.rom", ["--break", "0x0108", "--break", "bdos:9"], "",
             "BDOS function 9 (breakpoint bdos:9)",
             lambda trace: line_at("0005", hand_over(trace))(trace)),
            ("a HALT away from the warm boot, before it runs", "halts.rom",
             ["--break", "0x0108"], "Hi", "breakpoint 0x0108", line_at("0108")),
            # The loader's copy of the program writes the byte first.
            ("a self-overwriting store's byte", "store.rom", ["--watch", "0x0106-0x0106"], "",
             None, after_writer("LDIR", "0106")),
            ("a range of the BDOS's, at the loader's copy of itself", "hello.rom",
             ["--watch", "0xFFA3-0xFFFF"], "", "0xFFA3 written by LDIR at 0x0009 "
             "(watchpoint 0xFFA3-0xFFFF)", after_writer("LDIR", "FFA3")),
        ]
        for what, rom, options, printed, stop, where in cases:
            with self.subTest(what):
                trace = self.trace_of(rom)
                status, stdout, stderr = self.boot(*options, rom)
                lines = stderr.splitlines()
                self.assertEqual((status, stdout, len(lines)), (STOPPED, printed, 2), stderr)
                if stop is None:
                    writer = trace[where(trace) - 1].split()[1]
                    stop = (f"0x0106 written by LDIR at 0x{writer} "
                            "(watchpoint 0x0106-0x0106)")
                self.assertEqual(lines, ["zandor-boot: " + stop, trace[where(trace)]])

    def test_a_stop_never_reached_changes_nothing(self):
        whole = self.trace_of("hello.rom")
        for options in [["--break", "0x2000"], ["--break", "bdos:10"],
                        ["--watch", "0x8000-0x80FF"], ["--break", "0xFFFE", "--watch", "0x7000-0x7000"]]:
            with self.subTest(options=options):
                self.assertEqual(self.boot(*options, "--trace", "t.txt", "hello.rom", "hello.com"),
                                 (0, self.GREETING, ""))
                self.assertEqual(self.read("t.txt").decode().splitlines(), whole)

    def test_trace_last_keeps_the_end_of_the_trace_however_the_run_ends(self):
        halted = "zandor-boot: the program halted at 0x0108, not at the warm boot (0xFFFF)"
        # (what, the ROM, options, status, standard output, the lines that
        # the history ends before in the whole trace, and what follows it)
        cases = [
            ("the warm boot", "hello.rom", [], 0, self.GREETING, 0, lambda whole: []),
            ("a HALT away from the warm boot", "halts.rom", [], 1, "Hi", 0,
             lambda whole: [halted]),
            # Before the HALT, whose line is the stop's.
            ("a stop", "halts.rom", ["--break", "0x0108"], STOPPED, "Hi", 1,
             lambda whole: ["zandor-boot: breakpoint 0x0108", whole[-1]]),
        ]
        for what, rom, options, status, stdout, before, after in cases:
            with self.subTest(what):
                whole = self.trace_of(rom)
                kept = whole[-3 - before:len(whole) - before]
                result = self.boot(*options, "--trace-last", "3", rom)
                self.assertEqual(result[:2], (status, stdout))
                self.assertEqual(result[2].splitlines(), kept + after(whole))
                # Into the trace file instead, with the same lines after it.
                result = self.boot(*options, "--trace-last", "3", "--trace", "t.txt", rom)
                self.assertEqual(result[:2], (status, stdout))
                self.assertEqual(self.read("t.txt").decode().splitlines(), kept)
                self.assertEqual(result[2].splitlines(), after(whole))
        # A HALT that waits for an interrupt, cycle after cycle, is kept
        # once: the ACIA's receive interrupt on, IM 1, EI, HALT, on a ROM of
        # bare code that the input's end ends.
        code = bytes.fromhex("3e96d380" "ed56" "fb" "76")
        self.make("waits.rom", code + b"\xff" * (192 - len(code)))
        status, _, stderr = self.boot("--board", "sc-32k", "--trace-last", "3", "waits.rom")
        self.assertEqual(status, 0, stderr)
        self.assertEqual([line.split()[4] for line in stderr.splitlines()],
                         ["IM", "EI", "HALT"])
        # More than ran: all of them; and from the hand-over on.
        whole = self.trace_of("hello.rom")
        self.assertEqual(self.boot("--trace-last", "1000000", "--trace", "t.txt", "hello.rom"),
                         (0, self.GREETING, ""))
        self.assertEqual(self.read("t.txt").decode().splitlines(), whole)
        result = self.boot("--trace-from-hand-over", "--trace-last", "1000000", "hello.rom")
        self.assertEqual(result[2].splitlines()[0].split()[1:3], ["0100", "out/7"])

    @unittest.skipIf(WINDOWS, POSIX_ONLY)
    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full, whose writes fail")
    def test_a_history_that_cannot_be_written_is_said_before_the_runs_diagnostic(self):
        full = "zandor-boot: can't write trace file /dev/full\n"
        halted = "zandor-boot: the program halted at 0x0108, not at the warm boot (0xFFFF)\n"
        for rom, stdout, stderr in [("hello.rom", self.GREETING, full),
                                    ("halts.rom", "Hi", full + halted)]:
            for options in [[], ["--calls"]]:
                with self.subTest(rom=rom, options=options):
                    self.assertEqual(self.boot(*options, "--trace", "/dev/full", "--trace-last",
                                               "3000", rom), (1, stdout, stderr))

    def test_calls_are_listed_with_their_results(self):
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            self.make("bios.com", file.read() + whole_sectors(BIOS_CALL))
        self.assertEqual(self.run_zandor("loader.bin", "bios.com", "bios.rom"), (0, ""))
        t = r" +\d+ "
        # (what, arguments, status, standard output, standard error)
        cases = [
            ("a BDOS 9", ["hello.rom"], 0, self.GREETING,
             t + r"bdos 9 print string DE=0x0109 -> A=0x24 HL=0x0024\n"),
            ("before a HALT away from the warm boot", ["halts.rom"], 1, "Hi",
             t + r"bdos 9 print string DE=0x0109 -> A=0x24 HL=0x0024\n"
             r"zandor-boot: the program halted at 0x0108, not at the warm boot \(0xFFFF\)\n"),
            ("a call in which a stop ends the run", ["--break", "0xFFA3", "halts.rom"],
             STOPPED, "",
             t + r"bdos 9 print string DE=0x0109 \(no return\)\n"
             r"zandor-boot: breakpoint 0xFFA3\n" + t + r"FFA3 out/7 .*\n"),
            # The runtime's BDOS calls its BIOS: those are its own.
            ("the runtime's BDOS and BIOS", ["bios.rom"], 0, "Z",
             t + r"bios CONOUT C=0x5A 'Z'\n" + t + r"bios WBOOT \(no return\)\n"),
        ]
        for what, arguments, status, stdout, stderr in cases:
            with self.subTest(what):
                result = self.boot("--calls", *arguments)
                self.assertEqual(result[:2], (status, stdout))
                self.assertRegex(result[2], "^" + stderr + "$")
        # Into the trace, each call's line after the instruction that it
        # returned to, with the T-states of the JP at 0x0005 that made it.
        self.assertEqual(self.boot("--calls", "--trace", "t.txt", "hello.rom"),
                         (0, self.GREETING, ""))
        lines = self.read("t.txt").decode().splitlines()
        calls = [at for at, line in enumerate(lines) if " bdos " in line]
        self.assertEqual(len(calls), 1)
        made = next(line for line in lines if line.split()[1] == "0005")
        self.assertEqual(lines[calls[0]].split()[0], made.split()[0])
        self.assertEqual(lines[calls[0] - 1].split()[1], "0108")
        self.assertEqual(lines[:calls[0]] + lines[calls[0] + 1:], self.trace_of("hello.rom"))

    def test_every_board_stops_and_lists_its_calls(self):
        for board, loader in boards():
            with self.subTest(board):
                with open(os.path.join(EXAMPLES, loader), "rb") as file:
                    self.make("board.bin", file.read())
                self.assertEqual(self.run_zandor("board.bin", "hello.com", "board.rom"), (0, ""))
                whole = self.trace_of("--board", board, "board.rom")
                status, stdout, stderr = self.boot("--board", board, "--break", "bdos:9",
                                                   "board.rom")
                self.assertEqual((status, stdout), (STOPPED, ""))
                lines = stderr.splitlines()
                self.assertEqual(lines[0], "zandor-boot: BDOS function 9 (breakpoint bdos:9)")
                self.assertIn(lines[1], whole)
                self.assertEqual(lines[1].split()[1], "0005")
                status, stdout, stderr = self.boot("--board", board, "--calls", "--trace-last",
                                                   "2", "board.rom", "hello.com")
                self.assertEqual((status, stdout), (0, self.GREETING))
                self.assertRegex(stderr, r"^ +\d+ bdos 9 print string DE=0x0109 -> A=0x24 "
                                         r"HL=0x0024\n")
                self.assertEqual(stderr.splitlines()[1:], whole[-2:])

    @unittest.skipUnless(SCREEN_AVAILABLE, NO_SCREEN)
    def test_the_screen_shows_what_a_terminal_would(self):
        # (options, status, standard output)
        cases = [
            (["--screen", "20x5"], 0, SCREEN_SHOWN),
            (["--screen=20x5"], 0, SCREEN_SHOWN),
            (["--screen"], 0, SCREEN_SHOWN_80),
            # however the run ends
            (["--screen", "20x5", "--break", "0x0105"], STOPPED, "\n" * 5),
        ]
        for options, status, stdout in cases:
            with self.subTest(options=options):
                result = self.boot(*options, "screen.rom")
                self.assertEqual(result[:2], (status, stdout), result[2])
        self.assertEqual(self.boot("--screen", "2x1", "halts.rom"),
                         (1, "Hi\n", "zandor-boot: the program halted at 0x0108, not at the "
                                      "warm boot (0xFFFF)\n"))
        # REP (ESC [ n b), which no VT100 has, before any character: the
        # terminal's model looped on it for ever.
        self.make("rep.com", whole_sectors(bytes.fromhex("0e09110801c30500") +
                                           b"\x1b[b\x1b[3bA\x1b[2bB$"))
        self.assertEqual(self.run_zandor("loader.bin", "rep.com", "rep.rom"), (0, ""))
        self.assertEqual(self.boot("--screen", "4x1", "rep.rom"), (0, "AB\n", ""))

    def test_each_refused_value_gets_one_line_and_nothing_runs(self):
        address = "is not an address in hex, such as 0x0100"
        past = "is past 0xFFFF, the last address"
        cases = [
            (["--break", "0x10000"], "--break: '0x10000' " + past),
            (["--break", "10000"], "--break: '10000' " + past),
            (["--break", "zz"], f"--break: 'zz' {address}, nor bdos:N"),
            (["--break", "-1"], f"--break: '-1' {address}, nor bdos:N"),
            (["--break", "0x"], f"--break: '0x' {address}, nor bdos:N"),
            (["--break", " 100"], f"--break: ' 100' {address}, nor bdos:N"),
            (["--break", "bdos:256"], "--break: 'bdos:256' is not a BDOS function, "
                                      "bdos:0 to bdos:255"),
            (["--break", "bdos:x"], "--break: 'bdos:x' is not a BDOS function, "
                                    "bdos:0 to bdos:255"),
            (["--break", "bdos:+9"], "--break: 'bdos:+9' is not a BDOS function, "
                                     "bdos:0 to bdos:255"),
            (["--watch", "0x0200-0x0100"], "--watch: '0x0200-0x0100' ends before it starts"),
            (["--watch", "0x0100-0x10000"], "--watch: '0x10000' " + past),
            (["--watch", "0x0100"], "--watch: '0x0100' is not a range FROM-TO in hex, such "
                                    "as 0xFF00-0xFFFF"),
            (["--watch", "zz-0x0100"], f"--watch: 'zz' {address}"),
            (["--watch", "0x0100-"], f"--watch: '' {address}"),
            (["--trace-last", "0"], "--trace-last takes a number of instructions from 1 to "
                                    "1000000, not '0'"),
            (["--trace-last", "1000001"], "--trace-last takes a number of instructions from 1 "
                                          "to 1000000, not '1000001'"),
            (["--trace-last", "-1"], "--trace-last takes a number of instructions from 1 to "
                                     "1000000, not '-1'"),
        ]
        if SCREEN_AVAILABLE:
            cases += [(["--screen=" + size], "--screen takes a size WxH, such as 80x24, each "
                                             f"from 1 to 1000, not '{size}'")
                      for size in ["80x0", "1001x24", "80x", "x24", "abc", "80x24x2"]]
        else:
            cases += [(["--screen"], "--screen needs libvterm, which this zandor-boot was "
                                     "built without")]
        for options, message in cases:
            with self.subTest(options=options):
                self.assertEqual(self.boot(*options, "--trace", "t.txt", "hello.rom"),
                                 (1, "", f"zandor-boot: {message}\n"))
                self.assertFalse(os.path.exists(self.path("t.txt")))


@unittest.skipIf(WINDOWS, WINE_CONSOLE)
class monitor_terminal_test(terminal_test):
    """The monitor in a tmux pane, typed at as a user would."""

    def setUp(self):
        super().setUp()
        for name, code in [("poll", boot_test.POLL), ("store", STORE)]:
            self.make(f"{name}.com", whole_sectors(code))
            self.assertEqual(self.run_zandor("loader.bin", f"{name}.com", f"{name}.rom"), (0, ""))

    def lines(self):
        """Every line that the pane has shown, wrapped ones joined."""
        return self.tmux("capture-pane", "-p", "-J", "-S", "-").rstrip("\n").split("\n")

    def command(self, line):
        """Types line at the monitor's prompt and waits for the next."""
        before = len(self.lines())
        self.tmux("send-keys", "-l", line)
        self.tmux("send-keys", "Enter")
        self.wait_for(lambda: len(self.lines()) > before and self.at_prompt(),
                      f"the prompt after {line}")

    def answer(self, line):
        """What the monitor printed for the last command line typed as line."""
        lines = self.lines()
        typed = max(at for at, shown in enumerate(lines) if shown == PROMPT + line)
        end = next(at for at in range(typed + 1, len(lines)) if lines[at].startswith(PROMPT.strip()))
        return lines[typed + 1:end]

    def test_each_command_of_the_monitor(self):
        self.start("poll.rom")
        self.tmux("send-keys", "-l", "ab")
        self.wait_for(lambda: "ab" in self.screen(), "echo of the keys")
        self.tmux("send-keys", "C-]")
        self.wait_for(self.at_prompt, "the monitor's prompt")
        lines = self.lines()
        # Below what the program printed, on a line of its own.
        self.assertEqual(lines[:3], [HINT, "ab", "zandor-boot: the run halted for the monitor "
                                     "(? lists its commands)"])
        here = re.match(r"^ +(\d+) (010[0-9A-F]) out/7 ", lines[3])
        self.assertTrue(here, lines[3])
        next_line = lines[3]
        self.command("r")
        self.assertEqual(self.answer("r")[0], next_line)
        self.assertRegex(self.answer("r")[1], r"^F=[SZ5H3PNC.]{8} AF'=FFFF BC'=FFFF DE'=FFFF "
                                              r"HL'=FFFF I=00 R=[0-9A-F]{2} IM 0 IFF1=0 IFF2=0$")
        # (the command, what it prints)
        cases = [
            # Each line's text in one column; the dump wraps round past
            # 0xFFFF, as the CPU's addresses do.
            ("d 0x0100 20", ["0100  DB 02 B7 28 FB DB 01 D3  01 18 F5 00 00 00 00 00  "
                             "...(............",
                             "0110  00 00 00 00".ljust(56) + "...."]),
            ("d FFFE 4", ["FFFE  F0 76 C3 FF".ljust(56) + ".v.."]),
            ("u 0x0100 5", ["0100  DB02      IN A,(0x02)", "0102  B7        OR A",
                            "0103  28FB      JR Z,0x0100", "0105  DB01      IN A,(0x01)",
                            "0107  D301      OUT (0x01),A"]),
            ("u 100", None),
            ("b 0x0105", []), ("b bdos:9", []), ("b 0x0105", ["b: 0x0105 is a breakpoint already"]),
            ("b", ["breakpoints: 0x0105 bdos:9"]), ("b - 0x0105", []),
            ("b - 0x0105", ["b: 0x0105 is no breakpoint"]), ("b - bdos:9", []),
            ("b", ["no breakpoints"]),
            ("w 0x8000-0x80FF", []), ("w", ["watchpoints: 0x8000-0x80FF"]),
            ("w - 0x8000-0x80FF", []), ("w", ["no watchpoints"]),
            ("x", ["unknown command 'x' (? lists the commands)"]),
            ("r 1", ["r: '1' is one argument too many (? lists the commands)"]),
            ("d", ["d: an address is missing, as in d 0x0100"]),
            ("d zz", ["d: 'zz' is not an address in hex, such as 0x0100"]),
            ("d 0x10000", ["d: '0x10000' is past 0xFFFF, the last address"]),
            ("d 0 0", ["d: '0' is not a count from 1 to 65536"]),
            ("s 0", ["s: '0' is not a count from 1 to 1000000"]),
            ("w 0x200-0x100", ["w: '0x200-0x100' ends before it starts"]),
            ("b bdos:256", ["b: 'bdos:256' is not a BDOS function, bdos:0 to bdos:255"]),
            ("", []),
        ]
        for line, shown in cases:
            with self.subTest(line):
                self.command(line)
                if shown is not None:
                    self.assertEqual(self.answer(line) if line else [], shown)
        self.assertEqual(len(self.answer("u 100")), 16)
        self.command("?")
        self.assertEqual(self.answer("?")[0], "r              the registers and the next "
                                              "instruction")
        # Each instruction as the trace shows it, before it runs: the next
        # of the loop, which goes round between its polls.
        self.command("s 3")
        stepped = self.answer("s 3")
        self.assertEqual(stepped[0], next_line)
        self.assertEqual([line.split()[1] for line in stepped], {
            "0100": ["0100", "0102", "0103"], "0102": ["0102", "0103", "0100"],
            "0103": ["0103", "0100", "0102"]}[here.group(2)])
        self.assertTrue(int(stepped[0].split()[0]) < int(stepped[1].split()[0]))
        # g: raw mode again, and the program echoes the keys typed.
        self.tmux("send-keys", "-l", "g")
        self.tmux("send-keys", "Enter")
        self.tmux("send-keys", "-l", "cd")
        self.wait_for(lambda: "cd" in self.lines()[-1], "echo of the keys after g")
        self.end_run()
        self.assertEqual(self.finished(), 0)

    def test_a_breakpoint_on_a_terminal_opens_the_monitor_and_g_goes_past_it(self):
        self.start("--break", "0x0105", "poll.rom")
        self.keys_taken()
        for key in "ab":
            self.tmux("send-keys", "-l", key)
            # The program stops before it reads the key, each time.
            self.wait_for(self.at_prompt, "the monitor's prompt")
            lines = self.lines()
            self.assertEqual(lines[-3], "zandor-boot: breakpoint 0x0105")
            self.assertRegex(lines[-2], r"^ +\d+ 0105 out/7 DB01     IN A,\(0x01\) ")
            self.tmux("send-keys", "-l", "g")
            self.tmux("send-keys", "Enter")
            self.wait_for(lambda: self.lines()[-1] == key, "the key's echo")
        self.end_run()
        self.assertEqual(self.finished(), 0)

    def test_a_watchpoint_on_a_terminal_finds_each_write_in_turn(self):
        self.start("--watch", "0x0106-0x0106", "store.rom")
        self.wait_for(self.at_prompt, "the monitor's prompt")
        self.assertRegex(self.lines()[-3], r"^zandor-boot: 0x0106 written by LDIR at 0xFF[0-9A-F]{2} "
                                           r"\(watchpoint 0x0106-0x0106\)$")
        self.command("g")
        lines = self.lines()
        self.assertEqual(lines[-3], "zandor-boot: 0x0106 written by LD (HL),0x42 at 0x0103 "
                                    "(watchpoint 0x0106-0x0106)")
        self.assertRegex(lines[-2], r"^ +\d+ 0105 out/7 3E42     LD A,0x42 ")
        self.command("d 0x0100 11")
        self.assertEqual(self.answer("d 0x0100 11"),
                         ["0100  21 06 01 36 42 3E 42 D3  01 C3 00".ljust(56) + "!..6B>B...."])
        # The program prints what it changed its code to print, and ends.
        self.tmux("send-keys", "-l", "g")
        self.tmux("send-keys", "Enter")
        self.assertEqual(self.finished(), 0)
        self.assertEqual(self.lines()[-1], "B")

    def test_ctrl_bracket_inside_a_read_that_waits_opens_the_monitor_for_looking(self):
        self.start("echo.rom")
        self.tmux("send-keys", "-l", "a")
        self.wait_for(lambda: self.lines()[-1] == "a", "echo of the key")
        self.tmux("send-keys", "C-]")
        self.wait_for(self.at_prompt, "the monitor's prompt")
        self.assertEqual(self.lines()[-2], "zandor-boot: the program waits for a key inside an "
                                           "instruction: its memory only, and g to wait on")
        refused = (": the program is inside an instruction, waiting for a key: g waits on, "
                   "and Ctrl-] after the key stops the run after it")
        for line in ["r", "s", "s 2"]:
            self.command(line)
            self.assertEqual(self.answer(line), [line.split()[0] + refused])
        self.command("u 0x0100 1")
        self.assertEqual(self.answer("u 0x0100 1"), ["0100  DB01      IN A,(0x01)"])
        # The read goes on waiting, and takes the next key.
        self.tmux("send-keys", "-l", "g")
        self.tmux("send-keys", "Enter")
        self.tmux("send-keys", "-l", "b")
        self.wait_for(lambda: self.lines()[-1] == "b", "echo of the key after g")
        self.end_run()
        self.assertEqual(self.finished(), 0)

    def test_a_signal_at_the_prompt_leaves_the_terminal_as_it_was(self):
        for ender in [signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=ender.name):
                self.start("poll.rom")
                self.tmux("send-keys", "C-]")
                self.wait_for(self.at_prompt, "the monitor's prompt")
                os.kill(int(self.read("pid")), ender)
                self.assertEqual(self.finished(), 128 + ender)
        # Stopped at the prompt and continued with fg, with job control as a
        # user's shell has it: the prompt again, in the terminal's own
        # mode, and q ends the run.
        self.start("poll.rom", setting="set -m; ", after="stty -g > stopped; fg > /dev/null; ")
        self.tmux("send-keys", "C-]")
        self.wait_for(self.at_prompt, "the monitor's prompt")
        os.kill(int(self.read("pid")), signal.SIGTSTP)
        self.wait_for(lambda: os.path.exists(self.path("stopped")) and self.read("stopped"),
                      "the stop")
        self.assertEqual(self.read("stopped"), self.read("before"))
        # The line typed, echoed by the terminal in its own mode, where the
        # shell's line about the stop left the cursor.
        self.command("b")
        self.assertEqual(self.lines()[-3:-1], ["b", "no breakpoints"])
        self.tmux("send-keys", "-l", "q")
        self.tmux("send-keys", "Enter")
        self.assertEqual(self.finished(), 0)

    def test_the_readme_session(self):
        with open(os.path.join(EXAMPLES, os.pardir, "README.md"), encoding="utf-8") as file:
            readme = file.read()
        block = re.search(r"\n((    zandor-boot: Ctrl-\].*\n)(    .*\n)+)", readme).group(1)
        session = [line[4:] for line in block.splitlines()]
        with open(os.path.join(EXAMPLES, "loader.asm"), encoding="utf-8") as file:
            source = file.read().replace("ld sp, bdos ", "ld sp, refusal")
        if not shutil.which("z80asm"):
            self.skipTest("needs z80asm (Debian's package z80asm), for the README's loader")
        with open(os.path.join(EXAMPLES, "hello.com"), "rb") as file:
            self.make("hello.com", file.read())
        self.make("stack.asm", source.encode())
        subprocess.run(["z80asm", "-o", self.path("stack.bin"), self.path("stack.asm")],
                       check=True)
        self.assertEqual(self.run_zandor("stack.bin", "hello.com", "stack.rom"), (0, ""))
        self.start("--watch", "0xFF9F-0xFF9F", "stack.rom")
        for line in session:
            if line.startswith(PROMPT):
                self.wait_for(self.at_prompt, "the monitor's prompt")
                if line == PROMPT + "q":
                    self.tmux("send-keys", "-l", "q")
                    self.tmux("send-keys", "Enter")
                else:
                    self.command(line[len(PROMPT):])
        self.assertEqual(self.finished(), 0)
        self.assertEqual(self.lines()[:len(session)], session)


if __name__ == "__main__":
    run_tests()
