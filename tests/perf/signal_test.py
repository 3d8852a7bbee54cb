#!/usr/bin/env python3
"""Signals at random moments: SIGINT, SIGTERM and SIGHUP sent to a shell running a
script of pipelines, here-documents and command substitutions. After every run no
temporary file (sht*.tmp) may be left, no process the shell started may still run,
and the shell must have ended the specified way: by SIGTERM or SIGHUP itself (its
parent sees that signal), and with exit code 1 after SIGINT.

    signal_test.py --shell PATH [--runs N] [--seed N]

The test makes itself the reaper of orphaned processes, so that a program left
running by the shell comes back to it and is seen.
"""

import argparse
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36

# Each script writes "ready" once its loop is about to start, then loops until a
# signal ends it; everything else it writes goes to the null device.
SCRIPTS = {
    "pipelines": """\
echo ready
while :; do
  echo a b c | cat | tr a b | read x
  print -r -- "$x" | cat | cat >/dev/null
  sleep 0.01 | cat >/dev/null
done
""",
    "here-documents": """\
f() {
  cat <<E
body $1
E
}
echo ready
i=0
while :; do
  f $i >/dev/null
  cat <<'Q' | cat >/dev/null
quoted
Q
  read y <<E
$i
E
  i=$((i + 1))
done
""",
    "command substitutions": """\
echo ready
while :; do
  x=$(echo sub | cat)
  y=$(cat <<E
$x $(echo inner | tr i I)
E
)
  z=`echo "$y" | tr s S`
  w=$(sleep 0.01; echo "$z")
done
""",
    # the signal reaches the shell while it waits for a program: one that ends
    # soon after SIGINT, which the shell waits for, and one that would run on
    # long after the others, which end the shell at once
    "a program running": """\
echo ready
while :; do
  sleep $1 | cat <<E
$(echo body)
E
done
""",
}

# Top-level commands, so that the signal may also come while a command and its
# here-document body are being read; far more of them than run before the signal.
SCRIPTS["a long script"] = "echo ready\n" + "".join(
    f"cat <<E | cat >/dev/null\nline {i} $(echo x)\nE\nv=$(echo {i})\n" for i in range(3000))

# The OS/2 shell's real pipes: the stages run at the same time, as programs the
# shell started and has not yet waited for. Run where `set -o realpipes` works.
REAL_PIPES = """\
set -o realpipes
echo ready
while :; do
  sleep $1 | sleep $1 | cat
done
"""

# signal, how its parent must see the shell end, how long the program runs
EXPECTED = [
    (signal.SIGINT, 1, "0.2"),
    (signal.SIGTERM, -signal.SIGTERM, "30"),
    (signal.SIGHUP, -signal.SIGHUP, "30"),
]


def become_subreaper():
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def orphans_left(grace):
    """Reaps the processes that came back to this one; returns how many still run
    after the grace period (seconds)."""
    deadline = time.monotonic() + grace
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return 0
        if pid:
            continue
        if time.monotonic() > deadline:
            running = 0
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == os.getpid() and fields[0] != "Z":
                    running += 1
            return running
        time.sleep(0.01)


def temporary_files(directory):
    return sorted(n for n in os.listdir(os.path.join(directory, "tmp")) + os.listdir(directory)
                  if n.lower().startswith("sht") and n.lower().endswith(".tmp"))


def one_run(shell, script, argument, signo, want, delay, watching, directory):
    """Runs the script, sends the signal after its "ready" and the delay; returns
    the problems seen."""
    temp = os.path.join(directory, "tmp")
    os.mkdir(temp)
    with open(os.path.join(directory, "t.sh"), "w") as f:
        f.write(script)
    env = {"PATH": "/usr/bin:/bin", "HOME": directory, "TMP": temp, "LANG": "C"}
    if "ASAN_OPTIONS" in os.environ:
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"]
    problems = []
    # standard error goes to a file: a program left running would hold a pipe open
    with open(os.path.join(directory, "errors"), "wb") as errors:
        process = subprocess.Popen([shell, "t.sh", argument], cwd=directory, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=errors, start_new_session=True)
    first = process.stdout.readline()
    if first != b"ready\n":
        problems.append(f"first line {first!r}, expected 'ready'")
    time.sleep(delay)
    process.send_signal(signo)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        problems.append("the shell did not end")
    if watching and orphans_left(5.0):
        problems.append("a program the shell started still runs")
    if problems:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
        orphans_left(5.0)
    out = process.stdout.read()
    process.stdout.close()
    with open(os.path.join(directory, "errors"), "rb") as f:
        err = f.read()
    if process.returncode != want:
        problems.append(f"status {process.returncode}, expected {want}")
    if out or err:
        problems.append(f"output {out[:200]!r}, errors {err[:300]!r}")
    left = temporary_files(directory)
    if left:
        problems.append(f"temporary files left: {', '.join(left)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--runs", type=int, default=50, help="runs per signal")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    shell = os.path.abspath(args.shell)
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    rng = random.Random(seed)
    watching = become_subreaper()
    scripts = dict(SCRIPTS)
    probe = subprocess.run([shell, "-c", "set -o realpipes"], capture_output=True)
    if probe.returncode == 0:
        scripts["real pipes"] = REAL_PIPES
    names = sorted(scripts)
    passed = failed = 0
    for signo, want, program_time in EXPECTED:
        for run in range(args.runs):
            name = names[run % len(names)]
            delay = rng.uniform(0.0, 0.04)
            directory = tempfile.mkdtemp(prefix="signal-")
            try:
                problems = one_run(shell, scripts[name], program_time, signo, want, delay,
                                   watching, directory)
            finally:
                shutil.rmtree(directory, ignore_errors=True)
            if problems:
                failed += 1
                print(f"FAIL {signal.Signals(signo).name} into {name}, "
                      f"after {delay * 1000:.1f} ms (seed {seed}, run {run})")
                for problem in problems:
                    print(f"  {problem}")
            else:
                passed += 1
    if not watching:
        print("note: cannot collect orphaned processes here; not checked")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
