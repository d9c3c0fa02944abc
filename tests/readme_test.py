#!/usr/bin/env python3
"""README's commands, or another document's, run as printed.

    readme_test.py DOCUMENT BUILD-FOLDER

DOCUMENT is README.md or a document under docs/. Each indented line of it
that starts with "$ " is a command, and the
lines under it, up to the next command or the end of its block, are what it
prints. The commands run in order, each in its own shell, in a temporary
folder that holds what a fresh clone holds after the quick start: examples/,
build/ (BUILD-FOLDER, where the tools were built) and what README's quick
start's own commands made, with build/ on PATH. What each prints on
standard output and standard error together must be exactly what the
document shows. Every file
that they leave beside examples/ must be one that the repository's
.gitignore lists, so that a user who runs them in a clone sees no
untracked file (checked where git is installed).

The exit status is 0 when every command printed what it shows, 1 when
one did not, and 77 (skipped) when a program that the commands need is
missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

NEEDED = ["z80asm", "srec_cat", "truncate"]


def commands(readme):
    """README's `$` commands, each with the text shown under it."""
    found = []
    indent = None
    for line in readme.splitlines():
        command = re.match(r"^( +)\$ (.*)$", line)
        if command:
            indent = command.group(1)
            found.append((command.group(2), ""))
        elif indent is not None and line.startswith(indent) and line.strip():
            command, shown = found[-1]
            found[-1] = (command, shown + line[len(indent):] + "\n")
        else:
            indent = None
    return found


def quick_start(readme):
    """The commands of the quick start that come after the build."""
    line = next(line for line in readme.splitlines() if "build/zandor examples/" in line)
    return re.split(r"cmake --build build[^&]*&& ", line, maxsplit=1)[1].strip()


def repository_of(document):
    """The folder of the repository that holds document: the nearest at or
    above it with examples/ in it."""
    folder = os.path.dirname(os.path.abspath(document))
    while not os.path.isdir(os.path.join(folder, "examples")):
        if os.path.dirname(folder) == folder:
            raise SystemExit(f"no examples/ at or above {document}")
        folder = os.path.dirname(folder)
    return folder


def main(document, build):
    missing = [program for program in NEEDED if shutil.which(program) is None]
    if not os.path.exists(os.path.join(build, "zandor-boot")):
        missing.append("zandor-boot")
    name = os.path.basename(document)
    if missing:
        print(f"skipped: {name}'s commands need {', '.join(missing)}")
        return 77
    repository = repository_of(document)
    with open(document, encoding="utf-8") as file:
        readme = file.read()
    with open(os.path.join(repository, "README.md"), encoding="utf-8") as file:
        start = quick_start(file.read())
    with tempfile.TemporaryDirectory(prefix="zandor-readme-") as clone:
        shutil.copytree(os.path.join(repository, "examples"), os.path.join(clone, "examples"))
        os.symlink(os.path.abspath(build), os.path.join(clone, "build"))
        environment = dict(os.environ, PATH=os.path.join(clone, "build") + os.pathsep +
                           os.environ.get("PATH", ""))

        def run(command):
            result = subprocess.run(command, shell=True, cwd=clone, env=environment,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            return result.returncode, result.stdout.decode("utf-8", "replace")

        status, output = run(start)
        if status != 0:
            print(f"the quick start failed with status {status}:\n{output}")
            return 1
        shown = commands(readme)
        failed = 0
        for command, expected in shown:
            _, output = run(command)
            if output != expected:
                failed += 1
                print(f"$ {command}\n{name} shows:\n{expected}it printed:\n{output}")
        print(f"{len(shown) - failed} of {name}'s {len(shown)} commands print what it shows")
        left = untracked(clone, os.path.join(repository, ".gitignore"))
        if left:
            failed += 1
            print(f"{name}'s commands leave files that .gitignore does not list: "
                  f"{', '.join(left)}")
        return 1 if failed else 0


def untracked(clone, gitignore):
    """The files in clone, outside examples/, that git would show as
    untracked in a repository with the given .gitignore; none without git."""
    git = shutil.which("git")
    if git is None:
        print("not checked without git: which files README's commands leave")
        return []
    shutil.copy(gitignore, os.path.join(clone, ".gitignore"))
    subprocess.run([git, "init", "-q", clone], check=True, capture_output=True)
    listed = subprocess.run([git, "-C", clone, "ls-files", "--others", "--exclude-standard"],
                            check=True, capture_output=True, text=True).stdout.split()
    # build is a link here, to the build folder that a clone holds itself.
    return [name for name in listed
            if not name.startswith("examples/") and name not in (".gitignore", "build")]


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
