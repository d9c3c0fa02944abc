#!/usr/bin/env python3
"""End-to-end tests of the zandor command line.

Each test runs the built binary, as a user would, on fixtures that it makes
itself in a fresh temporary folder, and checks the exit status, the exact
text on standard error and the bytes of the ROM file.

    cli_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

COMMAND is how zandor is started, for example `build/zandor` or
`wine build/zandor.exe`; zandor-check is started the same way, from beside
it. --windows says that COMMAND runs a Windows build:
its standard error may end lines with CR LF, and the faults that only a
POSIX system can stage are skipped, each by name. The exit status is 0 when
the tests pass, 1 when one fails, and 77 when every test run was skipped.
"""

import os
import random
import re
import select
import shlex
import shutil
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


def beside_zandor(tool):
    """How to start another tool of the project, built beside zandor."""
    return ZANDOR[:-1] + [os.path.join(os.path.dirname(ZANDOR[-1]),
                                       os.path.basename(ZANDOR[-1]).replace("zandor", tool, 1))]


ZANDOR_CHECK = beside_zandor("zandor-check")
ZANDOR_PAD = beside_zandor("zandor-pad")
ZANDOR_BOOT = beside_zandor("zandor-boot")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")
# What Windows builds cannot be tested on under Wine, and why.
POSIX_ONLY = "needs a fault that only a POSIX system can stage"
FILE_SIZE_LIMIT = ("a file size limit (ulimit -f) is POSIX's; under Wine it stops Wine's own "
                   "server as well")
POSIX_LINKS = ("symbolic links to a file and /proc/self/fd are POSIX's; Wine follows them "
               "before a Windows call sees them")
POSIX_PERMISSIONS = "POSIX permissions and symbolic links, which Windows files do not have"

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


def whole_sectors(code):
    """code padded with zeros to a whole number of 128-byte sectors, as a
    .com file."""
    return code + bytes(-len(code) % 128)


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


def intel_hex(data, newline="\n"):
    """data as Intel HEX, as a programmer saves a read-back: records of 16
    bytes, each with its checksum, then the end-of-file record."""
    lines = []
    for at in range(0, len(data), 16):
        record = bytes([len(data[at:at + 16]), at >> 8 & 0xFF, at & 0xFF, 0]) + data[at:at + 16]
        lines.append(":" + (record + bytes([-sum(record) & 0xFF])).hex().upper())
    return (newline.join(lines + [":00000001FF"]) + newline).encode()


def s_records(data):
    """data as Motorola S-records: a header record, S1 records of 16 bytes,
    each with its checksum, and the closing S9 record."""
    def record(kind, address, payload):
        body = bytes([len(payload) + 3, address >> 8 & 0xFF, address & 0xFF]) + payload
        return f"S{kind}" + (body + bytes([~sum(body) & 0xFF])).hex().upper()
    lines = [record(0, 0, b"chip")]
    lines += [record(1, at, data[at:at + 16]) for at in range(0, len(data), 16)]
    return ("\n".join(lines + [record(9, 0, b"")]) + "\n").encode()


def read_until(run, ending, seconds=30):
    """What a running process writes on its standard output, read as it
    comes, until it ends with ending or seconds have passed."""
    seen = b""
    deadline = time.monotonic() + seconds
    while not seen.endswith(ending) and time.monotonic() < deadline:
        if select.select([run.stdout], [], [], 1)[0]:
            chunk = os.read(run.stdout.fileno(), 64)
            if not chunk:
                break
            seen += chunk
    return seen


def text_lines(output):
    """Output written in text mode, with each line end as LF: a Windows
    build ends its lines with CR LF."""
    return output.replace(b"\r\n", b"\n") if WINDOWS else output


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

    def mount(self, where, *how):
        if not os.path.exists(self.path(where)):
            os.makedirs(self.path(where))
        subprocess.run(["mount", *how, self.path(where)], check=True,
                       stdin=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["umount", self.path(where)], check=True)

    def full_disk(self, size="32k"):
        """A tmpfs of the given size at full/ (root only): too small for
        the largest ROM."""
        self.mount("full", "-t", "tmpfs", "-o", f"size={size}", "tmpfs")
        return "full"

    def run_tool(self, command, arguments, binary_output=False, **options):
        """Runs command with arguments in the test's folder; returns the exit
        status, standard output and standard error, as text, each line end
        as LF (standard output as it came with binary_output)."""
        result = subprocess.run(command + list(arguments), cwd=self.folder,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120, **options)
        stdout = result.stdout if binary_output else text_lines(result.stdout)
        return (result.returncode, stdout.decode("utf-8", "surrogateescape"),
                text_lines(result.stderr).decode("utf-8", "surrogateescape"))

    def run_zandor(self, *arguments, **options):
        status, stdout, stderr = self.run_tool(ZANDOR, arguments, **options)
        self.assertEqual(stdout, "")
        return status, stderr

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
        read_folder = "can't read"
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


def mount_works():
    """Whether this process may mount a tmpfs of its own: root on Linux,
    where the system allows it; tried once, on a folder of its own."""
    if not (hasattr(os, "geteuid") and os.geteuid() == 0 and sys.platform.startswith("linux")):
        return False
    with tempfile.TemporaryDirectory(prefix="zandor-mount-") as folder:
        try:
            tried = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", folder],
                                   stdin=subprocess.DEVNULL, capture_output=True)
        except OSError:
            return False
        if tried.returncode != 0:
            return False
        subprocess.run(["umount", folder], check=True, stdin=subprocess.DEVNULL)
    return True


MOUNT_WORKS = mount_works()


def can_mount():
    return MOUNT_WORKS


NEEDS_MOUNT = "needs root on Linux, to mount a small tmpfs of its own"


class write_failure_test(zandor_test):
    """A ROM that cannot be written whole leaves no partial image anywhere:
    a ROM written beside the file it replaces leaves that file as it was,
    and of one written in place the only name removed is the plain file
    that zandor emptied."""

    def setUp(self):
        super().setUp()
        self.program = hostile_bytes(64256, 26)
        self.make("l.bin", hostile_bytes(192, 25))
        self.make("p.com", self.program)

    def assert_write_fails(self, rom, **options):
        self.assertEqual(self.run_zandor("l.bin", "p.com", rom, **options),
                         (1, f"zandor: can't write ROM file {rom}\n"))

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_full_device_is_reported_and_left_alone(self):
        # A device node of the test's own, the same device as /dev/full.
        os.mknod(self.path("full.dev"), stat.S_IFCHR | 0o666, os.makedev(1, 7))
        self.assert_write_fails("full.dev")
        self.assertTrue(stat.S_ISCHR(os.lstat(self.path("full.dev")).st_mode))

    @unittest.skipIf(WINDOWS, FILE_SIZE_LIMIT)
    def test_a_rom_cut_short_by_the_file_size_limit_is_reported_and_removed(self):
        import resource

        def limit_file_size():
            # As a shell's ulimit -f leaves it: the signal at its default.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (10240, 10240))

        # A new ROM leaves nothing; one that replaces an earlier ROM leaves
        # that as it was.
        for before in [{}, {"out.rom": OLD_ROM}]:
            with self.subTest(before=sorted(before)):
                for name, data in before.items():
                    self.make(name, data)
                self.assert_write_fails("out.rom", preexec_fn=limit_file_size)
                self.assertEqual(self.listing(), {"l.bin": self.read("l.bin"),
                                                  "p.com": self.program, **before})

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_plain_rom_on_a_full_disk_is_removed(self):
        rom = os.path.join(self.full_disk(), "out.rom")
        self.assert_write_fails(rom)
        self.assertEqual(os.listdir(self.path("full")), [])

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    @unittest.skipIf(WINDOWS, POSIX_LINKS)
    def test_a_link_is_left_and_its_target_kept(self):
        target = os.path.join(self.full_disk(), "target.rom")
        self.make(target, OLD_ROM)
        os.symlink(target, self.path("link.rom"))
        self.assert_write_fails("link.rom")
        self.assertTrue(os.path.islink(self.path("link.rom")))
        self.assertEqual(self.listing()["full"], None)
        self.assertEqual(os.listdir(self.path("full")), ["target.rom"])
        self.assertEqual(self.read(target), OLD_ROM)

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "needs /proc/self/fd")
    @unittest.skipIf(WINDOWS, POSIX_LINKS)
    def test_standard_output_as_the_rom_is_emptied_and_its_link_left(self):
        # stdout stands in for /dev/stdout, a link to /proc/self/fd/1.
        os.symlink("/proc/self/fd/1", self.path("stdout"))
        redirected = os.path.join(self.full_disk(), "redirected")
        with open(self.path(redirected), "wb") as output:
            result = subprocess.run(ZANDOR + ["l.bin", "p.com", "stdout"], cwd=self.folder,
                                    stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"zandor: can't write ROM file stdout\n"))
        self.assertEqual(os.readlink(self.path("stdout")), "/proc/self/fd/1")
        self.assertEqual(self.read(redirected), b"")

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_hard_link_to_the_input_leaves_no_partial_rom(self):
        # A program of four pages' worth whose ROM needs a fifth page, on a
        # disk that has no room beyond the program.
        program = hostile_bytes(127 * 128, 27)
        disk = self.full_disk("64k")
        self.make(os.path.join(disk, "p.com"), program)
        os.link(self.path(os.path.join(disk, "p.com")), self.path(os.path.join(disk, "h.rom")))
        with open(self.path(os.path.join(disk, "filler")), "wb") as filler:
            try:
                filler.write(bytes(65536))
            except OSError:
                pass
        self.assertEqual(self.run_zandor("l.bin", os.path.join(disk, "p.com"),
                                         os.path.join(disk, "h.rom")),
                         (1, f"zandor: can't write ROM file {os.path.join(disk, 'h.rom')}\n"))
        self.assertEqual(sorted(os.listdir(self.path(disk))), ["filler", "h.rom", "p.com"])
        self.assertEqual(self.read(os.path.join(disk, "p.com")), program)
        self.assertTrue(os.path.samefile(self.path(os.path.join(disk, "p.com")),
                                         self.path(os.path.join(disk, "h.rom"))))

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_rom_that_cannot_be_removed_is_emptied(self):
        # A name that is a mount point can be written but neither removed
        # nor renamed over. With other hard links the ROM is written in
        # place, on the full disk; without, beside it, where the rename
        # fails. (links, what the target holds after)
        disk = self.full_disk()
        for links, after in [(["target.rom", "other.rom"], b""), (["target.rom"], OLD_ROM)]:
            with self.subTest(links=links):
                for name in os.listdir(self.path(disk)):
                    os.remove(self.path(os.path.join(disk, name)))
                target = os.path.join(disk, links[0])
                self.make(target, OLD_ROM)
                for link in links[1:]:
                    os.link(self.path(target), self.path(os.path.join(disk, link)))
                self.make("busy.rom", b"")
                subprocess.run(["mount", "--bind", self.path(target), self.path("busy.rom")],
                               check=True, stdin=subprocess.DEVNULL)
                try:
                    self.assert_write_fails("busy.rom")
                finally:
                    subprocess.run(["umount", self.path("busy.rom")], check=True)
                self.assertEqual(self.read(target), after)
                self.assertEqual(sorted(os.listdir(self.folder)),
                                 ["busy.rom", "full", "l.bin", "p.com"])


class replace_input_test(zandor_test):
    """An output that is one of the inputs, by whatever name or link, is
    written beside it and takes its place only once whole."""

    # (what, tool, arguments, links made first: name -> what it leads to)
    CASES = [
        ("the .com file as the ROM", "zandor", ["l.bin", "p.com", "p.com"], {}),
        ("the loader file as the ROM", "zandor", ["l.bin", "p.com", "l.bin"], {}),
        ("a symbolic link to the .com file", "zandor", ["l.bin", "p.com", "s.rom"],
         {"s.rom": "p.com"}),
        ("the .com file through a link", "zandor", ["l.bin", "s.com", "p.com"],
         {"s.com": "p.com"}),
        ("the image as the padded file", "zandor-pad", ["p.rom", "64K", "p.rom"], {}),
        ("a symbolic link to the image", "zandor-pad", ["p.rom", "64K", "s.bin"],
         {"s.bin": "p.rom"}),
    ]

    def make_inputs(self, folder):
        """l.bin, p.com (four pages' worth, whose ROM needs a fifth) and
        p.rom, its ROM, in folder, each with permissions of its own."""
        self.loader = hostile_bytes(192, 40)
        self.program = hostile_bytes(127 * 128, 41)
        self.image = expected_rom(self.loader, self.program)
        for name, data, mode in [("l.bin", self.loader, 0o604), ("p.com", self.program, 0o640),
                                 ("p.rom", self.image, 0o660)]:
            self.make(os.path.join(folder, name), data)
            os.chmod(self.path(os.path.join(folder, name)), mode)

    def snapshot(self, folder):
        """Every name in folder: its kind and permissions, and its bytes or
        where it leads."""
        entries = {}
        for name in os.listdir(self.path(folder)):
            path = self.path(os.path.join(folder, name))
            mode = os.lstat(path).st_mode
            entries[name] = (mode, os.readlink(path) if stat.S_ISLNK(mode) else
                             self.read(os.path.join(folder, name)))
        return entries

    def run_in(self, folder, tool, arguments):
        if tool == "zandor":
            return self.run_tool(ZANDOR, [os.path.join(folder, name) for name in arguments])
        image, size, padded = arguments
        return self.run_tool(ZANDOR_PAD, [os.path.join(folder, image), size,
                                          os.path.join(folder, padded)])

    @unittest.skipIf(WINDOWS, POSIX_PERMISSIONS)
    def test_the_output_takes_the_inputs_place_with_its_permissions_and_links(self):
        for what, tool, arguments, links in self.CASES:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=self.folder)
                self.make_inputs(folder)
                for name, target in links.items():
                    os.symlink(target, self.path(os.path.join(folder, name)))
                before = self.snapshot(folder)
                self.assertEqual(self.run_in(folder, tool, arguments), (0, "", ""))
                output = arguments[2]
                replaced = links.get(output, output)
                expected = dict(before)
                expected[replaced] = (before[replaced][0],
                                      expected_rom(self.loader, self.program) if tool == "zandor"
                                      else self.image + b"\xff" * (65536 - len(self.image)))
                self.assertEqual(self.snapshot(folder), expected)

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_failed_write_leaves_the_input_as_it_was_and_nothing_else(self):
        disk = self.full_disk("64k")
        filler = self.path(os.path.join(disk, "filler"))
        for what, tool, arguments, links in self.CASES:
            with self.subTest(what):
                for name in os.listdir(self.path(disk)):
                    os.remove(self.path(os.path.join(disk, name)))
                self.make_inputs(disk)
                for name, target in links.items():
                    os.symlink(target, self.path(os.path.join(disk, name)))
                # Room for 8 KiB more: part of the output, never all of it.
                handle = os.open(filler, os.O_WRONLY | os.O_CREAT)
                try:
                    while os.write(handle, bytes(4096)):
                        pass
                except OSError:
                    pass
                os.ftruncate(handle, max(0, os.fstat(handle).st_size - 8192))
                os.close(handle)
                before = self.snapshot(disk)
                what_output = "ROM file" if tool == "zandor" else "padded file"
                output = os.path.join(disk, arguments[2])
                self.assertEqual(self.run_in(disk, tool, arguments),
                                 (1, "", f"{tool}: can't write {what_output} {output}\n"))
                self.assertEqual(self.snapshot(disk), before)


class check_test(zandor_test):
    """zandor-check, on images that zandor wrote and on broken ones."""

    def setUp(self):
        super().setUp()
        self.program = hostile_bytes(8064, 27)
        self.make("l.bin", hostile_bytes(192, 28))
        self.make("p.com", self.program)
        self.assertEqual(self.run_zandor("l.bin", "p.com", "p.rom"), (0, ""))

    def check(self, *arguments):
        return self.run_tool(ZANDOR_CHECK, arguments)

    def test_a_sound_image_is_listed_block_by_block(self):
        listing = ("block 1: offset 192, page 0, length 7997, another block follows\n"
                   "block 2: offset 8192, page 1, length 67, last block\n"
                   "program: 8064 bytes, 63 sectors\n"
                   "image: 8262 bytes\n"
                   "smallest EPROM: 27C128 (16 KiB)\n")
        self.assertEqual(self.check("p.rom"), (0, listing, ""))
        self.assertEqual(self.check("p.rom", "p.com"),
                         (0, listing + "program matches p.com\n", ""))
        self.assertEqual(self.check("p.rom", "p.com", "l.bin"),
                         (0, listing + "program matches p.com\nloader area matches l.bin\n",
                          ""))

    def test_a_chip_read_back_verifies_against_the_com_and_the_loader(self):
        image = self.read("p.rom")
        for size in [65536, 1024 * 1024]:
            with self.subTest(size=size):
                self.make("chip.bin", image + b"\xff" * (size - len(image)))
                status, listing, stderr = self.check("chip.bin", "p.com", "l.bin")
                self.assertEqual((status, stderr), (0, ""))
                self.assertIn(f"image: 8262 bytes, then {size - 8262} erased bytes (0xFF) "
                              f"up to {size}\n", listing)
                self.assertTrue(listing.endswith("program matches p.com\n"
                                                 "loader area matches l.bin\n"))

    def test_a_loader_file_longer_than_the_area_must_be_padding_past_it(self):
        loader = self.read("l.bin")
        not_fit = ("zandor-check: loader file long.bin has {}, more than the loader area's "
                   "192, and is not padding (all 0x00 or all 0xFF) from offset {} on: the "
                   "loader does not fit\n")
        # (what follows the loader's 192 bytes, the diagnostic or None)
        cases = [(b"\x00" * 64, None), (b"\xff" * 8000, None), (b"\xff", None),
                 (b"\x3e\x01\xd3\x00\xc9\x00\x00\x00", not_fit.format("200 bytes", 192)),
                 (b"\x00" * 7 + b"\x01", not_fit.format("200 bytes", 199)),
                 (b"\xff\xff\x00", not_fit.format("195 bytes", 194)),
                 (b"\x00\xff", not_fit.format("194 bytes", 193))]
        for tail, message in cases:
            with self.subTest(tail=tail[:8]):
                self.make("long.bin", loader + tail)
                status, listing, stderr = self.check("p.rom", "p.com", "long.bin")
                if message is None:
                    self.assertEqual((status, stderr), (0, ""))
                    self.assertTrue(listing.endswith("loader area matches long.bin\n"))
                else:
                    self.assertEqual((status, listing, stderr), (1, "", message))

    def test_a_read_back_in_a_text_format_is_refused_with_how_to_make_a_binary(self):
        image = self.read("p.rom")
        bad_checksum = bytearray(intel_hex(image))
        # Another hex digit in the first record's checksum.
        bad_checksum[41] = ord("1" if bad_checksum[41] == ord("0") else "0")
        # A sound image whose loader happens to open with a HEX record.
        record = b":020000040000FA\n"
        self.make("l.bin", record + hostile_bytes(192 - len(record), 28))
        self.assertEqual(self.run_zandor("l.bin", "p.com", "colon.rom"), (0, ""))
        hex_advice = "is Intel HEX, not a binary image: make one with srec_cat"
        # (what, the file, the one line expected, or None for a sound image)
        cases = [
            ("Intel HEX", intel_hex(image),
             f"ROM file chip.txt {hex_advice} chip.txt -intel -o chip.txt.bin -binary"),
            ("Intel HEX with CR LF", intel_hex(image, "\r\n"),
             f"ROM file chip.txt {hex_advice} chip.txt -intel -o chip.txt.bin -binary"),
            ("S-records", s_records(image),
             "ROM file chip.txt is Motorola S-records, not a binary image: make one with "
             "srec_cat chip.txt -motorola -o chip.txt.bin -binary"),
            ("HEX with a wrong checksum", bytes(bad_checksum),
             "block 1 has a length of %d, over its page's budget of 7997 at offset 192"
             % (bad_checksum[192] | bad_checksum[193] << 8)),
            ("an image that opens like HEX", self.read("colon.rom"), None),
            ("Intel HEX as an editor may save it: a byte order mark, an empty line, "
             "blanks after each record",
             b"\xef\xbb\xbf\r\n" + intel_hex(image).replace(b"\n", b"  \n"),
             f"ROM file chip.txt {hex_advice} chip.txt -intel -o chip.txt.bin -binary"),
            ("Intel HEX of a 27C080, longer than any read-back as text",
             intel_hex(image + b"\xff" * (1024 * 1024 - len(image))),
             f"ROM file chip.txt {hex_advice} chip.txt -intel -o chip.txt.bin -binary"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                self.make("chip.txt", text)
                status, listing, stderr = self.check("chip.txt")
                if message is None:
                    self.assertEqual((status, stderr), (0, ""))
                else:
                    self.assertEqual((status, listing, stderr),
                                     (1, "", f"zandor-check: {message}\n"))

    def test_a_changed_byte_of_a_read_back_is_named_with_its_offset(self):
        chip = self.read("p.rom") + b"\xff" * (65536 - 8262)

        def changed(offset, mask):
            flipped = bytearray(chip)
            flipped[offset] ^= mask
            return bytes(flipped)

        # (what, the read-back, the one line expected)
        cases = [
            ("a programmed byte in the tail", changed(40000, 0x10),
             "image goes on after the last block at offset 40000"),
            ("a flipped bit in the program", changed(8197, 0x01),
             "program in the ROM differs from p.com at offset 8000 (ROM offset 8197)"),
            ("a flipped bit in the loader area", changed(5, 0x80),
             "loader area in the ROM differs from l.bin at offset 5"),
        ]
        for what, read_back, message in cases:
            with self.subTest(what):
                self.make("chip.bin", read_back)
                self.assertEqual(self.check("chip.bin", "p.com", "l.bin"),
                                 (1, "", f"zandor-check: {message}\n"))

    def test_the_smallest_eprom_is_named_at_each_boundary(self):
        # Sectors either side of the largest program each chip holds.
        cases = [(1, "27C64 (8 KiB)"), (62, "27C64 (8 KiB)"), (63, "27C128 (16 KiB)"),
                 (126, "27C128 (16 KiB)"), (127, "27C256 (32 KiB)"),
                 (254, "27C256 (32 KiB)"), (255, "27C512 (64 KiB)"),
                 (502, "27C512 (64 KiB)")]
        for sectors, chip in cases:
            with self.subTest(sectors=sectors):
                self.make("s.com", hostile_bytes(sectors * 128, sectors))
                self.assertEqual(self.run_zandor("l.bin", "s.com", "s.rom"), (0, ""))
                status, listing, _ = self.check("s.rom")
                self.assertEqual(status, 0)
                self.assertIn(f"\nsmallest EPROM: {chip}\n", listing)

    def test_a_listing_that_cannot_be_written_is_reported(self):
        import resource

        def limit_file_size():
            # As a shell's ulimit -f leaves it: the signal at its default.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

        cases = [("closed", {"preexec_fn": lambda: os.close(1)})]
        if not WINDOWS:  # FILE_SIZE_LIMIT
            cases.append(("past the file size limit", {"preexec_fn": limit_file_size}))
        if can_mount():
            os.mknod(self.path("full.dev"), stat.S_IFCHR | 0o666, os.makedev(1, 7))
            cases.append(("full", {}))
        for what, options in cases:
            with self.subTest(what):
                output_name = {"full": "full.dev", "past the file size limit": "listing"}
                with open(self.path(output_name[what]) if what in output_name else os.devnull,
                          "wb") as output:
                    result = subprocess.run(ZANDOR_CHECK + ["p.rom"], cwd=self.folder,
                                            stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.PIPE, timeout=120, **options)
                self.assertEqual((result.returncode, text_lines(result.stderr)),
                                 (1, b"zandor-check: can't write standard output\n"))

    def test_a_program_that_differs_from_the_com_file_is_named_with_its_offset(self):
        changed = bytearray(self.program)
        changed[8000] ^= 0xFF
        cases = [
            ("a changed byte", bytes(changed),
             "differs from x.com at offset 8000 (ROM offset 8197)"),
            ("a sector less", self.program[:-128], "has 8064 bytes, x.com has 7936"),
            ("a sector more", self.program + bytes(128), "has 8064 bytes, x.com has 8192"),
            ("longer than any program", self.program * 9,
             "has 8064 bytes, x.com has more than 64256"),
        ]
        for what, com, message in cases:
            with self.subTest(what):
                self.make("x.com", com)
                self.assertEqual(self.check("p.rom", "x.com"),
                                 (1, "", f"zandor-check: program in the ROM {message}\n"))

    def test_a_broken_image_or_missing_file_gets_one_diagnostic(self):
        image = self.read("p.rom")
        read_folder = "can't read"
        cases = [
            ("no arguments", [], None,
             "usage: zandor-check file.rom [file.com [loader.bin]]\n"
             "       zandor-check --board NAME|FILE file.rom [file.com [loader.bin]]\n"
             "       zandor-check --help | --version\n"
             "flags: file.rom    input ROM file, or chip read-back, to verify\n"
             "       file.com    input CP/M .com file to compare with it\n"
             "       loader.bin  input ROM loader file to compare with it\n"
             "       --board     a built-in board (zandor-boot --boards) or a board\n"
             "                   file: check that its loader reaches every block\n"),
            ("missing ROM", ["none.rom"], None, "zandor-check: can't open ROM file none.rom\n"),
            ("folder as ROM", ["."], None, f"zandor-check: {read_folder} ROM file .\n"),
            ("missing .com", ["p.rom", "none.com"], None,
             "zandor-check: can't open .com file none.com\n"),
            ("bad continuation byte", ["b.rom"], image[:8191] + b"\x02" + image[8192:],
             "zandor-check: block 1 has a continuation byte of 2, not 0 or 1 at offset 8191\n"),
            ("cut short", ["b.rom", "p.com"], image[:-1],
             "zandor-check: image ends inside block 2, which needs 70 bytes at offset 8261\n"),
            ("zeros after the image", ["b.rom"], image + bytes(100000),
             "zandor-check: image goes on after the last block at offset 8262\n"),
            ("longer than any chip", ["b.rom"], image + b"\xff" * (1024 * 1024),
             "zandor-check: ROM file b.rom is longer than 1048576 bytes, "
             "the largest chip read-back\n"),
            ("missing loader", ["p.rom", "p.com", "none.bin"], None,
             "zandor-check: can't open loader file none.bin\n"),
            ("short loader", ["p.rom", "p.com", "b.rom"], image[:191],
             "zandor-check: loader file b.rom has 191 bytes, fewer than the loader "
             "area's 192\n"),
        ]
        for what, arguments, broken, expected in cases:
            with self.subTest(what):
                if broken is not None:
                    self.make("b.rom", broken)
                self.assertEqual(self.check(*arguments), (1, "", expected))


UNKNOWN_CHIP = (
    "zandor-pad: unknown chip {}: the chips known are 27C64, 27C128, 27C256, 27C512, 27C010, "
    "27C020, 27C040, 27C080, 2716, 2732, 2764, 27128, 27256, 27512, 27010, 27020, 27040, "
    "27080, 27E512, 27SF512, 28C16, 28C17, 28C64, 28C256, 28C010, 29C256, 29C010, 29C040, "
    "29F010, 29F040, 39SF010, 39SF020, 39SF040, with or without the maker's letters in "
    "front and a grade behind (AT28C256-15PU)\n")


class pad_test(zandor_test):
    """zandor-pad, on images that zandor wrote and on broken ones."""

    USAGE = ("usage: zandor-pad [--at OFFSET | --bank N --bank-size SIZE] [--base FILE]\n"
             "                  file.rom SIZE padded.bin\n"
             "       zandor-pad --help | --version\n"
             "flags: file.rom    input ROM file to pad\n"
             "       SIZE        size of the chip in bytes, in hex, or with K or M (65536,\n"
             "                   0x10000, 64K, 1M), or the chip's name or part number\n"
             "                   (27C512, AT28C256, 27512: a chip, not 27512 bytes)\n"
             "       padded.bin  output: the image, then 0xFF bytes up to SIZE\n"
             "To place the image in a bigger chip, before file.rom:\n"
             "       --at OFFSET       at that offset in the chip, in bytes as SIZE's\n"
             "                         (0x8000, 32K; a bare number is bytes)\n"
             "       --bank N --bank-size SIZE\n"
             "                         in bank N (from 0) of banks of SIZE bytes\n"
             "       --base FILE       input: the chip's other bytes, from a file of\n"
             "                         SIZE bytes (default: 0xFF); may be padded.bin\n")

    def setUp(self):
        super().setUp()
        self.make("l.bin", hostile_bytes(192, 29))
        self.make("p.com", hostile_bytes(62 * 128, 30))
        self.assertEqual(self.run_zandor("l.bin", "p.com", "p.rom"), (0, ""))
        self.image = self.read("p.rom")

    def pad(self, *arguments):
        return self.run_tool(ZANDOR_PAD, arguments)

    def test_the_image_is_padded_with_erased_bytes_to_the_size(self):
        # (SIZE, in bytes); the image is 8131 bytes
        cases = [("8K", 8192), ("8131", 8131), ("65536", 65536), ("64K", 65536),
                 ("64k", 65536), ("1M", 1024 * 1024), ("1m", 1024 * 1024),
                 # chips, by name, in either case, with a maker's letters or none
                 ("27C64", 8192), ("27c128", 16384), ("M27C256", 32768), ("27C512", 65536),
                 ("AM27C010", 131072), ("27C020", 262144), ("27c040", 524288),
                 ("27C080", 1024 * 1024), ("28C64", 8192), ("AT28C256", 32768),
                 ("SST39SF010", 131072), ("sst39sf020", 262144), ("39SF040", 524288),
                 # as chips are marked: a revision's letters, a grade after a dash
                 ("M27C256B", 32768), ("AT28C64B", 8192), ("AT27C512R", 65536),
                 ("27C256-20", 32768), ("AT28C256-15PU", 32768), ("27c010-12", 131072),
                 # a bare part number is the chip, not a count of bytes
                 ("2764", 8192), ("27128", 16384), ("27256", 32768), ("27512", 65536),
                 ("27010", 131072), ("27020", 262144), ("27040", 524288),
                 ("27080", 1024 * 1024), ("M2764A-2", 8192), ("TMS27128", 16384),
                 # the EEPROMs and flash parts that stand in for an EPROM
                 ("SST27SF512", 65536), ("27SF512", 65536), ("W27C512", 65536),
                 ("W27E512-45", 65536), ("AT29C256", 32768), ("AT29C010A", 131072),
                 ("AT29C040A", 524288), ("AM29F010", 131072), ("AM29F040B-90", 524288),
                 ("AT28C010", 131072),
                 # sizes in hex, either case
                 ("0x2000", 8192), ("0X1FC3", 8131), ("0x8000", 32768), ("0xfFfF", 65535),
                 ("0x100000", 1024 * 1024)]
        for size, expected in cases:
            with self.subTest(size=size):
                self.assertEqual(self.pad("p.rom", size, "out.bin"), (0, "", ""))
                self.assertEqual(self.read("out.bin"),
                                 self.image + b"\xff" * (expected - len(self.image)))
                status, _, stderr = self.run_tool(ZANDOR_CHECK, ["out.bin", "p.com", "l.bin"])
                self.assertEqual((status, stderr), (0, ""))

    def test_a_padded_image_may_be_padded_again_and_replace_its_input(self):
        self.assertEqual(self.pad("p.rom", "64K", "p.rom"), (0, "", ""))
        self.assertEqual(self.pad("p.rom", "16K", "p.rom"), (0, "", ""))
        self.assertEqual(self.read("p.rom"), self.image + b"\xff" * (16384 - len(self.image)))

    def test_a_refusal_leaves_the_output_untouched(self):
        broken = bytearray(self.image)
        broken[-1] = 2
        self.make("broken.rom", bytes(broken))
        self.make("chip.hex", intel_hex(self.image))
        unreadable = (": give a number of bytes, in hex, or with K or M, such as 65536, "
                      "0x10000 or 64K")
        # (what, arguments, the one line expected)
        cases = [
            ("too few arguments", ["p.rom", "64K"], self.USAGE),
            ("SIZE smaller than the image", ["p.rom", "8130", "out.bin"],
             "zandor-pad: SIZE 8130 is 8130 bytes, smaller than the image of 8131 bytes "
             "in p.rom\n"),
            ("SIZE of 0", ["p.rom", "0K", "out.bin"],
             "zandor-pad: SIZE 0K is 0 bytes, smaller than the image of 8131 bytes in p.rom\n"),
            ("a bare number that names no chip is bytes", ["p.rom", "8000", "out.bin"],
             "zandor-pad: SIZE 8000 is 8000 bytes, smaller than the image of 8131 bytes "
             "in p.rom\n"),
            ("a bare part number is the chip", ["p.rom", "2732", "out.bin"],
             "zandor-pad: SIZE 2732 is 4096 bytes, smaller than the image of 8131 bytes "
             "in p.rom\n"),
            ("SIZE in hex smaller than the image", ["p.rom", "0x1FC2", "out.bin"],
             "zandor-pad: SIZE 0x1FC2 is 8130 bytes, smaller than the image of 8131 bytes "
             "in p.rom\n"),
            ("an unknown chip", ["p.rom", "AT27C999", "out.bin"],
             UNKNOWN_CHIP.format("AT27C999")),
            ("a chip's name with digits after it", ["p.rom", "27C2560", "out.bin"],
             UNKNOWN_CHIP.format("27C2560")),
            ("an unknown chip with a grade", ["p.rom", "M27C16B-45", "out.bin"],
             UNKNOWN_CHIP.format("M27C16B-45")),
            ("SIZE with a unit of its own", ["p.rom", "64KB", "out.bin"],
             f"zandor-pad: can't read SIZE 64KB{unreadable}\n"),
            ("SIZE in hex without digits", ["p.rom", "0x", "out.bin"],
             f"zandor-pad: can't read SIZE 0x{unreadable}\n"),
            ("SIZE in hex with a unit", ["p.rom", "0x10K", "out.bin"],
             f"zandor-pad: can't read SIZE 0x10K{unreadable}\n"),
            ("SIZE in hex with a wrong digit", ["p.rom", "0x1G000", "out.bin"],
             f"zandor-pad: can't read SIZE 0x1G000{unreadable}\n"),
            ("SIZE in hex over 1M", ["p.rom", "0x100001", "out.bin"],
             "zandor-pad: SIZE 0x100001 is over 1M (1048576 bytes), the largest that "
             "zandor-pad writes\n"),
            ("negative SIZE", ["p.rom", "-1", "out.bin"],
             f"zandor-pad: can't read SIZE -1{unreadable}\n"),
            ("empty SIZE", ["p.rom", "", "out.bin"], f"zandor-pad: can't read SIZE {unreadable}\n"),
            ("SIZE over 1M", ["p.rom", "2M", "out.bin"],
             "zandor-pad: SIZE 2M is over 1M (1048576 bytes), the largest that zandor-pad "
             "writes\n"),
            ("SIZE too long to count", ["p.rom", "9" * 30, "out.bin"],
             f"zandor-pad: SIZE {'9' * 30} is over 1M (1048576 bytes), the largest that "
             "zandor-pad writes\n"),
            ("broken image", ["broken.rom", "64K", "out.bin"],
             "zandor-pad: ROM file broken.rom is broken: block 1 has a continuation byte of 2, "
             "not 0 or 1 at offset 8130\n"),
            ("a read-back in Intel HEX", ["chip.hex", "64K", "out.bin"],
             "zandor-pad: ROM file chip.hex is Intel HEX, not a binary image: make one with "
             "srec_cat chip.hex -intel -o chip.hex.bin -binary\n"),
            ("missing image", ["none.rom", "64K", "out.bin"],
             "zandor-pad: can't open ROM file none.rom\n"),
            ("output that cannot be created", ["p.rom", "64K", "no-such-folder/out.bin"],
             "zandor-pad: can't create padded file no-such-folder/out.bin\n"),
        ]
        for what, arguments, expected in cases:
            with self.subTest(what):
                for existing in [True, False]:
                    if existing:
                        self.make("out.bin", OLD_ROM)
                    elif os.path.exists(self.path("out.bin")):
                        os.remove(self.path("out.bin"))
                    before = self.listing()
                    self.assertEqual(self.pad(*arguments), (1, "", expected))
                    self.assertEqual(self.listing(), before)

    def test_the_image_is_placed_at_its_offset_or_bank_and_the_base_kept(self):
        base = hostile_bytes(65536, 31)
        self.make("base.bin", base)
        # (what, options, SIZE, the image's offset, whether on the base,
        # the bytes from the offset that zandor-check takes); the image is
        # 8131 bytes
        cases = [
            ("erased, at offset 0", ["--at", "0"], "64K", 0, False, 65536),
            ("erased, a middle bank", ["--bank", "13", "--bank-size", "16K"], "512K",
             13 * 16384, False, 16384),
            ("erased, the last bank", ["--bank", "31", "--bank-size", "16K"], "39SF040",
             31 * 16384, False, 16384),
            ("erased, the image's end at the chip's", ["--at", str(65536 - 8131)], "27C512",
             65536 - 8131, False, 8131),
            ("a bare part number as an offset is bytes", ["--at", "27256"], "64K", 27256,
             False, 65536 - 27256),
            ("base, at offset 0", ["--base", "base.bin", "--at", "0x0"], "64K", 0, True, 8131),
            # a bank is the image, then erased bytes to the bank's end
            ("base, a middle bank", ["--bank", "1", "--bank-size", "16K", "--base",
                                     "base.bin"], "64K", 16384, True, 16384),
            ("base, the last bank", ["--base", "base.bin", "--bank", "3", "--bank-size",
                                     "0x4000"], "64K", 49152, True, 16384),
            ("base, at an offset in K", ["--at", "40K", "--base", "base.bin"], "64K", 40960,
             True, 8131),
        ]
        for what, options, size, offset, on_base, checked in cases:
            with self.subTest(what):
                chip_size = {"64K": 65536, "27C512": 65536, "512K": 524288,
                             "39SF040": 524288}[size]
                expected = bytearray(base if on_base else b"\xff" * chip_size)
                if "--bank" in options:
                    expected[offset:offset + checked] = b"\xff" * checked
                expected[offset:offset + len(self.image)] = self.image
                self.assertEqual(self.pad(*options, "p.rom", size, "out.bin"), (0, "", ""))
                chip = self.read("out.bin")
                self.assertEqual(chip, bytes(expected))
                self.make("slice.bin", chip[offset:offset + checked])
                status, _, stderr = self.run_tool(ZANDOR_CHECK, ["slice.bin", "p.com", "l.bin"])
                self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(self.read("base.bin"), base)

    def test_the_base_may_be_the_placed_chip_itself(self):
        base = hostile_bytes(32768, 32)
        self.make("chip.bin", base)
        self.assertEqual(self.pad("--base", "chip.bin", "--at", "8K", "p.rom", "32K",
                                  "chip.bin"), (0, "", ""))
        self.assertEqual(self.read("chip.bin"), base[:8192] + self.image + base[8192 + 8131:])

    def test_a_placement_that_cannot_be_made_leaves_the_output_untouched(self):
        self.make("base.bin", hostile_bytes(65536, 33))
        self.make("short.bin", hostile_bytes(65535, 34))
        unreadable = (": give a number of bytes, in hex, or with K or M, such as 65536, "
                      "0x10000 or 64K")
        # (what, arguments, the one line expected)
        cases = [
            ("the image past the chip's end", ["--at", "0xE03E", "p.rom", "64K", "out.bin"],
             "zandor-pad: the image of 8131 bytes in p.rom does not fit at offset 57406 in "
             "the chip of 65536 bytes\n"),
            ("an offset at the chip's end", ["--at", "64K", "p.rom", "64K", "out.bin"],
             "zandor-pad: OFFSET 64K is past the end of the chip of 65536 bytes\n"),
            ("an offset that is not a number", ["--at", "top", "p.rom", "64K", "out.bin"],
             f"zandor-pad: can't read OFFSET top{unreadable}\n"),
            ("a negative offset", ["--at", "-1", "p.rom", "64K", "out.bin"],
             f"zandor-pad: can't read OFFSET -1{unreadable}\n"),
            ("an offset named as a chip", ["--at", "27C256", "p.rom", "64K", "out.bin"],
             f"zandor-pad: can't read OFFSET 27C256{unreadable}\n"),
            ("a bank smaller than the image",
             ["--bank", "2", "--bank-size", "8000", "p.rom", "64K", "out.bin"],
             "zandor-pad: the image of 8131 bytes in p.rom does not fit in bank 2 of 8000 "
             "bytes\n"),
            ("a bank past the chip's last",
             ["--bank", "4", "--bank-size", "16K", "p.rom", "64K", "out.bin"],
             "zandor-pad: bank 4 of 16384 bytes is not in the chip of 65536 bytes\n"),
            ("a bank that ends past the chip's end",
             ["--bank", "1", "--bank-size", "40K", "p.rom", "64K", "out.bin"],
             "zandor-pad: bank 1 of 40960 bytes is not in the chip of 65536 bytes\n"),
            ("banks of 0 bytes", ["--bank", "0", "--bank-size", "0", "p.rom", "64K", "out.bin"],
             "zandor-pad: bank 0 of 0 bytes is not in the chip of 65536 bytes\n"),
            ("a bank that is not a number",
             ["--bank", "two", "--bank-size", "16K", "p.rom", "64K", "out.bin"],
             f"zandor-pad: can't read bank two{unreadable}\n"),
            ("a bank size that is not a number",
             ["--bank", "1", "--bank-size", "16KB", "p.rom", "64K", "out.bin"],
             f"zandor-pad: can't read bank size 16KB{unreadable}\n"),
            ("a bank without its size", ["--bank", "1", "p.rom", "64K", "out.bin"],
             "zandor-pad: --bank and --bank-size go together: bank N of banks of SIZE "
             "bytes\n"),
            ("a bank size without a bank", ["--bank-size", "16K", "p.rom", "64K", "out.bin"],
             "zandor-pad: --bank and --bank-size go together: bank N of banks of SIZE "
             "bytes\n"),
            ("both an offset and a bank",
             ["--at", "0", "--bank", "0", "--bank-size", "16K", "p.rom", "64K", "out.bin"],
             "zandor-pad: --at and --bank both place the image: give one\n"),
            ("a base one byte short", ["--base", "short.bin", "p.rom", "64K", "out.bin"],
             "zandor-pad: base file short.bin has 65535 bytes, not the chip's 65536\n"),
            ("a base of a bigger chip", ["--base", "base.bin", "p.rom", "32K", "out.bin"],
             "zandor-pad: base file base.bin has 65536 bytes, not the chip's 32768\n"),
            ("a missing base", ["--base", "none.bin", "p.rom", "64K", "out.bin"],
             "zandor-pad: can't open base file none.bin\n"),
            ("an option without the arguments after it", ["--at", "0", "p.rom", "64K"],
             self.USAGE),
        ]
        for what, arguments, expected in cases:
            with self.subTest(what):
                self.make("out.bin", OLD_ROM)
                before = self.listing()
                self.assertEqual(self.pad(*arguments), (1, "", expected))
                self.assertEqual(self.listing(), before)

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_padded_file_that_cannot_be_written_leaves_nothing(self):
        self.full_disk()
        self.assertEqual(self.pad("p.rom", "64K", "full/out.bin"),
                         (1, "", "zandor-pad: can't write padded file full/out.bin\n"))
        self.assertEqual(os.listdir(self.path("full")), [])


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
class boot_test(zandor_test):
    """zandor-boot, on images made with the reference loader."""

    GREETING = "Hello from a ROM made by zandor!\r\n"
    USAGE = ("usage: zandor-boot [--board NAME|FILE] [-t T-STATES] [--clock MHZ]\n"
             "                   [--keys-as-typed] [--trace FILE [--trace-from-hand-over]]\n"
             "                   file.rom [file.com]\n"
             "       zandor-boot --boards | --show-board NAME|FILE\n"
             "flags: --board NAME|FILE the board to run on: a built-in one's name or\n"
             "                         a board file (default: reference)\n"
             "       --boards          list the built-in boards\n"
             "       --show-board NAME|FILE\n"
             "                         print the board's description as a board file\n"
             "       -t, --t-states N  end the run after N T-states, 0 for no limit\n"
             "                         (default 100000000; none on a terminal)\n"
             "       --clock MHZ       run at that clock, not as fast as possible\n"
             "       --keys-as-typed   on a terminal, the erase key as it is, not as BS\n"
             "       --trace FILE      output file: a line for each instruction\n"
             "       --trace-from-hand-over\n"
             "                         start the trace at the program's first\n"
             "                         instruction, at 0x0100, not at reset\n"
             "       --help, --version this text, or the version\n"
             "       file.rom          input ROM file to run on the board\n"
             "       file.com          input CP/M .com file that the loader must load\n"
             "On a terminal, Ctrl-] ends the run; from a pipe, a Ctrl-C in the input\n"
             "breaks a program that runs.\n"
             "status: 0  the program ended at the warm boot, asked for input after the\n"
             "           input's end, or Ctrl-] ended the run\n"
             "        1  the loader refused the image, the program halted elsewhere, the\n"
             "           T-states ran out, the program at the hand-over is not file.com,\n"
             "           or another fault\n")

    def setUp(self):
        super().setUp()
        for name in ["loader.bin", "hello.com"]:
            with open(os.path.join(EXAMPLES, name), "rb") as file:
                self.make(name, file.read())
        self.hello = self.read("hello.com")
        self.assertEqual(self.run_zandor("loader.bin", "hello.com", "hello.rom"), (0, ""))

    def boot(self, *arguments):
        """The status, standard output as the program wrote it, and
        standard error."""
        return self.run_tool(ZANDOR_BOOT, arguments, binary_output=True)

    def test_an_image_placed_in_a_bigger_chip_boots_from_its_place(self):
        # Other images all around, and erased bytes in the page at 0x8000.
        self.make("base.bin", hostile_bytes(32768, 35) + b"\xff" * 8192
                  + hostile_bytes(24576, 36))
        # (what, zandor-pad's options, the board's offset of the image in
        # its 64 KiB ROM of 8 KiB pages)
        cases = [
            ("erased, at offset 0", ["--at", "0"], 0),
            ("erased, a middle bank", ["--bank", "3", "--bank-size", "8K"], 0x6000),
            ("erased, the last bank", ["--bank", "7", "--bank-size", "8K"], 0xE000),
            ("on a base, a middle bank", ["--base", "base.bin", "--at", "0x8000"], 0x8000),
            ("on a base, the last bank",
             ["--base", "base.bin", "--bank", "7", "--bank-size", "8K"], 0xE000),
        ]
        for what, options, offset in cases:
            with self.subTest(what):
                self.make("board.toml",
                          f'base = "reference"\n[rom]\nsize_kib = 64\noffset = {offset}\n'
                          .encode())
                status, _, stderr = self.run_tool(
                    ZANDOR_PAD, [*options, "hello.rom", "64K", "chip.bin"])
                self.assertEqual((status, stderr), (0, ""))
                self.assertEqual(self.boot("--board", "board.toml", "chip.bin", "hello.com"),
                                 (0, self.GREETING, ""))

    def test_the_example_prints_its_greeting_and_halts(self):
        image = self.read("hello.rom")
        self.make("chip.bin", image + b"\xff" * (65536 - len(image)))
        for arguments in [["hello.rom"], ["hello.rom", "hello.com"], ["chip.bin", "hello.com"]]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.boot(*arguments), (0, self.GREETING, ""))

    def test_names_of_any_characters_are_used_unchanged(self):
        self.make("ROM ж é %s.rom", self.read("hello.rom"))
        self.make("100% прог.com", self.hello)
        self.assertEqual(self.boot("--trace", "трасса %n.txt", "ROM ж é %s.rom", "100% прог.com"),
                         (0, self.GREETING, ""))
        self.assertTrue(self.read("трасса %n.txt").startswith(b"           0 0000 in/0 210000 "))
        self.assertEqual(self.boot("нет ж.rom"),
                         (1, "", "zandor-boot: can't open ROM file нет ж.rom\n"))

    def program(self, name, code):
        """A .com file of code, padded to a sector, and its image with the
        reference loader, name.com and name.rom."""
        self.make(f"{name}.com", whole_sectors(code))
        self.assertEqual(self.run_zandor("loader.bin", f"{name}.com", f"{name}.rom"), (0, ""))
        return f"{name}.rom"

    def boot_with_input(self, data, *arguments):
        result = subprocess.run(ZANDOR_BOOT + list(arguments), cwd=self.folder, input=data,
                                capture_output=True, timeout=120)
        return result.returncode, result.stdout, text_lines(result.stderr).decode()

    def test_each_fault_gets_one_diagnostic(self):
        changed = bytearray(self.hello)
        changed[5] ^= 0x01
        self.make("changed.com", bytes(changed))
        self.make("long.com", self.hello * 503)
        self.make("empty.com", b"")
        self.make("part.com", self.hello + b"\x1a")
        os.mkdir(self.path("folder.com"))
        self.program("loop", b"\x18\xfe")  # jr $
        self.make("twice.com", self.hello * 2)
        self.assertEqual(self.run_zandor("loader.bin", "twice.com", "twice.rom"), (0, ""))
        self.make("long.rom", self.read("hello.rom") + b"\xff" * 65536)
        image = self.read("hello.rom")
        self.make("broken.rom", image[:192] + b"\x00\x00" + image[194:])
        self.make("spin.rom", b"\x18\xfe" + image[2:])  # jr $ in the loader area
        # (what, arguments, standard output, the one line on standard error)
        cases = [
            ("no arguments", [], "", self.USAGE),
            ("a .com that differs", ["hello.rom", "changed.com"], "",
             "zandor-boot: RAM differs from changed.com at address 0x0105 at the hand-over\n"),
            ("a program longer than the .com", ["twice.rom", "hello.com"], "",
             "zandor-boot: the program at the hand-over is 256 bytes long, hello.com 128\n"),
            ("a program shorter than the .com", ["hello.rom", "twice.com"], "",
             "zandor-boot: the program at the hand-over is 128 bytes long, twice.com 256\n"),
            ("a .com longer than the program", ["hello.rom", "long.com"], "",
             "zandor-boot: .com file long.com is longer than 64256 bytes, the largest "
             "program\n"),
            ("an empty .com", ["hello.rom", "empty.com"], "",
             "zandor-boot: .com file empty.com is not one or more CP/M sectors in size\n"),
            ("a .com of part of a sector", ["hello.rom", "part.com"], "",
             "zandor-boot: .com file part.com is not one or more CP/M sectors in size\n"),
            ("a .com that cannot be read", ["hello.rom", "folder.com"], "",
             "zandor-boot: can't read .com file folder.com\n"),
            ("a program that never halts", ["loop.rom"], "",
             "zandor-boot: the machine did not halt within 100000000 T-states: PC 0x0100, "
             "ROM switched out\n"),
            ("a budget of its own", ["-t", "5000000", "loop.rom"], "",
             "zandor-boot: the machine did not halt within 5000000 T-states: PC 0x0100, "
             "ROM switched out\n"),
            ("a loader that never hands over", ["--t-states", "1000", "spin.rom"], "",
             "zandor-boot: the machine did not halt within 1000 T-states: PC 0x0000, "
             "ROM switched in\n"),
            ("a ROM longer than the chip", ["long.rom"], "",
             "zandor-boot: ROM file long.rom is longer than 65536 bytes, the reference "
             "machine's 27C512\n"),
            ("a broken image refused by the loader", ["broken.rom", "hello.com"],
             "?\r\n",
             "zandor-boot: the loader halted before the hand-over to 0x0100\n"),
            ("missing ROM", ["none.rom"], "", "zandor-boot: can't open ROM file none.rom\n"),
            ("missing .com", ["hello.rom", "none.com"], "",
             "zandor-boot: can't open .com file none.com\n"),
        ]
        for what, arguments, stdout, stderr in cases:
            with self.subTest(what):
                self.assertEqual(self.boot(*arguments), (1, stdout, stderr))
        self.assertEqual(os.listdir(self.path("folder.com")), [])

    def test_a_refusal_without_a_com_file_is_a_failure(self):
        image = self.read("hello.rom")
        self.make("broken.rom", image[:-1] + b"\x07")
        self.assertEqual(self.boot("broken.rom"),
                         (1, "?\r\n",
                          "zandor-boot: the loader halted before the hand-over to 0x0100\n"))

    def test_the_budget_is_a_whole_decimal_number(self):
        self.program("loop", b"\x18\xfe")  # jr $
        refused = ["", "x", "-1", "+5", "-0", " 5", "5 ", "1.5", "1e6", "0x10",
                   "18446744073709551616"]
        for text in refused:
            with self.subTest(text=text):
                self.assertEqual(self.boot("-t", text, "hello.rom"), (
                    1, "", "zandor-boot: -t takes a whole decimal number of T-states up to "
                           f"18446744073709551615, not '{text}'\n"))
        accepted = [("0", "hello.rom", 0, ""), ("3000000", "hello.rom", 0, ""),
                    ("18446744073709551615", "hello.rom", 0, ""),
                    ("007", "loop.rom", 1, "zandor-boot: the machine did not halt within 7 "
                                           "T-states: PC 0x0003, ROM switched in\n")]
        for text, rom, status, stderr in accepted:
            with self.subTest(text=text):
                self.assertEqual(self.boot(f"--t-states={text}", rom)[::2], (status, stderr))

    def test_the_clock_is_a_decimal_number_of_mhz(self):
        for text in ["", "x", "0", "0.0", "-4", "+4", " 4", "4 ", "1e3", "0x10", "1000.5", "inf",
                     "nan"]:
            with self.subTest(text=text):
                self.assertEqual(self.boot("--clock", text, "hello.rom"), (
                    1, "", "zandor-boot: --clock takes a clock in MHz above 0 and up to 1000, "
                           f"such as 3.6864, not '{text}'\n"))
        # The hello program's load and run take 14 ms at 100 MHz.
        for text in ["100", "250.0", "1000"]:
            with self.subTest(text=text):
                self.assertEqual(self.boot("--clock", text, "hello.rom"), (0, self.GREETING, ""))

    # The programs that read the console through its ports. echo shows each
    # byte it reads, a control byte in caret notation (CR as ^M).
    ECHO = bytes.fromhex(
        "db01"      # 0100 next: in a, (1)   the next byte
        "fe20"      # 0102       cp 0x20
        "3008"      # 0104       jr nc, put
        "f5"        # 0106       push af
        "3e5e"      # 0107       ld a, '^'
        "d301"      # 0109       out (1), a
        "f1"        # 010B       pop af
        "c640"      # 010C       add a, 0x40
        "d301"      # 010E put:  out (1), a
        "18ee")     # 0110       jr next
    POLL = bytes.fromhex(
        "db02"      # 0100 wait: in a, (2)   whether a byte waits
        "b7"        # 0102       or a
        "28fb"      # 0103       jr z, wait
        "db01"      # 0105       in a, (1)
        "d301"      # 0107       out (1), a
        "18f5")     # 0109       jr wait

    def test_piped_input_reaches_the_program_with_each_line_end_as_cr(self):
        self.program("echo", self.ECHO)
        self.program("poll", self.POLL)
        # (standard input, what echo prints, what poll prints); each run
        # ends with status 0 when the program asks after the input's end.
        cases = [
            (b"", b"", b""),
            (b"RUN\n", b"RUN^M", b"RUN\r"),
            (b"a\r\nb\nc", b"a^Mb^Mc", b"a\rb\rc"),
            (b"\r\r\n\n\r", b"^M^M^M^M", b"\r\r\r\r"),
            (b"\x03\x00\xff\x1a", b"^C^@\xff^Z", b"\x03\x00\xff\x1a"),
            (b"x\r" + b"\n" * 9000, b"x^M" + b"^M" * 8999, b"x\r" + b"\r" * 8999),
        ]
        for data, echoed, polled in cases:
            with self.subTest(data=data[:12]):
                self.assertEqual(self.boot_with_input(data, "echo.rom", "echo.com"),
                                 (0, echoed, ""))
                self.assertEqual(self.boot_with_input(data, "poll.rom"), (0, polled, ""))

    # CP/M programs that read the console through the BDOS, as real ones do.
    ASK = bytes.fromhex(
        "0e09"      # 0100       ld c, 9        print string
        "111e01"    # 0102       ld de, prompt
        "cd0500"    # 0105       call 5
        "0e01"      # 0108 next: ld c, 1        console input, echoed
        "cd0500"    # 010A       call 5
        "fe0d"      # 010D       cp 0x0D
        "20f7"      # 010F       jr nz, next
        "0e09"      # 0111       ld c, 9
        "112501"    # 0113       ld de, bye
        "cd0500"    # 0116       call 5
        "0e00"      # 0119       ld c, 0        warm boot
        "cd0500"    # 011B       call 5
    ) + b"Name? $" + b"\r\nBye$"
    SWAP = bytes.fromhex(
        "0e0b"      # 0100 wait: ld c, 11       console status
        "cd0500"    # 0102       call 5
        "b7"        # 0105       or a
        "28f8"      # 0106       jr z, wait
        "0e06"      # 0108       ld c, 6        direct input, not echoed
        "1eff"      # 010A       ld e, 0xFF
        "cd0500"    # 010C       call 5
        "ee20"      # 010F       xor 0x20       the other case
        "5f"        # 0111       ld e, a
        "0e02"      # 0112       ld c, 2        console output
        "cd0500"    # 0114       call 5
        "18e7")     # 0117       jr wait

    def test_piped_input_reaches_the_bdos_functions(self):
        self.program("ask", self.ASK)
        self.program("swap", self.SWAP)
        # Each run ends with status 0: at the warm boot, or when the program
        # asks for more after the input's end.
        cases = [
            ("ask", b"Alice\n", b"Name? Alice\r\r\nBye"),
            ("ask", b"Bob\r\nleft over", b"Name? Bob\r\r\nBye"),
            ("ask", b"Al", b"Name? Al"),
            ("ask", b"", b"Name? "),
            ("swap", b"abc\r\nXyZ\n", b"ABC-xYz-"),
            ("swap", b"", b""),
        ]
        for name, data, output in cases:
            with self.subTest(name=name, data=data):
                self.assertEqual(self.boot_with_input(data, f"{name}.rom", f"{name}.com"),
                                 (0, output, ""))

    def test_the_runs_that_cannot_vouch_for_a_com_file_fail(self):
        # A loader of its own that asks the console for a byte, then halts.
        self.make("asks.bin", b"\xdb\x01\x76" + bytes(189))  # in a, (1); halt
        self.assertEqual(self.run_zandor("asks.bin", "hello.com", "asks.rom"), (0, ""))
        self.make("hello.hex", intel_hex(self.read("hello.rom")))
        os.link(self.path("hello.rom"), self.path("linked.rom"))
        hex_advice = ("zandor-boot: ROM file hello.hex is Intel HEX, not a binary image: make "
                      "one with srec_cat hello.hex -intel -o hello.hex.bin -binary\n")
        # (what, arguments, status, standard error)
        cases = [
            ("the input's end before the hand-over", ["asks.rom"], 0, ""),
            ("the same, with a .com file to compare", ["asks.rom", "hello.com"], 1,
             "zandor-boot: the run ended before the hand-over to 0x0100: hello.com was not "
             "compared\n"),
            ("a ROM file in Intel HEX", ["hello.hex"], 1, hex_advice),
            ("a trace over the ROM file", ["--trace", "linked.rom", "hello.rom"], 1,
             "zandor-boot: the trace file linked.rom is the input hello.rom\n"),
            ("a trace over the .com file", ["--trace=hello.com", "hello.rom", "hello.com"], 1,
             "zandor-boot: the trace file hello.com is the input hello.com\n"),
        ]
        files = {name: self.read(name) for name in os.listdir(self.folder)}
        for what, arguments, status, stderr in cases:
            with self.subTest(what):
                self.assertEqual(self.boot_with_input(b"", *arguments), (status, b"", stderr))
                self.assertEqual({name: self.read(name) for name in os.listdir(self.folder)},
                                 files)

    def test_a_run_of_prefixes_ends_at_any_budget(self):
        rom = prefix_fill_rom(self)
        # (budget past the prefixes' start, prefixes run): the last one
        # runs whole, 4 T-states.
        for past, prefixes in [(1, 1), (4, 1), (5, 2), (4 * 0xE4, 0xE4), (4 * 65536 + 3, 65537),
                               (20_000_000, 5_000_000)]:
            with self.subTest(past=past):
                budget = PREFIX_FILL_T_STATES + past
                pc = (0x001C + prefixes) % 65536
                self.assertEqual(self.boot("-t", str(budget), rom),
                                 (1, "", f"zandor-boot: the machine did not halt within {budget} "
                                          f"T-states: PC 0x{pc:04X}, ROM switched out\n"))
        # The trace and the hand-over see each prefix: the one at 0x0100 is
        # the program's first instruction.
        budget = PREFIX_FILL_T_STATES + 4 * (0x0100 - 0x001C) + 8
        self.assertEqual(self.boot("-t", str(budget), "--trace", "t.txt", "--trace-from-hand-over",
                                   rom)[0], 1)
        start = PREFIX_FILL_T_STATES + 4 * (0x0100 - 0x001C)
        self.assertEqual([line.split()[:5] for line in self.read("t.txt").decode().splitlines()],
                         [[str(start), "0100", "out/0", "DD", "NOP"],
                          [str(start + 4), "0101", "out/0", "DD", "NOP"]])

    def test_a_hand_over_is_a_jump_to_0x0100_and_not_one_to_a_prefix_before_it(self):
        def loader(target):
            """Puts DD at 0x00FF and a HALT at 0x0100, the warm boot at
            0x0001 pointing at the HALT, and jumps to target."""
            return bytes([
                0x3E, 0xDD, 0x32, 0xFF, 0x00,        # ld a, 0xdd; ld (0x00ff), a
                0x3E, 0x76, 0x32, 0x00, 0x01,        # ld a, 0x76; ld (0x0100), a
                0x21, 0x00, 0x01, 0x22, 0x01, 0x00,  # ld hl, 0x0100; ld (0x0001), hl
                0x21, 0xC3, target & 0xFF,           # ld hl, jp and target's low byte
                0x22, 0x1F, 0x00,                    # ld (0x001f), hl
                0x3E, target >> 8, 0x32, 0x21, 0x00,  # ld a, its high byte; ld (0x0021), a
                0x3E, 0x80, 0xD3, 0x00,              # ld a, 0x80; out (0), a: the ROM out
            ])                                       # 0x001F in RAM: jp target
        self.make("one.com", bytes(128))
        for target, expected in [
                (0x0100, (0, "", "")),
                (0x00FF, (1, "", "zandor-boot: the loader halted before the hand-over to "
                                  "0x0100\n"))]:
            with self.subTest(target=hex(target)):
                code = loader(target)
                self.make("jump.bin", code + bytes(192 - len(code)))
                self.assertEqual(self.run_zandor("jump.bin", "one.com", "jump.rom"), (0, ""))
                self.assertEqual(self.boot("jump.rom"), expected)

    def test_output_reaches_a_pipe_while_the_program_runs_on(self):
        self.program("busy", bytes.fromhex(
            "0e09"      # 0100       ld c, 9        print string
            "110a01"    # 0102       ld de, line
            "cd0500"    # 0105       call 5
            "18fe"      # 0108 busy: jr busy
        ) + b"started\r\n$")
        run = subprocess.Popen(ZANDOR_BOOT + ["-t", "0", "busy.rom"], cwd=self.folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        self.addCleanup(run.kill)
        self.assertEqual(read_until(run, b"\r\n"), b"started\r\n")
        self.assertIsNone(run.poll())

    PROMPT = bytes.fromhex(
        "0e09"      # 0100       ld c, 9        print string
        "111a01"    # 0102       ld de, prompt
        "cd0500"    # 0105       call 5
        "0e0b"      # 0108 wait: ld c, 11       console status
        "cd0500"    # 010A       call 5
        "b7"        # 010D       or a
        "28f8"      # 010E       jr z, wait
        "0e01"      # 0110       ld c, 1        console input, echoed
        "cd0500"    # 0112       call 5
        "0e00"      # 0115       ld c, 0        warm boot
        "cd0500"    # 0117       call 5
    ) + b"Key? $"

    def test_a_program_polling_a_pipe_shows_its_prompt_and_waits_for_the_answer(self):
        self.program("prompt", self.PROMPT)
        run = subprocess.Popen(ZANDOR_BOOT + ["prompt.rom", "prompt.com"], cwd=self.folder,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        self.addCleanup(run.kill)
        # The prompt comes before any answer; the wait for one, polling, is
        # longer than the default budget would last if it were spent.
        seen = read_until(run, b"Key? ")
        self.assertEqual(seen, b"Key? ")
        time.sleep(1)
        stdout, stderr = run.communicate(b"k\n", timeout=60)
        self.assertEqual((run.returncode, seen + stdout, stderr), (0, b"Key? k", b""))

    def test_the_trace_has_a_line_for_each_instruction_before_it_runs(self):
        self.assertEqual(self.boot("--trace", "hello.trace", "hello.rom"),
                         (0, self.GREETING, ""))
        lines = self.read("hello.trace").decode().splitlines()
        fields = [line.split() for line in lines]
        register_names = ["AF", "BC", "DE", "HL", "IX", "IY", "SP"]
        # The loader's first instruction, from reset.
        self.assertEqual(fields[0], ["0", "0000", "in/0", "210000", "LD", "HL,0x0000"] +
                         [f"{name}=FFFF" for name in register_names])
        at_start = [line for line in fields if line[1] == "0100"]
        # The page bits that the loader leaves in the latch mean nothing
        # once the ROM is out.
        self.assertRegex(at_start[0][2], r"^out/[0-7]$")
        self.assertEqual(at_start[0][3:6], ["110901", "LD", "DE,0x0109"])
        self.assertRegex(fields[-1][2], r"^out/[0-7]$")
        self.assertEqual(fields[-1][3:5], ["76", "HALT"])
        t_states = [int(line[0]) for line in fields]
        self.assertEqual(t_states, sorted(set(t_states)))
        self.assertEqual({tuple(field[:3] for field in line[-7:]) for line in fields},
                         {tuple(f"{name}=" for name in register_names)})
        # Every number in a mnemonic is 0x hex, a byte or a word; only bit
        # numbers and interrupt modes are single digits.
        numbers = {number for line in fields
                   for number in re.findall(r"[#\w]*\d[#\w]*", " ".join(line[4:-7]))}
        self.assertIn("0x0109", numbers)
        self.assertEqual({number for number in numbers
                          if not re.fullmatch(r"0x[0-9A-F]{2}(?:[0-9A-F]{2})?|[0-7]", number)},
                         set())
        # A relative jump shows its target, counted from the next instruction.
        jumps = [line for line in fields if line[4] in ("JR", "DJNZ")]
        self.assertTrue(any(int(line[3][2:4], 16) >= 0x80 for line in jumps))
        for line in jumps:
            offset = int(line[3][2:4], 16)
            target = (int(line[1], 16) + 2 + offset - (0x100 if offset >= 0x80 else 0)) & 0xFFFF
            self.assertEqual(line[5].split(",")[-1], f"0x{target:04X}", line)

    @unittest.skipIf(WINDOWS, FILE_SIZE_LIMIT)
    def test_output_past_the_file_size_limit_is_reported(self):
        self.program("print", b"\x3e\x78\xd3\x01\x18\xfc")  # ld a, 'x'; out (1), a; jr $-2

        def limit_file_size():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))

        with open(self.path("out.txt"), "wb") as out:
            result = subprocess.run(ZANDOR_BOOT + ["-t", "0", "print.rom"], cwd=self.folder,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                    preexec_fn=limit_file_size, timeout=120)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"zandor-boot: can't write standard output\n"))
        self.assertEqual(self.read("out.txt"), b"x" * 16384)
        result = subprocess.run(ZANDOR_BOOT + ["-t", "0", "--trace", "t.txt", "print.rom"],
                                cwd=self.folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=limit_file_size, timeout=120)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"zandor-boot: can't write trace file t.txt\n"))
        self.assertFalse(os.path.exists(self.path("t.txt")))

    @unittest.skipIf(WINDOWS, POSIX_ONLY)
    def test_the_trace_of_a_failed_run_is_kept_only_when_whole(self):
        self.program("loop", b"\x18\xfe")  # jr $
        out_of_time = "zandor-boot: the machine did not halt within 500000 T-states: PC 0x0100, "\
                      "ROM switched out\n"

        def run(limit=None):
            def limit_file_size():
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            result = subprocess.run(ZANDOR_BOOT + ["-t", "500000", "--trace", "t.txt", "loop.rom"],
                                    cwd=self.folder, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120,
                                    preexec_fn=limit_file_size if limit else None)
            return result.returncode, result.stdout, result.stderr.decode()

        # Kept, up to the last instruction that ran, its line whole.
        self.assertEqual(run(), (1, b"", out_of_time))
        whole = self.read("t.txt")
        last = whole.decode().splitlines()[-1].split()
        self.assertTrue(whole.endswith(b"\n"))
        self.assertEqual([last[1]] + last[3:5], ["0100", "18FE", "JR"])
        self.assertLess(500000 - int(last[0]), 12)
        # One byte short of it: only the last write, at the end, fails. The
        # trace goes, and both faults are said.
        self.assertNotEqual(len(whole) % 4096, 0)
        # The trace of the run before, if any, stays as it was.
        for earlier in [True, False]:
            with self.subTest(earlier=earlier):
                if not earlier:
                    os.remove(self.path("t.txt"))
                before = self.listing()
                self.assertEqual(run(len(whole) - 1),
                                 (1, b"", "zandor-boot: can't write trace file t.txt\n" +
                                  out_of_time))
                self.assertEqual(self.listing(), before)

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_output_to_a_full_disk_is_reported(self):
        self.program("print", b"\x3e\x78\xd3\x01\x18\xfc")  # ld a, 'x'; out (1), a; jr $-2
        disk = self.full_disk()
        with open(self.path(os.path.join(disk, "out.txt")), "wb") as out:
            result = subprocess.run(ZANDOR_BOOT + ["-t", "0", "print.rom"], cwd=self.folder,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                    timeout=120)
        self.assertEqual((result.returncode, text_lines(result.stderr)),
                         (1, b"zandor-boot: can't write standard output\n"))
        written = self.read(os.path.join(disk, "out.txt"))
        self.assertEqual(written, b"x" * len(written))
        os.remove(self.path(os.path.join(disk, "out.txt")))
        trace = os.path.join(disk, "t.txt")
        result = subprocess.run(ZANDOR_BOOT + ["-t", "0", "--trace", trace, "print.rom"],
                                cwd=self.folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((result.returncode, text_lines(result.stderr)),
                         (1, f"zandor-boot: can't write trace file {trace}\n".encode()))
        self.assertEqual(os.listdir(self.path(disk)), [])


# A loader that fills all of RAM with DD prefixes and switches the ROM out,
# so that the CPU runs on from 0x001C in RAM one prefix after another,
# through the whole of memory and round again, for ever.
PREFIX_FILL = bytes([
    0x21, 0x00, 0x20,  # ld hl, 0x2000
    0x36, 0xDD,        # ld (hl), 0xdd
    0x11, 0x01, 0x20,  # ld de, 0x2001
    0x01, 0xFF, 0xDF,  # ld bc, 0xdfff
    0xED, 0xB0,        # ldir: 0x2000-0xffff
    0x21, 0x00, 0x20,  # ld hl, 0x2000
    0x11, 0x00, 0x00,  # ld de, 0x0000
    0x01, 0x00, 0x20,  # ld bc, 0x2000
    0xED, 0xB0,        # ldir: 0x0000-0x1fff, the RAM under the ROM
    0x3E, 0x80,        # ld a, 0x80
    0xD3, 0x00,        # out (0), a: the ROM out; 0x001C on is RAM's
])
# The T-states before the first prefix at 0x001C runs.
PREFIX_FILL_T_STATES = (4 * 10 + 21 * 0xDFFE + 16 + 3 * 10 + 21 * 0x1FFF + 16 + 7 + 11)


def prefix_fill_rom(test):
    """prefix.rom, PREFIX_FILL as the loader, made in test's folder."""
    test.make("prefix.bin", PREFIX_FILL + bytes(192 - len(PREFIX_FILL)))
    test.make("one.com", bytes(128))
    test.assertEqual(test.run_zandor("prefix.bin", "one.com", "prefix.rom"), (0, ""))
    return "prefix.rom"


TMUX = shutil.which("tmux")
WINE_CONSOLE = ("Wine's console is not a real one: it echoes a key typed while the program "
                "works and holds it back from a poll")


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
@unittest.skipUnless(TMUX, "needs tmux (Debian's package tmux), to give zandor-boot a terminal")
class terminal_test(zandor_test):
    """zandor-boot on a terminal of its own, in tmux, typed at as a user would."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(EXAMPLES, "loader.bin"), "rb") as file:
            self.make("loader.bin", file.read())
        for name, code in [("echo", boot_test.ECHO), ("say", b"\x3e\x61\xd3\x01\x18\xfe")]:
            self.make(f"{name}.com", whole_sectors(code))
            self.assertEqual(self.run_zandor("loader.bin", f"{name}.com", f"{name}.rom"), (0, ""))
        self.socket = self.path("tmux.socket")
        self.addCleanup(subprocess.run, [TMUX, "-S", self.socket, "kill-server"],
                        capture_output=True)

    def tmux(self, *arguments):
        return subprocess.run([TMUX, "-S", self.socket, *arguments], check=True,
                              capture_output=True, text=True, timeout=30).stdout

    def start(self, *arguments, setting="", under=()):
        """Runs zandor-boot with arguments in a fresh tmux pane, after the
        shell's commands of setting, if any, noting the terminal's settings
        before and after, its process and its status; under a command, such
        as strace, if given."""
        for note in ["before", "after", "status", "pid"]:
            if os.path.exists(self.path(note)):
                os.remove(self.path(note))
        # A server of its own for each pane: one just told to end may still
        # hold its socket, and a new session there fails.
        self.panes = getattr(self, "panes", 0) + 1
        self.socket = self.path(f"tmux-{self.panes}.socket")
        self.addCleanup(subprocess.run, [TMUX, "-S", self.socket, "kill-server"],
                        capture_output=True)
        boot = " ".join(shlex.quote(word) for word in list(under) + ZANDOR_BOOT + list(arguments))
        script = (f"{setting}stty -g > before; sh -c 'echo $$ > pid; exec {boot}'; echo $? > status; "
                  "stty -g > after; sleep 60")
        # A program may print faster than the test looks at the screen: the
        # hint is looked for in the pane's history, which keeps many lines.
        config = os.path.join(self.folder, "tmux.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write("set -g history-limit 100000\n")
        try:
            self.tmux("-f", config, "new-session", "-d", "-x", "100", "-y", "20",
                      "-c", self.folder, script)
        except subprocess.CalledProcessError as error:
            self.skipTest(f"tmux cannot run here: {error.stderr.strip()}")
        self.wait_for(lambda: "Ctrl-] ends the run" in self.history(), "the hint")

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def history(self):
        """The pane's lines from the first, scrolled off the screen or not."""
        return self.tmux("capture-pane", "-p", "-S", "-")

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 20
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"no {what}; the screen:\n{self.screen()}")
            time.sleep(0.05)

    def keys_taken(self):
        """What the echoing program has shown once it takes keys: nothing
        on a POSIX terminal, whose keys typed ahead wait; under Wine, whose
        console drops the keys typed before it reads the terminal, the
        dots sent, one a second, until one shows."""
        if not WINDOWS:
            return ""
        deadline = time.monotonic() + 20
        while "." not in self.screen().split("\n")[1]:
            if time.monotonic() > deadline:
                self.fail(f"no key taken; the screen:\n{self.screen()}")
            self.tmux("send-keys", "-l", ".")
            time.sleep(1)
        return self.screen().split("\n")[1]

    def finished(self):
        """The exit status, once the terminal's settings after the run are
        noted; asserts that they are those from before."""
        self.wait_for(lambda: os.path.exists(self.path("after")) and self.read("after"),
                      "end of the run")
        self.assertEqual(self.read("after"), self.read("before"))
        return int(self.read("status"))

    def test_keys_reach_the_program_raw_and_ctrl_bracket_ends_the_run(self):
        self.start("echo.rom", "echo.com")
        before = self.keys_taken()
        self.tmux("send-keys", "-l", "abc")
        self.tmux("send-keys", "C-c")
        # Shown before the next keys go: under Wine, Ctrl-C comes the way of
        # SIGINT and a console event, and so may come after keys typed later.
        self.wait_for(lambda: "abc^C" in self.screen(), "echo of Ctrl-C")
        self.tmux("send-keys", "Enter", "x")
        self.wait_for(lambda: "abc^C^Mx" in self.screen(), "echo of the keys")
        # Each key once, as the program shows it: the terminal itself echoes
        # none of them, and Enter and Ctrl-C arrive as CR and 0x03.
        self.assertEqual(self.screen().split("\n")[1], before + "abc^C^Mx")
        self.tmux("send-keys", "C-]")
        self.assertEqual(self.finished(), 0)

    def test_the_terminal_is_restored_after_sigterm(self):
        self.start("echo.rom")
        self.keys_taken()
        self.tmux("send-keys", "-l", "q")
        self.wait_for(lambda: "q" in self.screen().split("\n", 1)[1], "echo of the key")
        os.kill(int(self.read("pid")), signal.SIGTERM)
        self.assertEqual(self.finished(), 128 + signal.SIGTERM)

    @unittest.skipIf(WINDOWS, WINE_CONSOLE)
    def test_ctrl_bracket_ends_a_run_of_prefixes(self):
        self.start(prefix_fill_rom(self))
        self.tmux("send-keys", "C-]")
        self.assertEqual(self.finished(), 0)

    def test_a_diagnostic_after_a_line_left_open_starts_a_line_of_its_own(self):
        self.start("-t", "1000000", "say.rom")
        self.assertEqual(self.finished(), 1)
        self.assertEqual(self.screen().split("\n")[:3],
                         ["zandor-boot: Ctrl-] ends the run", "a",
                          "zandor-boot: the machine did not halt within 1000000 T-states: "
                          "PC 0x0104, ROM switched out"])


def own_tests(module):
    """A load_tests for the module of that name: a run of its file runs its
    own tests, not those that it imports or that its classes inherit."""
    def load_tests(loader, tests, pattern):
        own = unittest.TestSuite()
        for value in list(vars(sys.modules[module]).values()):
            if isinstance(value, type) and value.__module__ == module:
                own.addTests(value(name) for name in vars(value) if name.startswith("test_"))
        return own
    return load_tests


def run_tests():
    """Runs the tests that the command line names; exits 0 when they pass,
    1 when one fails, and 77 when every test run was skipped."""
    program = unittest.main(argv=[sys.argv[0], "-v"] + UNITTEST_ARGUMENTS, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)


if __name__ == "__main__":
    run_tests()
