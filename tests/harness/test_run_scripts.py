"""Tests of the script-test runner, with Python standing in for the shell: each case's
script is a Python program run as "python3 t.sh"."""

import contextlib
import io
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run_scripts  # noqa: E402

PYTHON = sys.executable


class Runner(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="runner-test-")
        self.saved_seconds = run_scripts.CASE_SECONDS
        run_scripts.CASE_SECONDS = 2

    def tearDown(self):
        run_scripts.CASE_SECONDS = self.saved_seconds
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_cases(self, text, *options, kind="dos32"):
        """Runs a cases file; returns (exit status, output)."""
        with open(os.path.join(self.dir, "t.cases"), "w", encoding="latin-1") as handle:
            handle.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = run_scripts.main(["--shell", PYTHON, "--kind", kind, *options, self.dir])
        return status, out.getvalue()

    def assert_counts(self, output, passed, failed):
        self.assertEqual(output.splitlines()[-1], f"{passed} passed, {failed} failed", output)

    def test_one_case_each(self):
        # (what, case body after its "=== case" line, passes, text the report must hold)
        table = [
            ("stdout matches", "--- script\nprint('hi')\n--- stdout\nhi\n", True, None),
            ("stdout differs", "--- script\nprint('hi')\n--- stdout\nho\n", False,
             "-ho\n  +hi"),
            ("stdout absent means empty", "--- script\nprint('x')\n", False, "+x"),
            ("-n expects no final newline",
             "--- script\nprint('hi', end='')\n--- stdout -n\nhi\n", True, None),
            ("a missing final newline is reported",
             "--- script\nprint('hi', end='')\n--- stdout\nhi\n", False,
             "No newline at end of stdout"),
            ("stderr matches",
             "--- script\nimport sys; sys.stderr.write('e\\n')\n--- stderr\ne\n", True, None),
            ("stderr differs",
             "--- script\nimport sys; sys.stderr.write('e\\n')\n", False, "+e"),
            ("status matches", "--- script\nraise SystemExit(3)\n--- status\n3\n", True, None),
            ("status differs", "--- script\nraise SystemExit(3)\n", False,
             "-status 0\n  +status 3"),
            ("status 255", "--- script\nraise SystemExit(-1)\n--- status\n255\n", True, None),
            ("death by a signal is named",
             "--- script\nimport os, signal; os.kill(os.getpid(), signal.SIGSEGV)\n", False,
             "+status killed by SIGSEGV"),
            ("control bytes are shown as escapes",
             "--- script\nprint('a\\0b\\x1b')\n--- stdout\nab\n", False, "+a\\x00b\\x1b"),
            ("clean environment",
             "--- script\nimport os\nprint(sorted((k, v) for k, v in os.environ.items()"
             " if k != 'LC_CTYPE'))\n"
             "--- stdout\n[('HOME', '@DIR@'), ('LANG', 'C'), ('PATH', '/usr/bin:/bin'),"
             " ('TERM', 'dumb')]\n", True, None),
            ("env adds, replaces and removes",
             "--- env\nA=x y\nTERM=vt100\nPATH=\nS=@SHELL@\n--- script\nimport os\n"
             "print(os.environ['A'], os.environ['TERM'], 'PATH' in os.environ,"
             " os.environ['S'])\n--- stdout\nx y vt100 False @SHELL@\n", True, None),
            ("working directory is the case directory",
             "--- script\nimport os\nprint(os.getcwd() == os.environ['HOME'])\n"
             "--- stdout\nTrue\n", True, None),
            ("args are split with quotes and @DIR@",
             "--- args\n-c 'import sys; print(sys.argv[1:])' \"a b\" @DIR@/f\n"
             "--- stdout\n['a b', '@DIR@/f']\n", True, None),
            ("stdin is delivered", "--- stdin\nline 1\nline 2\n--- script\nimport sys\n"
             "print(sys.stdin.read().split())\n--- stdout\n['line', '1', 'line', '2']\n",
             True, None),
            ("default stdin is empty and no terminal",
             "--- script\nimport os, sys\nprint(repr(sys.stdin.read()), os.isatty(0))\n"
             "--- stdout\n'' False\n", True, None),
            ("a large stdin that is not read does not hang",
             "--- stdin\n" + "x" * 100 + "\n" * 3000 + "--- script\npass\n", True, None),
            ("fixture files, -n and @DIR@",
             "--- file sub/a.txt -n\n@DIR@\n--- file b\nB\n--- script\nimport os\n"
             "print(open('sub/a.txt').read() == os.getcwd(), open('b').read(), end='')\n"
             "--- stdout\nTrue B\n", True, None),
            ("a timeout fails the case", "--- script\nimport time; time.sleep(30)\n", False,
             "timed out after 2 seconds"),
            ("a temporary file left in the case directory fails it",
             "--- script\nopen('sht00001.tmp', 'w')\n", False,
             "temporary files left behind: sht00001.tmp"),
            ("one left in a subdirectory, upper case, fails it too",
             "--- file d/keep\n--- script\nopen('d/SHT12345.TMP', 'w')\n", False,
             "d/SHT12345.TMP"),
            ("a temporary file removed by the script is fine",
             "--- script\nimport os; open('sht00001.tmp', 'w'); os.unlink('sht00001.tmp')\n",
             True, None),
            ("other names are not temporary files",
             "--- script\nopen('sht1.txt', 'w'); open('xsht1.tmp', 'w')\n", True, None),
            ("a bad status section is reported", "--- script\npass\n--- status\nzero\n",
             False, "status is not a number"),
            ("a bad env line is reported", "--- env\nnot an assignment\n--- script\npass\n",
             False, "env line is not NAME=value"),
        ]
        for what, body, passes, report in table:
            with self.subTest(what):
                status, output = self.run_cases(f"=== case\n{body}")
                self.assert_counts(output, int(passes), int(not passes))
                self.assertEqual(status, 0 if passes else 1)
                if report:
                    self.assertIn(report, output)
                if not passes:
                    self.assertIn("t.cases:1: case", output)

    def test_temporary_files_in_tmp_directories(self):
        tmp = os.path.join(self.dir, "tmp")
        os.mkdir(tmp)
        open(os.path.join(tmp, "sht00007.tmp"), "w").close()  # there before: not blamed
        text = (f"=== leaves one in TMP\n--- env\nTMP={tmp}\n--- script\n"
                f"open({tmp + '/sht00008.tmp'!r}, 'w')\n"
                f"=== leaves one in TMPDIR\n--- env\nTMPDIR=@DIR@/t\n--- file t/x\n"
                f"--- script\nopen('t/sht00009.tmp', 'w')\n"
                f"=== leaves one in HOME\n--- env\nHOME={tmp}\n--- script\n"
                f"import os; open(os.environ['HOME'] + '/sht00010.tmp', 'w')\n"
                f"=== leaves none\n--- env\nTMP={tmp}\n--- script\npass\n")
        status, output = self.run_cases(text)
        self.assert_counts(output, 1, 3)
        self.assertIn(tmp + "/sht00010.tmp", output)
        self.assertIn(tmp + "/sht00008.tmp", output)
        self.assertIn("t/sht00009.tmp", output)
        self.assertNotIn("sht00007", output)
        # the runner deletes what a case left in a directory outside the case
        self.assertEqual(os.listdir(tmp), ["sht00007.tmp"])

    def test_cases_sharing_a_temp_directory_wait_for_other_runners(self):
        # another runner (here: this test) holds the lock while its case runs; a
        # case of ours with TMP outside its directory waits for it, one without
        # runs at once
        import threading
        tmp = os.path.join(self.dir, "tmp")
        os.mkdir(tmp)
        results = {}

        def run(name, text):
            results[name] = self.run_cases(text)

        with run_scripts.shared_temp_lock(True):
            own = threading.Thread(target=run, args=(
                "own", "=== own directory\n--- script\npass\n"))
            own.start()
            own.join(timeout=10)
            self.assertIn("own", results)
            shared = threading.Thread(target=run, args=(
                "shared", f"=== shared TMP\n--- env\nTMP={tmp}\n--- script\npass\n"))
            shared.start()
            shared.join(timeout=1)
            self.assertTrue(shared.is_alive(), "the shared case did not wait for the lock")
        shared.join(timeout=10)
        self.assertFalse(shared.is_alive())
        self.assert_counts(results["shared"][1], 1, 0)

    def test_background_program_does_not_hold_the_case(self):
        started = time.monotonic()
        status, output = self.run_cases(
            "=== case\n--- script\nimport subprocess\n"
            "subprocess.Popen(['sleep', '30'])\nprint('done')\n--- stdout\ndone\n")
        self.assert_counts(output, 1, 0)
        self.assertLess(time.monotonic() - started, 10)

    def test_timeout_ends_the_shell_and_what_it_started(self):
        pid_file = os.path.join(self.dir, "pid")
        started = time.monotonic()
        status, output = self.run_cases(
            f"=== case\n--- env\nPIDS={pid_file}\n--- script\nimport os, subprocess, time\n"
            "child = subprocess.Popen(['sleep', '30'])\n"
            "open(os.environ['PIDS'], 'w').write(str(child.pid))\ntime.sleep(30)\n")
        self.assertLess(time.monotonic() - started, 6)
        self.assert_counts(output, 0, 1)
        self.assertIn("timed out", output)
        with open(pid_file) as handle:
            pid = int(handle.read())
        # an ended child that nobody has collected yet (a zombie) has ended too
        def running():
            try:
                with open(f"/proc/{pid}/stat") as handle:
                    return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
            except OSError:
                return False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if not running():
                break
            time.sleep(0.05)
        else:
            self.fail("the shell's child outlived the case")

    def test_builds_and_filter_choose_cases(self):
        text = ("=== all builds\n--- script\npass\n"
                "=== os2 only\n--- builds\nos2\n--- script\nraise SystemExit(1)\n"
                "=== dos16 and dos32\n--- builds\ndos16 dos32\n--- script\npass\n")
        table = [
            ("dos32", (), 2, 0),
            ("os2", (), 1, 1),
            ("dos16", ("--filter", "dos16"), 1, 0),
            ("dos32", ("--filter", "nothing"), 0, 0),
        ]
        for kind, options, passed, failed in table:
            with self.subTest(kind=kind, options=options):
                status, output = self.run_cases(text, *options, kind=kind)
                self.assert_counts(output, passed, failed)
                self.assertEqual(status, 1 if failed else 0)

    def test_bad_build_name_and_bad_file_count_as_failures(self):
        text = "=== case\n--- builds\ndos64\n--- script\npass\n"
        status, output = self.run_cases(text)
        self.assertIn("unknown build 'dos64'", output)
        self.assert_counts(output, 0, 1)
        status, output = self.run_cases("=== case\n--- scirpt\npass\n")
        self.assertIn("t.cases:2: unknown section 'scirpt'", output)
        self.assert_counts(output, 0, 1)
        self.assertEqual(status, 1)

    def test_many_cases_run_in_parallel_and_report_in_file_order(self):
        cases = []
        for n in range(24):
            cases.append(f"=== case {n:02d}\n--- script\nimport time; time.sleep(0.3)\n"
                         f"raise SystemExit({n % 3 == 0})\n")
        started = time.monotonic()
        status, output = self.run_cases("".join(cases), "--jobs", "12")
        self.assertLess(time.monotonic() - started, 24 * 0.3 / 2)
        self.assert_counts(output, 16, 8)
        failures = [line for line in output.splitlines() if line.startswith("FAIL")]
        self.assertEqual(failures, [f"FAIL {self.dir}/t.cases:{1 + 4 * n}: case {n:02d}"
                                    for n in range(0, 24, 3)])

    def test_tally_file(self):
        tally = os.path.join(self.dir, "out", "tally.txt")
        self.run_cases("=== a\n--- script\npass\n=== b\n--- script\nraise SystemExit(2)\n",
                       "--tally", tally)
        with open(tally) as handle:
            self.assertEqual(handle.read(), "1 1\n")

    def test_missing_shell(self):
        out = io.StringIO()
        with open(os.path.join(self.dir, "t.cases"), "w") as handle:
            handle.write("=== a\n--- script\npass\n")
        with contextlib.redirect_stdout(out):
            status = run_scripts.main(["--shell", os.path.join(self.dir, "none"), "--kind",
                                       "dos32", self.dir])
        self.assertEqual(status, 1)
        self.assertIn("cannot run", out.getvalue())
        self.assert_counts(out.getvalue(), 0, 1)

    def test_case_directories_are_removed(self):
        before = set(os.listdir(tempfile.gettempdir()))
        self.run_cases("=== a\n--- script\nopen('x', 'w')\n")
        after = set(os.listdir(tempfile.gettempdir()))
        self.assertEqual({n for n in after - before if n.startswith("quillon-scripts-")}, set())


class Hosts(unittest.TestCase):
    """The hosts a case is for, and the cases the Windows build cannot run."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="runner-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_cases(self, text, *options):
        with open(os.path.join(self.dir, "t.cases"), "w", encoding="latin-1") as handle:
            handle.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = run_scripts.main(["--shell", PYTHON, "--kind", "dos32", *options,
                                       self.dir])
        return status, out.getvalue()

    def test_cases_for_other_hosts_are_skipped_not_passed(self):
        text = ("=== everywhere\n--- script\npass\n"
                "=== linux only\n--- hosts\nlinux  # a Linux fact\n--- script\npass\n"
                "=== windows only\n--- hosts\nwin32\n--- script\nraise SystemExit(1)\n"
                "=== makes a drive\n--- drives\nd: sub\n--- script\nraise SystemExit(1)\n")
        status, output = self.run_cases(text)
        self.assertEqual(status, 0)
        self.assertEqual(output.splitlines()[-2:], ["2 skipped on this host",
                                                    "2 passed, 0 failed"])
        self.assertNotIn("skip ", output)  # reasons only when asked for
        status, output = self.run_cases(text, "-v")
        self.assertIn(f"skip {self.dir}/t.cases:9: windows only: for win32 only", output)
        self.assertIn("makes a drive: its drives are made on the Windows build only", output)
        status, output = self.run_cases(text, "--filter", "only")
        self.assertEqual(output.splitlines()[-3:], [
            f"skip {self.dir}/t.cases:9: windows only: for win32 only",
            "1 skipped on this host", "1 passed, 0 failed"])

    def test_a_table_may_name_its_hosts_once(self):
        text = ("# cases for Windows\n--- hosts\nwin32\n\n=== a\n--- script\npass\n"
                "=== b\n--- hosts\nlinux win32\n--- script\npass\n")
        status, output = self.run_cases(text)
        self.assertEqual(output.splitlines()[-2:], ["1 skipped on this host",
                                                    "1 passed, 0 failed"])

    def test_what_the_windows_build_cannot_run(self):
        table = [
            # (what, case body, the reason's text or None when the case runs)
            ("builtins only", "--- script\necho a | read x; print $x; test -f y\n", None),
            ("a Unix program", "--- script\necho a | sort\n", "the Unix program sort"),
            ("after a keyword and an assignment",
             "--- script\nif true; then A=1 wc -l <f; fi\n", "the Unix program wc"),
            ("in a command substitution", "--- script\nx=$(printf %05d 1)\n",
             "the Unix program printf"),
            ("named by its path", "--- script\n/bin/kill -TERM $$\n", "program /bin/kill"),
            ("a word that is no command", "--- script\necho cat sort\n", None),
            ("in the arguments", "--- args\n-c 'cat f'\n", "the Unix program cat"),
            ("in the input of an interactive shell", "--- args\n-i\n--- stdin\nls\n",
             "the Unix program ls"),
            ("in a fixture script", "--- file lib.sh\nhead -n 1 x\n--- script\n. ./lib.sh\n",
             "the Unix program head"),
            ("a fixture standing in for a program",
             "--- file p.exe +x\n#!/bin/sh\necho hi\n--- script\n./p.exe\n",
             "fixture program p.exe is a Unix script"),
            ("a script for another interpreter",
             "--- file s +x\n#!/usr/bin/env python3\n--- script\n./s\n",
             "fixture s runs in /usr/bin/env"),
            ("a script for the shell itself", "--- file s\n#!/bin/sh\necho s\n--- script\n./s\n",
             None),
            ("a device of the Unix host", "--- script\nread x </dev/zero\n",
             "the Unix device /dev/zero"),
            ("the null device", "--- script\necho x >/dev/null\n", None),
        ]
        for what, body, reason in table:
            with self.subTest(what):
                cases = run_scripts.casefile.parse_text(f"=== c\n{body}", "t.cases",
                                                        run_scripts.SECTIONS)
                chosen, skipped, errors = run_scripts.select_cases(cases, "dos32", None, "win32")
                self.assertEqual(errors, [])
                if reason is None:
                    self.assertEqual((len(chosen), skipped), (1, []))
                else:
                    self.assertEqual(len(skipped), 1)
                    self.assertIn(reason, skipped[0][1])

    def test_drives_sections(self):
        def drives(body):
            case = run_scripts.casefile.parse_text(f"=== c\n--- drives\n{body}", "t.cases",
                                                   run_scripts.SECTIONS)[0]
            return run_scripts.drives_of(case)

        self.assertEqual(drives("d: ddir\nE: sub/e\n"), [("d", "ddir"), ("e", "sub/e")])
        for bad in ("c: x", "z: x", "d:", "d ddir", "d: ../out", "d: /abs"):
            with self.subTest(bad):
                with self.assertRaises(run_scripts.casefile.CaseFileError):
                    drives(bad + "\n")

    def test_options_that_go_together(self):
        for options in (["--smoke"], ["--wine", "--kind", "os2"], []):
            with self.subTest(options):
                with contextlib.redirect_stderr(io.StringIO()):
                    with self.assertRaises(SystemExit):
                        run_scripts.main(["--shell", PYTHON, *options, self.dir])


class WithoutWine(unittest.TestCase):
    def test_a_host_without_wine_runs_none(self):
        directory = tempfile.mkdtemp(prefix="runner-test-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "t.cases"), "w") as handle:
            handle.write("=== a\n--- script\npass\n")
        out = io.StringIO()
        saved = os.environ["PATH"]
        os.environ["PATH"] = directory  # no wine along it
        try:
            with contextlib.redirect_stdout(out):
                status = run_scripts.main(["--shell", PYTHON, "--wine", directory])
        finally:
            os.environ["PATH"] = saved
        self.assertEqual(status, 0)
        self.assertIn("SKIP wine is not installed: ", out.getvalue())
        self.assertEqual(out.getvalue().splitlines()[-1], "0 passed, 0 failed")


class WineMapping(unittest.TestCase):
    """How a case's environment and paths reach the Windows build under Wine."""

    def test_environment(self):
        wine = run_scripts.Wine("/p")
        changes = [("TMP", "@DIR@/tmp"), ("PATH", None), ("A", "@SHELL@"), ("TERM", None),
                   ("ComSpec", "c:/cs.exe"), ("TMPDIR", "@DIR@/t")]
        env = wine.env(changes, "z:/d", "Z:/b/sh.exe")
        # variables that Wine takes from its registry travel in QUILLON_WINE_*; an empty
        # one leaves the variable unset
        self.assertEqual(env["QUILLON_WINE_TMP"], "z:/d/tmp")
        self.assertEqual(env["QUILLON_WINE_PATH"], "")
        self.assertEqual(env["QUILLON_WINE_COMSPEC"], "c:/cs.exe")
        self.assertEqual(env["QUILLON_WINE_HOME"], "z:/d")
        self.assertEqual(env["QUILLON_WINE_TEMP"], "")
        self.assertEqual((env["A"], env["LANG"], env["WINEPREFIX"], env["WINEDEBUG"]),
                         ("Z:/b/sh.exe", "C", "/p", "-all"))
        self.assertNotIn("TERM", env)
        self.assertNotIn("TMP", env)
        # Wine would look for its server below a TMPDIR of the Unix environment
        self.assertEqual(env["QUILLON_WINE_TMPDIR"], "z:/d/t")
        self.assertNotIn("TMPDIR", env)

    def test_paths(self):
        wine = run_scripts.Wine("/p")
        self.assertEqual(wine.windows_path("/tmp/c"), "z:/tmp/c")
        self.assertEqual(wine.program_path("/b/sh.exe"), "Z:/b/sh.exe")
        table = [("z:/tmp/x", "/tmp/x"), ("Z:\\tmp\\x", "/tmp/x"),
                 ("c:/tmp", "/p/drive_c/tmp"), ("d:/t", "/p/dosdevices/d:/t"),
                 ("tmp", "/case/tmp"), ("/abs", "/abs")]
        for given, unix in table:
            with self.subTest(given):
                self.assertEqual(wine.unix_path(given, "/case"), unix)


WINDOWS_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                             "build-win", "bin", "quillon32.exe")


@unittest.skipUnless(shutil.which("wine") and os.path.exists(WINDOWS_SHELL),
                     "needs wine and the Windows build in build-win/")
class UnderWine(unittest.TestCase):
    """A small table run on the Windows build, in a Wine prefix of the test's own."""

    def test_a_table_under_wine(self):
        directory = tempfile.mkdtemp(prefix="runner-test-")
        self.addCleanup(shutil.rmtree, directory, True)
        text = ("=== the case directory and the environment as the shell sees them\n"
                "--- env\nTMP=@DIR@/tmp\nX=@SHELL@\n--- file tmp/.keep\n--- script\n"
                "pwd\nprint -r \"$TMP $X\"\n--- stdout\n@DIR@\n@DIR@/tmp @SHELL@\n"
                "=== a drive of the case's own\n--- drives\nq: qdir\n--- file qdir/f\n"
                "--- script\nq:\npwd\necho *\n--- stdout\nq:/\nf\n"
                "=== TMPDIR reaches the shell, not Wine\n--- env\nTMPDIR=@DIR@/t\n"
                "--- script\nprint -r \"$TMPDIR\"\n--- stdout\n@DIR@/t\n"
                "=== a failure\n--- script\necho no\n"
                "=== for Linux only\n--- hosts\nlinux\n--- script\nexit 1\n"
                "=== a Unix program\n--- script\ncat x\n")
        with open(os.path.join(directory, "t.cases"), "w") as handle:
            handle.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = run_scripts.main(["--shell", WINDOWS_SHELL, "--wine", "--wineprefix",
                                       os.path.join(directory, "prefix"),
                                       os.path.join(directory)])
        output = out.getvalue()
        self.assertEqual(status, 1)
        self.assertIn("FAIL", output)
        self.assertIn(": a failure\n", output)
        # the Windows table beside the runner joins in under --wine
        self.assertRegex(output.splitlines()[-2], r"^\d+ skipped on this host$")
        passed, failed = re.fullmatch(r"(\d+) passed, (\d+) failed",
                                      output.splitlines()[-1]).groups()
        self.assertGreaterEqual(int(passed), 3)
        self.assertNotIn("the case directory and the environment", output)
        self.assertNotIn("a drive of the case's own", output)
        self.assertNotIn("TMPDIR reaches the shell", output)


if __name__ == "__main__":
    unittest.main()
