"""Tests of the adding-up of a test run (tools/summarize.py)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import summarize  # noqa: E402


def junit(*cases):
    """A ctest JUnit report of (name, status) pairs."""
    body = "".join(f'<testcase name="{n}" classname="{n}" time="0" status="{s}">'
                   + ('<failure message=""/>' if s == "fail" else "") + "</testcase>"
                   for n, s in cases)
    return f'<?xml version="1.0" encoding="UTF-8"?><testsuite name="x">{body}</testsuite>'


class Summarize(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="summarize-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def totals(self, report, tallies):
        if report is not None:
            with open(os.path.join(self.dir, "ctest.xml"), "w") as handle:
                handle.write(report)
        for name, text in tallies.items():
            with open(os.path.join(self.dir, name + ".txt"), "w") as handle:
                handle.write(text)
        passed, failed, notes = summarize.summarize(self.dir)
        return passed, failed

    def test_totals(self):
        table = [
            ("each CTest entry counts one",
             junit(("A.x", "run"), ("A.y", "fail"), ("A.z", "run")), {}, (2, 1)),
            ("not run counts as failed, disabled not at all",
             junit(("a", "notrun"), ("b", "disabled"), ("c", "run")), {}, (1, 1)),
            ("a script runner counts its cases",
             junit(("A.x", "run"), ("scripts_quillon", "fail")),
             {"scripts_quillon": "40 2\n"}, (41, 2)),
            ("a runner that failed with no failing case counts one failure",
             junit(("scripts_quillon2", "fail")), {"scripts_quillon2": "5 0\n"}, (5, 1)),
            ("a runner that left no tally counts as one entry",
             junit(("scripts_quillon32", "fail"), ("scripts_quillon", "run")), {}, (1, 1)),
            ("tallies of runs outside CTest are added",
             junit(("A.x", "run")), {"terminal_quillon32": "1 0\n", "build": "0 1\n"},
             (2, 1)),
            ("no ctest report is a failure", None, {"terminal_quillon2": "1 0\n"}, (1, 1)),
            ("an unreadable tally is a failure", junit(("A.x", "run")),
             {"terminal_quillon2": "garbage"}, (1, 1)),
            ("a broken report is a failure", "<testsuite", {}, (0, 1)),
        ]
        for what, report, tallies, expected in table:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    os.unlink(os.path.join(self.dir, name))
                self.assertEqual(self.totals(report, tallies), expected)


if __name__ == "__main__":
    unittest.main()
