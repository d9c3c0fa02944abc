#!/usr/bin/env python3
"""End-to-end tests of the zandor command line.

Each test runs the built binary, as a user would, on fixtures that it makes
itself in a fresh temporary folder, and checks the exit status, the exact
text on standard error and the bytes of the ROM file.

    cli_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

COMMAND is how zandor is started, for example `build/zandor` or
`wine build/zandor.exe`. --windows says that COMMAND runs a Windows build:
its standard error may end lines with CR LF, and the faults that only a
POSIX system can stage are skipped, each by name. The exit status is 0 when
the tests pass, 1 when one fails, and 77 when every test run was skipped.
"""

import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def parse_arguments(argv):
    windows = argv[:1] == ["--windows"]
    if windows:
        argv = argv[1:]
    if "--" in argv:
        split = argv.index("--")
        return windows, argv[:split], argv[split + 1:]
    return windows, argv, []


WINDOWS, ZANDOR, UNITTEST_ARGUMENTS = parse_arguments(sys.argv[1:])
POSIX_ONLY = "needs a fault that only a POSIX system can stage"

USAGE = ("usage: zandor loader.bin file.com file.rom\n"
         "flags: loader.bin  input ROM loader file\n"
         "       file.com    input CP/M .com file\n"
         "       file.rom    output ROM file\n")

TOO_SMALL = "zandor: loader file is too small\n"
TOO_BIG = "zandor: .com file is too big\n"
NOT_SECTORS = "zandor: .com file is not one or more CP/M sectors in size\n"
OLD_ROM = b"an earlier ROM\r\n\x1a\x00"


def hostile_bytes(size, seed):
    """size bytes that open with what a text-mode stream would damage or
    stop at (0x1A, a lone LF, CR LF, NUL, 0xFF), then random bytes."""
    head = b"\x1a\n\r\n\x00\xff\x1a\r\n"
    return (head + random.Random(seed).randbytes(size))[:size]


def expected_rom(loader, program):
    """The ROM image, built from the rules a loader relies on: block 1 starts
    right after the loader area, block k >= 2 at page k - 1, and each block
    carries as much as fits before the next page boundary."""
    page = 8192
    rom = bytearray(loader[:192])
    offset = 0
    while offset < len(program):
        room = (len(rom) // page + 1) * page - len(rom) - 3
        length = min(room, len(program) - offset)
        offset += length
        rom += length.to_bytes(2, "little") + program[offset - length:offset]
        rom.append(1 if offset < len(program) else 0)
    return bytes(rom)


class zandor_test(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="zandor-cli-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def make(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def listing(self):
        return {name: self.read(name) if os.path.isfile(self.path(name)) else None
                for name in os.listdir(self.folder)}

    def run_zandor(self, *arguments, **options):
        result = subprocess.run(ZANDOR + list(arguments), cwd=self.folder,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120, **options)
        self.assertEqual(result.stdout, b"")
        stderr = result.stderr.decode("utf-8", "surrogateescape")
        if WINDOWS:
            stderr = stderr.replace("\r\n", "\n")
        return result.returncode, stderr

    def assert_converts(self, loader, program, *arguments):
        status, stderr = self.run_zandor(*arguments)
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(self.read(arguments[2]), expected_rom(loader, program))


class usage_test(zandor_test):
    def test_fewer_than_three_arguments_print_the_usage_and_create_nothing(self):
        self.make("loader.bin", hostile_bytes(192, 1))
        self.make("prog.com", hostile_bytes(128, 2))
        before = self.listing()
        for arguments in ([], ["loader.bin"], ["loader.bin", "prog.com"],
                          ["new.bin", "new.com"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.run_zandor(*arguments), (1, USAGE))
                self.assertEqual(self.listing(), before)


class diagnostics_test(zandor_test):
    def test_each_fault_is_reported_alone_and_leaves_the_rom_as_it_was(self):
        loader = hostile_bytes(192, 3)
        program = hostile_bytes(128, 4)
        long_name = os.path.join("d" * 150, "e" * 150 + ".bin")
        percent_name = "100%s%d%n%%.bin"
        read_folder = "can't open" if WINDOWS else "can't read"
        # (what, files to make, arguments, the one line expected)
        cases = [
            ("missing loader", {"p.com": program}, ["l.bin", "p.com"],
             "zandor: can't open loader file l.bin\n"),
            ("empty loader", {"l.bin": b"", "p.com": program}, ["l.bin", "p.com"], TOO_SMALL),
            ("loader of 191 bytes", {"l.bin": loader[:191], "p.com": program},
             ["l.bin", "p.com"], TOO_SMALL),
            ("missing .com", {"l.bin": loader}, ["l.bin", "p.com"],
             "zandor: can't open .com file p.com\n"),
            ("empty .com", {"l.bin": loader, "p.com": b""}, ["l.bin", "p.com"], NOT_SECTORS),
            ("129-byte .com", {"l.bin": loader, "p.com": hostile_bytes(129, 5)},
             ["l.bin", "p.com"], NOT_SECTORS),
            ("64257-byte .com", {"l.bin": loader, "p.com": hostile_bytes(64257, 6)},
             ["l.bin", "p.com"], TOO_BIG),
            ("503-sector .com", {"l.bin": loader, "p.com": hostile_bytes(503 * 128, 7)},
             ["l.bin", "p.com"], TOO_BIG),
            ("both inputs missing", {}, ["l.bin", "p.com"],
             "zandor: can't open loader file l.bin\n"),
            ("short loader, malformed .com", {"l.bin": loader[:10], "p.com": b"x"},
             ["l.bin", "p.com"], TOO_SMALL),
            ("short loader, missing .com", {"l.bin": loader[:10]}, ["l.bin", "p.com"],
             TOO_SMALL),
            ("folder as loader", {"p.com": program}, [".", "p.com"],
             f"zandor: {read_folder} loader file .\n"),
            ("folder as .com", {"l.bin": loader}, ["l.bin", "."],
             f"zandor: {read_folder} .com file .\n"),
            ("% signs in a name", {"p.com": program}, [percent_name, "p.com"],
             f"zandor: can't open loader file {percent_name}\n"),
            ("non-ASCII loader name", {"p.com": program}, ["загрузчик.bin", "p.com"],
             "zandor: can't open loader file загрузчик.bin\n"),
            ("non-ASCII .com name", {"l.bin": loader}, ["l.bin", "программа ü.com"],
             "zandor: can't open .com file программа ü.com\n"),
            ("name longer than a line buffer", {"p.com": program}, [long_name, "p.com"],
             f"zandor: can't open loader file {long_name}\n"),
        ]
        for what, files, inputs, expected in cases:
            with self.subTest(what):
                for name, data in files.items():
                    self.make(name, data)
                self.make("out.rom", OLD_ROM)
                before = self.listing()
                self.assertEqual(self.run_zandor(*inputs, "out.rom"), (1, expected))
                self.assertEqual(self.listing(), before)
                for name in files:
                    os.remove(self.path(name))

    def test_a_rom_that_cannot_be_created_is_reported_after_the_input_checks(self):
        self.make("l.bin", hostile_bytes(192, 8))
        self.make("p.com", hostile_bytes(256, 9))
        self.make("big.com", hostile_bytes(64384, 10))
        rom = os.path.join("no-such-folder", "out.rom")
        self.assertEqual(self.run_zandor("l.bin", "big.com", rom), (1, TOO_BIG))
        self.assertEqual(self.run_zandor("l.bin", "p.com", rom),
                         (1, f"zandor: can't create ROM file {rom}\n"))
        self.assertEqual(self.run_zandor("l.bin", "p.com", "."),
                         (1, "zandor: can't create ROM file .\n"))


class conversion_test(zandor_test):
    def test_every_kind_of_size_converts_to_its_layout(self):
        loader = hostile_bytes(192, 11)
        # (sectors, size of the ROM file)
        for sectors, rom_size in [(1, 323), (62, 8131), (63, 8262), (64, 8390),
                                  (127, 16457), (128, 16585), (502, 64472)]:
            with self.subTest(sectors=sectors):
                program = hostile_bytes(sectors * 128, sectors)
                self.make("l.bin", loader)
                self.make("p.com", program)
                self.assert_converts(loader, program, "l.bin", "p.com", "p.rom")
                self.assertEqual(os.path.getsize(self.path("p.rom")), rom_size)

    def test_only_the_first_192_bytes_of_a_long_loader_are_used(self):
        loader = hostile_bytes(5000, 12)
        program = hostile_bytes(8064, 13)
        self.make("l.bin", loader)
        self.make("p.com", program)
        self.assert_converts(loader, program, "l.bin", "p.com", "out.rom")
        self.assertEqual(self.read("out.rom")[:192], loader[:192])

    def test_an_existing_rom_is_replaced_whole(self):
        loader = hostile_bytes(192, 14)
        program = hostile_bytes(128, 15)
        self.make("l.bin", loader)
        self.make("p.com", program)
        self.make("out.rom", hostile_bytes(100000, 16))
        self.assert_converts(loader, program, "l.bin", "p.com", "out.rom")

    def test_the_rom_may_replace_either_input(self):
        loader = hostile_bytes(192, 17)
        program = hostile_bytes(16256, 18)
        for rom in ["p.com", "l.bin"]:
            with self.subTest(rom=rom):
                self.make("l.bin", loader)
                self.make("p.com", program)
                self.assert_converts(loader, program, "l.bin", "p.com", rom)

    def test_arguments_after_the_third_are_ignored(self):
        loader = hostile_bytes(192, 19)
        program = hostile_bytes(384, 20)
        self.make("l.bin", loader)
        self.make("p.com", program)
        self.make("keep.rom", OLD_ROM)
        self.assert_converts(loader, program, "l.bin", "p.com", "out.rom", "keep.rom",
                             "missing.com", "-v")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["keep.rom", "l.bin", "out.rom", "p.com"])
        self.assertEqual(self.read("keep.rom"), OLD_ROM)

    def test_names_of_any_characters_are_used_unchanged(self):
        loader = hostile_bytes(192, 21)
        program = hostile_bytes(1280, 22)
        self.make("my %s loader.bin", loader)
        self.make("100% prog.com", program)
        self.assert_converts(loader, program, "my %s loader.bin", "100% prog.com",
                             "%n out %d.rom")
        self.make("загрузчик é.bin", loader)
        self.assert_converts(loader, program, "загрузчик é.bin", "100% prog.com", "ROM ж.rom")

    @unittest.skipIf(WINDOWS, POSIX_ONLY)
    def test_a_program_that_arrives_in_pieces_is_read_whole(self):
        loader = hostile_bytes(192, 23)
        program = hostile_bytes(20000 // 128 * 128, 24)
        self.make("l.bin", loader)
        os.mkfifo(self.path("p.com"))

        def feed():
            with open(self.path("p.com"), "wb", buffering=0) as fifo:
                for start in range(0, len(program), 7000):
                    fifo.write(program[start:start + 7000])
                    time.sleep(0.05)

        writer = threading.Thread(target=feed)
        writer.start()
        self.addCleanup(writer.join)
        self.assert_converts(loader, program, "l.bin", "p.com", "out.rom")


@unittest.skipIf(WINDOWS, POSIX_ONLY)
class write_failure_test(zandor_test):
    def setUp(self):
        super().setUp()
        self.make("l.bin", hostile_bytes(192, 25))
        self.make("p.com", hostile_bytes(64256, 26))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_full_device_is_reported_and_not_removed(self):
        self.assertEqual(self.run_zandor("l.bin", "p.com", "/dev/full"),
                         (1, "zandor: can't write ROM file /dev/full\n"))
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))

    def test_a_rom_cut_short_by_the_file_size_limit_is_reported_and_removed(self):
        import resource

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))

        self.make("out.rom", OLD_ROM)
        self.assertEqual(self.run_zandor("l.bin", "p.com", "out.rom",
                                         preexec_fn=limit_file_size),
                         (1, "zandor: can't write ROM file out.rom\n"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["l.bin", "p.com"])


if __name__ == "__main__":
    program = unittest.main(argv=[sys.argv[0], "-v"] + UNITTEST_ARGUMENTS, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
