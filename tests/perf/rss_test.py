#!/usr/bin/env python3
"""The shell runs a long loop in constant memory.

    rss_test.py --shell PATH [--iterations N] [--limit-mb MB] [--growth-mb MB]

A while loop of assignments, arithmetic and command substitutions runs N times
(default 1,000,000) in a fresh directory that is also the shell's HOME and TMP.
The peak resident set size of the shell must stay under the limit (default 16 MB),
and must not have grown by more than the allowed growth (default 2 MB) over a run
of a fiftieth of the iterations: every command's storage is released before the
next, so a long run needs no more than a short one. The loop's output is checked,
and so is the directory for temporary files left behind.

The peak is the high-water mark of the shell's own memory (VmHWM), read while the
shell, its loop done, waits on standard input. The child's ru_maxrss would not do:
the kernel carries the parent's peak over into a child that execs, so a shell
started from this script would never report less than the Python interpreter.

A host that does not report VmHWM skips the test (exit status 77). A sanitizer
build is no subject for it: shadow memory and quarantine swell the resident size.
Elapsed times are printed for information only. The last line is
"N passed, N failed".
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77

LOOP = """i=0
while [ $i -lt {n} ]; do
  x=abc
  y=$((i * 2 + 1))
  z=$(echo $x)
  i=$((i + 1))
done
echo "$i $y $z"
read done
"""


def peak_kb(pid):
    """The high-water mark of the process's resident set in KB; None when the
    process has ended (a zombie has no memory to report)."""
    try:
        with open(f"/proc/{pid}/status") as handle:
            for line in handle:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_loop(shell, directory, iterations):
    """Runs the loop; returns (peak RSS in KB, exit status, output, error text, seconds)."""
    script = os.path.join(directory, "loop.sh")
    with open(script, "w") as handle:
        handle.write(LOOP.format(n=iterations))
    env = {"PATH": "/usr/bin:/bin", "HOME": directory, "TMP": directory, "LANG": "C"}
    err_path = os.path.join(directory, "err.txt")
    started = time.monotonic()
    with open(err_path, "wb") as err:
        process = subprocess.Popen([shell, "loop.sh"], cwd=directory, env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        output = process.stdout.readline().decode("latin-1")
        elapsed = time.monotonic() - started
        # the loop is done and the shell waits for its last line
        rss = peak_kb(process.pid)
        try:
            process.stdin.write(b"\n")
            process.stdin.close()
        except BrokenPipeError:
            pass  # it ended early; the status tells
        output += process.stdout.read().decode("latin-1")
        process.stdout.close()
        status = process.wait()
    with open(err_path, "rb") as handle:
        errors = handle.read().decode("latin-1")
    for path in (script, err_path):
        os.unlink(path)
    return rss, status, output, errors, elapsed


def check_run(label, shell, directory, iterations, failures):
    rss, status, output, errors, elapsed = run_loop(shell, directory, iterations)
    print(f"{label}: {iterations} iterations, peak RSS {rss} KB, {elapsed:.1f} s")
    if rss is None:
        failures.append(f"{label}: the shell ended before its loop was done")
        rss = 0
    expected = f"{iterations} {2 * iterations - 1} abc\n"
    if status != 0:
        failures.append(f"{label}: exit status {status}")
    if output != expected:
        failures.append(f"{label}: output {output!r}, expected {expected!r}")
    if errors:
        failures.append(f"{label}: standard error {errors!r}")
    left = [os.path.basename(p) for p in glob.glob(os.path.join(directory, "*"))]
    if left:
        failures.append(f"{label}: files left behind: {', '.join(sorted(left))}")
        for path in glob.glob(os.path.join(directory, "*")):
            os.unlink(path)
    return rss


def main(argv=None):
    parser = argparse.ArgumentParser(description="The shell runs a long loop in constant memory.")
    parser.add_argument("--shell", required=True)
    parser.add_argument("--iterations", type=int, default=1000000)
    parser.add_argument("--limit-mb", type=float, default=16)
    parser.add_argument("--growth-mb", type=float, default=2)
    options = parser.parse_args(argv)

    if peak_kb(os.getpid()) is None:
        print("skipped: this host does not report a process's peak memory")
        return SKIPPED
    shell = os.path.abspath(options.shell)
    if not os.access(shell, os.X_OK):
        print(f"cannot run {shell}")
        print("0 passed, 1 failed")
        return 1

    failures = []
    directory = tempfile.mkdtemp(prefix="quillon-rss-")
    try:
        short = check_run("short run", shell, directory, max(1, options.iterations // 50),
                          failures)
        long = check_run("long run", shell, directory, options.iterations, failures)
    finally:
        shutil.rmtree(directory, ignore_errors=True)

    limit_kb = int(options.limit_mb * 1024)
    if long >= limit_kb:
        failures.append(f"peak RSS {long} KB is not under {limit_kb} KB")
    growth_kb = int(options.growth_mb * 1024)
    if long - short > growth_kb:
        failures.append(f"peak RSS grew by {long - short} KB over the short run "
                        f"(allowed {growth_kb} KB): memory is kept from one command to the next")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
