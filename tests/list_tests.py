#!/usr/bin/env python3
"""Lists the tests of each Python test file as unittest's own loader finds
them, through the file's load_tests, for CTest to register a test for each.

    list_tests.py FILE... -- [--windows] COMMAND...

Each FILE is imported with [--windows] COMMAND... as its arguments, as a run
of it has them, and each of its tests printed on a line: FILE, a tab and
CLASS.TEST. A file that cannot be imported, whose tests cannot be loaded or
that holds none is printed as FILE and a tab alone, with the reason on
standard error: CTest runs such a file whole, and so shows the fault.
"""

import importlib.util
import os
import sys
import traceback
import unittest


def tests_of(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from tests_of(test)
        else:
            yield test


def list_tests(file):
    """The CLASS.TEST of each test of file's own, or None."""
    name = os.path.splitext(os.path.basename(file))[0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(file)))
    try:
        spec = importlib.util.spec_from_file_location(name, file)
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        spec.loader.exec_module(module)
        tests = list(tests_of(unittest.defaultTestLoader.loadTestsFromModule(module)))
    except BaseException:  # SystemExit too: a file may end its import so
        traceback.print_exc()
        return None
    finally:
        sys.path.pop(0)
    # The loader stands a test of its own in for a load_tests that failed.
    failed = [test for test in tests if type(test).__module__ == unittest.loader.__name__]
    for test in failed:
        print(f"{file}: {test.id()}: {getattr(test, '_exception', '')}", file=sys.stderr)
    # Those of a class that the file imports are its own file's.
    ids = [test.id()[len(name) + 1:] for test in tests if test.id().startswith(name + ".")]
    if failed or not ids:
        if not ids:
            print(f"{file}: no tests found", file=sys.stderr)
        return None
    return ids


def main(argv):
    split = argv.index("--")
    files, arguments = argv[:split], argv[split + 1:]
    for file in files:
        sys.argv = [file] + arguments
        for test_id in list_tests(file) or [""]:
            print(f"{file}\t{test_id}")


if __name__ == "__main__":
    main(sys.argv[1:])
