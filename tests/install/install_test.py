#!/usr/bin/env python3
"""Installs the build into a scratch prefix and runs what was installed.

    install_test.py --build DIR --version X.Y.Z

`cmake --install DIR --prefix SCRATCH` must put the five programs in bin/, a manual
page for each of them in share/man/man1/ and the sample profile and key file in
share/doc/quillon/. The installed shell must start and show the version in its
banner, the sample profile must run in it, the installed key utility must show a
key, and the sample key file must
give the installed shell its emacs-like keys on a terminal. Prints
"N passed, N failed"; exits 1 on a failure.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "terminal"))
import silent_test  # noqa: E402  the pseudo-terminal driver

PROGRAMS = ["quillon", "quillon2", "quillon32", "scanpeek", "scanpeek2"]
FILES = ([f"bin/{p}" for p in PROGRAMS]
         + [f"share/man/man1/{p}.1" for p in PROGRAMS]
         + ["share/doc/quillon/profile", "share/doc/quillon/emacs.ini"])


def check_tree(root, version, bin_dir, failures):
    for name in FILES:
        if not os.path.isfile(os.path.join(root, name)):
            failures.append(f"{name} was not installed")
    for program in PROGRAMS:
        path = os.path.join(root, bin_dir, program)
        if os.path.isfile(path) and not os.access(path, os.X_OK):
            failures.append(f"{bin_dir}/{program} is not executable")
    shell = os.path.join(root, bin_dir, "quillon32")
    if not os.path.isfile(shell):
        return
    env = {"PATH": "/usr/bin:/bin", "HOME": root, "LANG": "C"}
    result = subprocess.run([shell, "-c", "ver; echo ran"], capture_output=True, text=True,
                            env=env, cwd=root, timeout=30)
    if not re.search(rf"SH Version {re.escape(version.rsplit('.', 1)[0])} ", result.stdout):
        failures.append(f"the banner lacks version {version}: {result.stdout!r}")
    if f"Quillon {version}," not in result.stdout or "ran" not in result.stdout:
        failures.append(f"the installed shell did not run: {result.stdout!r} {result.stderr!r}")
    profile = os.path.join(root, "share/doc/quillon/profile")
    if os.path.isfile(profile):
        result = subprocess.run([shell, "-c", f". {profile}; alias ll; print -r \"$PS1\""],
                                capture_output=True, text=True, env=env, cwd=root, timeout=30)
        if result.stderr or "ll=ls -l" not in result.stdout or "%e %p$ " not in result.stdout:
            failures.append(f"the sample profile did not run cleanly: {result.stdout!r} "
                            f"{result.stderr!r}")
    peek = os.path.join(root, bin_dir, "scanpeek")
    result = subprocess.run([peek], input=b"a\x03", capture_output=True, env=env, cwd=root,
                            timeout=30)
    if b"Scan = 0x001e ASCII = 0x0061 (a)" not in result.stdout:
        failures.append(f"the installed scanpeek did not show the key: {result.stdout!r}")


def check_key_file(root, failures):
    """The sample key file, installed as the key file of the installed shell."""
    home = tempfile.mkdtemp(prefix="quillon-keys-")
    try:
        shutil.copy(os.path.join(root, "share/doc/quillon/emacs.ini"),
                    os.path.join(home, "quillon32.ini"))
        shell = silent_test.Shell(os.path.join(root, "bin/quillon32"), home,
                                  {"SHELL": os.path.join(home, "quillon32")})
        try:
            steps = [
                (b"", r"\d*\$"),
                # Ctrl+A, Ctrl+E, and the insert mode the file sets
                (b"cho hi\x01e\x05 there\r", r"hi there"),
                # Ctrl+U clears the line, Ctrl+K deletes to the end
                (b"echo junk\x15echo kept cut\x1b[D\x1b[D\x1b[D\x1b[D\x0b\r", r"kept"),
                # Tab completes a file name
                (b"echo quill\t\r", r"quillon32\.ini"),
            ]
            for typed, expected in steps:
                shell.send(typed)
                if not shell.wait_for(expected):
                    failures.append(f"with the sample key file, typing {typed!r} "
                                    f"did not show '{expected}'")
                    failures.extend(f"  |{line}" for line in shell.screen())
                    break
        finally:
            shell.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="quillon-install-")
    failures = []
    try:
        root = os.path.join(scratch, "prefix")
        result = subprocess.run(["cmake", "--install", options.build, "--prefix", root],
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            failures.append(f"cmake --install failed: {result.stdout}{result.stderr}")
        else:
            check_tree(root, options.version, "bin", failures)
            if not failures:
                check_key_file(root, failures)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
