#!/usr/bin/env python3
"""End-to-end tests of zandor-pad, on images that zandor wrote and on broken
ones: the sizes and chips it pads to, the image placed at an offset or in
a bank, on a base, and the refusals that leave the output untouched.

    pad_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *

UNKNOWN_CHIP = (
    "zandor-pad: unknown chip {}: the chips known are 27C64, 27C128, 27C256, 27C512, 27C010, "
    "27C020, 27C040, 27C080, 2716, 2732, 2764, 27128, 27256, 27512, 27010, 27020, 27040, "
    "27080, 27E512, 27SF512, 28C16, 28C17, 28C64, 28C256, 28C010, 29C256, 29C010, 29C040, "
    "29F010, 29F040, 39SF010, 39SF020, 39SF040, with or without the maker's letters in "
    "front and a grade behind (AT28C256-15PU)\n")


load_tests = own_tests(__name__)


class pad_test(zandor_test):
    """zandor-pad, on images that zandor wrote and on broken ones."""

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
            ("too few arguments", ["p.rom", "64K"], PAD_USAGE),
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
             PAD_USAGE),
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


if __name__ == "__main__":
    run_tests()
