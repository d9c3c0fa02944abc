#!/usr/bin/env python3
"""Each board's loader through the tools, as a user runs them: the image
made with zandor, booted with zandor-boot --board (with file.com, the
exact compare), the runtime in front of a program, the console from a pipe
and on a terminal, zandor-check --board on the largest image and on one a
sector and a page more, and zandor-pad's placements booted from their
place.

    board_loaders_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

import re

from tool_fixtures import *


def board_loaders():
    """The rows of board_loaders.txt, which board_loader_test.cpp reads as
    well, for the loaders under examples/: the board as zandor-boot --boards
    lists it, the loader, the largest program it loads in sectors, and its
    BDOS functions. The test loaders of tests/programs/ try the resident
    part's options on a board that board_loader_test.cpp alone makes."""
    rows = os.path.join(os.path.dirname(os.path.abspath(__file__)), "board_loaders.txt")
    with open(rows, encoding="utf-8") as file:
        lines = [line.split() for line in file if line.strip() and not line.startswith("#")]
    return [(board, loader, int(largest), {int(number) for number in functions.split(",")})
            for board, loader, largest, functions, _ in lines
            if not loader.startswith("programs/")]


LOADERS = board_loaders()

# CP/M programs that talk to the console through the BDOS alone: (name,
# the functions they need, code at 0x0100, the input, what they print). Each
# ends at the warm boot, or asks for more after the input's end: status 0.
CONSOLE_PROGRAMS = [
    # Function 1 until CR, then the warm boot.
    ("echo", {0, 1}, bytes.fromhex(
        "0e01"      # 0100 next: ld c, 1    console input, echoed
        "cd0500"    # 0102       call 5
        "fe0d"      # 0105       cp 0x0D
        "20f7"      # 0107       jr nz, next
        "0e00"      # 0109       ld c, 0    warm boot
        "cd0500"),  # 010B       call 5
     b"Hi there\nleft over", b"Hi there\r"),
    # Function 10 into the buffer at 0x0115, which holds '$' past the line;
    # the line printed with function 9.
    ("line", {0, 9, 10}, bytes.fromhex(
        "0e0a"      # 0100       ld c, 10   read console buffer
        "111501"    # 0102       ld de, 0x0115
        "cd0500"    # 0105       call 5
        "0e09"      # 0108       ld c, 9    print string
        "111701"    # 010A       ld de, 0x0117
        "cd0500"    # 010D       call 5
        "0e00"      # 0110       ld c, 0
        "cd0500")   # 0112       call 5
     + bytes([20, 0]) + b"$" * 21, b"abc\n", b"abc\rabc"),
    # Functions 11 and 6, each byte printed with function 2 in the other
    # case, for ever.
    ("swap", {2, 6, 11}, boot_test.SWAP, b"abc\r\nXyZ\n", b"ABC-xYz-"),
]


# Board files that put the image past the start of the chip, each over a
# built-in board whose loader it takes: (file, text).
PLACED_BOARDS = [
    # The pageable module's jumpers on its second 32 KiB bank.
    ("pageable-bank-1.toml", 'base = "rc2014-pageable"\n[rom]\nbank = 1\n'),
    # An SC108 with a 27C512 whose upper half is wired in.
    ("sc-32k-upper.toml", 'base = "sc-32k"\n[rom]\nsize_kib = 64\noffset = 0x8000\n'),
    # Grant Searle's board with a 27C256, its second 16 KiB.
    ("searle-bank-1.toml", 'base = "searle-cpm"\n[rom]\nsize_kib = 32\nbank = 1\n'),
    # A latch whose pages count from the chip's fourth 32 KiB bank.
    ("sbc-v2-bank-3.toml", 'base = "sbc-v2"\n[rom]\nbank = 3\n'),
    # The reference machine's pages from the chip's fourth 8 KiB on: five of them.
    ("reference-at-24k.toml", '[rom]\noffset = 0x6000\n'),
    # Bank registers, which show the chip's first bank at reset, whatever
    # the image's place.
    ("512k-bank-1.toml", 'base = "rc2014-512k"\n[rom]\nbank = 1\n'),
]


load_tests = own_tests(__name__)


def board_facts(test, board):
    """The settings of a board, from zandor-boot --show-board: a dict of
    "section.key" to the value as written, without its comment."""
    status, text, stderr = test.run_tool(ZANDOR_BOOT, ["--show-board", board])
    test.assertEqual((status, stderr), (0, ""))
    facts, section = {}, ""
    for line in text.splitlines():
        heading = re.match(r"^\[(\w+)\]$", line)
        setting = re.match(r"^(\w+) = ([^#]*?)\s*(#.*)?$", line)
        if heading:
            section = heading.group(1) + "."
        elif setting:
            facts[section + setting.group(1)] = setting.group(2).strip('"')
    return facts


class board_loader_test(zandor_test):
    """Each row's loader, on its board, through the tools."""

    def setUp(self):
        super().setUp()
        for _, loader, _, _ in LOADERS:
            with open(os.path.join(EXAMPLES, loader), "rb") as file:
                self.make(os.path.basename(loader), file.read())
        for name in ["hello.com", "runtime.com"]:
            with open(os.path.join(EXAMPLES, name), "rb") as file:
                self.make(name, file.read())

    def image(self, loader, com, rom):
        self.assertEqual(self.run_zandor(os.path.basename(loader), com, rom), (0, ""))
        return rom

    def program(self, loader, name, code):
        """name.com, code padded to a sector, and its image name.rom."""
        self.make(f"{name}.com", whole_sectors(code))
        return self.image(loader, f"{name}.com", f"{name}.rom")

    def boot(self, data, *arguments):
        """zandor-boot's status, standard output as the program wrote it,
        and standard error, with data on its standard input."""
        result = subprocess.run(ZANDOR_BOOT + list(arguments), cwd=self.folder, input=data,
                                capture_output=True, timeout=120)
        return result.returncode, result.stdout, text_lines(result.stderr).decode()

    def test_hello_boots_and_is_exactly_the_com_file(self):
        for board, loader, _, _ in LOADERS:
            with self.subTest(board):
                self.image(loader, "hello.com", "hello.rom")
                self.assertEqual(self.boot(b"", "--board", board, "hello.rom", "hello.com"),
                                 (0, boot_test.GREETING.encode(), ""))

    def test_the_runtime_runs_hello_and_reads_a_line_from_a_pipe(self):
        _, _, line, _, _ = CONSOLE_PROGRAMS[1]
        for name, code in [("hello", self.read("hello.com")), ("line", line)]:
            self.make(f"{name}-both.com", self.read("runtime.com") + whole_sectors(code))
        # (program, standard input, what it prints): the runtime's own
        # function 10 over the loader's 6, 11 and 2.
        cases = [("hello", b"", boot_test.GREETING.encode()),
                 ("line", b"one two\n", b"one two\rone two")]
        for board, loader, _, _ in LOADERS:
            for name, data, output in cases:
                with self.subTest(board=board, program=name):
                    self.image(loader, f"{name}-both.com", "both.rom")
                    self.assertEqual(self.boot(data, "--board", board, "both.rom",
                                               f"{name}-both.com"), (0, output, ""))

    def test_the_console_is_read_and_written_from_a_pipe_through_the_bdos(self):
        for board, loader, _, kept in LOADERS:
            for name, needs, code, data, output in CONSOLE_PROGRAMS:
                if not needs <= kept:
                    continue
                with self.subTest(board=board, program=name):
                    rom = self.program(loader, name, code)
                    self.assertEqual(self.boot(data, "--board", board, rom, f"{name}.com"),
                                     (0, output, ""))

    def test_zandor_check_passes_the_largest_image_and_a_sector_more_is_not_started(self):
        for board, loader, largest, _ in LOADERS:
            with self.subTest(board):
                # ld c, 0; jp 5: the warm boot, once the compare is made.
                code = bytes.fromhex("0e00c30500")
                self.make("largest.com", code + hostile_bytes(largest * 128 - len(code), largest))
                self.image(loader, "largest.com", "largest.rom")
                status, listing, stderr = self.run_tool(ZANDOR_CHECK,
                                                        ["--board", board, "largest.rom"])
                self.assertEqual((status, stderr), (0, ""))
                self.assertTrue(listing.splitlines()[-1].startswith(
                    f"board {board} reaches every block: "), listing)
                self.assertEqual(self.boot(b"", "--board", board, "largest.rom", "largest.com"),
                                 (0, b"", ""))
                # A sector more, and a page (8192 bytes) more.
                for more in [largest + 1, largest + 64]:
                    if more * 128 > 64256:
                        continue
                    self.make("more.com", hostile_bytes(more * 128, more))
                    self.image(loader, "more.com", "more.rom")
                    status, stdout, stderr = self.run_tool(ZANDOR_CHECK,
                                                           ["--board", board, "more.rom"])
                    if status == 0:
                        # The board reaches it: the loader itself must refuse it.
                        self.assertEqual(self.boot(b"", "--board", board, "more.rom"),
                                         (1, b"?\r\n", "zandor-boot: the loader halted before "
                                                        "the hand-over to 0x0100\n"))
                        continue
                    self.assertEqual((status, stdout), (1, ""))
                    # Past the board's reach, or, where the chip holds no
                    # more than the window, past the chip.
                    self.assertRegex(stderr, rf"^zandor-check: board {board} reads (\d+ KiB of "
                                             r"its ROM chip from offset 0, [^\n]*|the image at "
                                             r"offset 0 of its \d+ KiB ROM chip: ROM file "
                                             r"more.rom, of \d+ bytes, is larger than the "
                                             r"chip)\n$")

    def test_zandor_pad_s_placements_boot_from_their_place(self):
        for board, loader, _, _ in LOADERS:
            facts = board_facts(self, board)
            chip = int(facts["rom.size_kib"]) * 1024
            if facts["paging.kind"] == "banks":
                # The banks start from the chip's first at reset: the image
                # goes into its first 16 KiB bank, among the other images of
                # a base file.
                slot, bank, board_name = 16384, 0, board
            else:
                # The window's last place in the chip, or the second place
                # of a chip twice the window, chosen by jumpers.
                slot = int(facts["rom.window_kib"]) * 1024
                chip = max(chip, 2 * slot)
                bank = chip // slot - 1
                board_name = self.make("placed.toml", f'base = "{board}"\n[rom]\nsize_kib = '
                                       f'{chip // 1024}\nbank = {bank}\n'.encode())
            self.image(loader, "hello.com", "hello.rom")
            image = self.read("hello.rom")
            self.make("base.bin", hostile_bytes(chip, 77))
            for base in [[], ["--base", "base.bin"]]:
                with self.subTest(board=board, base=base):
                    status, _, stderr = self.run_tool(
                        ZANDOR_PAD, ["--bank", str(bank), "--bank-size", f"{slot // 1024}K",
                                     *base, "hello.rom", f"{chip // 1024}K", "chip.bin"])
                    self.assertEqual((status, stderr), (0, ""))
                    placed = self.read("chip.bin")
                    at = bank * slot
                    self.assertEqual(placed[at:at + len(image)], image)
                    # The bank erased after the image, as a chip read back
                    # shows it; the base's other bytes as they were.
                    end = at + slot
                    self.assertEqual(placed[at + len(image):end], b"\xff" * (end - at - len(image)))
                    if base:
                        original = self.read("base.bin")
                        self.assertEqual(placed[:at] + placed[end:], original[:at] + original[end:])
                    else:
                        # What the board reads from the image's place, as a
                        # read-back of it: sound, and reached.
                        self.make("slot.bin", placed[at:at + slot])
                        status, listing, stderr = self.run_tool(
                            ZANDOR_CHECK, ["--board", board_name, "slot.bin", "hello.com"])
                        self.assertEqual((status, stderr), (0, ""))
                        self.assertIn("program matches hello.com\n", listing)
                    self.assertEqual(self.boot(b"", "--board", board_name, "chip.bin",
                                               "hello.com"),
                                     (0, boot_test.GREETING.encode(), ""))

    def test_a_stray_block_after_the_last_page_is_booted_and_checked_as_the_board_reads(self):
        # A block framed as zandor frames one, on the page after hello's
        # only one: no loader reads that page.
        stray = bytes([128, 0]) + hostile_bytes(128, 3) + bytes([0])
        for board, loader, _, _ in LOADERS:
            with self.subTest(board):
                image = self.read(self.image(loader, "hello.com", "hello.rom"))
                self.make("stray.rom", image + b"\xff" * (8192 - len(image)) + stray)
                self.assertEqual(self.boot(b"", "--board", board, "stray.rom", "hello.com"),
                                 (0, boot_test.GREETING.encode(), ""))
                status, listing, stderr = self.run_tool(ZANDOR_CHECK,
                                                        ["--board", board, "stray.rom"])
                self.assertEqual((status, stderr), (0, ""))
                self.assertIn("image: 323 bytes, then 7869 erased bytes (0xFF) up to 8192\n",
                              listing)
                # The file as an image: more than erased bytes after it.
                self.assertEqual(self.run_tool(ZANDOR_CHECK, ["stray.rom"]),
                                 (1, "", "zandor-check: image goes on after the last block at "
                                         "offset 8192\n"))

    @staticmethod
    def placements(facts, image_size):
        """zandor-pad's arguments, but for the image and the output, for
        each placement of an image of that size: alone, padded to the
        board's chip, to a smaller and to a larger one, at an offset, and
        in some of the chip's banks, into erased bytes and among a base
        file's."""
        chip = int(facts["rom.size_kib"]) * 1024
        # The banks that the board file and zandor-pad count.
        bank = 16384 if facts["paging.kind"] == "banks" else int(facts["rom.window_kib"]) * 1024
        size = f"{chip // 1024}K"
        placements = [[]]
        for other in [chip, chip // 2, chip - bank, 2 * chip]:
            if image_size <= other <= 1 << 20 and [f"{other // 1024}K"] not in placements:
                placements.append([f"{other // 1024}K"])
        if image_size <= chip - 0x2000:
            placements.append(["--at", "0x2000", size])
        if image_size <= bank:
            place = int(facts["rom.offset"], 16) // bank
            for number in sorted({0, 1, place, chip // bank - 1} & set(range(chip // bank))):
                for base in [[], ["--base", "base.bin"]]:
                    placements.append(["--bank", str(number), "--bank-size", f"{bank // 1024}K",
                                       *base, size])
        return placements

    def test_zandor_check_passes_exactly_the_placements_that_zandor_boot_boots(self):
        """zandor-pad's placements of an image, on every board: zandor-check
        --board passes exactly those that zandor-boot --board boots, and
        refuses the others with one line that says where the board reads
        the image."""
        boards = [(board, loader, board) for board, loader, _, _ in LOADERS]
        for name, text in PLACED_BOARDS:
            self.make(name, text.encode())
            base = re.match(r'base = "([^"]+)"', text)
            board = base.group(1) if base else "reference"
            boards.append((name, next(row[1] for row in LOADERS if row[0] == board), board))
        # hello, and programs of three and of five pages that end at the
        # warm boot (ld c, 0; jp 5) once the compare is made: (name, what
        # it prints).
        code = bytes.fromhex("0e00c30500")
        for name, sectors in [("pages", 127), ("more", 300)]:
            self.make(f"{name}.com", code + hostile_bytes(sectors * 128 - len(code), sectors))
        programs = [("hello", boot_test.GREETING.encode()), ("pages", b""), ("more", b"")]
        passed = refused = 0
        for board, loader, loader_board in boards:
            facts = board_facts(self, board)
            chip = int(facts["rom.size_kib"]) * 1024
            place = int(facts["rom.offset"], 16)
            start = 0 if facts["paging.kind"] == "banks" else place
            self.make("base.bin", hostile_bytes(chip, 99))
            for program, output in programs:
                rom = self.image(loader, f"{program}.com", f"{program}.rom")
                for placement in self.placements(facts, len(self.read(rom))):
                    with self.subTest(board=board, program=program, placement=placement):
                        if placement:
                            self.assertEqual(self.run_tool(
                                ZANDOR_PAD, placement[:-1] + [rom, placement[-1], "chip.bin"]),
                                (0, "", ""))
                            placed = "chip.bin"
                        else:
                            placed = rom
                        booted = self.boot(b"", "-t", "10000000", "--board", board, placed,
                                           f"{program}.com") == (0, output, "")
                        status, listing, stderr = self.run_tool(
                            ZANDOR_CHECK, ["--board", board, placed, f"{program}.com"])
                        if booted:
                            passed += 1
                            self.assertEqual((status, stderr), (0, ""))
                            self.assertIn(f"program matches {program}.com\n", listing)
                            self.assertTrue(listing.splitlines()[-1].startswith(
                                f"board {board} reaches every block: "), listing)
                            continue
                        refused += 1
                        self.assertEqual((status, listing), (1, ""))
                        self.assertEqual(stderr.count("\n"), 1, stderr)
                        self.assertTrue(stderr.startswith(f"zandor-check: board {board} reads "),
                                        stderr)
                        # Where: the board's start in its chip, or the start
                        # of a file that goes to the image's place.
                        whole_chip = len(self.read(placed)) == chip
                        self.assertTrue(re.search(rf"\boffset {start}\b", stderr) or
                                        not whole_chip and "at the start of ROM file " in stderr,
                                        stderr)
        # Both kinds, on the way: the table can fail either way.
        self.assertGreater(passed, 50)
        self.assertGreater(refused, 50)


class board_loader_table_test(zandor_test):
    """The rows and docs/boards.md say the same of each loader."""

    SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)

    def test_docs_boards_md_has_a_section_for_each_board_that_names_its_loader(self):
        with open(os.path.join(self.SOURCE, "docs", "boards.md"), encoding="utf-8") as file:
            sections = re.split(r"^## ", file.read(), flags=re.MULTILINE)
        named = {section.split("\n", 1)[0]: section for section in sections[1:]}
        for board, loader, _, _ in LOADERS:
            with self.subTest(board):
                self.assertIn(board, named)
                self.assertIn(f"`examples/{loader}`", named[board])


@unittest.skipUnless(shutil.which("z80asm"),
                     "needs z80asm (Debian's package z80asm), to assemble the loaders")
class board_loader_size_test(zandor_test):
    """A loader over the shared sources of examples/loaders/ that comes out
    at another size than the loader area's stops its assembly, with its
    size; the loaders as they are fill the area, as shipped."""

    LOADERS = os.path.join(EXAMPLES, "loaders")
    # (source, a setting of it, a value that changes the size, the size)
    CHANGED = [("loader-sc-32k.asm", "sector_check", 0, 187),
               ("loader-searle-cpm.asm", "rest_erased", 0, 187),
               ("loader-z80-playground.asm", "sector_check", 1, 197),
               ("loader-rc2014-pageable.asm", "dispatch_by_compare", 0, 196),
               ("loader-rc2014-512k.asm", "sector_check", 0, 189),
               ("loader-rc2014-512k-sio.asm", "exact_limit", 1, 194),
               ("loader-sbc-v2.asm", "dispatch_by_compare", 0, 196)]

    def assemble(self, text):
        """z80asm's status and messages for text, as loader.asm, and the
        bytes it wrote, if any."""
        self.make("loader.asm", text.encode())
        result = subprocess.run(["z80asm", "-I", self.LOADERS, "-o", "loader.bin", "loader.asm"],
                                cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        written = self.read("loader.bin") if os.path.exists(self.path("loader.bin")) else None
        return result.returncode, result.stderr, written

    def test_a_loader_of_another_size_stops_its_assembly_with_its_size(self):
        for source, setting, value, size in self.CHANGED:
            with self.subTest(source=source, setting=setting):
                with open(os.path.join(self.LOADERS, source), encoding="utf-8") as file:
                    text = file.read()
                with open(os.path.join(self.LOADERS, source[:-4] + ".bin"), "rb") as file:
                    self.assertEqual(self.assemble(text), (0, "", file.read()))
                changed, count = re.subn(rf"^({setting}:\s+equ )\d+", rf"\g<1>{value}", text,
                                         flags=re.MULTILINE)
                self.assertEqual(count, 1)
                os.remove(self.path("loader.bin"))
                status, messages, written = self.assemble(changed)
                self.assertEqual((status, written), (1, None))
                errors = [line.split(": error: ", 1)[1] for line in messages.splitlines()
                          if ": error: " in line]
                self.assertEqual(errors, [
                    "command or comment expected (was the loader is not the loader area's 192 "
                    "bytes: its size is the RST value below; pad or shorten it as "
                    "docs/boards.md says )", f"incorrect RST value {size} ({size:#x})"])


@unittest.skipIf(WINDOWS, WINE_CONSOLE)
class board_loader_terminal_test(terminal_test):
    """Each row's loader with a program that swaps the case of the keys
    typed on a terminal."""

    def test_keys_typed_reach_the_program_through_the_bdos(self):
        _, _, swap, _, _ = CONSOLE_PROGRAMS[2]
        self.make("swap.com", whole_sectors(swap))
        for board, loader, _, _ in LOADERS:
            with self.subTest(board):
                with open(os.path.join(EXAMPLES, loader), "rb") as file:
                    self.make("board-loader.bin", file.read())
                self.assertEqual(self.run_zandor("board-loader.bin", "swap.com", "swap.rom"),
                                 (0, ""))
                self.start("--board", board, "swap.rom", "swap.com")
                self.tmux("send-keys", "-l", "abC")
                self.wait_for(lambda: self.screen().split("\n")[1] == "ABc", "the keys swapped")
                self.end_run()
                self.assertEqual(self.finished(), 0)


if __name__ == "__main__":
    run_tests()
