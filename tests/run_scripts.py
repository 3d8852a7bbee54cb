#!/usr/bin/env python3
"""Runs the script-test tables: every *.cases file in the given directories.

    run_scripts.py --shell PATH --kind dos16|os2|dos32 [--filter TEXT] [--jobs N]
                   [--keep] [--tally FILE] DIR...

A .cases file is a list of cases; lines starting with '#' before the first case are
comments. A case:

    === name of the case
    --- builds
    dos32 os2            (optional: the builds the case applies to; default every build)
    --- args
    -n t.sh              (optional: shell arguments, split like a shell splits words with
                          '...' and "..." quoting; default: t.sh)
    --- env
    NAME=value           (optional: added to the clean environment; NAME= removes NAME)
    --- script
    ...                  (written to t.sh in the case's fresh directory)
    --- stdin
    ...                  (optional; default empty standard input, a pipe, not a terminal)
    --- file sub/name
    ...                  (optional fixture files, any number)
    --- stdout
    ...                  (expected exactly; absent = empty)
    --- stderr
    ...                  (expected exactly; absent = empty)
    --- status
    0                    (absent = 0)

A section body is the lines up to the next "---" or "===" header line and keeps its
final newline unless the header carries -n ("--- stdout -n", "--- file -n sub/name").
Blank lines just before a "===" line or the end of the file only separate cases: an
expected output that ends in a blank line is followed by another section ("--- status").
A body line that must begin with "---" or "===" is written "\\---" or "\\===".
In the args, env, stdout, stderr and file bodies @DIR@ stands for the case's
directory and @SHELL@ for the shell's path.

Each case runs in a fresh temporary directory, which is its working directory, with
the environment PATH=/usr/bin:/bin, HOME=<the case directory>, TERM=dumb, LANG=C and
nothing else but the env section, and a 10-second limit. A case fails when its
standard output, standard error or exit status differ, when it runs out of time, or
when a file named sht*.tmp is left in the case directory or in a TMP, TMPDIR or
HOME directory its env section names. The last line is "N passed, N failed"; the exit
status is 1 when a case failed.
"""

import argparse
import concurrent.futures
import contextlib
import difflib
import fcntl
import fnmatch
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casefile  # noqa: E402

SECTIONS = ("builds", "args", "env", "script", "stdin", "file", "stdout", "stderr", "status")
CASE_SECONDS = 10
TEMP_PATTERN = "sht*.tmp"
PARALLEL_FROM = 8
# where the shell makes its temporary files; HOME is the case directory unless the
# env section moves it
TEMP_DIR_VARIABLES = ("TMP", "TMPDIR", "HOME")


def clean_env(directory):
    return {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "dumb", "LANG": "C"}


class Outcome:
    """What running one case gave: the failure texts (empty when it passed)."""

    def __init__(self, case):
        self.case = case
        self.failures = []
        self.command = ""
        self.directory = ""

    @property
    def passed(self):
        return not self.failures


def printable(text):
    """Shows control characters other than tab and newline as escapes, so a diff of
    output that carries NUL, CR or ESC bytes can be read."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\n\t" or 32 <= code < 127 or code >= 160:
            out.append(ch)
        elif ch == "\\":
            out.append("\\\\")
        else:
            out.append(f"\\x{code:02x}")
    return "".join(out)


def diff_text(label, expected, actual):
    """A unified diff of two texts; a missing final newline is marked as diff marks it."""

    def lines(text):
        result = [printable(line) for line in text.splitlines(keepends=True)]
        if result and not result[-1].endswith("\n"):
            result[-1] += "\n\\ No newline at end of " + label + "\n"
        return result

    return "".join(difflib.unified_diff(lines(expected), lines(actual),
                                        f"expected {label}", f"actual {label}"))


def temp_files_in(directory, recursive):
    """Names of the shell's temporary files in directory (case ignored, as on FAT)."""
    found = set()
    if not os.path.isdir(directory):
        return found
    for root, dirs, files in os.walk(directory):
        for name in files:
            if fnmatch.fnmatch(name.lower(), TEMP_PATTERN):
                found.add(os.path.join(root, name))
        if not recursive:
            break
    return found


def feed_stdin(pipe, data):
    try:
        if data:
            pipe.write(data)
    except (BrokenPipeError, OSError):
        pass  # the shell need not read all of its input
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def describe_status(code):
    if code is None:
        return "none (timed out)"
    if code < 0:
        try:
            return f"killed by {signal.Signals(-code).name}"
        except ValueError:
            return f"killed by signal {-code}"
    return str(code)


def run_case(case, shell, scratch, keep):
    """Runs one case and returns its Outcome."""
    outcome = Outcome(case)
    directory = tempfile.mkdtemp(prefix="case-", dir=scratch)
    outcome.directory = directory
    try:
        with shared_temp_lock(shares_temp_dir(case)):
            check_case(case, outcome, shell, directory)
    except casefile.CaseFileError as err:
        outcome.failures.append(str(err))
    finally:
        if not keep:
            shutil.rmtree(directory, ignore_errors=True)
            shutil.rmtree(directory + ".out", ignore_errors=True)
    return outcome


# Cases run in threads of one process. A program file that one case is still writing
# is open in every child another thread forks until that child has started its
# program, and running the file then fails ("Text file busy"). Writing fixtures and
# starting shells therefore take turns; Popen returns once its child has started.
spawn_lock = threading.Lock()


@contextlib.contextmanager
def shared_temp_lock(needed):
    """Held by a case whose temporary directory lies outside its own directory
    (TMP=/dev/shm, say). Such cases already take turns inside one runner; the
    lock makes those of every runner running at the same time (one a shell)
    take turns too, so that none sees another's files as its own leftovers or
    removes them. The lock is on this script, which every runner can open and
    nobody writes."""
    if not needed:
        yield
        return
    with open(__file__, "rb") as handle:
        fcntl.flock(handle, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(handle, fcntl.LOCK_UN)


def check_case(case, outcome, shell, directory):
    args = casefile.split_args(case, ["t.sh"], directory, shell)
    env = casefile.make_env(clean_env(directory), casefile.env_changes(case), directory, shell)
    script = case.get("script")
    with spawn_lock:
        if script is not None:
            with open(os.path.join(directory, "t.sh"), "wb") as handle:
                handle.write(script.text().encode("latin-1"))
        casefile.write_fixtures(case, directory, shell)
    stdin_section = case.get("stdin")
    stdin_data = stdin_section.text().encode("latin-1") if stdin_section else b""
    expected_out = section_text(case, "stdout", directory, shell)
    expected_err = section_text(case, "stderr", directory, shell)
    status_section = case.get("status")
    try:
        expected_status = int(status_section.text().strip()) if status_section else 0
    except ValueError:
        raise casefile.CaseFileError(f"{case.where(status_section)}: status is not a number")

    temp_dirs = [env[name] for name in TEMP_DIR_VARIABLES
                 if env.get(name) and env[name] != directory]
    before = set()
    for temp_dir in temp_dirs:
        before |= temp_files_in(temp_dir, False)

    outcome.command = casefile.quote_words([shell] + args)
    # Output goes to files, not pipes: a program the shell leaves running in the
    # background cannot hold the case open after the shell has ended.
    out_dir = directory + ".out"
    os.mkdir(out_dir)
    out_path, err_path = os.path.join(out_dir, "stdout"), os.path.join(out_dir, "stderr")
    with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
        try:
            with spawn_lock:
                process = subprocess.Popen([shell] + args, cwd=directory, env=env,
                                           stdin=subprocess.PIPE, stdout=out_file,
                                           stderr=err_file, start_new_session=True)
        except OSError as err:
            outcome.failures.append(f"cannot start {shell}: {err.strerror}")
            return
        feeder = threading.Thread(target=feed_stdin, args=(process.stdin, stdin_data),
                                  daemon=True)
        feeder.start()
        try:
            status = process.wait(timeout=CASE_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        kill_group(process)  # also ends what the shell left running
        process.wait()
        feeder.join(timeout=1)
    with open(out_path, "rb") as handle:
        actual_out = handle.read().decode("latin-1")
    with open(err_path, "rb") as handle:
        actual_err = handle.read().decode("latin-1")

    if status is None:
        outcome.failures.append(f"timed out after {CASE_SECONDS} seconds")
    if actual_out != expected_out:
        outcome.failures.append(diff_text("stdout", expected_out, actual_out))
    if actual_err != expected_err:
        outcome.failures.append(diff_text("stderr", expected_err, actual_err))
    if status is not None and status != expected_status:
        outcome.failures.append(f"-status {expected_status}\n+status {describe_status(status)}")

    left = temp_files_in(directory, True)
    for temp_dir in temp_dirs:
        left |= temp_files_in(temp_dir, False) - before
    if left:
        names = ", ".join(sorted(os.path.relpath(p, directory) if p.startswith(directory)
                                 else p for p in left))
        outcome.failures.append(f"temporary files left behind: {names}")
        for path in left:
            if not path.startswith(directory):
                try:
                    os.unlink(path)
                except OSError:
                    pass


def section_text(case, name, directory, shell):
    section = case.get(name)
    return casefile.substitute(section.text(), directory, shell) if section else ""


def shares_temp_dir(case):
    """True when the case points TMP, TMPDIR or HOME outside its own directory: such
    cases run one at a time, so that one case's temporary files are not taken for
    another's."""
    try:
        changes = casefile.env_changes(case)
    except casefile.CaseFileError:
        return False
    return any(name in TEMP_DIR_VARIABLES and value and not value.startswith("@DIR@")
               for name, value in changes)


def report(outcome, out):
    case = outcome.case
    out.write(f"FAIL {case.where()}: {case.name}\n")
    if outcome.command:
        out.write(f"  command: {outcome.command}\n")
    for failure in outcome.failures:
        for line in failure.rstrip("\n").split("\n"):
            out.write(f"  {line}\n")
    if outcome.directory and os.path.isdir(outcome.directory):
        out.write(f"  kept: {outcome.directory}\n")


def select_cases(cases, kind, text):
    """Cases for this build whose name holds the filter text; a case whose builds
    section is bad comes back as an error instead."""
    chosen, errors = [], []
    for case in cases:
        try:
            builds = casefile.builds_of(case)
        except casefile.CaseFileError as err:
            errors.append(str(err))
            continue
        if kind in builds and (text is None or text in case.name):
            chosen.append(case)
    return chosen, errors


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs the shell's script-test tables.")
    parser.add_argument("--shell", required=True, help="the shell program to test")
    parser.add_argument("--kind", required=True, choices=casefile.KINDS)
    parser.add_argument("--filter", help="run only cases whose name contains this text")
    parser.add_argument("--jobs", type=int, default=0, help="cases run at once (default: cores)")
    parser.add_argument("--keep", action="store_true", help="keep the case directories")
    parser.add_argument("--tally", help="also write 'passed failed' to this file")
    parser.add_argument("--verbose", "-v", action="store_true", help="name every case run")
    parser.add_argument("directories", nargs="+", metavar="DIR")
    options = parser.parse_args(argv)

    shell = os.path.abspath(options.shell)
    out = sys.stdout
    cases, errors = casefile.read_case_files(options.directories, ".cases", SECTIONS)
    chosen, build_errors = select_cases(cases, options.kind, options.filter)
    errors += build_errors
    for error in errors:
        out.write(f"FAIL {error}\n")

    if not os.access(shell, os.X_OK) or os.path.isdir(shell):
        # one line for the lot, not one per case
        out.write(f"FAIL cannot run {shell}: no such program\n")
        out.write(f"0 passed, {len(chosen) + len(errors)} failed\n")
        write_tally(options.tally, 0, len(chosen) + len(errors))
        return 1

    scratch = tempfile.mkdtemp(prefix="quillon-scripts-")
    outcomes = {}
    try:
        shared = [c for c in chosen if shares_temp_dir(c)]
        alone = [c for c in chosen if not shares_temp_dir(c)]
        jobs = options.jobs or (os.cpu_count() or 2)
        if len(alone) < PARALLEL_FROM:
            jobs = 1
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            futures = {pool.submit(run_case, c, shell, scratch, options.keep): c for c in alone}
            for future in concurrent.futures.as_completed(futures):
                outcomes[id(futures[future])] = future.result()
        for case in shared:
            outcomes[id(case)] = run_case(case, shell, scratch, options.keep)
        elapsed = time.monotonic() - started
    finally:
        if not options.keep:
            shutil.rmtree(scratch, ignore_errors=True)

    passed = failed = 0
    for case in chosen:
        outcome = outcomes[id(case)]
        if outcome.passed:
            passed += 1
            if options.verbose:
                out.write(f"ok   {case.where()}: {case.name}\n")
        else:
            failed += 1
            report(outcome, out)
    failed += len(errors)
    if options.verbose:
        out.write(f"{len(chosen)} cases in {elapsed:.1f} s\n")
    out.write(f"{passed} passed, {failed} failed\n")
    out.flush()
    write_tally(options.tally, passed, failed)
    return 1 if failed else 0


def write_tally(path, passed, failed):
    if path:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w") as handle:
            handle.write(f"{passed} {failed}\n")


if __name__ == "__main__":
    sys.exit(main())
