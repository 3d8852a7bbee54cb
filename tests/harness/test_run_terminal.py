"""Tests of the terminal-test runner against a stand-in shell (standin_shell.py, run
under the program names of the builds) and against Python itself."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "terminal"))
import run_terminal  # noqa: E402

STANDIN = os.path.join(HERE, "standin_shell.py")
STARTUP_CASES = os.path.join(HERE, "..", "terminal", "startup.term")


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class TerminalRunner(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="terminal-test-")
        for name in ("quillon32", "quillon2"):
            os.symlink(STANDIN, os.path.join(self.dir, name))
        self.cases = os.path.join(self.dir, "cases")
        os.mkdir(self.cases)
        self.saved_wait = run_terminal.WAIT_SECONDS
        run_terminal.WAIT_SECONDS = 1.5

    def tearDown(self):
        run_terminal.WAIT_SECONDS = self.saved_wait
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_runner(self, shell, directory, *options):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = run_terminal.main(["--shell", shell, *options, directory])
        return status, out.getvalue()

    def run_case(self, text, shell="quillon32", *options):
        with open(os.path.join(self.cases, "t.term"), "w") as handle:
            handle.write(text)
        if not os.path.isabs(shell):
            shell = os.path.join(self.dir, shell)
        return self.run_runner(shell, self.cases, *options)

    def test_start_up_cases_pass_for_a_shell_that_behaves(self):
        shutil.copy(STARTUP_CASES, self.cases)
        for name in ("quillon32", "quillon2"):
            with self.subTest(name):
                status, output = self.run_runner(os.path.join(self.dir, name), self.cases)
                self.assertEqual(status, 0, output)
                self.assertRegex(output.splitlines()[-1], r"^[1-9]\d* passed, 0 failed$")

    def test_passing_steps(self):
        table = [
            ("typed keys are keys", "wait re:^1\\$$\nsend echo ab\nkey BSpace Enter\n"
             "expect-screen\n> re:1\\$ echo ab?\n> a\n> 2$\n"),
            ("expect-exit sees the status", "wait $\nsend exit 7\nkey Enter\nexpect-exit 7\n"),
            ("Ctrl-D ends the stand-in with 0", "wait $\nkey C-d\nexpect-exit 0\n"),
            ("steps of another build are skipped",
             "[os2] wait never shown\n[dos32 os2] wait MS-DOS (32-Bit)\n"
             "[os2] expect-screen\n> never shown\nwait 1$\n"),
            ("blank and comment lines are skipped", "\n# a note\nwait 1$\n"),
            ("resize gives the window a new size", "wait 1$\nresize 60 20\nwait 1$\n"),
        ]
        for what, steps, in table:
            with self.subTest(what):
                status, output = self.run_case(f"=== case\n--- steps\n{steps}")
                self.assertEqual(status, 0, output)
                self.assertEqual(output.splitlines()[-1], "1 passed, 0 failed")

    def test_failing_steps_report_the_step_and_the_screen(self):
        table = [
            ("wait for text that never comes", "wait nowhere\n", "line 3: wait nowhere",
             "'nowhere' did not appear"),
            ("lines that are not consecutive", "wait 1$\nsend echo a\nkey Enter\n"
             "expect-screen\n> re:1\\$ echo a\n> 2$\n", "expect-screen",
             "does not show the expected lines"),
            ("a screen line must match whole", "wait 1$\nexpect-screen\n> 1\n",
             "expect-screen", "does not show"),
            ("wrong exit status", "wait $\nsend exit 4\nkey Enter\nexpect-exit 0\n",
             "expect-exit 0", "exit status 4, expected 0"),
            ("a shell that does not end", "wait $\nexpect-exit 0\n", "expect-exit 0",
             "did not end"),
        ]
        for what, steps, step_text, reason in table:
            with self.subTest(what):
                status, output = self.run_case(f"=== case\n--- steps\n{steps}")
                self.assertEqual(status, 1)
                self.assertIn("FAIL", output)
                self.assertIn(step_text, output)
                self.assertIn(reason, output)
                self.assertIn("|MS-DOS (32-Bit) SH Version 2.2", output)  # the screen
                self.assertEqual(output.splitlines()[-1], "0 passed, 1 failed")

    def test_faulty_case_files(self):
        table = [
            ("'>' without expect-screen", "wait 1$\n> x\n", "'>' line outside expect-screen"),
            ("unknown step", "wiat 1$\n", "unknown step 'wiat'"),
            ("expect-screen with no lines", "expect-screen\nwait 1$\n",
             "expect-screen without '>' lines"),
            ("bad regular expression", "wait re:(\n", "bad regular expression"),
            ("exit status not a number", "expect-exit zero\n", "status is not a number"),
            ("unknown build", "[dos64] wait 1$\n", "unknown build 'dos64'"),
            ("resize without both numbers", "resize 80\n", "resize needs COLS ROWS"),
        ]
        for what, steps, message in table:
            with self.subTest(what):
                status, output = self.run_case(f"=== case\n--- steps\n{steps}")
                self.assertEqual(status, 1)
                self.assertIn(message, output)
        status, output = self.run_case("=== no steps\n--- args\n-i\n")
        self.assertIn("case has no steps", output)

    def test_builds_section_and_filter(self):
        text = ("=== for os2\n--- builds\nos2\n--- steps\nwait OS/2 (16-Bit)\n"
                "=== for every build\n--- steps\nwait 1$\n")
        table = [("quillon32", (), "1 passed, 0 failed"),
                 ("quillon2", (), "2 passed, 0 failed"),
                 ("quillon2", ("--filter", "every"), "1 passed, 0 failed")]
        for shell, options, last in table:
            with self.subTest(shell=shell, options=options):
                status, output = self.run_case(text, shell, *options)
                self.assertEqual(output.splitlines()[-1], last, output)

    def test_clean_environment_and_directory(self):
        program = ("import os; print(os.getcwd() == os.environ['HOME'], ' '.join(sorted("
                   "k + '=' + os.environ[k] for k in os.environ if k not in ('HOME', "
                   "'LC_CTYPE')))); input()")
        text = (f"=== case\n--- args\n-c \"{program}\"\n--- env\nX=1\nLANG=\n"
                f"--- steps\nexpect-screen\n> True PATH=/usr/bin:/bin TERM=xterm X=1\n"
                f"key Enter\nexpect-exit 0\n")
        status, output = self.run_case(text, sys.executable, "--kind", "dos32")
        self.assertEqual(status, 0, output)

    def test_death_by_a_signal_is_no_exit_status(self):
        program = "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"
        table = [("expect-exit 0", 1, "exit status signal 15, expected 0"),
                 ("expect-exit 15", 1, "exit status signal 15, expected 15")]
        for step, status, message in table:
            with self.subTest(step):
                code, output = self.run_case(
                    f"=== case\n--- args\n-c '{program}'\n--- steps\n{step}\n",
                    sys.executable, "--kind", "dos32")
                self.assertEqual(code, status)
                self.assertIn(message, output)

    def test_missing_shell_fails_every_case(self):
        status, output = self.run_case("=== a\n--- steps\nwait 1$\n=== b\n--- steps\n"
                                       "wait 1$\n", "none", "--kind", "os2")
        self.assertEqual(status, 1)
        self.assertIn("cannot run", output)
        self.assertEqual(output.splitlines()[-1], "0 passed, 2 failed")

    def test_kind_must_be_known(self):
        with self.assertRaises(SystemExit):
            with contextlib.redirect_stderr(io.StringIO()):
                run_terminal.main(["--shell", "/bin/true", self.cases])

    def test_servers_and_directories_are_cleaned_up(self):
        socket_dir = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), f"tmux-{os.getuid()}")
        before = set(os.listdir(socket_dir)) if os.path.isdir(socket_dir) else set()
        self.run_case("=== case\n--- steps\nwait 1$\n")
        # a killed tmux server may take a moment to take its socket away
        left = set()
        for _ in range(40):
            after = set(os.listdir(socket_dir)) if os.path.isdir(socket_dir) else set()
            left = {n for n in after - before if n.startswith(f"quillon-term-{os.getpid()}-")}
            if not left:
                break
            time.sleep(0.05)
        self.assertEqual(left, set())


if __name__ == "__main__":
    unittest.main()
