#!/usr/bin/env python3
"""Checks the manual pages: lint-clean, and telling every builtin with the usage
text the shell itself prints.

    manual_test.py --pages DIR --bin DIR

DIR of --pages holds the configured pages (quillon.1, scanpeek.1 and the pages that
only point at them); --bin the built programs. The usage lines are taken from the
shells by calling each builtin wrongly, and every one must stand in quillon(1)
word for word; every name that `builtin` lists in any of the three shells must
have an entry of its own there. Prints "N passed, N failed"; exits 1 on a failure.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

PAGES = ["quillon.1", "scanpeek.1"]
POINTERS = {"quillon2.1": "quillon.1", "quillon32.1": "quillon.1", "scanpeek2.1": "scanpeek.1"}
SHELLS = ["quillon", "quillon2", "quillon32"]

# Commands that make a builtin print its usage line.
WRONG_CALLS = [
    "cd a b c", "builtin -x", "print -X", "read -x", "set -@", "typeset -L0 s",
    "getopts a", "type -x a", "whence -x a", "break 1 2", "continue 1 2", "shift 1 2",
    "exit 1 2", "f() { return 1 2; }; f", "umask 1 2", "c: x", "history -x", "fc -x",
    "swap bogus", "detach", "jobs -x", "kill", "wait 1 2", "start -A",
]


def unescape(source):
    """The text of a page source as a reader sees it, near enough for the usage
    lines: the escapes they use become their characters, font changes go."""
    text = re.sub(r"\\f[BIRP]", "", source)
    return (text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
            .replace("\\(bv", "|").replace("\\ ", " "))


def lint(path, failures):
    """mandoc's lint, and man's own rendering with its warnings when man is there."""
    checks = [["mandoc", "-T", "lint", "-W", "warning", path]]
    if shutil.which("man"):
        checks.append(["man", "--warnings", "-l", path])
    for command in checks:
        result = subprocess.run(command, capture_output=True, text=True,
                                env=dict(os.environ, MANWIDTH="80", MANPAGER="cat",
                                         PAGER="cat", LC_ALL="C.UTF-8"))
        report = (result.stderr if command[0] == "man" else result.stdout + result.stderr)
        if result.returncode != 0 or report.strip():
            failures.append(f"{' '.join(command[:-1])} {os.path.basename(path)}:\n"
                            f"{report.strip()}")


def usage_lines(bin_dir, scratch):
    found = set()
    env = {"PATH": "/usr/bin:/bin", "HOME": scratch, "LANG": "C"}
    for shell in SHELLS:
        for call in WRONG_CALLS:
            result = subprocess.run([os.path.join(bin_dir, shell), "-i", "-c", call],
                                    capture_output=True, text=True, env=env, cwd=scratch,
                                    stdin=subprocess.DEVNULL, timeout=30)
            lines = result.stderr.splitlines()
            for i, line in enumerate(lines):
                if line.startswith("Usage: "):
                    found.add(line[len("Usage: "):])
                    # a synopsis of two lines goes on indented
                    for more in lines[i + 1:]:
                        if not more.startswith("       "):
                            break
                        found.add(more.strip())
    return found


def builtin_names(bin_dir, scratch):
    names = set()
    for shell in SHELLS:
        result = subprocess.run([os.path.join(bin_dir, shell), "-c", "builtin"],
                                capture_output=True, text=True, cwd=scratch, timeout=30)
        names.update(re.findall(r"^builtin (\S+) ", result.stdout, re.MULTILINE))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", required=True)
    parser.add_argument("--bin", required=True)
    options = parser.parse_args()
    options.pages = os.path.abspath(options.pages)
    options.bin = os.path.abspath(options.bin)
    if shutil.which("mandoc") is None:
        print("FAIL mandoc is not installed (tools/deps.sh test installs it)")
        print("0 passed, 1 failed")
        return 1
    failures = []
    for page in PAGES:
        lint(os.path.join(options.pages, page), failures)
    for pointer, page in POINTERS.items():
        with open(os.path.join(options.pages, pointer)) as handle:
            if handle.read().strip() != f".so man1/{page}":
                failures.append(f"{pointer} does not point at {page}")
    with open(os.path.join(options.pages, "quillon.1")) as handle:
        source = handle.read()
    text = unescape(source)
    scratch = tempfile.mkdtemp(prefix="quillon-manual-")
    try:
        usages = usage_lines(options.bin, scratch)
        names = builtin_names(options.bin, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if len(usages) < 15:
        failures.append(f"only {len(usages)} usage lines came from the shells: {usages}")
    for usage in sorted(usages):
        if usage not in text:
            failures.append(f"quillon(1) lacks the usage text '{usage}'")
    # an entry is a tagged paragraph whose tag begins with the name in bold
    entries = set(re.findall(r"^\.TP\n\.B (\S+)", source, re.MULTILINE))
    entries.update(n.replace("\\&", "") for n in list(entries))
    for name in sorted(names):
        if name not in entries:
            failures.append(f"quillon(1) has no entry for the builtin '{name}'")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
