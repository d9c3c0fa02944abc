#!/usr/bin/env python3
"""End-to-end tests of zandor's command line: its usage, a diagnostic for
each fault, the conversion of each kind of size, a ROM that cannot be
written, and an output that replaces an input (zandor's and zandor-pad's).

    zandor_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, whose fixtures these tests build on.
"""

from tool_fixtures import *

TOO_SMALL = "zandor: loader file is too small\n"
TOO_BIG = "zandor: .com file is too big\n"
NOT_SECTORS = "zandor: .com file is not one or more CP/M sectors in size\n"


load_tests = own_tests(__name__)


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
    def test_a_rom_that_cannot_be_removed_keeps_the_old_bytes(self):
        # A name that is a mount point can be written but neither removed
        # nor renamed over. With other hard links the ROM is written in
        # place, on the full disk, where its room cannot be made first, so
        # that the old bytes stay; without, beside it, where the rename
        # fails. (links, what the target holds after)
        disk = self.full_disk()
        for links, after in [(["target.rom", "other.rom"], OLD_ROM), (["target.rom"], OLD_ROM)]:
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


if __name__ == "__main__":
    run_tests()
