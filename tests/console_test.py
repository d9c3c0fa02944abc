#!/usr/bin/env python3
"""End-to-end tests of zandor-boot's console and of how a run ends: piped
input given to a program as a person types it, on small CP/M programs that
use the console as real ones do, and the end of a program, at the warm boot
or anywhere else.

    console_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on. The programs
of tests/programs/ are assembled with z80asm when a test runs.
"""

import functools

from tool_fixtures import *
from board_loaders_test import LOADERS
from files_test import NEEDS_STRACE, STRACE_WORKS

PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")
Z80ASM = shutil.which("z80asm")
NEEDS_Z80ASM = "needs z80asm (Debian's package z80asm), to assemble tests/programs"

# What banner.asm prints before its first prompt.
BANNER = (b"BANNER BASIC Version 5.21, a small interpreter for CP/M 2.2\r\n"
          b"Copyright 2026 by the zandor project. All rights reserved.\r\n"
          b"It prints this banner one character at a time, and before\r\n"
          b"each one it looks for a key, as the interpreters do that\r\n"
          b"stop their sign-on on Ctrl-C; a key found there is lost.\r\n"
          b"A script piped in must therefore wait for the first prompt.\r\n"
          b"12345 Bytes free\r\n")
OK = b"\nOk\r\n"
# For a run under strace: a sanitized build's leak check, which cannot run
# under ptrace, off.
TRACED = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
# A program that takes each byte with BDOS function 1, which echoes it, and
# what a script gives it: 256 KiB of letters and blanks, no line ends, made
# when first asked for (in a second), not by every import of this file.
BDOS_ECHO = bytes.fromhex(
    "0e01"          # 0100 next: ld c, 1        console input, echoed
    "cd0500"        # 0102       call 5
    "18f9")         # 0105       jr next


@functools.cache
def script_to_echo():
    return bytes(random.Random(27).choice(b"abcdefghijklmnopqrstuvwxyz ")
                 for _ in range(256 * 1024))


# What listing.asm prints for L: 100 lines, not stopped.
LISTING = b"".join(b"line %03d\r\n" % number for number in range(1, 101))


def assemble(test, name, settings="", runtime=False, rom=None):
    """tests/programs/name.asm, after the lines of settings, as name.com in
    test's folder, padded with 0x1A to a whole sector (behind the runtime,
    examples/runtime.com, if runtime), and its image with the reference
    loader, rom (name.rom if not given)."""
    rom = rom or f"{name}.rom"
    test.make("settings.asm", settings.encode())
    subprocess.run([Z80ASM, "-I", PROGRAMS, "-o", test.path(f"{name}.com"),
                    test.path("settings.asm"), os.path.join(PROGRAMS, f"{name}.asm")],
                   check=True)
    code = test.read(f"{name}.com")
    code += b"\x1a" * (-len(code) % 128)
    if runtime:
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            code = file.read() + code
    test.make(f"{name}.com", code)
    test.assertEqual(test.run_zandor("loader.bin", f"{name}.com", rom), (0, ""))
    return rom


load_tests = own_tests(__name__)


@unittest.skipUnless(Z80ASM, NEEDS_Z80ASM)
class wait_rule_test(boot_test):
    """When a program waits, by its machine going round without changing:
    programs that wait as the interpreters measured do, at every pace and
    cycle, get their scripts; programs that run keep them."""

    def test_a_program_that_goes_round_without_changing_gets_its_script(self):
        # prompt.asm polls every gap T-states (pause turns of its idle
        # loop), going round cycle states; with a phase that never comes
        # round (251) and a fast loop, a wait that stirs a seed.
        paces = [(1200, 36), (4250, 154), (10000, 375)]
        cases = [(gap, cycle, pause, False) for gap, pause in paces for cycle in (1, 2, 3)]
        cases += [(1200, 2, 36, True), (10000, 3, 375, True), (300, 251, 2, False),
                  (300, 251, 2, True)]
        script = b"ab\ncde\n\n"
        answers = b"> ab = 02\r\n> cde = 03\r\n> "
        for gap, cycle, pause, runtime in cases:
            with self.subTest(gap=gap, cycle=cycle, runtime=runtime):
                rom = assemble(self, "prompt", f"cycle: equ {cycle}\npause: equ {pause}\n",
                               runtime=runtime)
                self.assertEqual(self.boot_with_input(script, rom, "prompt.com"),
                                 (0, answers, ""))

    def test_a_program_that_runs_is_never_taken_for_one_that_waits(self):
        # dots.asm's polls are new between its outputs; comeback.asm's are
        # new, though a byte that it writes now and then comes back, while
        # its part of RAM goes unrecorded. (program, script, budget, status,
        # output)
        cases = [("dots", b"X", ["-t", "3000000"], 1, None),
                 ("comeback", b"X\n", [], 0, b"DONE X\r\n"),
                 ("comeback", b"", [], 0, b"DONE ")]
        for name, data, budget, status, output in cases:
            with self.subTest(name=name, data=data):
                rom = assemble(self, name)
                result = self.boot_with_input(data, *budget, rom, f"{name}.com")
                self.assertEqual(result[0], status, result)
                if output is None:
                    self.assertEqual(set(result[1]), {ord(".")})
                    self.assertIn("did not halt within 3000000 T-states", result[2])
                else:
                    self.assertEqual(result[1:], (output, ""))

    def test_a_game_that_looks_for_a_key_once_a_frame_gets_keys_after_type_after(self):
        # game.asm's frames each change its state: it runs, and the keys
        # typed during them wait for its question; with --type-after, each
        # next key comes to a frame's look once the program has gone that
        # long without one, as a person presses keys while it plays.
        rom = assemble(self, "game", runtime=True)
        title = b"SPACE RACE: press a key"
        cases = [([], b"xdda\x03n", title + b"." * 20 + b"\r\nGame over. Again? d\r\n"),
                 (["--type-after", "100000"], b"xdda\x03n",
                  title + b"..>..>..< Quit.\r\nGame over. Again? n\r\n")]
        for options, data, output in cases:
            with self.subTest(options=options):
                self.assertEqual(self.boot_with_input(data, *options, rom, "game.com"),
                                 (0, output, ""))

    def test_a_banner_that_looks_for_a_key_before_each_character_keeps_the_script(self):
        # On each board through its loader: the chip still sending each
        # character is no wait for input, whatever the program polls.
        for board, loader, _, _ in LOADERS:
            with self.subTest(board):
                with open(os.path.join(EXAMPLES, loader), "rb") as file:
                    self.make("loader.bin", file.read())
                rom = assemble(self, "banner", runtime=True)
                self.assertEqual(self.boot_with_input(b"PRINT 1\nBYE\n", "--board", board, rom,
                                                      "banner.com"),
                                 (0, BANNER + OK + b"PRINT 1\r\n[PRINT 1]\r" + OK + b"BYE\r",
                                  ""))


@unittest.skipUnless(Z80ASM, NEEDS_Z80ASM)
class typed_input_test(boot_test):
    """Programs that poll the console while they print, from a pipe."""

    def test_each_program_gets_its_script_whole(self):
        # (program, standard input, standard output); every run ends with
        # status 0, at the warm boot or when the program asks for input
        # after the input's end.
        cases = [
            # A BASIC that polls before each character of its banner.
            ("banner", b"PRINT 1\nBYE\n",
             BANNER + OK + b"PRINT 1\r\n[PRINT 1]\r" + OK + b"BYE\r"),
            ("banner", b"10 A=1\r\nLIST\n\nBYE",
             BANNER + OK + b"10 A=1\r\n[10 A=1]\r" + OK + b"LIST\r\n[LIST]\r" + OK +
             b"\r\n[]\r" + OK + b"BYE"),
            ("banner", b"", BANNER + OK),
            # A debugger's listing, which a key stops.
            ("listing", b"L\nX\nL\nQ\n",
             b"-L\r\n" + LISTING + b"-X\r\n?\r\n-L\r\n" + LISTING + b"-Q\r\n"),
            ("listing", b"L\n", b"-L\r\n" + LISTING + b"-"),
            # A wait for a key in a BDOS 11 loop.
            ("wait", b"abq", b"Press a key: a\r\nPress a key: b\r\nPress a key: q\r\n"),
            ("wait", b"a\nq", b"Press a key: a\r\nPress a key: \r\r\nPress a key: q\r\n"),
            ("wait", b"", b"Press a key: "),
        ]
        for name in {name for name, _, _ in cases}:
            assemble(self, name)
        for name, data, output in cases:
            with self.subTest(name=name, data=data):
                self.assertEqual(self.boot_with_input(data, f"{name}.rom", f"{name}.com"),
                                 (0, output, ""))

    def test_a_program_that_never_waits_gets_only_a_ctrl_c(self):
        # forever.asm prints between its polls: q stays in the script, and
        # the run ends when its T-states do; a Ctrl-C breaks it at its first
        # poll. From a file, whose bytes have all come before the first.
        rom = assemble(self, "forever")
        for data, status in [(b"q", 1), (b"\x03q", 0)]:
            with self.subTest(data=data):
                self.make("script", data)
                with open(self.path("script"), "rb") as script:
                    result = subprocess.run(ZANDOR_BOOT + ["-t", "1000000", rom],
                                            cwd=self.folder, stdin=script, capture_output=True,
                                            timeout=120)
                if status == 0:
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b".\r\nbye\r\n", b""))
                else:
                    self.assertEqual((result.returncode, result.stdout.strip(b".")), (1, b""))
                    self.assertRegex(result.stderr, b"^zandor-boot: the machine did not halt "
                                                    b"within 1000000 T-states")

    def test_a_wait_that_prints_nothing_gets_each_key_as_it_waits(self):
        # A loop of BDOS 6 calls that takes keys without a word until q: it
        # waits, and each key comes within a few rounds of its loop, however
        # long the script. On the reference loader's BDOS and behind the
        # runtime.
        mute = bytes.fromhex(
            "1eff"      # 0100 wait: ld e, 0xFF
            "0e06"      # 0102       ld c, 6        direct console I/O
            "cd0500"    # 0104       call 5
            "b7"        # 0107       or a
            "28f6"      # 0108       jr z, wait     no key yet
            "fe71"      # 010A       cp 'q'
            "ca0000"    # 010C       jp z, 0
            "18ef")     # 010F       jr wait
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            runtime = file.read()
        for name, code in [("mute", mute), ("mute-behind-runtime", runtime + mute)]:
            with self.subTest(name):
                rom = self.program(name, code)
                # The start takes under 1,800,000 T-states (the loader's
                # check of the ROM, the runtime's move); each key under
                # 3,000 more, a few rounds of the loop.
                self.assertEqual(self.boot_with_input(b"x" * 100 + b"q", "-t", "2200000", rom),
                                 (0, b"", ""))

    def test_a_large_echo_goes_out_whole(self):
        rom = self.program("echo", BDOS_ECHO)
        self.assertEqual(self.boot_with_input(script_to_echo(), "-t", "0", rom),
                         (0, script_to_echo(), ""))

    @unittest.skipUnless(STRACE_WORKS, NEEDS_STRACE)
    def test_a_large_echo_goes_out_in_large_writes(self):
        rom = self.program("echo", BDOS_ECHO)
        self.make("input", script_to_echo())
        with open(self.path("input"), "rb") as script:
            result = subprocess.run(["strace", "-qq", "-e", "trace=write", "-o", "writes"] +
                                    ZANDOR_BOOT + ["-t", "0", rom], cwd=self.folder,
                                    stdin=script, capture_output=True, timeout=120, env=TRACED)
        self.assertEqual((result.returncode, result.stdout), (0, script_to_echo()))
        # Once every 1,048,576 T-states (the echo takes 39 million) and
        # once before each read of the input (five, of up to 64 KiB).
        writes = self.read("writes").decode().count("write(1,")
        self.assertLessEqual(writes, 39 + 5)

    @unittest.skipIf(WINDOWS, POSIX_ONLY)
    def test_a_script_typed_slowly_gets_the_same_run(self):
        # A byte at a time, with a pause before each: the program polls in
        # between, and must see the same bytes at the same points.
        cases = [
            ("banner", b"PRINT 1\nBYE\n",
             BANNER + OK + b"PRINT 1\r\n[PRINT 1]\r" + OK + b"BYE\r"),
            ("listing", b"L\nQ\n", b"-L\r\n" + LISTING + b"-Q\r\n"),
            ("wait", b"aq", b"Press a key: a\r\nPress a key: q\r\n"),
        ]
        for name, data, output in cases:
            with self.subTest(name=name), subprocess.Popen(
                    ZANDOR_BOOT + ["-t", "0", assemble(self, name)], cwd=self.folder,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as run:
                self.addCleanup(run.kill)

                def type_slowly(run=run, data=data):
                    for byte in data:
                        time.sleep(0.02)
                        run.stdin.write(bytes([byte]))
                        run.stdin.flush()
                    run.stdin.close()

                typist = threading.Thread(target=type_slowly)
                typist.start()
                stdout = run.stdout.read()
                typist.join()
                self.assertEqual((run.wait(timeout=60), stdout, run.stderr.read()),
                                 (0, output, b""))


def tiny_basic(*lines):
    """The script that types lines to tiny.asm, each a line and what its
    run prints after it, and what tiny.asm prints for it: its banner, then
    each line echoed and what it prints."""
    script = b"".join(typed + b"\n" for typed, _ in lines)
    output = b"TINY BASIC\r\nOk\r\n" + b"".join(typed + b"\r\n" + printed
                                                for typed, printed in lines)
    return script, output


def loop(count):
    """A loop that prints nothing, with a break check before each of its
    statements, and RUN."""
    return [(b"10 FOR I=1 TO %d:NEXT I" % count, b""), (b'20 PRINT "END"', b""),
            (b"RUN", b"END\r\nOk\r\n")]


@unittest.skipUnless(Z80ASM, NEEDS_Z80ASM)
class script_test(boot_test):
    """Scripts through programs behind the runtime that run between their
    questions: each byte reaches the program when it waits for it, a
    Ctrl-C breaks a program that runs, and the input's end ends the run
    only when the program waits after it."""

    def test_each_program_waits_for_its_lines(self):
        with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as file:
            self.make("runtime.com", file.read())
        # (program, its settings, standard input, standard output); every
        # run ends with status 0.
        tiny_cases = [
            # The lines typed after RUN arrive whole.
            tiny_basic(*loop(count), (b"PRINT I", b"%d\r\nOk\r\n" % (count + 1)), (b"BYE", b""))
            for count in (1, 10, 10000)
        ] + [
            # The script ends while the program runs: the run ends when the
            # program asks for more.
            tiny_basic(*loop(1000)),
            # A loop that prints, with its break checks between.
            tiny_basic((b"10 FOR I=1 TO 3:PRINT I:NEXT I", b""),
                       (b"RUN", b"1\r\n2\r\n3\r\nOk\r\n"), (b"BYE", b"")),
            # A program that never waits, broken by a Ctrl-C.
            (b"10 GOTO 10\nRUN\n\x03PRINT 7\nBYE\n",
             b"TINY BASIC\r\nOk\r\n10 GOTO 10\r\nRUN\r\n\r\nBreak in 10\r\nOk\r\n"
             b"PRINT 7\r\n7\r\nOk\r\nBYE\r\n"),
        ]
        cases = [("tiny", f"break_by_direct_io: equ {direct}\n", script, output)
                 for direct in (0, 1) for script, output in tiny_cases]
        game = b"SPACE RACE: press a key" + b"." * 20 + b"\r\nGame over. Again? "
        cases += [
            # A game that looks for a key once a frame: the keys typed
            # during its frames wait for its question; a Ctrl-C quits it.
            ("game", "", b"xn", game + b"n\r\n"),
            ("game", "", b"xdn", game + b"d\r\n"),
            ("game", "", b"xyx\x03n",
             game + b"y\r\nSPACE RACE: press a key Quit.\r\nGame over. Again? n\r\n"),
            ("game", "", b"x", game),
            # A silent start that looks for a key between its rounds.
            ("silent", "", b"Ann\nBob\n\n",
             b"Tables ready.\r\nName? Ann\r\nHello, Ann.\r\nName? Bob\r\nHello, Bob.\r\n"
             b"Name? \r"),
            ("silent", "", b"", b"Tables ready.\r\nName? "),
        ]
        for name, settings, data, output in cases:
            with self.subTest(name=name, settings=settings, data=data):
                rom = assemble(self, name, settings, runtime=True)
                self.assertEqual(self.boot_with_input(data, rom, f"{name}.com"),
                                 (0, output, ""))


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
@unittest.skipUnless(Z80ASM, NEEDS_Z80ASM)
@unittest.skipUnless(TMUX, "needs tmux (Debian's package tmux), to give zandor-boot a terminal")
@unittest.skipIf(WINDOWS, WINE_CONSOLE)
class typed_terminal_test(terminal_test):
    """The same poll on a terminal, where a key shows as soon as it is typed."""

    def test_a_key_typed_while_the_program_works_waits_for_its_poll(self):
        assemble(self, "glance")
        self.start("glance.rom")
        self.wait_for(lambda: "Type a key." in self.screen(), "the request")
        self.tmux("send-keys", "-l", "k")
        self.wait_for(lambda: "It is k" in self.screen(), "the key")
        self.assertEqual(self.screen().split("\n")[1:3],
                         ["Type a key.", "A key waits: yes. It is k"])
        self.assertEqual(self.finished(), 0)
        # From a pipe, the same key does not show to the one poll after the
        # program's output.
        stdout = subprocess.run(ZANDOR_BOOT + ["-t", "0", "glance.rom"], cwd=self.folder,
                                input=b"k", capture_output=True, timeout=120).stdout
        self.assertEqual(stdout, b"Type a key.\r\nA key waits: no. It is k\r\n")

    @unittest.skipUnless(os.path.exists("/proc/self/stat"), "needs /proc, to read a process's times")
    def test_a_program_that_waits_at_its_prompt_leaves_the_host_idle(self):
        # prompt.asm polls as BBC BASIC does at its prompt, every 10,000
        # T-states going round 3 states, and as DX-Forth does behind the
        # runtime, every 1,200 going round 2: at full speed that is a whole
        # core; resting, a few percent at most.
        def cpu_seconds(pid):
            with open(f"/proc/{pid}/stat", encoding="ascii") as file:
                fields = file.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        for cycle, pause, runtime in [(3, 375, False), (2, 36, True)]:
            with self.subTest(cycle=cycle, runtime=runtime):
                rom = assemble(self, "prompt", f"cycle: equ {cycle}\npause: equ {pause}\n",
                               runtime=runtime)
                self.start(rom)
                self.wait_for(lambda: self.screen().split("\n")[1] == ">", "the prompt")
                pid = int(self.read("pid"))
                before = cpu_seconds(pid)
                time.sleep(2)
                spent = cpu_seconds(pid) - before
                self.assertLess(spent, 0.2, "seconds of a core in 2 seconds at the prompt")
                self.tmux("send-keys", "-l", "ab")
                self.tmux("send-keys", "Enter")
                self.wait_for(lambda: "> ab = 02" in self.screen(), "the answer")
                self.tmux("send-keys", "Enter")
                self.assertEqual(self.finished(), 0)


@unittest.skipUnless(STRACE_WORKS, NEEDS_STRACE)
class clock_test(boot_test):
    """--clock MHZ: the run rests after each hundredth of a second of its
    clock's T-states until the clock has caught up."""

    def test_a_clocked_run_rests_after_each_slice(self):
        rom = self.program("loop", b"\x18\xfe")  # jr $
        for options, fewest, most in [(["--clock", "10"], 5, 10), ([], 0, 0)]:
            with self.subTest(options=options):
                result = subprocess.run(
                    ["strace", "-qq", "-e", "trace=clock_nanosleep,nanosleep", "-o", "rests"] +
                    ZANDOR_BOOT + options + ["-t", "1000000", rom], cwd=self.folder,
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=TRACED)
                self.assertEqual(result.returncode, 1)
                # 1,000,000 T-states at 10 MHz: ten slices of 100,000, a tenth
                # of a second in all, of which the run itself takes a few
                # hundred microseconds; a slice that the host held up for
                # longer than its hundredth needs no rest.
                rests = len(self.read("rests").splitlines())
                self.assertTrue(fewest <= rests <= most, rests)


class warm_boot_test(boot_test):
    """How a run ends after the hand-over: at the loader's warm boot, the
    HALT where the word at 0x0001 pointed at the hand-over, or elsewhere."""

    def test_only_a_halt_at_the_warm_boot_is_the_programs_end(self):
        def crashed(address):
            return (f"zandor-boot: the program halted at 0x{address:04X}, not at the warm boot "
                    "(0xFFFF)\n")
        # (what, the program, its status, standard output, standard error)
        cases = [
            ("JP 0", bytes.fromhex(
                "1e41"      # 0100       ld e, 'A'
                "0e02"      # 0102       ld c, 2        console output
                "cd0500"    # 0104       call 5
                "c30000"),  # 0107       jp 0
             0, b"A", ""),
            ("RET to the 0x0000 that the loader pushed", b"\xc9", 0, b"", ""),
            ("BDOS function 0", b"\x0e\x00\xcd\x05\x00", 0, b"", ""),
            # As a runtime in front of a program does: page zero's JP points
            # at its own warm boot, which goes on to the loader's.
            ("a warm boot of its own that goes on to the loader's", bytes.fromhex(
                "2a0100"    # 0100       ld hl, (1)     the loader's warm boot
                "221001"    # 0103       ld (own + 1), hl
                "210f01"    # 0106       ld hl, own
                "220100"    # 0109       ld (1), hl     page zero's JP: to own
                "c30000"    # 010C       jp 0
                "c30000"),  # 010F own:  jp (the loader's warm boot, stored above)
             0, b"", ""),
            ("a HALT in the program", bytes.fromhex(
                "1e41"      # 0100       ld e, 'A'
                "0e02"      # 0102       ld c, 2        console output
                "cd0500"    # 0104       call 5
                "76"),      # 0107       halt
             1, b"A", crashed(0x0107)),
            ("a HALT where the program pointed page zero's JP", bytes.fromhex(
                "210901"    # 0100       ld hl, own
                "220100"    # 0103       ld (1), hl
                "c30000"    # 0106       jp 0
                "76"),      # 0109 own:  halt
             1, b"", crashed(0x0109)),
            # Into what RAM held at reset: 0x0080 is the command tail's
            # length, 0 (a NOP), and loads follow, up to 0x76 at 0x0093.
            ("a call into page zero", b"\xcd\x80\x00", 1, b"", crashed(0x0093)),
            # It runs what RAM held at reset, an OUT to a port where the
            # reference board has nothing among it, and prints nothing.
            ("RST 1, whose vector the loader leaves unset", b"\xcf", 1, b"",
             crashed(0xC457) + "zandor-boot: nothing was printed; the program wrote to port "
                               "0xD2, where board reference has no device\n"),
            # CONOUT, entry 0x0C of the BIOS's page, which the warm boot's
            # word names; there is no table there, but what is left of the
            # loader, in the program's memory, whose copy of itself reads
            # page zero past its first 8 bytes, where the table would lie.
            ("a call of the BIOS table that is not there", bytes.fromhex(
                "2a0100"    # 0100       ld hl, (1)     the BIOS's page
                "2e0c"      # 0103       ld l, 0x0C     CONOUT's entry
                "0e41"      # 0105       ld c, 'A'
                "e9"),      # 0107       jp (hl)
             1, b"", "zandor-boot: the program read 0x0009, where CP/M's BIOS table would "
             "follow the warm boot entry 0xFFFF, and the loader has none: put "
             "examples/runtime.com in front of it\n"),
        ]
        for what, code, status, stdout, stderr in cases:
            with self.subTest(what):
                self.program("end", code)
                self.assertEqual(self.boot_with_input(b"", "end.rom", "end.com"),
                                 (status, stdout, stderr))
                self.assertEqual(self.boot_with_input(b"", "end.rom")[::2], (status, stderr))


if __name__ == "__main__":
    run_tests()
