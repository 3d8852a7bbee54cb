#!/usr/bin/env python3
"""The shell on a terminal that never answers the cursor-position query (ESC [ 6 n).

    silent_test.py --shell PATH

The test drives a pseudo-terminal itself: it reads everything the shell writes,
answers nothing, and feeds the output through a small screen model (below) so that
it can see what a user would see. The shell must ask once only, give its prompts on
fresh lines, and draw the typed line where the prompt leaves it, across a wrap
and in a UTF-8 locale too. It prints "N passed, N failed" and exits 1 on a failure.
"""

import argparse
import fcntl
import os
import re
import select
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

COLUMNS, ROWS = 80, 25
WAIT_SECONDS = 10.0
QUERY = b"\x1b[6n"


class Screen:
    """Just enough of an xterm: printable characters with wide ones and the pending
    wrap of the last column, CR, LF, BS, tab, and the cursor, erase and position
    sequences the shell writes. Other sequences are taken and ignored."""

    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.cells = [[" "] * columns for _ in range(rows)]
        self.scrolled = []  # rows that went off the top
        self.row = self.col = 0
        self.pending = False

    def line_feed(self):
        if self.row == self.rows - 1:
            self.scrolled.append(self.cells.pop(0))
            self.cells.append([" "] * self.columns)
        else:
            self.row += 1

    def put(self, ch):
        if unicodedata.combining(ch):
            col = self.col if self.pending else self.col - 1
            if col >= 0:
                self.cells[self.row][col] += ch
            return
        width = 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
        if self.pending or (width == 2 and self.col == self.columns - 1):
            self.pending = False
            self.col = 0
            self.line_feed()
        self.cells[self.row][self.col] = ch
        if width == 2:
            self.cells[self.row][self.col + 1] = ""
        self.col += width
        if self.col >= self.columns:
            self.col = self.columns - 1
            self.pending = True

    def erase(self, row, start, end):
        for c in range(start, end):
            self.cells[row][c] = " "

    def sequence(self, params, final):
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        n = numbers[0] if numbers and numbers[0] > 0 else 1
        self.pending = False if final in "ABCDGHfJK" else self.pending
        if final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + n)
        elif final == "C":
            self.col = min(self.columns - 1, self.col + n)
        elif final == "D":
            self.col = max(0, self.col - n)
        elif final == "G":
            self.col = min(n, self.columns) - 1
        elif final in "Hf":
            row = numbers[0] if numbers and numbers[0] > 0 else 1
            col = numbers[1] if len(numbers) > 1 and numbers[1] > 0 else 1
            self.row, self.col = min(row, self.rows) - 1, min(col, self.columns) - 1
        elif final == "K":
            self.erase(self.row, self.col, self.columns)
        elif final == "J":
            if numbers and numbers[0] == 2:
                for r in range(self.rows):
                    self.erase(r, 0, self.columns)
            else:
                self.erase(self.row, self.col, self.columns)
                for r in range(self.row + 1, self.rows):
                    self.erase(r, 0, self.columns)
        elif final == "X":
            self.erase(self.row, self.col, min(self.columns, self.col + n))

    def feed(self, text):
        i = 0
        while i < len(text):
            ch = text[i]
            i += 1
            if ch == "\r":
                self.col, self.pending = 0, False
            elif ch == "\n":
                self.pending = False
                self.line_feed()
            elif ch == "\b":
                self.col, self.pending = max(0, self.col - 1), False
            elif ch == "\t":
                self.col = min(self.columns - 1, (self.col // 8 + 1) * 8)
            elif ch == "\x1b":
                if i < len(text) and text[i] == "]":
                    # an operating-system command (the window title) shows nothing
                    match = re.match(r"\][^\x07\x1b]*(\x07|\x1b\\)?", text[i:])
                    i += match.end()
                    continue
                if i < len(text) and text[i] == "[":
                    match = re.match(r"\[([0-9;?]*)([ -/]*)([@-~])", text[i:])
                    if match:
                        if not match.group(2):
                            self.sequence(match.group(1).lstrip("?"), match.group(3))
                        i += match.end()
                        continue
                i += 1
            elif ch >= " " and ch != "\x7f":
                self.put(ch)

    def resize(self, columns, rows):
        """A new size as xterm takes it: rows are cut or padded, nothing reflows,
        and the cursor stays inside."""
        self.cells = [(r + [" "] * columns)[:columns] for r in self.cells]
        self.scrolled = [(r + [" "] * columns)[:columns] for r in self.scrolled]
        while len(self.cells) > rows:
            self.scrolled.append(self.cells.pop(0))
            self.row = max(0, self.row - 1)
        while len(self.cells) < rows:
            self.cells.append([" "] * columns)
        self.columns, self.rows = columns, rows
        self.col = min(self.col, columns - 1)
        self.pending = False

    def lines(self):
        rows = self.scrolled + self.cells
        return ["".join(r).rstrip() for r in rows]


class Shell:
    def __init__(self, program, directory, extra_env=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "xterm",
               "LANG": "C.UTF-8"}
        env.update(extra_env or {})
        self.process = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=slave,
                                        cwd=directory, env=env, start_new_session=True)
        # kept to see the terminal's mode: keys are typed when the editor reads them
        # (typed before, the terminal's driver would echo them)
        self.slave = slave
        self.master = master
        self.slave_size = (COLUMNS, ROWS)
        self.output = b""
        self.resizes = []  # (offset in the output, columns, rows)

    def read(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # the shell has ended and closed the terminal
                data = b""
            self.output += data
            return bool(data)
        return False

    def screen(self):
        screen = Screen(COLUMNS, ROWS)
        done = 0
        for offset, columns, rows in self.resizes + [(len(self.output), None, None)]:
            screen.feed(self.output[done:offset].decode("utf-8", "replace"))
            done = offset
            if columns:
                screen.resize(columns, rows)
        return screen.lines()

    def resize(self, columns, rows):
        """Gives the terminal a new size and tells the shell, as a terminal's own
        driver would for its foreground process."""
        while self.read(0.2):  # what the shell wrote before still has the old size
            pass
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.resizes.append((len(self.output), columns, rows))
        os.kill(self.process.pid, signal.SIGWINCH)

    def wait_for(self, pattern):
        """Reads until a screen line matches pattern; False when it does not come."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            if any(regex.fullmatch(line) for line in self.screen()):
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.read(min(left, 0.1))

    def editing(self):
        return not termios.tcgetattr(self.slave)[3] & termios.ICANON

    def send(self, data):
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.editing() and time.monotonic() < deadline:
            self.read(0.02)
        os.write(self.master, data)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self.master)
        os.close(self.slave)


LEFT, HOME, END = b"\x1b[D", b"\x1b[H", b"\x1b[F"
BACKSPACE, ENTER = b"\x7f", b"\r"


# Each step: bytes to type (or a new size for the terminal), then the screen lines
# (regular expressions) that must appear, each as a whole line, before the next step.
STEPS = [
    (b"", [r"\d*\$"]),
    ("echo café".encode() + LEFT + BACKSPACE + ENTER, [r"1\$ echo caé", r"caé", r"2\$"]),
    (b"printf abc" + ENTER, [r"abc", r"3\$"]),
    (b"echo " + b"x" * 90 + HOME + b"\x1b[C" * 5 + b"Y" + END + b"Z" + ENTER,
     [r"3\$ echo Yx{71}", r"x{18}Z", r"Yx{79}", r"x{10}Z", r"4\$"]),
    (b"echo \xe4\xb8\xad\xe6\x96\x87" + LEFT + LEFT + b"-" + ENTER,
     [r"4\$ echo -文", r"-文", r"5\$"]),
    # read edits its line after its own prompt
    (b"read 'x?name: '" + ENTER, [r"5\$ read 'x\?name: '", r"name:"]),
    (b"abc" + LEFT + BACKSPACE + ENTER, [r"name: ac", r"6\$"]),
    (b"print -r $x" + ENTER, [r"ac", r"7\$"]),
    # a resize in the middle of a long line: it is drawn again in the new width,
    # and the keys after it act on what the screen shows
    (b"echo " + b"r" * 50 + LEFT * 10, [r"7\$ echo r{50}"]),
    ((40, 25), [r"7\$ echo r{32}", r"r{18}"]),
    (HOME + b"\x1b[C" * 5 + b"S" + END + b"T" + ENTER,
     [r"7\$ echo Sr{31}", r"r{18}T", r"Sr{39}", r"r{10}T", r"8\$"]),
    ((80, 25), []),
    (b"set -o vi" + ENTER, [r"9\$"]),
    ("echo aéc".encode() + b"\x1b\x1b" + b"hx" + ENTER, [r"9\$ echo ac", r"ac", r"10\$"]),
]


def run(program):
    directory = tempfile.mkdtemp(prefix="quillon-silent-")
    shell = Shell(program, directory)
    failures = []
    try:
        for typed, expected in STEPS:
            if isinstance(typed, tuple):
                shell.resize(*typed)
            else:
                shell.send(typed)
            for pattern in expected:
                if not shell.wait_for(pattern):
                    failures.append(f"after typing {typed!r}: no line '{pattern}'")
                    break
            if failures:
                break
        queries = shell.output.count(QUERY)
        if queries != 1:
            failures.append(f"the position was asked {queries} times, expected once")
        shell.send(b"exit" + ENTER)
        for _ in range(20):
            if shell.process.poll() is not None or not shell.read(0.1):
                if shell.process.poll() is not None:
                    break
    finally:
        shell.stop()
        screen = shell.screen()
        shutil.rmtree(directory, ignore_errors=True)
    if failures:
        print(f"FAIL {os.path.basename(program)} on a terminal that does not answer:")
        for failure in failures:
            print(f"  {failure}")
        print("  screen:")
        for line in screen:
            print(f"  |{line}")
    return not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    options = parser.parse_args()
    ok = run(os.path.abspath(options.shell))
    print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
