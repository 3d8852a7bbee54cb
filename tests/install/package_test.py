#!/usr/bin/env python3
"""Makes the Debian package with cpack in a scratch directory and checks it.

    package_test.py --build DIR --version X.Y.Z

The package must be named quillon_<version>_<arch>.deb, say its name, version and
the libraries it needs, and unpack (dpkg-deb -x, into a scratch root: nothing is
installed on this machine) to /usr/bin with the five programs, whose shell then
runs. Prints "N passed, N failed"; exits 1 on a failure.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ["quillon", "quillon2", "quillon32", "scanpeek", "scanpeek2"]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def check(build, version, scratch, failures):
    result = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                  "-B", scratch])
    if result.returncode != 0:
        failures.append(f"cpack failed: {result.stdout}{result.stderr}")
        return
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = os.path.join(scratch, f"quillon_{version}_{arch}.deb")
    if not os.path.isfile(deb):
        failures.append(f"no {os.path.basename(deb)}; cpack made {os.listdir(scratch)}")
        return
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Section"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    expected = {"Package": "quillon", "Version": version, "Architecture": arch,
                "Section": "shells"}
    for name, value in expected.items():
        if fields[name] != value:
            failures.append(f"field {name} is {fields[name]!r}, expected {value!r}")
    if "libc6" not in fields["Depends"]:
        failures.append(f"Depends does not name the C library: {fields['Depends']!r}")
    root = os.path.join(scratch, "root")
    result = run(["dpkg-deb", "-x", deb, root])
    if result.returncode != 0:
        failures.append(f"dpkg-deb -x failed: {result.stderr}")
        return
    for program in PROGRAMS:
        if not os.access(os.path.join(root, "usr/bin", program), os.X_OK):
            failures.append(f"usr/bin/{program} is not in the package")
        if not os.path.isfile(os.path.join(root, "usr/share/man/man1", program + ".1")):
            failures.append(f"usr/share/man/man1/{program}.1 is not in the package")
    for name in ("profile", "emacs.ini"):
        if not os.path.isfile(os.path.join(root, "usr/share/doc/quillon", name)):
            failures.append(f"usr/share/doc/quillon/{name} is not in the package")
    shell = os.path.join(root, "usr/bin/quillon2")
    if os.path.isfile(shell):
        env = {"PATH": "/usr/bin:/bin", "HOME": scratch, "LANG": "C"}
        result = run([shell, "-c", "x=unpacked; print $x; ver"], env=env, cwd=scratch)
        if "unpacked" not in result.stdout or f"Quillon {version}," not in result.stdout:
            failures.append(f"the unpacked shell did not run: {result.stdout!r} {result.stderr!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="quillon-package-")
    failures = []
    try:
        check(os.path.abspath(options.build), options.version, scratch, failures)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
