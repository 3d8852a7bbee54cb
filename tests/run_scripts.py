#!/usr/bin/env python3
"""Runs the script-test tables: every *.cases file in the given directories.

    run_scripts.py --shell PATH --kind dos16|os2|dos32 [--filter TEXT] [--jobs N]
                   [--keep] [--tally FILE] [-v] DIR...
    run_scripts.py --wine [--smoke] [--wineprefix DIR] --shell build-win/bin/quillon32.exe DIR...

A .cases file is a list of cases; lines starting with '#' before the first case are
comments. A case:

    === name of the case
    --- builds
    dos32 os2            (optional: the builds the case applies to; default every build)
    --- hosts
    linux  # why         (optional: the hosts it applies to, linux and win32; default both;
                          '#' starts a comment)
    --- drives
    d: ddir              (optional, Windows only: drive d: is the case's subdirectory ddir)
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
directory, @SHELL@ for the shell's path and @BIN@ for the shell's directory. A hosts
section before a file's first case applies to every case without one of its own.

Each case runs in a fresh temporary directory, which is its working directory, with
the environment PATH=/usr/bin:/bin, HOME=<the case directory>, TERM=dumb, LANG=C and
nothing else but the env section, and a 10-second limit. A case fails when its
standard output, standard error or exit status differ, when it runs out of time, or
when a file named sht*.tmp is left in the case directory or in a TMP, TMPDIR or
HOME directory its env section names. The last line is "N passed, N failed"; the exit
status is 1 when a case failed. Cases for another host are skipped: they count as
neither, and the line before says "N skipped on this host" (with -v or --filter each is
named, with the reason).

--wine runs the Windows build (the dos32 shell) as "wine SHELL.exe ARGS" in a Wine
prefix of the runner's own (--wineprefix, default build-win/wineprefix beside the
shell's bin directory; made on the first run, in some seconds), with one wineserver kept
for the run and ended afterwards, and adds the table tests/win32/*.cases. There the case
directory is z:/..., and @DIR@ and @SHELL@ stand for the names the shell sees (z:/dir,
Z:/.../quillon32.exe). The clean environment is PATH=C:\windows\system32;C:\windows,
HOME=<the case directory>, TERM=dumb and LANG=C, with the variables Wine itself sets.
Cases skipped there besides those marked "--- hosts linux": those whose script, args,
input or fixture files call a Unix program (UNIX_PROGRAMS, or one named by its path in
/bin or /usr), whose fixtures only a Unix kernel runs ("+x" program stand-ins, scripts for
another interpreter), or that use a device of the Unix host (/dev/zero; /dev/null is
NUL). --smoke runs only the tables in SMOKE_TABLES, for CI:

    run_scripts.py --wine --shell build-win/bin/quillon32.exe tests/scripts
    run_scripts.py --wine --smoke --shell build-win/bin/quillon32.exe tests/scripts
"""

import argparse
import concurrent.futures
import contextlib
import difflib
import fcntl
import fnmatch
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casefile  # noqa: E402

SECTIONS = ("builds", "hosts", "drives", "args", "env", "script", "stdin", "file", "stdout",
            "stderr", "status")
# sections a table may give once for all its cases, before its first case
FILE_WIDE = ("hosts",)
CASE_SECONDS = 10
TEMP_PATTERN = "sht*.tmp"
PARALLEL_FROM = 8
# where the shell makes its temporary files; HOME is the case directory unless the
# env section moves it
TEMP_DIR_VARIABLES = ("TMP", "TMPDIR", "HOME")


def clean_env(directory):
    return {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "dumb", "LANG": "C"}


# The Unix programs the tables call. A case that calls one (in its script, args,
# input or fixture files) cannot run on the Windows build, which has none of them.
UNIX_PROGRAMS = frozenset("""
    awk basename bash cat chmod cmp cp cut dash date dd diff dirname env expr find grep
    head hexdump id ksh ln ls mkdir mkfifo mktemp mv nl od perl printf python python3 readlink
    prlimit realpath rm rmdir sed seq setsid sh sleep sort stat sum tail tee timeout touch tr
    truncate tty uname uniq wc xargs xxd yes
""".split())
# a program named by its path in one of these is the Unix host's (/bin/kill), when the
# host has that file
UNIX_PROGRAM_DIRECTORIES = ("/bin/", "/usr/", "/sbin/")
# words after which the next word is still the command's name
COMMAND_PREFIXES = frozenset("if then else elif do while until ! time exec command nohup".split())
COMMAND_BREAK = re.compile(r"\$\(|[;&|(){}`\n]")
ASSIGNMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*=")
# interpreters of "#!" lines that the shell runs as itself (its SHELL)
OWN_INTERPRETERS = ("/bin/sh", "/bin/ksh")
# the Unix host's devices; the Windows build knows /dev/null as NUL
UNIX_DEVICE = re.compile(r"/dev/(?!null\b)[a-z]")


def unix_programs_in(text):
    """The Unix programs that text, read as shell commands, calls by name."""
    found = []
    # comments (and "#!" lines) name no command
    text = "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))
    for segment in COMMAND_BREAK.split(text):
        words = segment.split()
        while words and (words[0] in COMMAND_PREFIXES or ASSIGNMENT.match(words[0])):
            words.pop(0)
        if words:
            word = words[0].strip("'\"")
            if not re.fullmatch(r"[A-Za-z0-9_./+-]+", word):
                continue  # an expansion or an assignment, not a name
            name = word.rsplit("/", 1)[-1]
            by_path = word.startswith(UNIX_PROGRAM_DIRECTORIES) and os.path.isfile(word)
            if (by_path or name in UNIX_PROGRAMS) and word not in found:
                found.append(word)
    return found


def needs_unix(case):
    """Why the case cannot run on the Windows build, or None: it calls a Unix program,
    starts a fixture that only a Unix kernel runs (a "+x" file standing in for a
    program, or a script for an interpreter other than the shell), or uses a device
    of the Unix host."""
    texts = []
    for name in ("script", "stdin", "env"):
        section = case.get(name)
        if section is not None:
            texts.append(section.text())
    section = case.get("args")
    if section is not None:
        # each argument may be a command text of its own (-c 'cat f')
        try:
            texts.extend(shlex.split(section.text()))
        except ValueError:
            texts.append(section.text())
    for section in case.all("file"):
        body = section.text()
        texts.append(body)
        names = [w for w in section.operands if w != "+x"]
        label = names[0] if names else "?"
        first = body.split("\n", 1)[0]
        if first.startswith("#!"):
            words = first[2:].split()
            if (words and words[0] not in OWN_INTERPRETERS
                    and words[0].rsplit("/", 1)[-1] in UNIX_PROGRAMS):
                return f"its fixture {label} runs in {words[0]}"
        if "+x" in section.operands and label.lower().endswith((".exe", ".com")):
            return f"its fixture program {label} is a Unix script"
    for text in texts:
        programs = unix_programs_in(text)
        if programs:
            return "it calls the Unix program " + ", ".join(programs)
        device = UNIX_DEVICE.search(text)
        if device:
            return f"it uses the Unix device {text[device.start():].split()[0]}"
    return None


# Variables that Wine does not take from the Unix environment: it sets them from the
# registry of its prefix. The runner's prefix gives each of them the value of
# QUILLON_WINE_<name> instead, and a case's value travels in that variable; an
# empty one leaves the variable unset.
# TMPDIR goes the same way, since Wine itself would take it for the place of its server.
WINE_REGISTRY_VARIABLES = ("PATH", "HOME", "TMP", "TEMP", "TMPDIR", "COMSPEC")
WINE_SYSTEM_ENV = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
WINE_USER_ENV = r"HKCU\Environment"
# (key, name in the registry, variable whose value it takes)
WINE_REGISTRY = (
    (WINE_SYSTEM_ENV, "PATH", "QUILLON_WINE_PATH"),
    (WINE_SYSTEM_ENV, "ComSpec", "QUILLON_WINE_COMSPEC"),
    (WINE_USER_ENV, "HOME", "QUILLON_WINE_HOME"),
    (WINE_USER_ENV, "TMP", "QUILLON_WINE_TMP"),
    (WINE_USER_ENV, "TEMP", "QUILLON_WINE_TEMP"),
    (WINE_USER_ENV, "TMPDIR", "QUILLON_WINE_TMPDIR"),
)
# a prefix made by an older runner gets the registry values again
WINE_PREFIX_MARK = "quillon-prefix-2"
WINE_DEFAULTS = {"QUILLON_WINE_PATH": r"C:\windows\system32;C:\windows",
                 "QUILLON_WINE_COMSPEC": r"C:\windows\system32\cmd.exe",
                 "QUILLON_WINE_TMP": "", "QUILLON_WINE_TEMP": "", "QUILLON_WINE_TMPDIR": ""}


class Wine:
    """Runs Windows programs under Wine in a prefix of the runner's own, with one
    wineserver kept running for the whole run."""

    def __init__(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.wine = shutil.which("wine") or "wine"
        self.wineserver = shutil.which("wineserver") or "wineserver"
        self.drive_lock = threading.Lock()

    def base_env(self):
        env = {"PATH": "/usr/bin:/bin", "WINEPREFIX": self.prefix, "WINEDEBUG": "-all"}
        env.update(WINE_DEFAULTS)
        return env

    def run(self, *words):
        return subprocess.run([self.wine, *words], env=self.base_env(), cwd=self.prefix,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120).returncode

    def start(self, letters=()):
        """Makes the prefix the first time (some seconds), then starts the server.
        letters are the drives the cases' drives sections make: Wine learns of a drive
        when its server starts, so each gets a link in dosdevices now, to an empty
        directory, which a case then points at a directory of its own."""
        mark = os.path.join(self.prefix, WINE_PREFIX_MARK)
        os.makedirs(self.prefix, exist_ok=True)
        if not os.path.exists(mark):
            self.run("cmd", "/c", "exit")
            for key, name, source in WINE_REGISTRY:
                self.run("reg", "add", key, "/v", name, "/t", "REG_EXPAND_SZ",
                         "/d", f"%{source}%", "/f")
            self.run("reg", "delete", WINE_SYSTEM_ENV, "/v", "TMP", "/f")
            self.run("reg", "delete", WINE_SYSTEM_ENV, "/v", "TEMP", "/f")
            subprocess.run([self.wineserver, "-w"], env=self.base_env(), timeout=120)
            with open(mark, "w") as handle:
                handle.write("the script runner's Wine prefix\n")
        added = False
        for letter in letters:
            link = self.drive_link(letter)
            if not os.path.lexists(link):
                os.makedirs(self.spare_drive(), exist_ok=True)
                os.symlink(self.spare_drive(), link)
                added = True
        if added:
            # a server already running would not see the new drives
            self.stop()
        subprocess.run([self.wineserver, "-p"], env=self.base_env(), timeout=60)
        self.run("cmd", "/c", "exit")  # starts Wine's own services once

    def drive_link(self, letter):
        return os.path.join(self.prefix, "dosdevices", letter.lower() + ":")

    def spare_drive(self):
        """Where a drive of the cases points between cases: an empty directory."""
        return os.path.join(self.prefix, "quillon-spare-drive")

    def point_drive(self, letter, target):
        link = self.drive_link(letter)
        temporary = link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(target, temporary)
        os.replace(temporary, link)

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.base_env(),
                       stderr=subprocess.DEVNULL, timeout=60)

    def windows_path(self, path):
        """A Unix path as the Windows build sees it: on drive Z:, the Unix root."""
        return "z:" + path

    def program_path(self, path):
        """A program's path as Windows gives it to the program: the drive in capitals."""
        return "Z:" + path

    def unix_path(self, path, directory):
        """Where a path the shell was given lies on the Unix host: on Z:, C: (the
        prefix's drive_c) or a drive of the prefix; a relative one in directory."""
        path = path.replace("\\", "/")
        if len(path) >= 2 and path[1] == ":":
            letter, rest = path[0].lower(), path[2:]
            if letter == "z":
                return rest
            if letter == "c":
                return os.path.join(self.prefix, "drive_c") + rest
            return os.path.join(self.prefix, "dosdevices", letter + ":") + rest
        return os.path.join(directory, path)

    def env(self, changes, directory, shell):
        """The Unix environment that gives the shell the case's clean environment."""
        env = self.base_env()
        env.update({"QUILLON_WINE_HOME": directory, "TERM": "dumb", "LANG": "C"})
        for name, value in changes:
            value = casefile.substitute(value, directory, shell) if value is not None else None
            if name.upper() in WINE_REGISTRY_VARIABLES:
                env["QUILLON_WINE_" + name.upper()] = value or ""
            elif value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    @contextlib.contextmanager
    def drives(self, case, directory):
        """Points the drives a case's drives section names (lines "d: sub": drive d:
        is the case's subdirectory sub) at the case for the time of the case."""
        pointed = []
        with self.drive_lock:
            try:
                for letter, sub in drives_of(case):
                    target = os.path.normpath(os.path.join(directory, sub))
                    os.makedirs(target, exist_ok=True)
                    self.point_drive(letter, target)
                    pointed.append(letter)
                yield
            finally:
                for letter in pointed:
                    self.point_drive(letter, self.spare_drive())


def drives_of(case):
    """The drives section as (letter, subdirectory) pairs; empty without one."""
    section = case.get("drives")
    if section is None:
        return []
    drives = []
    for offset, line in enumerate(section.lines, 1):
        words = line.split()
        if not words:
            continue
        if (len(words) != 2 or not re.fullmatch(r"[a-yA-Y]:", words[0])
                or words[0].lower() == "c:"):
            raise casefile.CaseFileError(f"{case.path}:{section.line + offset}: "
                                         "drives line is not 'x: directory' (d: to y:)")
        sub = os.path.normpath(words[1])
        if os.path.isabs(sub) or sub == ".." or sub.startswith("../"):
            raise casefile.CaseFileError(f"{case.path}:{section.line + offset}: "
                                         "a drive must lie in the case directory")
        drives.append((words[0][0].lower(), sub))
    return drives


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


def run_case(case, shell, scratch, keep, wine=None):
    """Runs one case and returns its Outcome."""
    outcome = Outcome(case)
    directory = tempfile.mkdtemp(prefix="case-", dir=scratch)
    outcome.directory = directory
    try:
        with shared_temp_lock(shares_temp_dir(case)):
            if wine is None:
                check_case(case, outcome, shell, directory)
            else:
                with wine.drives(case, directory):
                    check_case(case, outcome, shell, directory, wine)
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


def check_case(case, outcome, shell, directory, wine=None):
    # seen: the case directory and the shell as the shell names them (under Wine
    # on drive Z:), which @DIR@ and @SHELL@ stand for
    seen_dir, seen_shell = directory, shell
    if wine is not None:
        seen_dir, seen_shell = wine.windows_path(directory), wine.program_path(shell)
    args = casefile.split_args(case, ["t.sh"], seen_dir, seen_shell)
    changes = casefile.env_changes(case)
    env = casefile.make_env(clean_env(directory), changes, directory, shell)
    command = [shell] + args
    run_env = env
    if wine is not None:
        # where the temporary directories the case names lie on this host
        env = {name: wine.unix_path(value, directory)
               for name, value in casefile.make_env(clean_env(directory), changes,
                                                     seen_dir, seen_shell).items()}
        run_env = wine.env(changes, seen_dir, seen_shell)
        command = [wine.wine, shell] + args
    script = case.get("script")
    with spawn_lock:
        if script is not None:
            with open(os.path.join(directory, "t.sh"), "wb") as handle:
                handle.write(script.text().encode("latin-1"))
        casefile.write_fixtures(case, directory, seen_shell, seen_dir)
    stdin_section = case.get("stdin")
    stdin_data = stdin_section.text().encode("latin-1") if stdin_section else b""
    expected_out = section_text(case, "stdout", seen_dir, seen_shell)
    expected_err = section_text(case, "stderr", seen_dir, seen_shell)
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

    outcome.command = casefile.quote_words(command)
    # Output goes to files, not pipes: a program the shell leaves running in the
    # background cannot hold the case open after the shell has ended.
    out_dir = directory + ".out"
    os.mkdir(out_dir)
    out_path, err_path = os.path.join(out_dir, "stdout"), os.path.join(out_dir, "stderr")
    with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
        try:
            with spawn_lock:
                process = subprocess.Popen(command, cwd=directory, env=run_env,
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


def select_cases(cases, kind, text, host="linux"):
    """Cases for this build whose name holds the filter text; a case whose builds
    section is bad comes back as an error instead. Returns (chosen, skipped, errors):
    skipped are (case, reason) for the cases that the host cannot run."""
    chosen, skipped, errors = [], [], []
    for case in cases:
        try:
            builds = casefile.builds_of(case)
            hosts = casefile.hosts_of(case)
        except casefile.CaseFileError as err:
            errors.append(str(err))
            continue
        if kind not in builds or (text is not None and text not in case.name):
            continue
        reason = None
        if host not in hosts:
            reason = "for " + " and ".join(h for h in casefile.HOSTS if h in hosts) + " only"
        elif case.get("drives") is not None and host != "win32":
            reason = "its drives are made on the Windows build only"
        elif host == "win32":
            reason = needs_unix(case)
        if reason is None:
            chosen.append(case)
        else:
            skipped.append((case, reason))
    return chosen, skipped, errors


# The smoke set under Wine: the Windows cases and a few tables most of whose cases
# run there: parsing, builtins, print and expansion, options, programs and exec.
SMOKE_TABLES = ("windows.cases", "syntax.cases", "builtins.cases", "print.cases", "set.cases",
                "exec.cases")
WINDOWS_TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "win32")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs the shell's script-test tables.")
    parser.add_argument("--shell", required=True, help="the shell program to test")
    parser.add_argument("--kind", choices=casefile.KINDS,
                        help="the build the shell is (with --wine: dos32, the default)")
    parser.add_argument("--filter", help="run only cases whose name contains this text")
    parser.add_argument("--jobs", type=int, default=0, help="cases run at once (default: cores)")
    parser.add_argument("--keep", action="store_true", help="keep the case directories")
    parser.add_argument("--tally", help="also write 'passed failed' to this file")
    parser.add_argument("--verbose", "-v", action="store_true", help="name every case run")
    parser.add_argument("--wine", action="store_true",
                        help="the shell is the Windows build: run it under Wine")
    parser.add_argument("--wineprefix", help="the Wine prefix to make and use (default: "
                        "wineprefix beside the shell's bin directory)")
    parser.add_argument("--smoke", action="store_true",
                        help="with --wine: only the smoke set of tables")
    parser.add_argument("directories", nargs="+", metavar="DIR")
    options = parser.parse_args(argv)
    if options.kind is None:
        if not options.wine:
            parser.error("--kind is needed")
        options.kind = "dos32"
    if options.wine and options.kind != "dos32":
        parser.error("the Windows build is the dos32 shell")
    if options.smoke and not options.wine:
        parser.error("--smoke goes with --wine")

    shell = os.path.abspath(options.shell)
    out = sys.stdout
    directories = list(options.directories)
    if options.wine and not any(os.path.abspath(d) == WINDOWS_TABLES for d in directories):
        directories.append(WINDOWS_TABLES)
    cases, errors = casefile.read_case_files(directories, ".cases", SECTIONS,
                                             file_wide=FILE_WIDE)
    if options.smoke:
        cases = [c for c in cases if os.path.basename(c.path) in SMOKE_TABLES]
    host = "win32" if options.wine else "linux"
    chosen, skipped, build_errors = select_cases(cases, options.kind, options.filter, host)
    errors += build_errors
    for error in errors:
        out.write(f"FAIL {error}\n")

    if not os.access(shell, os.X_OK) or os.path.isdir(shell):
        # one line for the lot, not one per case
        out.write(f"FAIL cannot run {shell}: no such program\n")
        out.write(f"0 passed, {len(chosen) + len(errors)} failed\n")
        write_tally(options.tally, 0, len(chosen) + len(errors))
        return 1

    if options.wine and (shutil.which("wine") is None or shutil.which("wineserver") is None):
        # as the terminal runner does: a host without Wine runs none of them
        out.write(f"SKIP wine is not installed: {len(chosen)} cases of {shell} not run\n")
        out.write(f"0 passed, {len(errors)} failed\n")
        write_tally(options.tally, 0, len(errors))
        return 1 if errors else 0

    wine = None
    if options.wine:
        prefix = options.wineprefix or os.path.join(
            os.path.dirname(os.path.dirname(shell)), "wineprefix")
        wine = Wine(prefix)
        letters = set()
        for case in list(chosen):
            try:
                letters |= {letter for letter, _ in drives_of(case)}
            except casefile.CaseFileError as err:
                chosen.remove(case)
                errors.append(str(err))
                out.write(f"FAIL {err}\n")
        wine.start(sorted(letters))
    scratch = tempfile.mkdtemp(prefix="quillon-scripts-")
    outcomes = {}
    try:
        # cases that share a directory outside their own, or make drives, run alone
        def alone_only(case):
            return shares_temp_dir(case) or case.get("drives") is not None

        shared = [c for c in chosen if alone_only(c)]
        alone = [c for c in chosen if not alone_only(c)]
        jobs = options.jobs or (os.cpu_count() or 2)
        if len(alone) < PARALLEL_FROM:
            jobs = 1
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            futures = {pool.submit(run_case, c, shell, scratch, options.keep, wine): c
                       for c in alone}
            for future in concurrent.futures.as_completed(futures):
                outcomes[id(futures[future])] = future.result()
        for case in shared:
            outcomes[id(case)] = run_case(case, shell, scratch, options.keep, wine)
        elapsed = time.monotonic() - started
    finally:
        if not options.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        if wine is not None:
            wine.stop()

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
    if options.verbose or options.filter is not None:
        for case, reason in skipped:
            out.write(f"skip {case.where()}: {case.name}: {reason}\n")
    failed += len(errors)
    if options.verbose:
        out.write(f"{len(chosen)} cases in {elapsed:.1f} s\n")
    if skipped:
        out.write(f"{len(skipped)} skipped on this host\n")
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
