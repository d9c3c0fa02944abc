#!/usr/bin/env python3
"""End-to-end tests of what the tools take from their command lines: no
argument past the last that a tool takes.

    arguments_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as cli_test.py, whose fixtures these build on.
"""

from cli_test import *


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
            (ZANDOR_CHECK, ["p.rom", "p.com", "l.bin", "extra"], check_usage()),
            (ZANDOR_CHECK, ["--board", "reference", "p.rom", "p.com", "l.bin", "extra"],
             check_usage()),
            (ZANDOR_PAD, ["p.rom", "64K", "out.bin", "extra"], pad_test.USAGE),
            # An option after the names is no option.
            (ZANDOR_PAD, ["p.rom", "64K", "out.bin", "--at", "0"], pad_test.USAGE),
            (ZANDOR_PAD, ["--base", "p.rom", "p.rom", "64K", "out.bin", "extra"], pad_test.USAGE),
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


def check_usage():
    """zandor-check's usage text, as its --help prints it."""
    return text_lines(subprocess.run(ZANDOR_CHECK + ["--help"], capture_output=True,
                                     timeout=60).stdout).decode()


if __name__ == "__main__":
    run_tests()
