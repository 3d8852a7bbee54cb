#!/usr/bin/env python3
"""The shell on a full disk: TMP points at a 64 KB file system mounted for the test,
and pipelines, here-documents and command substitutions write more than fits. Each
case gives the script, how the shell is started, and what must come out; after every
case the small file system must hold no temporary file. Last, the history file lies on
the full file system when the shell saves it, and the real-mode shell's swap file does
not fit on it.

    fulldisk_test.py --shell PATH

Mounting needs the right to mount (root in CI); without it the test exits with 77,
which CTest counts as skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
SIZE = "64k"
BIG = 200000  # bytes that cannot fit

BODY = "".join(f"line {i:05d} 0123456789012345678901234567890123456789\n" for i in range(3000))

# (name, shell arguments, script or standard input, check of (stdout, stderr, status))
# A check returns a list of problems. The script is t.sh for non-interactive cases and
# standard input for "-i" ones.


def expect(out=None, err=None, status=None, out_below=None):
    def check(got_out, got_err, got_status):
        problems = []
        if out is not None and got_out != out:
            problems.append(f"stdout {got_out[:300]!r}, expected {out[:300]!r}")
        if err is not None and got_err != err:
            problems.append(f"stderr {got_err[:300]!r}, expected {err!r}")
        if status is not None and got_status != status:
            problems.append(f"status {got_status}, expected {status}")
        if out_below is not None:
            first = got_out.split("\n", 1)[0]
            if not first.strip().isdigit() or int(first) >= out_below:
                problems.append(f"first line {first!r}, expected a count below {out_below}")
        return problems
    return check


def print_errors_then(rest, times=1, unit=1, more=""):
    """stderr of builtins writing into a full pipe: "print: write error on unit N" and
    its blank line, once for each stage that wrote (the stage ends at its first failed
    write), then the text `more`, and nothing else."""
    def check(got_out, got_err, got_status):
        problems = []
        line = f"print: write error on unit {unit}\n\n"
        if got_err != line * times + more:
            problems.append(f"stderr {got_err[:200]!r}, expected {line!r} {times} time(s)"
                            f" and {more!r}")
        return problems + rest(got_out, got_err, got_status)
    return check


def substituted(got_out, got_err, got_status):
    """"STATUS LENGTH" from a substitution whose builtin writer filled the disk."""
    first = got_out.split("\n", 1)[0].split()
    if len(first) != 2 or first[0] != "1" or not first[1].isdigit() or int(first[1]) == 0:
        return [f"first line {got_out[:100]!r}, expected the status 1 and a length above 0"]
    return []


def program_error_then(rest):
    """stderr of a program writing into a full pipe: its own message, and none of the
    shell's."""
    def check(got_out, got_err, got_status):
        problems = []
        if "No space left on device" not in got_err and "write error" not in got_err:
            problems.append(f"stderr {got_err[:200]!r}, expected the writer's own error")
        if "sh:" in got_err:
            problems.append(f"stderr {got_err[:200]!r} has a message of the shell")
        return problems + rest(got_out, got_err, got_status)
    return check


def both(first, second):
    def check(*result):
        return first(*result) + second(*result)
    return check


def after_line(got_out, got_err, got_status):
    return [] if "after\n" in got_out else [f"stdout {got_out[-200:]!r} lacks the line after"]


CASES = [
    ("a program writing more than fits into a pipe: the reader gets what fit",
     [], f"head -c {BIG} /dev/zero | wc -c\necho after\n",
     program_error_then(both(expect(status=0, out_below=BIG), after_line))),
    ("a builtin writing more than fits into a pipe: the stage ends at the short write",
     [], "i=0; while [ $i -lt 3000 ]; do echo \"line $i 0123456789012345678901234567890\"; "
         "i=$((i+1)); done | wc -l\necho after\n",
     print_errors_then(both(expect(status=0, out_below=3000), after_line))),
    ("an endless builtin writer ends when the disk is full, the reader goes on",
     [], "while :; do echo x; done | head -3\necho \"after $?\"\n",
     print_errors_then(expect(out="x\nx\nx\nafter 0\n", status=0))),
    ("a stage ended inside a function, a loop and a subshell gives the shell back as it was",
     [], "f() { while :; do echo \"$1\"; done; }\nset -- a b\n"
         "for i in 1 2; do\n  f x | head -1\n  echo \"i=$i args=$# $*\"\ndone\n"
         "here=$PWD\n( cd /; while :; do echo s; done ) | head -1\n"
         "[ \"$PWD\" = \"$here\" ] && echo same directory\n",
     print_errors_then(expect(out="x\ni=1 args=2 a b\nx\ni=2 args=2 a b\ns\nsame directory\n",
                              status=0), times=3)),
    ("the redirections of an ended stage are undone",
     [], "{ while :; do echo x; done; } 2>err.txt | head -1\necho back >&2\ncat err.txt\n",
     expect(out="x\nprint: write error on unit 1\n\n", err="back\n", status=0)),
    ("a unit duplicated from the pipe ends the stage as well",
     [], "while :; do print -u3 x; done 3>&1 | head -1\n",
     print_errors_then(expect(out="x\n", status=0), unit=3)),
    ("a builtin filling the disk in a command substitution: the substitution gives what fit",
     [], "x=$(while :; do echo x; done)\necho \"$? ${#x}\"\necho after\n",
     print_errors_then(both(substituted, after_line))),
    ("an interactive shell ends the stage and goes on",
     ["-i"], "while :; do echo x; done | head -2\necho after $?\n",
     print_errors_then(expect(out="$ x\nx\n$ after 0\n$ ", status=0))),
    ("a command substitution that does not fit gives what fit",
     [], f"x=$(head -c {BIG} /dev/zero | tr '\\\\0' a)\necho ${{#x}}\necho after\n",
     program_error_then(both(expect(status=0, out_below=BIG), after_line))),
    ("a quoted here-document body that does not fit: the command does not run",
     [], "echo before\ncat <<'E' | wc -c\n" + BODY + "E\necho after\n",
     expect(out="before\n", err="t.sh: at line 2, Cannot create temporary file\n",
            status=255)),
    ("an expanded here-document body that does not fit",
     [], "x=1\ncat <<E\n" + BODY.replace("line", "$x") + "E\necho after\n",
     expect(out="", err="t.sh: at line 2, Cannot create temporary file\n", status=255)),
    ("an interactive shell reads past a body that does not fit and goes on",
     ["-i"], "cat <<'E' | wc -c\n" + BODY + "E\necho after\n",
     expect(out="$ " + "> " * 3001 + "$ after\n$ ",
            err="history: History line too long\nsh: Cannot create temporary file\n",
            status=0)),
    ("a body that fits whose expansion does not",
     [], "x=$(printf '%060000d' 0)\ncat <<E | wc -c\n$x$x\nE\necho after\n",
     expect(out="", err="t.sh: at line 4, Out of memory\n", status=255)),
    ("an interactive shell survives an expansion that does not fit",
     ["-i"], "x=$(printf '%060000d' 0)\ncat <<E | wc -c\n$x$x\nE\necho after\n",
     expect(out="$ $ > > 0\n$ after\n$ ",
            err="sh: Out of memory\nhere file cannot open\n", status=0)),
]


def history_on_full_disk(shell, work, disk):
    """The history file lies on the full disk: saving it fails, and the old file must
    stay whole, with no temporary file left beside it."""
    history = os.path.join(disk, "history.sh")
    old = b"".join(b"echo old %05d\0" % i for i in range(1000))
    with open(history, "wb") as handle:
        handle.write(old)
    filler = os.path.join(disk, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    for size in (1024, 1):
        try:
            while True:
                os.write(fd, b"x" * size)
        except OSError:
            pass
    os.close(fd)
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "LANG": "C", "PS1": "$ ",
           "HISTFILE": history}
    done = subprocess.run([shell, "-i"], cwd=work, env=env, input=b"echo new 1\necho new 2\n",
                          capture_output=True, timeout=60)
    problems = []
    if done.stdout != b"$ new 1\n$ new 2\n$ " or done.returncode != 0:
        problems.append(f"stdout {done.stdout[:200]!r}, status {done.returncode}")
    with open(history, "rb") as handle:
        now = handle.read()
    if now != old:
        problems.append(f"the history file holds {len(now)} bytes, not the old {len(old)}")
    os.unlink(filler)
    os.unlink(history)
    return problems


def mount_small(directory):
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SIZE}", "tmpfs", directory],
                              capture_output=True)
    except OSError:
        return False
    return done.returncode == 0


def temp_files(directory):
    return sorted(n for n in os.listdir(directory)
                  if n.lower().startswith("sht") and n.lower().endswith(".tmp"))


def run_case(shell, work, disk, args, text):
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "TMP": disk, "LANG": "C",
           # a fixed prompt: the history number of the default one is not the point here
           "PS1": "$ ",
           # the real-mode shell swaps to EMS: its swap file is not what fills the disk
           "QUILLON_PC": "ems=1024"}
    if "-i" in args:
        command, stdin = [shell] + args, text
    else:
        with open(os.path.join(work, "t.sh"), "w") as handle:
            handle.write(text)
        command, stdin = [shell, "t.sh"] + args, ""
    try:
        done = subprocess.run(command, cwd=work, env=env, input=stdin.encode(),
                              capture_output=True, timeout=60)
    except subprocess.TimeoutExpired as stopped:
        # a shell that never ends is a failure of the case, not of the test
        return ((stopped.stdout or b"").decode("latin-1"),
                (stopped.stderr or b"")[-300:].decode("latin-1"), "killed: it did not end")
    return done.stdout.decode("latin-1"), done.stderr.decode("latin-1"), done.returncode


def swap_file_on_full_disk(shell, work, disk):
    """The real-mode shell's swap file does not fit on the disk: the program is not
    run, the shell says so and ends, and the part of the file written is gone."""
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "TMP": disk, "LANG": "C"}
    script = os.path.join(work, "t.sh")
    with open(script, "w") as handle:
        handle.write("/bin/echo ran\necho never\n")
    done = subprocess.run([shell, script], cwd=work, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)
    os.unlink(script)
    return expect(out="", err="Swap file write failed\n", status=255)(
        done.stdout.decode("latin-1"), done.stderr.decode("latin-1"), done.returncode)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    shell = os.path.abspath(parser.parse_args().shell)
    top = tempfile.mkdtemp(prefix="fulldisk-")
    disk = os.path.join(top, "disk")
    work = os.path.join(top, "work")
    os.mkdir(disk)
    os.mkdir(work)
    if not mount_small(disk):
        shutil.rmtree(top, ignore_errors=True)
        print("skipped: cannot mount a small tmpfs here")
        return SKIPPED
    passed = failed = 0
    try:
        for name, args, text, check in CASES:
            out, err, status = run_case(shell, work, disk, args, text)
            problems = check(out, err, status)
            left = temp_files(disk) + temp_files(work)
            if left:
                problems.append(f"temporary files left behind: {', '.join(left)}")
                for n in temp_files(disk):
                    os.unlink(os.path.join(disk, n))
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for problem in problems:
                    print(f"  {problem}")
            else:
                passed += 1
        problems = history_on_full_disk(shell, work, disk)
        left = temp_files(disk) + temp_files(work)
        if left:
            problems.append(f"temporary files left behind: {', '.join(left)}")
        if problems:
            failed += 1
            print("FAIL the history file on a full disk")
            for problem in problems:
                print(f"  {problem}")
        else:
            passed += 1
        if os.path.basename(shell) == "quillon":
            problems = swap_file_on_full_disk(shell, work, disk)
            left = temp_files(disk) + temp_files(work)
            if left:
                problems.append(f"temporary files left behind: {', '.join(left)}")
            if problems:
                failed += 1
                print("FAIL the swap file on a full disk")
                for problem in problems:
                    print(f"  {problem}")
            else:
                passed += 1
    finally:
        subprocess.run(["umount", disk], capture_output=True)
        shutil.rmtree(top, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
