"""Fixtures of the end-to-end tests of the tools, which each *_test.py beside
this file imports (from tool_fixtures import *); not a test file itself.

Each test runs the built binaries, as a user would, on fixtures that it
makes itself in a fresh temporary folder, and checks the exit status, the
exact text on standard error and the bytes of the files written. Each test
file is run as

    NAME_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

COMMAND is how zandor is started, for example `build/zandor` or
`wine build/zandor.exe`; zandor-check, zandor-pad and zandor-boot are
started the same way, from beside it. --windows says that COMMAND runs a
Windows build: its standard error may end lines with CR LF, and the faults
that only a POSIX system can stage are skipped, each by name. The exit
status is 0 when the tests pass, 1 when one fails or none ran, and 77 when
every test run was skipped.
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

CHECK_USAGE = ("usage: zandor-check file.rom [file.com [loader.bin]]\n"
               "       zandor-check --board NAME|FILE file.rom [file.com [loader.bin]]\n"
               "       zandor-check --help | --version\n"
               "flags: file.rom    input ROM file, or chip read-back, to verify\n"
               "       file.com    input CP/M .com file to compare with it\n"
               "       loader.bin  input ROM loader file to compare with it\n"
               "       --board     a built-in board (zandor-boot --boards) or a board\n"
               "                   file: check that its loader reaches every block\n")

PAD_USAGE = ("usage: zandor-pad [--at OFFSET | --bank N --bank-size SIZE] [--base FILE]\n"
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


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
class boot_test(zandor_test):
    """A test of zandor-boot, on images made with the reference loader: the
    example's hello.rom, and small programs of the test's own."""

    GREETING = "Hello from a ROM made by zandor!\r\n"
    USAGE = ("usage: zandor-boot [--board NAME|FILE] [-t T-STATES] [--clock MHZ]\n"
             "                   [--keys-as-typed] [--type-after T-STATES]\n"
             "                   [--break ADDR|bdos:N]... [--watch FROM-TO]...\n"
             "                   [--trace FILE [--trace-from-hand-over]] [--trace-last N]\n"
             "                   [--calls] [--screen [WxH]]\n"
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
             "       --type-after N    from a pipe, the next byte to any poll once the\n"
             "                         program has gone N T-states without one\n"
             "       --break ADDR|bdos:N\n"
             "                         stop before the instruction at ADDR (hex, as\n"
             "                         0x0100), or before a call of BDOS function N\n"
             "       --watch FROM-TO   stop after an instruction that writes there\n"
             "       --trace FILE      output file: a line for each instruction\n"
             "       --trace-from-hand-over\n"
             "                         start the trace at the program's first\n"
             "                         instruction, at 0x0100, not at reset\n"
             "       --trace-last N    keep only the last N instructions, and write\n"
             "                         them when the run ends (to standard error\n"
             "                         without --trace)\n"
             "       --calls           a line for each BDOS and BIOS call, with its\n"
             "                         result (to standard error without --trace)\n"
             "       --screen [WxH]    print what a terminal of W by H (80x24) shows\n"
             "                         at the end, not the program's output\n"
             "       --help, --version this text, or the version\n"
             "       file.rom          input ROM file to run on the board\n"
             "       file.com          input CP/M .com file that the loader must load\n"
             "On a terminal, Ctrl-] opens the monitor (? lists its commands; q ends the\n"
             "run); from a pipe, a Ctrl-C in the input breaks a program that runs.\n"
             "status: 0  the program ended at the warm boot, asked for input after the\n"
             "           input's end, or the run was ended in the monitor\n"
             "        1  the loader refused the image, the program halted elsewhere, the\n"
             "           T-states ran out, the program at the hand-over is not file.com,\n"
             "           or another fault\n"
             "        2  from a pipe or a file, a breakpoint or watchpoint stopped the run\n")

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


TMUX = shutil.which("tmux")
# What zandor-boot says on a terminal as the run starts, and the monitor's
# prompt.
HINT = "zandor-boot: Ctrl-] opens the monitor (q ends the run)"
PROMPT = "zandor-boot> "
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

    def start(self, *arguments, setting="", under=(), after=""):
        """Runs zandor-boot with arguments in a fresh tmux pane, after the
        shell's commands of setting, if any, noting the terminal's settings
        before and after, its process and its status; under a command, such
        as strace, if given; with the shell's commands of after, if any,
        when it has stopped or ended."""
        for note in ["before", "after", "status", "pid", "stopped"]:
            if os.path.exists(self.path(note)):
                os.remove(self.path(note))
        # A server of its own for each pane: one just told to end may still
        # hold its socket, and a new session there fails.
        self.panes = getattr(self, "panes", 0) + 1
        self.socket = self.path(f"tmux-{self.panes}.socket")
        self.addCleanup(subprocess.run, [TMUX, "-S", self.socket, "kill-server"],
                        capture_output=True)
        boot = " ".join(shlex.quote(word) for word in list(under) + ZANDOR_BOOT + list(arguments))
        script = (f"{setting}stty -g > before; sh -c 'echo $$ > pid; exec {boot}'; {after}"
                  "echo $? > status; stty -g > after; sleep 60")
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
        self.wait_for(lambda: HINT in self.history(), "the hint")

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def history(self):
        """The pane's lines from the first, scrolled off the screen or not."""
        return self.tmux("capture-pane", "-p", "-S", "-")

    def at_prompt(self):
        """Whether the monitor's prompt is the screen's last line."""
        lines = [line for line in self.screen().split("\n") if line.strip()]
        return bool(lines) and lines[-1].rstrip() == PROMPT.rstrip()

    def end_run(self):
        """Ends the run as a user does: Ctrl-] opens the monitor, whose q
        ends it."""
        self.tmux("send-keys", "C-]")
        self.wait_for(self.at_prompt, "the monitor's prompt")
        self.tmux("send-keys", "-l", "q")
        self.tmux("send-keys", "Enter")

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
    """Runs the tests that the command line names, or all of the file's;
    exits 0 when they pass, 1 when one fails or none ran, and 77 when every
    test run was skipped."""
    program = unittest.main(argv=[sys.argv[0], "-v"] + UNITTEST_ARGUMENTS, exit=False)
    result = program.result
    if not result.wasSuccessful() or not result.testsRun:
        sys.exit(1)
    sys.exit(77 if len(result.skipped) == result.testsRun else 0)
