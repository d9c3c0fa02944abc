#!/usr/bin/env python3
"""End-to-end tests of zandor-check, on images that zandor wrote and on
broken ones: the listing, a chip's read-back verified against the .com file
and the loader, the text formats refused, and a diagnostic for each fault.

    check_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *


load_tests = own_tests(__name__)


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
             CHECK_USAGE),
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


if __name__ == "__main__":
    run_tests()
