#!/usr/bin/env python3
"""Runs the terminal tests: every *.term file in the given directories, each case in a
shell on a real terminal (a tmux pane of 80x25).

    run_terminal.py --shell PATH [--kind dos16|os2|dos32] [--filter TEXT] [--keep]
                    [--tally FILE] [--wine] DIR...

The build kind comes from --kind or from the shell's file name (quillon, quillon2,
quillon32; with --wine also followed by ".exe").

With --wine the shell is a Windows console program, run under Wine in the pane (a
Wine prefix of the run's own, in its scratch directory, with one persistent
wineserver for all cases, ended after the last). Wine's console reads Home and End
only in their ESC [ H and ESC [ F forms, so those keys are sent so. Without wine
installed the run is skipped: it says so and counts nothing.

A .term file is a list of cases in the sectioned format of the script tests; lines
starting with '#' before the first case are comments:

    === name of the case
    --- builds
    dos32 os2            (optional: the builds the case applies to; default every build)
    --- args
    -i                   (optional: shell arguments, split like a shell splits words with
                          '...' and "..." quoting; default: none)
    --- env
    NAME=value           (optional: added to the clean environment; NAME= removes NAME)
    --- file sub/name
    ...                  (optional fixture files, any number)
    --- steps
    wait $               (the steps, one a line; blank lines and '#' lines are skipped)

The steps:

    send TEXT            types TEXT literally (everything after "send ", blanks included)
    key NAME...          presses keys by their tmux names: Enter, C-d, Up, F3, BSpace...
    wait TEXT            waits until TEXT appears on the screen
    expect-screen        waits until the lines that follow it, each written "> line",
    > line               appear on consecutive screen lines in that order
    expect-bell          waits until the terminal's bell has rung (once is enough: the
                         bell stays noted for the rest of the case)
    expect-exit STATUS   waits until the shell has ended and checks its exit status
    resize COLS ROWS     gives the window a new size (the shell gets SIGWINCH)

A TEXT of wait, or a "> " line, that begins with "re:" is a Python regular expression:
wait searches the screen with it, an expected line must match a whole screen line.
Screen lines are compared without their trailing blanks; lines that scrolled off the
top still count. Every wait gives up after 5 seconds. A step written "[dos32] step" or
"[dos32 os2] step" is taken only for those builds.

Each case runs in a fresh directory with the environment PATH=/usr/bin:/bin, HOME=<the
case directory>, TERM=xterm, LANG=C and the env section, under its own tmux server
(tmux -L <unique name>), which is killed after the case. A failure prints the file,
the case, the step and the captured screen. The last line is "N passed, N failed";
the exit status is 1 when a case failed.
"""

import argparse
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casefile  # noqa: E402

SECTIONS = ("builds", "args", "env", "file", "steps")
# The longest a step waits for what it expects: a loaded machine or a sanitizer
# build can take seconds. Steps go on as soon as it shows.
WAIT_SECONDS = 15.0
POLL_SECONDS = 0.05
COLUMNS, ROWS = 80, 25
TMUX_CONFIG = """\
set -g status off
set -g remain-on-exit on
set -g history-limit 5000
"""
SERVER_NUMBERS = itertools.count(1)
STEP_WORDS = ("send", "key", "wait", "expect-screen", "expect-bell", "expect-exit", "resize")
# How long Wine may take to set up a new prefix before the first case.
WINE_START_SECONDS = 120
# The final bytes of the keys Wine's console reads only in the xterm form ESC [ x.
WINE_CSI_KEYS = {"Home": "H", "End": "F"}


class StepFailure(Exception):
    """A step that did not hold: the message says what was expected."""


class Step:
    def __init__(self, line, word, text):
        self.line = line
        self.word = word
        self.text = text
        self.expected = []  # the "> " lines of expect-screen

    def describe(self):
        extra = "".join(f"\n    > {e}" for e in self.expected)
        return f"line {self.line}: {self.word} {self.text}".rstrip() + extra


def parse_steps(case, kind):
    """The steps of a case that apply to kind, in order."""
    section = case.get("steps")
    if section is None:
        raise casefile.CaseFileError(f"{case.where()}: case has no steps")
    steps = []
    taken = None  # the last step read, taken or not, for its "> " lines
    for offset, raw in enumerate(section.lines, 1):
        number = section.line + offset
        if raw.startswith(">"):
            if taken is None or taken.word != "expect-screen":
                raise casefile.CaseFileError(
                    f"{case.path}:{number}: '>' line outside expect-screen")
            taken.expected.append(raw[2:] if raw.startswith("> ") else raw[1:])
            continue
        if raw.strip() == "" or raw.lstrip().startswith("#"):
            continue
        line = raw
        builds = None
        selector = re.match(r"^\[([^\]]*)\]\s*", line)
        if selector:
            builds = set(selector.group(1).split())
            unknown = builds - set(casefile.KINDS)
            if unknown:
                raise casefile.CaseFileError(
                    f"{case.path}:{number}: unknown build '{sorted(unknown)[0]}'")
            line = line[selector.end():]
        word, _, text = line.partition(" ")
        if word not in STEP_WORDS:
            raise casefile.CaseFileError(f"{case.path}:{number}: unknown step '{word}'")
        if word == "expect-exit":
            try:
                int(text.strip())
            except ValueError:
                raise casefile.CaseFileError(f"{case.path}:{number}: status is not a number")
        if word == "resize" and not re.fullmatch(r"\s*\d+\s+\d+\s*", text):
            raise casefile.CaseFileError(f"{case.path}:{number}: resize needs COLS ROWS")
        if word in ("key", "wait") and not text.strip():
            raise casefile.CaseFileError(f"{case.path}:{number}: {word} needs an operand")
        if word == "wait" and text.startswith("re:"):
            compile_pattern(text[3:], case.path, number)
        taken = Step(number, word, text)
        if builds is None or kind in builds:
            steps.append(taken)
    for step in steps:
        if step.word == "expect-screen":
            if not step.expected:
                raise casefile.CaseFileError(
                    f"{case.path}:{step.line}: expect-screen without '>' lines")
            for line in step.expected:
                if line.startswith("re:"):
                    compile_pattern(line[3:], case.path, step.line)
    return steps


def compile_pattern(text, path, number):
    try:
        return re.compile(text)
    except re.error as err:
        raise casefile.CaseFileError(f"{path}:{number}: bad regular expression: {err}")


class Terminal:
    """One tmux server with one 80x25 pane running the shell."""

    def __init__(self, socket, env):
        self.socket = socket
        self.env = env
        self.socket_path = None
        self.pane_pid = None

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=10)
        if check and result.returncode != 0:
            raise StepFailure(f"tmux {args[0]} failed: "
                              f"{result.stderr.decode('latin-1').strip()}")
        return result.stdout.decode("latin-1")

    def start(self, config, directory, command):
        self.tmux("-f", config, "new-session", "-d", "-s", "case", "-x", str(COLUMNS),
                  "-y", str(ROWS), "-c", directory, "--", *command)
        where = self.tmux("display-message", "-p", "-t", "case", "#{socket_path} #{pane_pid}")
        self.socket_path, _, self.pane_pid = where.strip().rpartition(" ")

    def screen(self):
        """The lines of the pane and its scrollback, trailing blanks removed."""
        text = self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "case")
        lines = [line.rstrip() for line in text.split("\n")]
        while lines and lines[-1] == "":
            lines.pop()
        return lines

    def state(self):
        """(dead, status) of the pane; status is a text such as "0" or "signal 11"."""
        fields = self.tmux("display-message", "-p", "-t", "case",
                           "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}")
        dead, status, signal = (fields.strip().split(":") + ["", "", ""])[:3]
        # The pane can read as dead when its terminal closes, a moment before the
        # process has been reaped and its status is known.
        if dead == "1" and signal not in ("", "0"):
            return True, f"signal {signal}"
        if dead == "1" and status != "":
            return True, status
        return self.zombie_state()

    def zombie_state(self):
        """(dead, status) from the kernel's record of the pane's process. The tmux
        server at times misses the end of a pane's process and leaves it a zombie
        that it never marks dead; the zombie's wait status is in /proc."""
        try:
            with open(f"/proc/{self.pane_pid}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            return False, None
        # after the command name: state is the first field, the wait status the 50th
        if len(fields) < 50 or fields[0] != "Z":
            return False, None
        code = int(fields[49])
        if code & 0x7F:
            return True, f"signal {code & 0x7F}"
        return True, str((code >> 8) & 0xFF)

    def stop(self):
        self.tmux("kill-server", check=False)
        if self.socket_path:
            # tmux may leave its start-up lock beside the socket when the server dies early
            for path in (self.socket_path, self.socket_path + ".lock"):
                try:
                    os.unlink(path)
                except OSError:
                    pass


def screen_holds(lines, expected):
    """True when the expected lines match consecutive lines of the screen."""
    def matches(pattern, line):
        if pattern.startswith("re:"):
            return re.fullmatch(pattern[3:], line) is not None
        return line == pattern.rstrip()

    for start in range(len(lines) - len(expected) + 1):
        if all(matches(e, lines[start + i]) for i, e in enumerate(expected)):
            return True
    return False


def poll(terminal, test, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        if test():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(POLL_SECONDS)


def wine_key(name):
    """The bytes (as hex words for send-keys -H) Wine's console reads for a key tmux
    would send in a form it does not know, or None: Home and End, also with C-, M-
    and S- before them (ESC [ 1 ; modifier H)."""
    modifier = 1
    base = name
    while len(base) > 2 and base[1] == "-" and base[0] in "CMS":
        modifier += {"S": 1, "M": 2, "C": 4}[base[0]]
        base = base[2:]
    final = WINE_CSI_KEYS.get(base)
    if final is None:
        return None
    text = "\033[" + (f"1;{modifier}" if modifier > 1 else "") + final
    return [f"{ord(c):02x}" for c in text]


def send_keys(terminal, names, wine):
    """Presses the keys, in runs of those tmux sends as they are."""
    run = []
    for name in names:
        hexes = wine_key(name) if wine else None
        if hexes is None:
            run.append(name)
            continue
        if run:
            terminal.tmux("send-keys", "-t", "case", *run)
            run = []
        terminal.tmux("send-keys", "-t", "case", "-H", *hexes)
    if run:
        terminal.tmux("send-keys", "-t", "case", *run)


def run_step(terminal, step, wine=False):
    if step.word == "send":
        # the case file's bytes, which were read as latin-1, go to the pane as they are
        text = os.fsdecode(step.text.encode("latin-1"))
        terminal.tmux("send-keys", "-t", "case", "-l", "--", text)
    elif step.word == "key":
        send_keys(terminal, step.text.split(), wine)
    elif step.word == "resize":
        columns, rows = step.text.split()
        terminal.tmux("resize-window", "-t", "case", "-x", columns, "-y", rows)
    elif step.word == "wait":
        if step.text.startswith("re:"):
            pattern = re.compile(step.text[3:], re.MULTILINE)
            found = poll(terminal, lambda: pattern.search("\n".join(terminal.screen())))
        else:
            found = poll(terminal, lambda: step.text in "\n".join(terminal.screen()))
        if not found:
            raise StepFailure(f"'{step.text}' did not appear within {WAIT_SECONDS:g} s")
    elif step.word == "expect-screen":
        if not poll(terminal, lambda: screen_holds(terminal.screen(), step.expected)):
            raise StepFailure("the screen does not show the expected lines")
    elif step.word == "expect-bell":
        def rang():
            return terminal.tmux("display-message", "-p", "-t", "case",
                                 "#{window_bell_flag}").strip() == "1"
        if not poll(terminal, rang):
            raise StepFailure("the bell did not ring")
    elif step.word == "expect-exit":
        want = step.text.strip()
        outcome = {}

        def ended():
            dead, status = terminal.state()
            outcome["status"] = status
            return dead

        if not poll(terminal, ended):
            raise StepFailure(f"the shell did not end within {WAIT_SECONDS:g} s")
        if outcome["status"] != want:
            raise StepFailure(f"exit status {outcome['status']}, expected {want}")


def framed(screen):
    """The screen in a frame, a run of more than two blank lines shown as one note."""
    rule = "  +" + "-" * COLUMNS + "+"
    lines, blanks = [rule], []
    for line in screen + [None]:
        if line == "":
            blanks.append(line)
            continue
        if len(blanks) > 2:
            lines.append(f"  |{f'({len(blanks)} blank lines)'.center(COLUMNS)}|")
        else:
            lines.extend(f"  |{' ' * COLUMNS}|" for _ in blanks)
        blanks = []
        if line is not None:
            lines.append(f"  |{line.ljust(COLUMNS)}|")
    lines.append(rule)
    return lines


def run_case(case, kind, shell, scratch, serial, keep, wine=None):
    """Runs one case; returns None when it passed, else the report text. wine is the
    environment that runs the shell under Wine, or None."""
    directory = tempfile.mkdtemp(prefix="term-", dir=scratch)
    terminal = None
    step = None
    screen = []
    try:
        steps = parse_steps(case, kind)
        args = casefile.split_args(case, [], directory, shell)
        base = {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "xterm", "LANG": "C"}
        if wine is not None:
            base.update(wine)
        env = casefile.make_env(base, casefile.env_changes(case), directory, shell)
        casefile.write_fixtures(case, directory, shell)
        config = directory + ".tmux.conf"
        with open(config, "w") as handle:
            handle.write(TMUX_CONFIG)
        # The pane's environment is exactly env: tmux would otherwise add its own
        # variables (TMUX, TMUX_PANE) and set TERM from its configuration.
        runner = ["wine"] if wine is not None else []
        command = (["/usr/bin/env", "-i"] + [f"{k}={v}" for k, v in env.items()] + runner +
                   [shell] + args)
        server_env = {"PATH": "/usr/bin:/bin", "HOME": directory, "LANG": "C",
                      "TERM": "xterm"}
        # A name of its own for every server, even for cases of one file run twice.
        name = f"quillon-term-{os.getpid()}-{serial}-{next(SERVER_NUMBERS)}"
        terminal = Terminal(name, server_env)
        step = None
        terminal.start(config, directory, command)
        for step in steps:
            run_step(terminal, step, wine is not None)
        return None
    except (StepFailure, casefile.CaseFileError, subprocess.TimeoutExpired, OSError) as err:
        if terminal is not None:
            try:
                screen = terminal.screen()
            except (StepFailure, subprocess.TimeoutExpired):
                screen = ["(the screen could not be captured)"]
        text = [f"FAIL {case.where()}: {case.name}"]
        if step is not None:
            text.append(f"  step {step.describe()}")
        text.append(f"  {err}")
        if screen:
            text.append("  screen:")
            text.extend(framed(screen))
        if keep:
            text.append(f"  kept: {directory}")
        return "\n".join(text)
    finally:
        if terminal is not None:
            terminal.stop()
        if not keep:
            shutil.rmtree(directory, ignore_errors=True)
            try:
                os.unlink(directory + ".tmux.conf")
            except OSError:
                pass


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs the shell's terminal tests.")
    parser.add_argument("--shell", required=True, help="the shell program to test")
    parser.add_argument("--kind", choices=casefile.KINDS,
                        help="build kind (default: from the shell's file name)")
    parser.add_argument("--filter", help="run only cases whose name contains this text")
    parser.add_argument("--keep", action="store_true", help="keep the case directories")
    parser.add_argument("--tally", help="also write 'passed failed' to this file")
    parser.add_argument("--wine", action="store_true",
                        help="the shell is a Windows program: run it under Wine")
    parser.add_argument("directories", nargs="+", metavar="DIR")
    options = parser.parse_args(argv)

    shell = os.path.abspath(options.shell)
    named = shell[:-4] if options.wine and shell.lower().endswith(".exe") else shell
    kind = options.kind or casefile.kind_of_shell(named)
    if kind is None:
        parser.error(f"cannot tell the build of {shell}: give --kind")
    if shutil.which("tmux") is None:
        print("FAIL tmux is not installed")
        print("0 passed, 1 failed")
        return 1

    cases, errors = casefile.read_case_files(options.directories, ".term", SECTIONS)
    out = sys.stdout
    if not os.access(shell, os.X_OK) or os.path.isdir(shell):
        # one line for the lot, not one per case
        count = len(errors) + sum(1 for c in cases if applies(c, kind, options.filter))
        out.write(f"FAIL cannot run {shell}: no such program\n")
        out.write(f"0 passed, {count} failed\n")
        write_tally(options.tally, 0, count)
        return 1
    if options.wine and shutil.which("wine") is None:
        count = len(errors) + sum(1 for c in cases if applies(c, kind, options.filter))
        out.write(f"SKIP wine is not installed: {count} cases of {shell} not run\n")
        out.write("0 passed, 0 failed\n")
        write_tally(options.tally, 0, 0)
        return 0
    for error in errors:
        out.write(f"FAIL {error}\n")
    passed, failed = 0, len(errors)
    scratch = tempfile.mkdtemp(prefix="quillon-term-")
    wine = None
    try:
        if options.wine:
            wine = start_wine(scratch, shell)
        for serial, case in enumerate(cases):
            try:
                if kind not in casefile.builds_of(case):
                    continue
            except casefile.CaseFileError as err:
                out.write(f"FAIL {err}\n")
                failed += 1
                continue
            if options.filter and options.filter not in case.name:
                continue
            result = run_case(case, kind, shell, scratch, serial, options.keep, wine)
            if result is None:
                passed += 1
            else:
                failed += 1
                out.write(result + "\n")
            out.flush()
    finally:
        if wine is not None:
            stop_wine(wine)
        if not options.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    out.write(f"{passed} passed, {failed} failed\n")
    write_tally(options.tally, passed, failed)
    return 1 if failed else 0


def start_wine(scratch, shell):
    """Sets up a Wine prefix in the scratch directory and starts its wineserver, kept
    running for all cases; returns the variables that run a program there."""
    wine = {"WINEPREFIX": os.path.join(scratch, "wineprefix"), "WINEDEBUG": "-all"}
    # the first program in a new prefix makes the prefix (and starts the server);
    # the server keeps what it inherited open, so nothing is captured from it
    wine_command(wine, ["wine", shell, "-c", "exit 0"], WINE_START_SECONDS)
    wine_command(wine, ["wineserver", "-p"], WINE_START_SECONDS)
    return wine


def stop_wine(wine):
    wine_command(wine, ["wineserver", "-k"], 60)
    wine_command(wine, ["wineserver", "-w"], 60)


def wine_command(wine, command, seconds):
    env = {"PATH": "/usr/bin:/bin", "LANG": "C", **wine}
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=seconds)


def applies(case, kind, text):
    """True when the case is for this build (a bad builds section counts) and its name
    holds the filter text."""
    try:
        ours = kind in casefile.builds_of(case)
    except casefile.CaseFileError:
        ours = True
    return ours and (text is None or text in case.name)


def write_tally(path, passed, failed):
    if path:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w") as handle:
            handle.write(f"{passed} {failed}\n")


if __name__ == "__main__":
    sys.exit(main())
