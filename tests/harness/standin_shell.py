#!/usr/bin/env python3
"""A stand-in for the shell in the runners' own tests: on a terminal it writes the
banner of the build its file name names, prompts with "N$ ", runs "echo WORDS" and
"exit N", and ends with status 0 at end of input (Ctrl-D)."""

import os
import sys

BANNERS = {
    "quillon32": "MS-DOS (32-Bit) SH Version 2.2 (Release) - Dec 02 1993 (OS 6.22)",
    "quillon2": "OS/2 (16-Bit) SH Version 2.2 (Release) - Dec 01 1993 (OS 1.30)",
    "quillon": "MS-DOS (16-Bit) SH Version 2.2 (Release) - Dec 02 1993 (OS 6.22)",
}


def main():
    name = os.path.basename(sys.argv[0])
    sys.stderr.write(BANNERS.get(name, "stand-in") + "\nA stand-in for tests.\n")
    sys.stderr.flush()
    event = 1
    while True:
        sys.stdout.write(f"{event}$ ")
        sys.stdout.flush()
        line = sys.stdin.readline()
        if line == "":
            return 0
        words = line.split()
        event += 1
        if words[:1] == ["echo"]:
            print(" ".join(words[1:]))
        elif words[:1] == ["exit"]:
            return int(words[1]) if len(words) > 1 else 0
        elif words:
            print(f"sh: {words[0]}: not found")


if __name__ == "__main__":
    sys.exit(main())
