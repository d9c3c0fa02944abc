#!/usr/bin/env python3
"""End-to-end tests of zandor-boot on the reference machine: its runs of
images made with the reference loader, its options, piped input, the trace,
the faults it reports, and a terminal of its own in tmux.

    boot_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *


load_tests = own_tests(__name__)


class run_test(boot_test):
    """zandor-boot's runs and options, on images made with the reference loader."""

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
             "ROM switched out; -t 0 runs without a limit\n"),
            ("a budget of its own", ["-t", "5000000", "loop.rom"], "",
             "zandor-boot: the machine did not halt within 5000000 T-states: PC 0x0100, "
             "ROM switched out; -t 0 runs without a limit\n"),
            ("a loader that never hands over", ["--t-states", "1000", "spin.rom"], "",
             "zandor-boot: the machine did not halt within 1000 T-states: PC 0x0000, "
             "ROM switched in; -t 0 runs without a limit\n"),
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
                                           "T-states: PC 0x0003, ROM switched in; -t 0 runs without a limit\n")]
        for text, rom, status, stderr in accepted:
            with self.subTest(text=text):
                self.assertEqual(self.boot(f"--t-states={text}", rom)[::2], (status, stderr))

    def test_the_clock_is_a_decimal_number_of_mhz(self):
        for text in ["", "x", "0", "0.0", "-4", "+4", " 4", "4 ", "1e3", "0x10", "1000.5", "inf",
                     "nan", "0.0009", "0.0000000000000000000001"]:
            with self.subTest(text=text):
                self.assertEqual(self.boot("--clock", text, "hello.rom"), (
                    1, "", "zandor-boot: --clock takes a clock in MHz from 0.001 up to 1000, "
                           f"such as 3.6864, not '{text}'\n"))
        # The hello program's load and run take 14 ms at 100 MHz.
        for text in ["100", "250.0", "1000"]:
            with self.subTest(text=text):
                self.assertEqual(self.boot("--clock", text, "hello.rom"), (0, self.GREETING, ""))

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
                                          f"T-states: PC 0x{pc:04X}, ROM switched out; -t 0 runs without a limit\n"))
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
                      "ROM switched out; -t 0 runs without a limit\n"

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



class terminal_run_test(terminal_test):
    """zandor-boot on a terminal of its own, in tmux, typed at as a user would."""

    def test_keys_reach_the_program_raw_and_the_monitor_ends_the_run(self):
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
        self.end_run()
        self.assertEqual(self.finished(), 0)

    def test_the_terminal_is_restored_after_sigterm(self):
        self.start("echo.rom")
        self.keys_taken()
        self.tmux("send-keys", "-l", "q")
        self.wait_for(lambda: "q" in self.screen().split("\n", 1)[1], "echo of the key")
        os.kill(int(self.read("pid")), signal.SIGTERM)
        self.assertEqual(self.finished(), 128 + signal.SIGTERM)

    @unittest.skipIf(WINDOWS, WINE_CONSOLE)
    def test_ctrl_bracket_stops_a_run_of_prefixes(self):
        self.start(prefix_fill_rom(self))
        self.end_run()
        self.assertEqual(self.finished(), 0)

    def test_a_diagnostic_after_a_line_left_open_starts_a_line_of_its_own(self):
        self.start("-t", "1000000", "say.rom")
        self.assertEqual(self.finished(), 1)
        # The diagnostic's line, longer than the pane is wide, as far as
        # the pane shows it on its own line.
        lines = self.screen().split("\n")
        self.assertEqual(lines[:2], [HINT, "a"])
        self.assertTrue(lines[2].startswith(
            "zandor-boot: the machine did not halt within 1000000 T-states: PC 0x0104, "
            "ROM switched out"), lines[2])


if __name__ == "__main__":
    run_tests()
