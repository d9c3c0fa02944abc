#!/usr/bin/env python3
"""End-to-end test of what `cmake --install` lays out beside the tools: the
examples, their sources and examples/assemble, which rebuilds them from
where it is installed.

    install_test.py [--windows] COMMAND... [-- UNITTEST-ARGUMENTS...]

as tool_fixtures.py says, on whose fixtures it builds; the build folder is
the one that holds zandor.
"""

from tool_fixtures import *

CMAKE = shutil.which("cmake")
Z80ASM = shutil.which("z80asm")
BUILD = os.path.dirname(os.path.abspath(ZANDOR[-1]))
# The board loaders, in their folder: every one that examples/loaders holds.
BOARD_LOADERS = sorted(os.path.join("loaders", name)
                       for name in os.listdir(os.path.join(EXAMPLES, "loaders"))
                       if name.endswith(".bin"))
BINARIES = ["loader.bin", "hello.com", "runtime.com", *BOARD_LOADERS]


load_tests = own_tests(__name__)


@unittest.skipIf(WINDOWS, "examples/assemble is a POSIX shell script, run where z80asm is")
@unittest.skipUnless(CMAKE, "needs cmake, to install the build")
@unittest.skipUnless(Z80ASM, "needs z80asm (Debian's package z80asm) to assemble the examples")
class installed_examples_test(zandor_test):
    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        installed = subprocess.run([CMAKE, "--install", BUILD, "--prefix", self.prefix],
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.shared = os.path.join(self.prefix, "share", "zandor")

    def example(self, name):
        with open(os.path.join(EXAMPLES, name), "rb") as file:
            return file.read()

    def assemble(self, script, *arguments):
        return subprocess.run([script, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)

    def test_the_installed_script_rebuilds_the_examples_into_a_folder(self):
        os.mkdir(self.path("out"))
        result = self.assemble(os.path.join(self.shared, "assemble"), "out")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         sorted({name.split(os.sep)[0] for name in BINARIES} | {"loaders"}))
        self.assertEqual(sorted(os.listdir(self.path(os.path.join("out", "loaders")))),
                         [os.path.basename(name) for name in BOARD_LOADERS])
        for name in BINARIES:
            self.assertEqual(self.read(os.path.join("out", name)), self.example(name), name)
        # The installed binaries are left as they were.
        for name in BINARIES:
            with open(os.path.join(self.shared, name), "rb") as file:
                self.assertEqual(file.read(), self.example(name), name)

    def test_a_copy_with_a_changed_loader_rebuilds_itself(self):
        copy = shutil.copytree(self.shared, self.path("mine"))
        with open(os.path.join(copy, "loader.asm"), "rb") as file:
            source = file.read()
        # One more instruction, and the loader no longer fits its area.
        with open(os.path.join(copy, "loader.asm"), "wb") as file:
            file.write(source + b"                nop\n")
        result = self.assemble(os.path.join(copy, "assemble"))
        self.assertEqual((result.returncode, result.stderr),
                         (1, "assemble: loader.bin is 193 bytes, not the 192 of the loader "
                             "area\n"))
        with open(os.path.join(copy, "loader.asm"), "wb") as file:
            file.write(source)
        result = self.assemble(os.path.join(copy, "assemble"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        for name in BINARIES:
            self.assertEqual(self.read(os.path.join("mine", name)), self.example(name), name)

    def test_a_folder_that_does_not_exist_is_said(self):
        result = self.assemble(os.path.join(self.shared, "assemble"), "missing")
        self.assertEqual((result.returncode, result.stderr), (1, "assemble: no folder missing\n"))


if __name__ == "__main__":
    run_tests()
