#!/usr/bin/env python3
"""Adds up the results of one test run and prints "N passed, N failed".

    summarize.py RESULTS_DIR

RESULTS_DIR holds ctest.xml (ctest's JUnit report) and tally files "<name>.txt" of
the form "passed failed", written by the script and terminal runners. A CTest entry
that has a tally file of the same name counts as its cases; any other CTest entry
counts as one test. A runner that failed without a failing case, or a report that is
missing, counts as one failure. The exit status is 1 when anything failed.
"""

import os
import sys
import xml.etree.ElementTree as ElementTree


def read_tally(path):
    try:
        with open(path) as handle:
            passed, failed = handle.read().split()
        return int(passed), int(failed)
    except (OSError, ValueError):
        return None


def ctest_results(path):
    """[(test name, passed)] from ctest's JUnit report, or None when it is missing."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    results = []
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if status == "disabled":
            continue
        skipped = case.find("skipped")
        if status == "notrun" and skipped is not None and \
                skipped.get("message", "").startswith("SKIP_RETURN_CODE"):
            continue  # the test said it cannot run here (no mount, sanitizer build)
        failed = status in ("fail", "notrun") or case.find("failure") is not None \
            or case.find("error") is not None
        results.append((case.get("name", "?"), not failed))
    return results


def summarize(directory):
    passed = failed = 0
    notes = []
    tallies = {name[:-4]: read_tally(os.path.join(directory, name))
               for name in os.listdir(directory) if name.endswith(".txt")}
    results = ctest_results(os.path.join(directory, "ctest.xml"))
    if results is None:
        notes.append("no ctest report")
        failed += 1
        results = []
    used = set()
    for name, ok in results:
        tally = tallies.get(name)
        if tally is None:
            passed += ok
            failed += not ok
            continue
        used.add(name)
        passed += tally[0]
        failed += tally[1]
        if not ok and tally[1] == 0:
            notes.append(f"{name} failed without a failing case")
            failed += 1
    for name, tally in sorted(tallies.items()):
        if name in used:
            continue
        if tally is None:
            notes.append(f"unreadable tally {name}")
            failed += 1
        elif name.startswith("scripts_"):
            continue  # a CTest entry that did not run this time: counted through ctest
        else:
            passed += tally[0]
            failed += tally[1]
    return passed, failed, notes


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: summarize.py RESULTS_DIR\n")
        return 2
    passed, failed, notes = summarize(argv[1])
    for note in notes:
        print(f"note: {note}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
