#!/usr/bin/env python3
"""End-to-end tests of zandor-boot's terminal after stops and signals, of
the line it ends after a run, of --help and --version, and of the trace
from the hand-over.

    term_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these build on.
"""

import re

from tool_fixtures import *

try:
    import termios
except ImportError:  # Windows, where there is no tmux either
    termios = None


def project_version():
    with open(os.path.join(EXAMPLES, os.pardir, "CMakeLists.txt")) as file:
        return re.search(r"project\(zandor VERSION (\S+)", file.read()).group(1)


load_tests = own_tests(__name__)


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
class boot_option_test(boot_test):
    """zandor-boot's --help, --version and --trace-from-hand-over."""

    def test_help_and_version_go_to_standard_output(self):
        version = f"zandor-boot {project_version()}\n"
        cases = [
            (["--help"], boot_test.USAGE),
            (["--help", "hello.rom"], boot_test.USAGE),
            (["hello.rom", "--help"], boot_test.USAGE),
            (["--version"], version),
            (["-t", "5", "--version", "none.rom"], version),
        ]
        for arguments, stdout in cases:
            with self.subTest(arguments=arguments):
                # Text, as the other tools print theirs: each line end is
                # CR LF on Windows.
                self.assertEqual(self.run_tool(ZANDOR_BOOT, arguments), (0, stdout, ""))

    @unittest.skipUnless(can_mount(), NEEDS_MOUNT)
    def test_help_that_cannot_be_written_is_reported(self):
        self.full_disk("4k")
        with open(self.path("full/filler"), "wb", buffering=0) as filler:
            try:
                while filler.write(b"x" * 512):
                    pass
            except OSError:
                pass  # as much as fits
        for option in ["--help", "--version"]:
            with self.subTest(option=option), open(self.path("full/out"), "wb") as out:
                result = subprocess.run(ZANDOR_BOOT + [option], cwd=self.folder, stdout=out,
                                        stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((result.returncode, text_lines(result.stderr)),
                                 (1, b"zandor-boot: can't write standard output\n"))

    def test_a_wrong_call_prints_the_usage_on_standard_error(self):
        for arguments in [[], ["--trace"], ["--help=yes"], ["--bogus", "hello.rom"]]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.boot(*arguments), (1, "", boot_test.USAGE))
        self.assertEqual(self.boot("--trace-from-hand-over", "hello.rom"),
                         (1, "", "zandor-boot: --trace-from-hand-over needs --trace FILE or "
                                  "--trace-last N\n"))

    def test_a_trace_from_the_hand_over_starts_at_the_programs_first_instruction(self):
        self.assertEqual(self.boot("--trace", "all.trace", "hello.rom"), (0, self.GREETING, ""))
        whole = self.read("all.trace").decode().splitlines()
        start = next(at for at, line in enumerate(whole)
                     if line.split()[1] == "0100" and line.split()[2].startswith("out/"))
        self.assertEqual(whole[start].split()[3:6], ["110901", "LD", "DE,0x0109"])
        # With file.com, the run stops at the hand-over to compare it, and
        # goes on: the trace is the same.
        for arguments in [["hello.rom"], ["hello.rom", "hello.com"]]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.boot("--trace-from-hand-over", "--trace=program.trace",
                                           *arguments), (0, self.GREETING, ""))
                self.assertEqual(self.read("program.trace").decode().splitlines(),
                                 whole[start:])

    def test_a_trace_from_a_hand_over_that_never_comes_is_empty(self):
        self.make("asks.bin", b"\xdb\x01\x76" + bytes(189))  # in a, (1); halt
        self.assertEqual(self.run_zandor("asks.bin", "hello.com", "asks.rom"), (0, ""))
        self.assertEqual(self.boot_with_input(b"", "--trace", "t.txt", "--trace-from-hand-over",
                                              "asks.rom"), (0, b"", ""))
        self.assertEqual(self.read("t.txt"), b"")


@unittest.skipUnless(os.path.exists(ZANDOR_BOOT[-1]), "zandor-boot was not built")
@unittest.skipUnless(TMUX, "needs tmux (Debian's package tmux), to give zandor-boot a terminal")
@unittest.skipIf(WINDOWS, "stops, continues and the signals of a POSIX system, which a Windows "
                          "console does not have")
class terminal_job_test(terminal_test):
    """zandor-boot in a tmux pane, run by a shell script: stopped and
    continued (with job control, as a user's shell has it), ended by
    signals, and ended with a line left open."""

    def run_script(self, script, wait_for_raw_mode=True):
        """Runs the shell script, in which BOOT stands for zandor-boot, in a
        fresh tmux pane, once the files of an earlier run are gone; waits
        for zandor-boot's hint, and until it has put the terminal in raw
        mode."""
        # A server of its own: one just told to end may still hold its socket.
        subprocess.run([TMUX, "-S", self.socket, "kill-server"], capture_output=True)
        self.runs = getattr(self, "runs", 0) + 1
        self.socket = self.path(f"tmux-{self.runs}.socket")
        self.addCleanup(subprocess.run, [TMUX, "-S", self.socket, "kill-server"],
                        capture_output=True)
        for name in ["before", "after", "status", "pid", "stopped", "stopped.stty"]:
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        boot = " ".join(shlex.quote(word) for word in ZANDOR_BOOT)
        self.make("script.sh", script.replace("BOOT", boot).encode())
        try:
            self.tmux("new-session", "-d", "-x", "100", "-y", "20", "-c", self.folder,
                      "sh script.sh")
        except subprocess.CalledProcessError as error:
            self.skipTest(f"tmux cannot run here: {error.stderr.strip()}")
        self.wait_for(lambda: HINT in self.screen(), "the hint")
        if wait_for_raw_mode:
            self.wait_for(self.raw, "raw mode")

    def raw(self):
        """Whether the pane's terminal is in raw mode: no echo, no line
        editing, no signal keys."""
        tty = self.tmux("display-message", "-p", "#{pane_tty}").strip()
        descriptor = os.open(tty, os.O_RDWR | os.O_NOCTTY)
        try:
            local = termios.tcgetattr(descriptor)[3]
        finally:
            os.close(descriptor)
        return local & (termios.ECHO | termios.ICANON | termios.ISIG) == 0

    def test_a_stopped_run_leaves_the_terminal_as_it_was_and_fg_makes_it_raw_again(self):
        # The shell notes the settings when the job stops, then continues it
        # with fg, in the foreground. No handler sees SIGSTOP: the terminal
        # stays raw until the shell puts its own settings back, as shells
        # do when they take the terminal, and zandor-boot, continued, finds
        # it cooked. (the stop, whether zandor-boot puts the terminal back
        # itself)
        for stop, restores in [(signal.SIGTSTP, True), (signal.SIGTTIN, True),
                               (signal.SIGTTOU, True), (signal.SIGSTOP, False)]:
            with self.subTest(signal=stop.name):
                self.run_script("set -m; stty -g > before\n"
                                "sh -c 'echo $$ > pid; exec BOOT echo.rom'\n"
                                "s=$?; stty -g > stopped.stty\n" +
                                ("" if restores else "stty \"$(cat before)\"\n") +
                                "echo $s > stopped\n"
                                "fg > /dev/null\n"
                                "echo $? > status; stty -g > after; sleep 60\n")
                os.kill(int(self.read("pid")), stop)
                self.wait_for(lambda: os.path.exists(self.path("stopped")) and
                              self.read("stopped"), "the stop")
                self.assertEqual(int(self.read("stopped")), 128 + stop)
                self.assertEqual(self.read("stopped.stty") == self.read("before"), restores)
                self.wait_for(self.raw, "raw mode after fg")
                self.tmux("send-keys", "-l", "abc")
                self.tmux("send-keys", "C-c", "Enter", "x")
                # The lines as written, wrapped ones joined: where the
                # shell's line about the stop left the cursor depends on
                # the length of zandor-boot's path in it.
                def lines():
                    return self.tmux("capture-pane", "-p", "-J").split("\n")
                self.wait_for(lambda: "abc^C^Mx" in "".join(lines()), "echo of the keys")
                # Each key once, as the program shows it, on a line of its
                # own (where the shell's line about the stop left the
                # cursor): the terminal echoes none, and Ctrl-C and Enter
                # reach the program as 0x03 and CR.
                self.assertIn("abc^C^Mx", [line.strip() for line in lines()])
                self.end_run()
                self.assertEqual(self.finished(), 0)

    def test_each_signal_that_ends_the_run_leaves_the_terminal_as_it_was(self):
        ending = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
                  signal.SIGXCPU, signal.SIGABRT, signal.SIGSEGV, signal.SIGRTMIN]
        # With a trace, which is written beside the trace of an earlier run
        # until the end: that new file goes as well, and the earlier trace
        # stays.
        script = ("ulimit -c 0; stty -g > before\n"
                  "sh -c 'echo $$ > pid; exec BOOT --trace t.txt echo.rom'\n"
                  "echo $? > status; stty -g > after; sleep 60\n")
        self.make("t.txt", OLD_ROM)
        for ender in ending:
            with self.subTest(signal=ender):
                self.run_script(script)
                os.kill(int(self.read("pid")), ender)
                self.assertEqual(self.finished(), 128 + ender)
                self.assertEqual([name for name in os.listdir(self.folder)
                                  if name.startswith(".t.txt")], [])
                self.assertEqual(self.read("t.txt"), OLD_ROM)
        # The limit of CPU time, as `ulimit -t` sets it, on a program that
        # never waits.
        self.run_script("ulimit -c 0; ulimit -S -t 1; stty -g > before\n"
                        "BOOT say.rom\n"
                        "echo $? > status; stty -g > after; sleep 60\n")
        self.assertEqual(self.finished(), 128 + signal.SIGXCPU)

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        # As nohup starts a program, and a script its background jobs.
        self.run_script("stty -g > before\n"
                        "sh -c 'trap \"\" HUP INT USR1; echo $$ > pid; exec BOOT echo.rom'\n"
                        "echo $? > status; stty -g > after; sleep 60\n")
        for ignored in [signal.SIGHUP, signal.SIGINT, signal.SIGUSR1]:
            os.kill(int(self.read("pid")), ignored)
        self.tmux("send-keys", "-l", "q")
        self.wait_for(lambda: "q" in self.screen().split("\n")[1:], "echo of the key")
        self.assertTrue(self.raw())
        self.end_run()
        self.assertEqual(self.finished(), 0)

    # The program's lines and then the shell's, for what the program
    # writes; poll echoes each key's byte. The monitor, which Ctrl-] opens,
    # starts a line of its own below the program's where those left one
    # open, and q at its prompt ends the line that the user typed.
    def test_the_run_ends_a_line_left_open_so_that_the_prompt_starts_its_own(self):
        self.make("poll.com", whole_sectors(boot_test.POLL))
        self.assertEqual(self.run_zandor("loader.bin", "poll.com", "poll.rom"), (0, ""))
        warm = b"\x3e\x61\xd3\x01\xc3\x00\x00"  # ld a, 'a'; out (1), a; jp 0 (warm boot)
        self.make("warm.com", whole_sectors(warm))
        self.assertEqual(self.run_zandor("loader.bin", "warm.com", "warm.rom"), (0, ""))
        monitor = "zandor-boot: the run halted for the monitor (? lists its commands)"
        # (the ROM, the keys, where they leave the cursor, the lines on the
        # screen after the hint, up to the monitor's); the hint's line is
        # line 0.
        cases = [
            ("poll.rom", ["a", "b"], "2,1", ["ab"]),
            ("poll.rom", [], "0,1", []),
            # A CP/M line end: the line is ended already.
            ("poll.rom", ["a", "b", "Enter", "C-j"], "0,2", ["ab"]),
            # A CR alone: back at the start of the line that shows ab.
            ("poll.rom", ["a", "b", "Enter"], "0,1", ["ab"]),
            # A LF alone moves down on a raw terminal, not back.
            ("poll.rom", ["a", "b", "C-j"], "2,2", ["ab", ""]),
            ("warm.rom", None, None, ["a", "EXIT=0"]),
        ]
        for rom, keys, cursor, lines in cases:
            with self.subTest(rom=rom, keys=keys):
                self.run_script(f"stty -g > before; BOOT {rom}; s=$?; echo EXIT=$s\n"
                                "echo $s > status; stty -g > after; sleep 60\n",
                                wait_for_raw_mode=keys is not None)
                if keys is not None:
                    for key in keys:
                        self.tmux("send-keys", key)
                    # Each key echoed before Ctrl-] comes.
                    self.wait_for(lambda: "".join(key for key in keys if len(key) == 1) in
                                  self.screen() and self.cursor() == cursor, "echo of the keys")
                    self.end_run()
                    lines = lines + [monitor]
                self.assertEqual(self.finished(), 0)
                # Lines wrapped at the pane's edge joined: the trace's line
                # is wider than the pane.
                shown = self.tmux("capture-pane", "-p", "-J").split("\n")
                self.assertEqual(shown[1:1 + len(lines)], lines)
                if keys is not None:
                    # The trace's line of the next instruction, the prompt
                    # and the shell's line.
                    after = shown[1 + len(lines):]
                    self.assertRegex(after[0], r"^ +\d+ 010[0-9A-F] out/7 ")
                    self.assertEqual(after[1:4], [PROMPT + "q", "EXIT=0", ""])
                else:
                    self.assertEqual(shown[1 + len(lines)], "")

    def cursor(self):
        return self.tmux("display-message", "-p", "#{cursor_x},#{cursor_y}").strip()

if __name__ == "__main__":
    run_tests()
