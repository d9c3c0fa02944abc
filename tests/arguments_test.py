#!/usr/bin/env python3
"""End-to-end tests of what the tools take from their command lines: no
argument past the last that a tool takes, no output over a file that the
run reads, and no image that ends inside its loader area booted.

    arguments_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *


class extra_argument_test(zandor_test):
    """An argument past the last that zandor-check, zandor-pad or
    zandor-boot takes is a wrong call: the usage text on standard error,
    status 1, and nothing written. zandor ignores its arguments after the
    third, as its manual says."""

    def setUp(self):
        super().setUp()
        self.loader = hostile_bytes(192, 70)
        self.program = hostile_bytes(3 * 128, 71)
        self.make("l.bin", self.loader)
        self.make("p.com", self.program)
        self.make("p.rom", expected_rom(self.loader, self.program))

    def test_an_argument_past_the_last_prints_the_usage(self):
        # (tool, its arguments, its usage text)
        cases = [
            (ZANDOR_CHECK, ["p.rom", "p.com", "l.bin", "extra"], CHECK_USAGE),
            (ZANDOR_CHECK, ["--board", "reference", "p.rom", "p.com", "l.bin", "extra"],
             CHECK_USAGE),
            (ZANDOR_PAD, ["p.rom", "64K", "out.bin", "extra"], PAD_USAGE),
            # An option after the names is no option.
            (ZANDOR_PAD, ["p.rom", "64K", "out.bin", "--at", "0"], PAD_USAGE),
            (ZANDOR_PAD, ["--base", "p.rom", "p.rom", "64K", "out.bin", "extra"], PAD_USAGE),
        ]
        if os.path.exists(ZANDOR_BOOT[-1]):
            cases += [
                (ZANDOR_BOOT, ["p.rom", "p.com", "extra"], boot_test.USAGE),
                (ZANDOR_BOOT, ["--trace", "out.txt", "p.rom", "p.com", "extra"],
                 boot_test.USAGE),
            ]
        before = self.listing()
        for tool, arguments, usage in cases:
            with self.subTest(tool=os.path.basename(tool[-1]), arguments=arguments):
                self.assertEqual(self.run_tool(tool, arguments), (1, "", usage))
                self.assertEqual(self.listing(), before)

    def test_zandor_ignores_its_arguments_after_the_third(self):
        self.assertEqual(self.run_zandor("l.bin", "p.com", "out.rom", "extra", "more"), (0, ""))
        self.assertEqual(self.read("out.rom"), expected_rom(self.loader, self.program))


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
class trace_over_input_test(boot_test):
    """zandor-boot writes its trace over no file that the run reads, by
    whatever name or link: the ROM file, the .com file, the board file or
    standard input's file. It says so in one line, with status 1, before
    anything is run or written."""

    def test_a_trace_over_an_input_is_refused(self):
        self.make("my.toml", b'base = "reference"\n')
        self.make("keys.txt", b"RUN\r\n")
        os.link(self.path("my.toml"), self.path("hard.toml"))
        links = [] if WINDOWS else [("link.toml", "my.toml")]
        for link, target in links:
            os.symlink(target, self.path(link))
        # (the arguments, the file that standard input reads, the
        # diagnostic's end)
        cases = [
            (["--board", "my.toml", "--trace", "my.toml", "hello.rom"], None,
             "is the input my.toml"),
            (["--board", "my.toml", "--trace", "hard.toml", "hello.rom"], None,
             "is the input my.toml"),
            (["--board", "./my.toml", "--trace", "my.toml", "hello.rom", "hello.com"], None,
             "is the input ./my.toml"),
            (["--trace", "hello.rom", "hello.rom"], None, "is the input hello.rom"),
            (["--trace", "hello.com", "hello.rom", "hello.com"], None, "is the input hello.com"),
            (["--trace", "keys.txt", "hello.rom"], "keys.txt", "is the standard input"),
        ] + [(["--board", link, "--trace", target, "hello.rom"], None, f"is the input {link}")
             for link, target in links]
        before = self.listing()
        for arguments, stdin, diagnostic in cases:
            with self.subTest(arguments=arguments, stdin=stdin):
                with open(self.path(stdin), "rb") if stdin else \
                        open(os.devnull, "rb") as input:
                    result = subprocess.run(ZANDOR_BOOT + arguments, cwd=self.folder,
                                            stdin=input, capture_output=True, timeout=120)
                trace = arguments[arguments.index("--trace") + 1]
                self.assertEqual((result.returncode, result.stdout, text_lines(result.stderr)),
                                 (1, b"", f"zandor-boot: the trace file {trace} {diagnostic}\n"
                                  .encode()))
                self.assertEqual(self.listing(), before)

    @unittest.skipIf(WINDOWS, POSIX_ONLY)
    def test_a_trace_written_in_place_and_ended_by_a_signal_keeps_no_old_bytes(self):
        # Another hard link makes the trace go in place; a run that never
        # ends, ended by SIGTERM, leaves the lines it wrote and nothing of
        # the old file after them. At 1 MHz the trace grows by about 10 MB
        # a second, and the old file is longer than what it writes before
        # the signal.
        self.make("loop.com", whole_sectors(b"\x18\xfe"))  # jr $
        self.assertEqual(self.run_zandor("loader.bin", "loop.com", "loop.rom"), (0, ""))
        self.make("old.txt", b"OLD LINE\n" * 4000000)
        os.link(self.path("old.txt"), self.path("link.txt"))
        run = subprocess.Popen(ZANDOR_BOOT + ["--trace", "old.txt", "--clock", "1", "-t", "0",
                                              "loop.rom"],
                               cwd=self.folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(self.path("old.txt"), "rb") as file:
                if file.read(18) == b"           0 0000 ":
                    break
            time.sleep(0.05)
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(timeout=60), -signal.SIGTERM)
        run.stderr.close()
        trace = self.read("old.txt")
        self.assertTrue(trace.startswith(b"           0 0000 "))
        self.assertNotIn(b"OLD LINE", trace)
        self.assertEqual(self.read("link.txt"), trace)

    @unittest.skipIf(WINDOWS, POSIX_LINKS)
    def test_a_trace_into_standard_input_s_pipe_is_refused(self):
        # Written there, it would feed the script, then wait for ever on
        # the pipe that it filled.
        result = subprocess.run(ZANDOR_BOOT + ["--trace", "/dev/stdin", "hello.rom"],
                                cwd=self.folder, input=b"RUN\n", capture_output=True,
                                timeout=120)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"", b"zandor-boot: the trace file /dev/stdin is the standard "
                                  b"input\n"))

    def test_a_trace_named_as_a_built_in_board_is_written(self):
        # The board is the built-in one, not the file of that name, which
        # the run does not read.
        self.make("reference", b"not a board\n")
        self.assertEqual(self.boot("--board", "reference", "--trace", "reference", "hello.rom"),
                         (0, self.GREETING, ""))
        self.assertTrue(self.read("reference").startswith(b"           0 0000 in/0 "))


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
class short_image_test(boot_test):
    """An image that ends inside its loader area is refused before the run,
    on every board, in zandor-pad's words, instead of running the erased
    cells after it."""

    def test_every_board_refuses_an_image_shorter_than_the_loader_area(self):
        status, listing, _ = self.run_tool(ZANDOR_BOOT, ["--boards"])
        boards = [line.split()[0] for line in listing.splitlines()]
        self.assertEqual(status, 0)
        self.assertIn("reference", boards)
        loader = self.read("loader.bin")
        for board in boards:
            for size in [0, 1, 100, 191]:
                with self.subTest(board=board, size=size):
                    self.make("short.rom", loader[:size])
                    self.assertEqual(
                        self.boot("--board", board, "-t", "1000000", "--trace", "t.txt",
                                  "short.rom"),
                        (1, "", "zandor-boot: ROM file short.rom is broken: image is shorter "
                         f"than the loader area of 192 bytes at offset {size}\n"))
                    self.assertFalse(os.path.exists(self.path("t.txt")))
        # The loader area whole: the run goes on, and the loader refuses
        # the image that has no block after it.
        self.make("short.rom", loader[:192])
        self.assertEqual(self.boot("short.rom"),
                         (1, "?\r\n", "zandor-boot: the loader halted before the hand-over to "
                          "0x0100\n"))


if __name__ == "__main__":
    run_tests()
