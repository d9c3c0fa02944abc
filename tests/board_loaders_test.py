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
                    self.assertRegex(stderr, rf"^zandor-check: board {board} reaches \d+ KiB of "
                                             r"ROM from the image's place, [^\n]*\n$")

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
