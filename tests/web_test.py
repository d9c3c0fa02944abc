"""The page (cmake --preset web, in build-web/web/ beside this build) in a
real browser, as a user runs it: Debian's chromium, headless, driven by
puppeteer-core from the web build's npm/ folder (web_driver.mjs), against
the folder served on 127.0.0.1 by a server that the tests start on a free
port and stop. What the page shows and offers is compared with what the
command-line tools print and write from the same inputs. Without the web
build, Chromium or Node.js, each test is skipped by name.
"""

import base64
import functools
import hashlib
import http.server
import json
import os
import subprocess
import threading

from tool_fixtures import *

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
SITE = os.path.join(ROOT, "build-web", "web")
PUPPETEER = os.path.join(ROOT, "build-web", "npm", "node_modules", "puppeteer-core")
CHROMIUM = shutil.which("chromium")
NODE = shutil.which("node")
PROGRAMS = os.path.join(ROOT, "tests", "programs")
DRIVER = os.path.join(ROOT, "tests", "web_driver.mjs")
MISSING = [what for what, there in
           (("the web build (cmake --preset web && cmake --build --preset web)",
             os.path.isfile(os.path.join(SITE, "index.html"))),
            ("puppeteer-core, which the web build installs", os.path.isdir(PUPPETEER)),
            ("chromium (Debian's package chromium)", CHROMIUM),
            ("node (Debian's package nodejs)", NODE)) if not there]
BOARDS = ["reference", "rc2014-512k", "rc2014-512k-sio", "rc2014-pageable", "sc-32k",
          "sbc-v2", "searle-cpm", "z80-playground"]
HELLO = "Hello from a ROM made by zandor!"


def loader_of(board):
    return ("examples/loader.bin" if board == "reference"
            else f"examples/loaders/loader-{board}.bin")


class quiet_handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING))
@unittest.skipIf(WINDOWS, "the page is held against the tools as Linux builds them, whose "
                          "lines end with LF alone")
class page_test(zandor_test):
    """Each test serves the site, with its own folder at /files/, and
    drives the page through a link."""

    def setUp(self):
        super().setUp()
        files = self.folder

        class handler(quiet_handler):
            def translate_path(self, path):
                if path.startswith("/files/"):
                    return os.path.join(files, path[len("/files/"):].split("?")[0])
                return super().translate_path(path)

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(handler, directory=SITE))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.base = f"http://127.0.0.1:{server.server_address[1]}/"

    def page(self, query, *steps):
        spec = {"url": self.base + "index.html?" + query, "steps": [{"settle": True}, *steps]}
        run = subprocess.run([NODE, DRIVER, PUPPETEER, CHROMIUM, json.dumps(spec)],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        shown = json.loads(run.stdout)
        self.assertIsNone(shown["error"])
        shown["downloads"] = {name: base64.b64decode(data)
                              for name, data in shown["downloads"].items()}
        return shown

    def native(self, tool, *arguments):
        """A tool's standard output, or its diagnostic, run in the test's
        folder with the examples at examples/ as README's commands have
        them."""
        if not os.path.exists(self.path("examples")):
            os.symlink(os.path.abspath(EXAMPLES), self.path("examples"))
        run = subprocess.run(tool + list(arguments), cwd=self.folder, capture_output=True)
        return run.stdout.decode() if run.returncode == 0 else run.stderr.decode().rstrip("\n")

    def test_hello_boots_on_every_board_through_its_loader(self):
        for board in BOARDS:
            with self.subTest(board=board):
                shown = self.page(f"board={board}&com=examples/hello.com")
                self.assertEqual(shown["terminal"], HELLO)
                self.assertFalse(shown["fault"], shown["listing"])
                self.assertTrue(shown["status"].startswith("the program ended at the warm boot"),
                                shown["status"])
        # A board file takes its base's loader, whichever board was picked.
        self.make("bank1.toml", b'base = "rc2014-pageable"\n[rom]\nbank = 1\n')
        shown = self.page("boardfile=files/bank1.toml&com=examples/hello.com")
        self.assertEqual(shown["terminal"], HELLO, shown["status"])

    def test_the_listing_and_the_files_are_the_tools(self):
        """The listing is zandor-check --board's, the ROM zandor's (its size
        and SHA-256 shown), the chip file zandor-pad's, for hello, for a
        program behind the runtime, and for the largest image a board
        reaches."""
        self.make("tiny.com", whole_sectors(bytes([0xC9])))
        self.make("largest.com", hostile_bytes(254 * 128, 7))
        cases = [("sc-32k", "examples/hello.com", False),
                 ("rc2014-512k", "files/tiny.com", True),
                 ("z80-playground", "files/largest.com", False),
                 ("reference", "examples/hello.com", True)]
        for board, com, runtime in cases:
            with self.subTest(board=board, com=com, runtime=runtime):
                name = os.path.splitext(os.path.basename(com))[0]
                program = com if com.startswith("examples/") else os.path.basename(com)
                if runtime:
                    with open(os.path.join(EXAMPLES, "runtime.com"), "rb") as runtime_file:
                        self.make("both.com", runtime_file.read() + self.read(program) if
                                  not program.startswith("examples/") else runtime_file.read() +
                                  open(os.path.join(ROOT, program), "rb").read())
                    program = "both.com"
                rom = f"{name}.rom"
                self.assertEqual(self.native(ZANDOR, loader_of(board), program, rom), "")
                chip_size = {"rc2014-512k": "512K", "z80-playground": "32K", "sc-32k": "32K",
                             "reference": "64K"}[board]
                chip = f"{name}-{board}.bin"
                self.assertEqual(self.native(ZANDOR_PAD, rom, chip_size, chip), "")
                shown = self.page(f"board={board}&com={com}&runtime={int(runtime)}")
                self.assertEqual(shown["listing"], self.native(ZANDOR_CHECK, "--board", board, rom))
                self.assertEqual(shown["downloads"], {rom: self.read(rom), chip: self.read(chip)})
                digest = hashlib.sha256(self.read(rom)).hexdigest()
                self.assertEqual(shown["facts"],
                                 f"{rom}: {len(self.read(rom))} bytes, SHA-256 {digest}")

    def test_each_refusal_is_the_tools_line(self):
        self.make("short.bin", bytes(191))
        self.make("part.com", bytes(129))
        self.make("big.com", bytes(255 * 128))
        self.make("huge.com", bytes(503 * 128))
        self.make("bad.toml", b'[console]\nchip = "mc6850"\nport = 0x100\n')
        cases = [("board=sc-32k&loader=files/short.bin", [ZANDOR, "short.bin", "examples/hello.com", "x.rom"]),
                 ("board=sc-32k&com=files/part.com", [ZANDOR, loader_of("sc-32k"), "part.com", "x.rom"]),
                 ("board=sc-32k&com=files/huge.com", [ZANDOR, loader_of("sc-32k"), "huge.com", "x.rom"]),
                 ("board=sc-32k&com=files/missing.com",
                  [ZANDOR, loader_of("sc-32k"), "missing.com", "x.rom"]),
                 ("board=sc-32k&com=files/big.com", None),
                 ("boardfile=files/bad.toml", [ZANDOR_CHECK, "--board", "bad.toml", "x.rom"]),
                 # A link's value that names no file of its own.
                 ("board=sc-32k&loader=", [ZANDOR, "", "examples/hello.com", "x.rom"]),
                 ("board=sc-32k&com=?x", [ZANDOR, loader_of("sc-32k"), "?x", "x.rom"]),
                 ("board=no-such-board", [ZANDOR_CHECK, "--board", "no-such-board", "x.rom"])]
        for query, command in cases:
            with self.subTest(query=query):
                if command is None:
                    self.native(ZANDOR, loader_of("sc-32k"), "big.com", "big.rom")
                    command = [ZANDOR_CHECK, "--board", "sc-32k", "big.rom"]
                    expected = self.native(*command)
                else:
                    expected = self.native(command[0], *command[1:])
                self.assertIn(": ", expected)
                shown = self.page(query)
                self.assertTrue(shown["fault"])
                self.assertEqual(shown["listing"], expected)
                self.assertEqual(shown["terminal"], "")

    def test_keys_and_a_script_reach_a_program_behind_the_runtime(self):
        """tests/programs/line.asm behind the runtime, on a board with a
        chip and on the reference machine, whose console is read with a
        wait: the script's line by the pipe's rule (keys=), then keys
        typed on the terminal."""
        if not shutil.which("z80asm"):
            self.skipTest("needs z80asm (Debian's package z80asm), to assemble prompt.asm")
        # prompt.asm's cycle and pause, as console_test.py sets them.
        self.make("settings.asm", b"cycle: equ 3\npause: equ 375\n")
        subprocess.run(["z80asm", "-I", PROGRAMS, "-o", self.path("prompt.com"),
                        self.path("settings.asm"), os.path.join(PROGRAMS, "prompt.asm")],
                       check=True, capture_output=True)
        self.make("prompt.com", self.read("prompt.com") + b"\x1a" * (-len(self.read("prompt.com")) % 128))
        for board in ("sc-32k", "reference"):
            with self.subTest(board=board):
                shown = self.page(f"board={board}&com=files/prompt.com&runtime=1&keys=ab%0Acde%0A",
                                  {"terminal": "> cde = 03"}, {"type": "xyzw\n"},
                                  {"terminal": "xyzw = 04"}, {"type": "\n"}, {"settle": True})
                self.assertEqual(shown["terminal"].replace("\r", ""),
                                 "> ab = 02\n> cde = 03\n> xyzw = 04\n>")
                self.assertTrue(shown["status"].startswith("the program ended at the warm boot"),
                                shown["status"])

    def test_the_screenshot_of_hello_booting(self):
        """docs/page.png, README's picture, is taken here: hello on sc-32k."""
        shot = self.path("page.png")
        shown = self.page("board=sc-32k&com=examples/hello.com", {"screenshot": shot})
        self.assertEqual(shown["terminal"], HELLO)
        self.assertEqual(self.read("page.png")[:8], b"\x89PNG\r\n\x1a\n")
        if os.environ.get("ZANDOR_SCREENSHOT"):
            shutil.copy(shot, os.environ["ZANDOR_SCREENSHOT"])


@unittest.skipUnless(os.path.isfile(os.path.join(SITE, "zandor.wasm")),
                     "needs the web build (cmake --preset web && cmake --build --preset web)")
class site_test(unittest.TestCase):
    def test_the_module_stays_under_a_megabyte(self):
        self.assertLess(os.path.getsize(os.path.join(SITE, "zandor.wasm")), 1024 * 1024)


if __name__ == "__main__":
    run_tests()
