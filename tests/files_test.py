#!/usr/bin/env python3
"""End-to-end tests of how the tools treat their files and streams: closed
standard streams, signals while an input is being replaced, the owner and
the links of a replaced file, --help and --version, and the srec_cat hint
as a shell reads it.

    files_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, on whose fixtures it builds.
"""

import contextlib
import glob
import re

from tool_fixtures import *

NEEDS_STRACE = "needs strace, allowed to trace its child, to hold a tool inside its write"


def strace_works():
    if WINDOWS or shutil.which("strace") is None:
        return False
    tried = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                           stdin=subprocess.DEVNULL, capture_output=True)
    return tried.returncode == 0


STRACE_WORKS = strace_works()


load_tests = own_tests(__name__)


@unittest.skipIf(WINDOWS, POSIX_ONLY)
class closed_stream_test(zandor_test):
    """A tool started with standard input, output or error closed never
    hands that number to a file it opens: a write to a closed stream fails
    as such, and no file gets what was meant for a stream."""

    def setUp(self):
        super().setUp()
        self.loader = hostile_bytes(192, 50)
        self.program = hostile_bytes(62 * 128, 51)
        self.make("l.bin", self.loader)
        self.make("p.com", self.program)
        self.image = expected_rom(self.loader, self.program)
        self.make("p.rom", self.image)

    def run_closed(self, redirection, command, *arguments):
        """Runs command with one standard stream closed by the shell, as
        redirection (>&-, 2>&- or <&-) closes it; returns the status and
        what came on the streams left open."""
        result = subprocess.run(["/bin/sh", "-c", f'exec "$@" {redirection}', "sh",
                                 *command, *arguments], cwd=self.folder,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return (result.returncode, result.stdout.decode("utf-8", "surrogateescape"),
                result.stderr.decode("utf-8", "surrogateescape"))

    def test_each_tool_runs_or_fails_as_with_the_stream_closed(self):
        listing = ("block 1: offset 192, page 0, length 7936, last block\n"
                   "program: 7936 bytes, 62 sectors\n"
                   "image: 8131 bytes\n"
                   "smallest EPROM: 27C64 (8 KiB)\n")
        no_stdout = "can't write standard output\n"
        padded = self.image + b"\xff" * (65536 - len(self.image))
        # (redirection, tool, arguments, status, standard output, standard
        # error, the file written and its bytes)
        cases = [
            (">&-", ZANDOR, ["l.bin", "p.com", "out.rom"], 0, "", "", "out.rom", self.image),
            ("2>&-", ZANDOR, ["l.bin", "p.com", "out.rom"], 0, "", "", "out.rom", self.image),
            ("<&-", ZANDOR, ["l.bin", "p.com", "out.rom"], 0, "", "", "out.rom", self.image),
            (">&-", ZANDOR_CHECK, ["p.rom", "p.com", "l.bin"], 1, "",
             "zandor-check: " + no_stdout, None, None),
            (">&-", ZANDOR_CHECK, ["--help"], 1, "", "zandor-check: " + no_stdout, None, None),
            (">&-", ZANDOR_CHECK, ["--version"], 1, "", "zandor-check: " + no_stdout, None,
             None),
            ("2>&-", ZANDOR_CHECK, ["p.rom"], 0, listing, "", None, None),
            ("<&-", ZANDOR_CHECK, ["p.rom"], 0, listing, "", None, None),
            (">&-", ZANDOR_PAD, ["p.rom", "64K", "out.bin"], 0, "", "", "out.bin", padded),
            ("2>&-", ZANDOR_PAD, ["p.rom", "64K", "out.bin"], 0, "", "", "out.bin", padded),
            ("<&-", ZANDOR_PAD, ["p.rom", "64K", "out.bin"], 0, "", "", "out.bin", padded),
            (">&-", ZANDOR_PAD, ["--version"], 1, "", "zandor-pad: " + no_stdout, None, None),
        ]
        for redirection, tool, arguments, status, stdout, stderr, output, data in cases:
            with self.subTest(tool=os.path.basename(tool[-1]), arguments=arguments,
                              closed=redirection):
                for name in ["out.rom", "out.bin"]:
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                self.assertEqual(self.run_closed(redirection, tool, *arguments),
                                 (status, stdout, stderr))
                if output is not None:
                    self.assertEqual(self.read(output), data)
                self.assertEqual(self.read("p.rom"), self.image)

    @unittest.skipUnless(STRACE_WORKS, NEEDS_STRACE)
    def test_no_file_that_a_tool_opens_takes_a_streams_number(self):
        runs = [(ZANDOR, ["l.bin", "p.com", "out.rom"]),
                (ZANDOR, ["l.bin", "p.com", "p.com"]),
                (ZANDOR_CHECK, ["p.rom", "p.com", "l.bin"]),
                (ZANDOR_PAD, ["p.rom", "64K", "out.bin"])]
        if os.path.exists(ZANDOR_BOOT[-1]):
            runs.append((ZANDOR_BOOT, ["-t", "1000", "--trace", "t.txt", "p.rom"]))
        for tool, arguments in runs:
            for redirection in [">&-", "2>&-", "<&-", ">&- 2>&- <&-"]:
                with self.subTest(tool=os.path.basename(tool[-1]), arguments=arguments,
                                  closed=redirection):
                    self.make("p.com", self.program)
                    self.run_closed(redirection, ["strace", "-qq", "-o", self.path("opens"),
                                                  "-e", "trace=open,openat,creat"] + tool,
                                    *arguments)
                    opened = re.findall(r'^\w+\((?:AT_FDCWD, )?"([^"]*)".*\) *= (\d+)$',
                                        self.read("opens").decode(), re.MULTILINE)
                    self.assertTrue(any(name.endswith("p.rom") or name.endswith("l.bin")
                                        for name, _ in opened), opened)
                    # The tool's own files, not the libraries that the
                    # dynamic loader opens and closes before it starts.
                    self.assertEqual([(name, number) for name, number in opened
                                      if int(number) <= 2 and (not name.startswith("/") or
                                                               name.startswith(self.folder))],
                                     [])

    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "needs /proc/self/fd")
    def test_a_name_that_leads_to_a_closed_stream_fails_as_the_stream_does(self):
        # stdin and stdout stand in for /dev/stdin and /dev/stdout.
        os.symlink("/proc/self/fd/0", self.path("stdin"))
        os.symlink("/proc/self/fd/1", self.path("stdout"))
        before = self.listing()
        self.assertEqual(self.run_closed(">&-", ZANDOR_PAD, "p.rom", "64K", "stdout"),
                         (1, "", "zandor-pad: can't create padded file stdout\n"))
        self.assertEqual(self.run_closed(">&-", ZANDOR, "l.bin", "p.com", "stdout"),
                         (1, "", "zandor: can't create ROM file stdout\n"))
        self.assertEqual(self.run_closed("<&-", ZANDOR, "l.bin", "stdin", "out.rom"),
                         (1, "", "zandor: can't read .com file stdin\n"))
        self.assertEqual(self.listing(), before)

    def test_a_failure_with_standard_error_closed_writes_into_no_file(self):
        # Every file is opened before the ROM is found broken: the .com file
        # would otherwise be the diagnostic's standard error.
        self.make("broken.rom", self.image[:-1] + b"\x02")
        self.assertEqual(self.run_closed("2>&-", ZANDOR_CHECK, "broken.rom", "p.com"),
                         (1, "", ""))
        self.assertEqual(self.run_closed("2>&-", ZANDOR_PAD, "broken.rom", "64K", "out.bin"),
                         (1, "", ""))
        self.assertEqual(self.read("p.com"), self.program)
        self.assertFalse(os.path.exists(self.path("out.bin")))

    @unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
    def test_zandor_boot_keeps_the_trace_apart_from_the_streams(self):
        for name in ["loader.bin", "hello.com"]:
            with open(os.path.join(EXAMPLES, name), "rb") as file:
                self.make(name, file.read())
        self.assertEqual(self.run_zandor("loader.bin", "hello.com", "hello.rom"), (0, ""))
        # Prints "a", then counts BC down from 65536 for longer than a slice
        # of the run, and halts.
        code = b"\x3e\x61\xd3\x01\x01\x00\x00\x0b\x78\xb1\x20\xfb\x76"
        self.make("later.com", code + bytes(128 - len(code)))
        self.assertEqual(self.run_zandor("loader.bin", "later.com", "later.rom"), (0, ""))
        greeting = "Hello from a ROM made by zandor!\r\n"
        timeout = ("zandor-boot: the machine did not halt within 1000 T-states: PC 0x0009, "
                   "ROM switched in; -t 0 runs without a limit\n")
        # (redirection, arguments, status, standard output, standard error)
        cases = [
            (">&-", ["hello.rom"], 1, "", "zandor-boot: can't write standard output\n"),
            (">&-", ["later.rom"], 1, "", "zandor-boot: can't write standard output\n"),
            ("2>&-", ["-t", "1000", "hello.rom"], 1, "", ""),
            ("<&-", ["hello.rom"], 0, greeting, ""),
            ("<&-", ["-t", "1000", "hello.rom"], 1, "", timeout),
        ]
        for redirection, arguments, status, stdout, stderr in cases:
            with self.subTest(closed=redirection, arguments=arguments):
                self.assertEqual(self.run_closed(redirection, ZANDOR_BOOT, "--trace", "t.txt",
                                                 *arguments), (status, stdout, stderr))
                # Nothing but trace lines: no output, no diagnostic.
                lines = self.read("t.txt").decode().split("\n")
                self.assertEqual(lines[0][:18], "           0 0000 ")
                self.assertEqual(lines[-1], "")
                strays = [line for line in lines[:-1]
                          if re.fullmatch(r" *[0-9]+ [0-9A-F]{4} (in|out)/[0-9] .*", line) is None]
                self.assertEqual(strays, [])


def refuse_nameless_files():
    """Makes open and openat with O_TMPFILE fail with EOPNOTSUPP in this
    process and its children, as on a file system that makes no file
    without a name, through a seccomp filter (x86-64 Linux); for
    preexec_fn."""
    import ctypes
    import struct

    def statement(code, value, true=0, false=0):
        return struct.pack("HBBI", code, true, false, value)

    load, equal, any_bit, give = 0x20, 0x15, 0x45, 0x06  # BPF_LD|W|ABS, BPF_JMP|JEQ|K ...
    allow, refuse = 0x7FFF0000, 0x00050000 | errno_of("EOPNOTSUPP")
    nameless = os.O_TMPFILE & ~os.O_DIRECTORY
    # seccomp_data: the call's number at 0, the architecture at 4, the
    # arguments from 16 on, 8 bytes each (their low half first).
    program = b"".join([
        statement(load, 4), statement(equal, 0xC000003E, 0, 7),  # AUDIT_ARCH_X86_64
        statement(load, 0),
        statement(equal, 257, 0, 2),  # openat: its flags are argument 2
        statement(load, 32), statement(any_bit, nameless, 3, 4),
        statement(equal, 2, 0, 3),  # open: its flags are argument 1
        statement(load, 24), statement(any_bit, nameless, 0, 1),
        statement(give, refuse), statement(give, allow)])

    class filter_program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]

    libc = ctypes.CDLL(None, use_errno=True)
    filters = filter_program(len(program) // 8, program)
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(filters), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "seccomp")


def errno_of(name):
    import errno
    return getattr(errno, name)


def seccomp_works():
    if WINDOWS or os.uname().machine != "x86_64":
        return False
    tried = subprocess.run([sys.executable, "-c", "import os; os.open('.', os.O_TMPFILE | "
                            "os.O_WRONLY, 0o600)"], preexec_fn=refuse_nameless_files,
                           capture_output=True, text=True)
    return "Operation not supported" in tried.stderr


SECCOMP_WORKS = seccomp_works()
NEEDS_SECCOMP = ("needs x86-64 Linux with seccomp filters, to refuse the tools a file without "
                 "a name")


@unittest.skipIf(WINDOWS, POSIX_ONLY)
class signal_test(zandor_test):
    """A signal that ends a tool while it replaces an input leaves the input
    as it was and nothing beside it, and ends the tool as it would have:
    while the new file has no name (on Linux), at once; while it has one
    (the moment of the rename, or the whole write where the file system
    makes no file without a name), once the name is gone."""

    # (what, tool, arguments, the input it replaces)
    TOOLS = [("zandor", ZANDOR, ["l.bin", "p.com", "p.com"], "p.com"),
             ("zandor-pad", ZANDOR_PAD, ["p.rom", "64K", "p.rom"], "p.rom")]
    # Those of a user, of a pipe, of a timer and of ulimit -t alike.
    ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGPIPE,
              signal.SIGALRM, signal.SIGXCPU]
    # Where the tool is held for the signal: (what, the call held, whether
    # the new file has a name then, the signals sent). Its new file has no
    # name until the rename, where the file system makes one so.
    HOLDS = [("nameless, in its flush to the disk", "fsync", False, ENDING),
             ("named for the rename", "linkat", False, [signal.SIGINT, signal.SIGTERM])]
    # Where the file system makes no file without a name: the new one has
    # its name from the start.
    NAMED_HOLDS = [("named from the start, in its flush", "fsync", True,
                    [signal.SIGINT, signal.SIGTERM])]

    def setUp(self):
        super().setUp()
        self.make("l.bin", hostile_bytes(192, 52))
        self.program = hostile_bytes(127 * 128, 53)
        self.make("p.com", self.program)
        self.image = expected_rom(self.read("l.bin"), self.program)
        self.make("p.rom", self.image)

    def start_held(self, tool, arguments, call, named, **options):
        """Starts tool under strace, which holds it for a second and a half
        as it enters call, with the new file whole, named from the start
        if named says so; returns the run and the tool's process id once
        it is held."""
        shutil.rmtree(self.path("strace"), ignore_errors=True)
        os.mkdir(self.path("strace"))
        # LeakSanitizer, in a sanitized build, cannot run under a tracer.
        sanitizer = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        before = options.pop("preexec_fn", lambda: None)
        run = subprocess.Popen(["strace", "-qq", "-ff", "-o", self.path("strace/t"),
                                "-e", f"trace={call}", "-e", f"inject={call}:delay_enter=1500000",
                                *tool, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, ASAN_OPTIONS=sanitizer),
                               preexec_fn=lambda: (before(), named and refuse_nameless_files()),
                               **options)
        self.addCleanup(run.communicate)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for traced in glob.glob(self.path("strace/t.*")):
                with open(traced) as log:
                    if f"{call}(" in log.read():
                        return run, int(traced.rsplit(".", 1)[1])
            time.sleep(0.01)
        self.fail(f"{call} was never entered")

    def dot_files(self):
        return [name for name in os.listdir(self.folder) if name.startswith(".")]

    def listing(self):
        return {name: data for name, data in super().listing().items() if name != "strace"}

    def assert_each_signal_removes_the_new_file(self, holds, named):
        for where, call, has_name, signals in holds:
            for what, tool, arguments, _ in self.TOOLS:
                for ending in signals:
                    with self.subTest(what, held=where, signal=ending.name):
                        before = self.listing()
                        run, pid = self.start_held(tool, arguments, call, named)
                        self.assertEqual(bool(self.dot_files()), has_name)
                        os.kill(pid, ending)
                        _, stderr = run.communicate(timeout=60)
                        # strace ends itself by the signal that ended the tool.
                        self.assertEqual((run.returncode, stderr), (-ending, b""))
                        self.assertEqual(self.listing(), before)

    def assert_an_ignored_signal_stays_ignored(self, holds, named):
        # As under nohup: the tool goes on and replaces the input.
        def ignore_hangup():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        for where, call, _, _ in holds:
            for what, tool, arguments, replaced in self.TOOLS:
                with self.subTest(what, held=where):
                    self.make("p.com", self.program)
                    self.make("p.rom", self.image)
                    run, pid = self.start_held(tool, arguments, call, named,
                                               preexec_fn=ignore_hangup)
                    os.kill(pid, signal.SIGHUP)
                    self.assertEqual(run.communicate(timeout=60)[1], b"")
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(self.read(replaced), self.image if tool == ZANDOR else
                                     self.image + b"\xff" * (65536 - len(self.image)))
                    self.assertEqual(sorted(self.listing()), ["l.bin", "p.com", "p.rom"])

    @unittest.skipUnless(STRACE_WORKS, NEEDS_STRACE)
    def test_the_new_file_is_removed_and_the_tool_ends_by_the_signal(self):
        self.assert_each_signal_removes_the_new_file(self.HOLDS, named=False)

    @unittest.skipUnless(STRACE_WORKS, NEEDS_STRACE)
    def test_an_ignored_signal_stays_ignored(self):
        self.assert_an_ignored_signal_stays_ignored(self.HOLDS, named=False)

    @unittest.skipUnless(STRACE_WORKS and SECCOMP_WORKS, f"{NEEDS_STRACE}; {NEEDS_SECCOMP}")
    def test_a_new_file_named_from_the_start_is_removed_once_the_signal_is_let_in(self):
        self.assert_each_signal_removes_the_new_file(self.NAMED_HOLDS, named=True)

    @unittest.skipUnless(STRACE_WORKS and SECCOMP_WORKS, f"{NEEDS_STRACE}; {NEEDS_SECCOMP}")
    def test_an_ignored_signal_stays_ignored_while_the_new_file_is_named(self):
        self.assert_an_ignored_signal_stays_ignored(self.NAMED_HOLDS, named=True)

    def assert_a_signal_removes_the_new_trace(self, named):
        # From a pipe, with no terminal's handlers: the program echoes each
        # byte and waits for the next, with the new trace open beside t.txt.
        with open(os.path.join(EXAMPLES, "loader.bin"), "rb") as loader:
            self.make("echo.rom", expected_rom(loader.read(), whole_sectors(boot_test.ECHO)))
        for later in [None, b"b"] if named else [None]:
            with self.subTest(named=named, later=later):
                self.make("t.txt", OLD_ROM)
                run = subprocess.Popen(ZANDOR_BOOT + ["--trace", "t.txt", "echo.rom"],
                                       cwd=self.folder, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       preexec_fn=refuse_nameless_files if named else None)
                self.addCleanup(lambda run=run: run.poll() is None and run.kill())
                run.stdin.write(b"a")
                run.stdin.flush()
                self.assertEqual(read_until(run, b"a"), b"a")
                self.assertEqual(bool(self.dot_files()), named)
                run.send_signal(signal.SIGTERM)
                if later is not None:
                    # Held back while the new trace has its name: the run
                    # goes on until its input ends, echoing what comes.
                    run.stdin.write(later)
                    run.stdin.flush()
                    self.assertEqual(read_until(run, later), later)
                run.stdin.close()
                self.assertEqual(run.wait(timeout=60), -signal.SIGTERM)
                self.assertEqual(self.read("t.txt"), OLD_ROM)
                self.assertEqual(self.dot_files(), [])

    @unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
    def test_a_trace_beside_an_earlier_one_goes_and_the_run_ends_by_the_signal(self):
        self.assert_a_signal_removes_the_new_trace(named=False)

    @unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]) and SECCOMP_WORKS,
                         f"zandor-boot was not built, or {NEEDS_SECCOMP}")
    def test_a_trace_named_from_the_start_goes_once_the_run_has_ended(self):
        self.assert_a_signal_removes_the_new_trace(named=True)


def reachable_by_others(*folders):
    """The first of folders that every other user may pass through, it and
    each folder above it; None if none is."""
    def passable(path):
        above = os.path.dirname(path)
        return (os.stat(path).st_mode & stat.S_IXOTH != 0 and
                (above == path or passable(above)))

    for folder in folders:
        if os.path.isdir(folder) and passable(os.path.abspath(folder)):
            return folder
    return None


OTHER_USER = 65534
NEEDS_ROOT_FOR_OTHER_USER = "needs root, to run a tool as another user"


def as_other_user():
    os.setgroups([])
    os.setgid(OTHER_USER)
    os.setuid(OTHER_USER)


def stage_for_other_user(test):
    """A folder of mode 0755 that the other user can reach, with its own
    copy of zandor in it, removed after the test; the test is skipped where
    no such folder can be made. A clone or a temporary folder may sit in
    one of mode 0700."""
    parent = reachable_by_others(test.folder, tempfile.gettempdir(), "/tmp", "/var/tmp")
    if parent is None:
        test.skipTest(f"needs a folder that user {OTHER_USER} can reach, and none of the "
                      "test's own, the temporary one, /tmp and /var/tmp is")
    staged = tempfile.mkdtemp(prefix="zandor-other-", dir=parent)
    test.addCleanup(shutil.rmtree, staged)
    os.chmod(staged, 0o755)
    zandor = shutil.copy(ZANDOR[-1], os.path.join(staged, "zandor"))
    os.chmod(zandor, 0o755)
    return staged, zandor


@unittest.skipIf(WINDOWS, POSIX_ONLY)
class replaced_file_test(zandor_test):
    """The file that replaces an input keeps its owner and group; the name
    given leads to it, and any other hard link keeps the old file."""

    def setUp(self):
        super().setUp()
        self.make("l.bin", hostile_bytes(192, 54))
        self.program = hostile_bytes(40 * 128, 55)
        self.make("p.com", self.program)
        self.image = expected_rom(self.read("l.bin"), self.program)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "needs root, to give a file an owner and group of another")
    def test_the_owner_and_group_stay(self):
        for output in ["p.com", "p.rom"]:
            with self.subTest(output=output):
                self.make("p.com", self.program)
                os.chown(self.path("p.com"), 1234, 5678)
                os.chmod(self.path("p.com"), 0o640)
                self.assertEqual(self.run_zandor("l.bin", "p.com", "p.com"), (0, ""))
                self.make("p.rom", self.read("p.com"))
                os.chown(self.path("p.rom"), 4321, 8765)
                os.chmod(self.path("p.rom"), 0o604)
                self.assertEqual(self.run_tool(ZANDOR_PAD, ["p.rom", "16K", "p.rom"]),
                                 (0, "", ""))
                for name, owner, group, mode in [("p.com", 1234, 5678, 0o640),
                                                 ("p.rom", 4321, 8765, 0o604)]:
                    status = os.stat(self.path(name))
                    self.assertEqual((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)),
                                     (owner, group, mode), name)
                self.assertEqual(self.read("p.com"), self.image)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         NEEDS_ROOT_FOR_OTHER_USER)
    def test_a_folder_that_forbids_the_new_file_leaves_the_input(self):
        other = OTHER_USER
        staged, zandor = stage_for_other_user(self)
        # (folder, its mode and owner, the input's owner and mode, the
        # diagnostic's start)
        cases = [("read-only", 0o555, other, other, 0o644, "can't create"),
                 ("sticky", 0o1777, 0, 0, 0o666, "can't write")]
        for folder, mode, folder_owner, owner, file_mode, diagnostic in cases:
            with self.subTest(folder):
                where = os.path.join(staged, folder)
                os.mkdir(where)
                for name in ["l.bin", "p.com"]:
                    shutil.copy(self.path(name), where)
                    os.chown(os.path.join(where, name), owner, owner)
                    os.chmod(os.path.join(where, name), file_mode)
                os.chown(where, folder_owner, folder_owner)
                os.chmod(where, mode)
                rom = os.path.join(folder, "p.com")
                result = subprocess.run([zandor, os.path.join(folder, "l.bin"), rom, rom],
                                        cwd=staged, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=120,
                                        preexec_fn=as_other_user)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, b"", f"zandor: {diagnostic} ROM file {rom}\n".encode()))
                self.assertEqual(sorted(os.listdir(where)), ["l.bin", "p.com"])
                with open(os.path.join(where, "p.com"), "rb") as kept:
                    self.assertEqual(kept.read(), self.program)

    def test_the_name_given_gets_the_new_file_and_other_links_keep_the_old(self):
        # (the name written, the hard link made to p.com first)
        for output, link in [("p.com", "h.com"), ("h.rom", "h.rom")]:
            with self.subTest(output=output, link=link):
                for name in os.listdir(self.folder):
                    if name != "l.bin":
                        os.remove(self.path(name))
                self.make("p.com", self.program)
                os.link(self.path("p.com"), self.path(link))
                self.assertEqual(self.run_zandor("l.bin", "p.com", output), (0, ""))
                other = "p.com" if output != "p.com" else link
                self.assertEqual((self.read(output), self.read(other)),
                                 (self.image, self.program))
                self.assertEqual(os.stat(self.path(other)).st_nlink, 1)


class replaced_output_test(zandor_test):
    """An output that replaces a file is written beside it and renamed over
    it once whole, keeping its owner, group and permissions; where that
    cannot be done or would change what a user sees, it is written in
    place."""

    def setUp(self):
        super().setUp()
        self.loader = hostile_bytes(192, 56)
        self.make("l.bin", self.loader)
        self.small = hostile_bytes(128, 57)
        self.make("small.com", self.small)
        self.make("big.com", hostile_bytes(502 * 128, 58))
        self.make("small.rom", expected_rom(self.loader, self.small))
        with open(os.path.join(EXAMPLES, "loader.bin"), "rb") as loader, \
                open(os.path.join(EXAMPLES, "hello.com"), "rb") as hello:
            self.make("hello.rom", expected_rom(loader.read(), hello.read()))

    def run_alone(self, tool, arguments, output):
        status, stdout, stderr = self.run_tool(tool, arguments, binary_output=True)
        data = self.read(output)
        os.remove(self.path(output))
        return (status, stdout, stderr), data

    def test_two_runs_on_one_name_leave_the_whole_output_of_one(self):
        # Every run writes out. (what, tool, the two runs' arguments, tries)
        cases = [("zandor", ZANDOR, [["l.bin", "big.com", "out"], ["l.bin", "small.com", "out"]],
                  150),
                 ("zandor-pad", ZANDOR_PAD, [["small.rom", "64K", "out"],
                                             ["small.rom", "8K", "out"]], 150),
                 ("zandor-boot", ZANDOR_BOOT,
                  [["--trace", "out", "--trace-from-hand-over", "hello.rom"],
                   ["-t", "60000", "--trace", "out", "hello.rom"]], 20)]
        if WINDOWS:
            # Each run starts Wine, which takes seconds: a few pairs, in
            # which a rename may meet the other run holding the name open.
            cases = [(what, tool, runs, min(tries, 8)) for what, tool, runs, tries in cases]
        for what, tool, runs, tries in cases:
            with self.subTest(what):
                alone = [self.run_alone(tool, arguments, "out") for arguments in runs]
                self.assertNotEqual(len(alone[0][1]), len(alone[1][1]))
                for _ in range(tries):
                    started = [subprocess.Popen(tool + arguments, cwd=self.folder,
                                                stdin=subprocess.DEVNULL,
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                               for arguments in runs]
                    ended = [run.communicate(timeout=120) for run in started]
                    for run, (stdout, stderr), (result, _) in zip(started, ended, alone):
                        self.assertEqual((run.returncode, stdout.decode("utf-8", "replace"),
                                          text_lines(stderr).decode()), result)
                    self.assertIn(self.read("out"), [data for _, data in alone])
                    self.assertFalse([name for name in os.listdir(self.folder)
                                      if name.startswith(".")])

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_failed_write_keeps_the_old_output(self):
        disk = self.full_disk()
        old = os.path.join(disk, "old")
        # (tool, arguments, its diagnostic)
        cases = [(ZANDOR, ["l.bin", "big.com", old], f"zandor: can't write ROM file {old}\n"),
                 (ZANDOR_PAD, ["small.rom", "64K", old],
                  f"zandor-pad: can't write padded file {old}\n"),
                 (ZANDOR_BOOT, ["--trace", old, "hello.rom"],
                  f"zandor-boot: can't write trace file {old}\n")]
        for tool, arguments, diagnostic in cases:
            with self.subTest(tool[-1]):
                self.make(old, OLD_ROM)
                os.chmod(self.path(old), 0o640)
                before = os.stat(self.path(old))
                status, _, stderr = self.run_tool(tool, arguments)
                self.assertEqual((status, stderr), (1, diagnostic))
                self.assertEqual(os.listdir(self.path(disk)), ["old"])
                self.assertEqual(self.read(old), OLD_ROM)
                after = os.stat(self.path(old))
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))

    def test_two_runs_on_a_name_with_another_hard_link_leave_the_whole_output_of_one(self):
        # Written in place, as both names show it: the second run waits for
        # the first one's lock before it changes a byte. Each run waits
        # behind a shell's read for the same moment to start. (what, tool,
        # the two runs' arguments)
        cases = [("zandor", ZANDOR, [["l.bin", "big.com", "out"], ["l.bin", "small.com", "out"]]),
                 ("zandor-pad", ZANDOR_PAD, [["small.rom", "64K", "out"],
                                             ["small.rom", "8K", "out"]]),
                 ("zandor-boot", ZANDOR_BOOT,
                  [["--trace", "out", "--trace-from-hand-over", "hello.rom"],
                   ["-t", "60000", "--trace", "out", "hello.rom"]])]
        # Each run under Wine starts Wine, which takes seconds.
        tries = 8 if WINDOWS else 120
        for what, tool, runs in cases:
            with self.subTest(what):
                alone = [self.run_alone(tool, arguments, "out") for arguments in runs]
                mixed = 0
                for _ in range(tries):
                    for name in ["out", "link"]:
                        if os.path.exists(self.path(name)):
                            os.remove(self.path(name))
                    self.make("out", OLD_ROM)
                    os.link(self.path("out"), self.path("link"))
                    started = [subprocess.Popen(["/bin/sh", "-c", 'read go; exec "$@"', "sh",
                                                 *tool, *arguments], cwd=self.folder,
                                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                stderr=subprocess.PIPE)
                               for arguments in runs]
                    time.sleep(0.01)
                    for run in started:
                        os.write(run.stdin.fileno(), b"\n")
                    ended = [run.communicate(timeout=120) for run in started]
                    for run, (stdout, stderr), (result, _) in zip(started, ended, alone):
                        self.assertEqual((run.returncode, stdout.decode("utf-8", "replace"),
                                          text_lines(stderr).decode()), result)
                    self.assertEqual(self.read("link"), self.read("out"))
                    mixed += self.read("out") not in [data for _, data in alone]
                self.assertEqual(mixed, 0, f"{mixed} of {tries} pairs mixed")
                self.assertEqual(sorted(name for name in os.listdir(self.folder)
                                        if name.startswith(".")), [])

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_a_failed_write_in_place_keeps_the_old_output_under_every_name(self):
        disk = self.full_disk()
        old, link = os.path.join(disk, "old"), os.path.join(disk, "link")
        # (tool, arguments, its diagnostic)
        cases = [(ZANDOR, ["l.bin", "big.com", old], f"zandor: can't write ROM file {old}\n"),
                 (ZANDOR_PAD, ["small.rom", "64K", link],
                  f"zandor-pad: can't write padded file {link}\n")]
        for tool, arguments, diagnostic in cases:
            with self.subTest(tool[-1]):
                for name in os.listdir(self.path(disk)):
                    os.remove(self.path(os.path.join(disk, name)))
                self.make(old, OLD_ROM)
                os.link(self.path(old), self.path(link))
                self.assertEqual(self.run_tool(tool, arguments), (1, "", diagnostic))
                self.assertEqual(sorted(os.listdir(self.path(disk))), ["link", "old"])
                self.assertEqual((self.read(old), self.read(link)), (OLD_ROM, OLD_ROM))

    @unittest.skipIf(WINDOWS, POSIX_PERMISSIONS)
    def test_a_replaced_output_keeps_its_mode_and_a_new_one_takes_the_umask(self):
        rom = expected_rom(self.loader, self.small)
        self.make("old.rom", OLD_ROM)
        os.chmod(self.path("old.rom"), 0o604)
        replaced = os.stat(self.path("old.rom"))
        self.assertEqual(self.run_tool(ZANDOR, ["l.bin", "small.com", "old.rom"]), (0, "", ""))
        self.assertEqual(self.run_tool(ZANDOR, ["l.bin", "small.com", "new.rom"],
                                       preexec_fn=lambda: os.umask(0o027)), (0, "", ""))
        for name, mode in [("old.rom", 0o604), ("new.rom", 0o640)]:
            self.assertEqual((self.read(name), stat.S_IMODE(os.stat(self.path(name)).st_mode)),
                             (rom, mode), name)
        # A new file took the old one's name.
        self.assertNotEqual(os.stat(self.path("old.rom")).st_ino, replaced.st_ino)

    def test_other_hard_links_and_a_standard_streams_file_get_the_output_in_place(self):
        rom = expected_rom(self.loader, self.small)
        # (what, the name written, whether standard output writes out.rom
        # rather than another hard link showing it)
        cases = [("another hard link", "out.rom", False),
                 ("the file of standard output", "out.rom", True)]
        if not WINDOWS:
            # stdout stands in for /dev/stdout, a link to /proc/self/fd/1.
            os.symlink("/proc/self/fd/1", self.path("stdout"))
            cases.append(("/dev/stdout", "stdout", True))
        for what, name, as_stdout in cases:
            with self.subTest(what):
                self.make("out.rom", OLD_ROM)
                if not as_stdout:
                    os.link(self.path("out.rom"), self.path("link.rom"))
                before = os.stat(self.path("out.rom")).st_ino
                with open(self.path("out.rom"), "r+b") if as_stdout else \
                        contextlib.nullcontext(subprocess.PIPE) as output:
                    result = subprocess.run(ZANDOR + ["l.bin", "small.com", name],
                                            cwd=self.folder, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.read("out.rom"), rom)
                self.assertEqual(os.stat(self.path("out.rom")).st_ino, before)
                if not as_stdout:
                    self.assertEqual(self.read("link.rom"), rom)
                    os.remove(self.path("link.rom"))
                self.assertFalse([name for name in os.listdir(self.folder)
                                  if name.startswith(".")])

    @unittest.skipUnless(WINDOWS, "NUL names the null device on Windows alone")
    def test_a_device_name_gets_the_output_in_place(self):
        before = sorted(os.listdir(self.folder))
        self.assertEqual(self.run_tool(ZANDOR, ["l.bin", "small.com", "NUL"]), (0, "", ""))
        self.assertEqual(sorted(os.listdir(self.folder)), before)

    @unittest.skipIf(WINDOWS, POSIX_ONLY)
    def test_a_fifo_gets_the_output_in_place(self):
        os.mkfifo(self.path("out.rom"))
        run = subprocess.Popen(ZANDOR + ["l.bin", "small.com", "out.rom"], cwd=self.folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        self.addCleanup(run.communicate)
        with open(self.path("out.rom"), "rb") as fifo:
            self.assertEqual(fifo.read(), expected_rom(self.loader, self.small))
        self.assertEqual(run.communicate(timeout=120), (b"", b""))
        self.assertEqual(run.returncode, 0)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("out.rom")).st_mode))

    @unittest.skipIf(WINDOWS, POSIX_PERMISSIONS)
    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, NEEDS_ROOT_FOR_OTHER_USER)
    def test_a_folder_that_forbids_the_new_file_or_the_rename_gets_the_output_in_place(self):
        staged, zandor = stage_for_other_user(self)
        # (folder, its mode and owner, the old ROM's owner and mode)
        cases = [("read-only", 0o555, OTHER_USER, OTHER_USER, 0o644),
                 ("sticky", 0o1777, 0, 0, 0o666)]
        for folder, mode, folder_owner, owner, file_mode in cases:
            with self.subTest(folder):
                where = os.path.join(staged, folder)
                os.mkdir(where)
                for name, data in [("l.bin", self.loader), ("p.com", self.small),
                                   ("out.rom", OLD_ROM)]:
                    with open(os.path.join(where, name), "wb") as file:
                        file.write(data)
                    os.chown(os.path.join(where, name), owner, owner)
                    os.chmod(os.path.join(where, name), file_mode)
                os.chown(where, folder_owner, folder_owner)
                os.chmod(where, mode)
                before = os.stat(os.path.join(where, "out.rom"))
                result = subprocess.run([zandor, "l.bin", "p.com", "out.rom"], cwd=where,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=120, preexec_fn=as_other_user)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(sorted(os.listdir(where)), ["l.bin", "out.rom", "p.com"])
                after = os.stat(os.path.join(where, "out.rom"))
                self.assertEqual((after.st_ino, after.st_uid, after.st_mode),
                                 (before.st_ino, before.st_uid, before.st_mode))
                with open(os.path.join(where, "out.rom"), "rb") as written:
                    self.assertEqual(written.read(), expected_rom(self.loader, self.small))


class help_test(zandor_test):
    """zandor-check and zandor-pad print their usage for --help and their
    version for --version, on standard output, with status 0; zandor prints
    its usage for any call with fewer than three names."""

    def test_help_and_version(self):
        # (tool, arguments, the status and standard output expected)
        cases = [
            (ZANDOR_CHECK, ["--help"], (0, CHECK_USAGE, "")),
            (ZANDOR_CHECK, ["--help", "x.rom"], (0, CHECK_USAGE, "")),
            (ZANDOR_CHECK, ["--version"], (0, "zandor-check 1.0.0\n", "")),
            (ZANDOR_PAD, ["--help"], (0, PAD_USAGE, "")),
            (ZANDOR_PAD, ["--version"], (0, "zandor-pad 1.0.0\n", "")),
            (ZANDOR_PAD, ["--version", "x.rom", "64K", "y.bin"], (0, "zandor-pad 1.0.0\n", "")),
            (ZANDOR_PAD, [], (1, "", PAD_USAGE)),
            (ZANDOR_CHECK, [], (1, "", CHECK_USAGE)),
            (ZANDOR, ["--help"], (1, "", USAGE)),
            (ZANDOR, ["--version"], (1, "", USAGE)),
            # Only the first name is an option: a ROM file may be called so.
            (ZANDOR_CHECK, ["./--help"], (1, "", "zandor-check: can't open ROM file ./--help\n")),
        ]
        for tool, arguments, expected in cases:
            with self.subTest(tool=os.path.basename(tool[-1]), arguments=arguments):
                self.assertEqual(self.run_tool(tool, arguments), expected)
        self.assertEqual(os.listdir(self.folder), [])


class srec_cat_hint_test(zandor_test):
    """The srec_cat command in the refusal of a text read-back works when
    pasted into a shell, whatever the file's name."""

    NAMES = ["my chip.hex", "it's.hex", "chip$1;rm.hex", "plain-name_1.hex", "-chip.hex"]

    def setUp(self):
        super().setUp()
        self.make("l.bin", hostile_bytes(192, 56))
        self.make("p.com", hostile_bytes(20 * 128, 57))
        self.assertEqual(self.run_zandor("l.bin", "p.com", "p.rom"), (0, ""))
        self.image = self.read("p.rom")

    def hint(self, tool, arguments):
        status, stdout, stderr = self.run_tool(tool, arguments)
        self.assertEqual((status, stdout), (1, ""))
        prefix = f"{os.path.basename(tool[-1]).split('.')[0]}: ROM file {arguments[0]} is "
        self.assertTrue(stderr.startswith(prefix), stderr)
        return stderr.split("make one with ", 1)[1].rstrip("\n")

    def test_the_plain_name_stays_as_it_is(self):
        self.make("chip.hex", intel_hex(self.image))
        self.assertEqual(self.hint(ZANDOR_CHECK, ["chip.hex"]),
                         "srec_cat chip.hex -intel -o chip.hex.bin -binary")

    @unittest.skipIf(WINDOWS, "cmd quotes otherwise")
    def test_a_name_that_needs_quotes_is_quoted_for_the_shell(self):
        # (name, the command expected)
        cases = [("my chip.hex", "srec_cat 'my chip.hex' -intel -o 'my chip.hex.bin' -binary"),
                 ("it's.hex", "srec_cat 'it'\\''s.hex' -intel -o 'it'\\''s.hex.bin' -binary"),
                 # Not an option of srec_cat's.
                 ("-chip.hex", "srec_cat ./-chip.hex -intel -o ./-chip.hex.bin -binary"),
                 ("-my chip.hex",
                  "srec_cat './-my chip.hex' -intel -o './-my chip.hex.bin' -binary")]
        for name, command in cases:
            with self.subTest(name=name):
                self.make(name, intel_hex(self.image))
                self.assertEqual(self.hint(ZANDOR_PAD, [name, "64K", "out.bin"]), command)

    @unittest.skipIf(WINDOWS, "cmd quotes otherwise")
    @unittest.skipUnless(shutil.which("srec_cat"), "needs srec_cat (Debian: srecord)")
    def test_the_hint_pasted_into_a_shell_makes_the_binary(self):
        for name in self.NAMES:
            for tool, arguments in [(ZANDOR_CHECK, [name]), (ZANDOR_PAD, [name, "64K", "o.bin"])]:
                with self.subTest(name=name, tool=os.path.basename(tool[-1])):
                    self.make(name, intel_hex(self.image))
                    command = self.hint(tool, arguments)
                    done = subprocess.run(["/bin/sh", "-c", command], cwd=self.folder,
                                          stdin=subprocess.DEVNULL, capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(self.read(name + ".bin"), self.image)
                    self.assertEqual(self.run_tool(ZANDOR_CHECK, [name + ".bin"])[0], 0)
                    os.remove(self.path(name + ".bin"))


if __name__ == "__main__":
    run_tests()
