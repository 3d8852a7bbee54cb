#!/usr/bin/env python3
"""The shell with few descriptors: pipes, here-documents and command substitutions
when the process may open only a handful of files (RLIMIT_NOFILE set low for the
shell alone). Each case names the limit, the -c text, and what must come out; no
case may leave a temporary file behind.

    fdlimit_test.py --shell PATH
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

# The shell's private descriptors are 10-41: with a limit of 11 only descriptor 10
# is free for them, with 10 none is. Descriptors 3-9 are the user's.
USER_FDS = "exec 3>f3 4>f4 5>f5 6>f6 7>f7 8>f8 9>f9"

FUNCTION = "f() { cat <<E\nbody $1\nE\n}\n"

# (name, descriptor limit, -c text, expected stdout, expected stderr, expected status)
CASES = [
    ("a pipeline needs two private descriptors; with one it is refused",
     11, "echo a | cat\necho after",
     "", "sh: too many files open\n", 255),
    ("with four a pipeline of three stages runs",
     14, "echo a | cat | tr a b\necho after",
     "b\nafter\n", "", 0),
    ("a command substitution without a descriptor to save output in",
     11, "echo \"[$(echo sub; echo more)]\"\necho after",
     "", "sh: too many files open\n", 255),
    # the output of a builtin alone is kept in memory: no descriptor is needed
    ("a command substitution of a builtin alone with no descriptor to spare",
     11, "echo \"[$(echo sub)]\"\necho after",
     "[sub]\nafter\n", "", 0),
    ("an expanded here-document with enough descriptors",
     13, FUNCTION + "x=1\nf one\necho after",
     "body one\nafter\n", "", 0),
    # every descriptor taken: the body file is there but cannot be opened, which is
    # not the same as a lost body
    ("a here-document that cannot be opened is not reported lost",
     10, FUNCTION + USER_FDS + "\nf one\necho \"s=$?\"\necho after",
     "s=-1\nafter\n", "here file cannot open\n", 0),
    ("an expanded here-document whose input cannot be saved",
     11, FUNCTION + USER_FDS + "\nf one\necho after",
     "", "sh: too many files open\n", 255),
    ("with the user's descriptors 3-9 taken a pipeline is refused",
     12, USER_FDS + "\necho a | cat\necho after",
     "", "sh: too many files open\n", 255),
]

# The interactive shell goes on after the refusal, with its standard output.
INTERACTIVE = [
    ("an interactive shell keeps its output when a pipeline is refused",
     11, "echo a | cat | cat\necho next\necho tmp/sht*\n",
     "$ $ next\n$ tmp/sht*\n$ ", "sh: too many files open\n", 0),
]


def run(shell, limit, args, stdin, directory):
    def lower_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    temp = os.path.join(directory, "tmp")
    env = {"PATH": "/usr/bin:/bin", "HOME": directory, "TMP": temp, "LANG": "C",
           # a fixed prompt: the history number of the default one is not the point here
           "PS1": "$ "}
    # a sanitizer build's leak check needs a descriptor of its own at the end
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    process = subprocess.run([shell] + args, cwd=directory, env=env, input=stdin.encode(),
                             capture_output=True, timeout=10, preexec_fn=lower_limit)
    return process.stdout.decode("latin-1"), process.stderr.decode("latin-1"), \
        process.returncode


def check(shell, name, limit, args, stdin, want_out, want_err, want_status):
    directory = tempfile.mkdtemp(prefix="fdlimit-")
    try:
        os.mkdir(os.path.join(directory, "tmp"))
        out, err, status = run(shell, limit, args, stdin, directory)
        problems = []
        if out != want_out:
            problems.append(f"stdout {out!r}, expected {want_out!r}")
        if err != want_err:
            problems.append(f"stderr {err!r}, expected {want_err!r}")
        if status != want_status:
            problems.append(f"status {status}, expected {want_status}")
        left = [n for n in os.listdir(os.path.join(directory, "tmp")) + os.listdir(directory)
                if n.lower().startswith("sht") and n.lower().endswith(".tmp")]
        if left:
            problems.append(f"temporary files left behind: {', '.join(sorted(left))}")
        return problems
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    shell = os.path.abspath(parser.parse_args().shell)
    passed = failed = 0
    runs = [(c[0], c[1], ["-c", c[2]], "", c[3], c[4], c[5]) for c in CASES]
    runs += [(c[0], c[1], ["-i"], c[2], c[3], c[4], c[5]) for c in INTERACTIVE]
    for name, limit, args, stdin, want_out, want_err, want_status in runs:
        problems = check(shell, name, limit, args, stdin, want_out, want_err, want_status)
        if problems:
            failed += 1
            print(f"FAIL {name} (limit {limit})")
            for problem in problems:
                print(f"  {problem}")
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
