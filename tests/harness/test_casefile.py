"""Tests of the case-file reader shared by the script and terminal runners."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casefile  # noqa: E402

SECTIONS = ("builds", "args", "env", "script", "stdin", "file", "stdout", "stderr", "status")


def texts(source):
    """{case name: {section name (with operands): body text}} of a case file."""
    result = {}
    for case in casefile.parse_text(source, "t.cases", SECTIONS):
        result[case.name] = {" ".join([s.name] + s.operands): s.text() for s in case.sections}
    return result


class ParseText(unittest.TestCase):
    def test_bodies(self):
        table = [
            # (what, file text, expected sections of the case named "c")
            ("body keeps its final newline",
             "=== c\n--- stdout\na\nb\n", {"stdout": "a\nb\n"}),
            ("-n drops the final newline",
             "=== c\n--- stdout -n\na\nb\n", {"stdout": "a\nb"}),
            ("empty section is empty text",
             "=== c\n--- stdout\n--- status\n1\n", {"stdout": "", "status": "1\n"}),
            ("blank lines inside a body are kept",
             "=== c\n--- stdout\n\na\n\n--- status\n0\n", {"stdout": "\na\n\n", "status": "0\n"}),
            ("blank lines before the next case separate cases",
             "=== c\n--- stdout\na\n\n \n=== d\n", {"stdout": "a\n"}),
            ("blank lines at the end of the file separate too",
             "=== c\n--- stdout\na\n\n\n", {"stdout": "a\n"}),
            ("a body that is only blank lines before the next case is empty",
             "=== c\n--- stdout\n\n=== d\n", {"stdout": ""}),
            ("blank lines before the next section are the body's",
             "=== c\n--- stdout\na\n\n--- status\n0\n\n=== d\n",
             {"stdout": "a\n\n", "status": "0\n"}),
            ("no newline at the end of the file",
             "=== c\n--- stdout\na", {"stdout": "a\n"}),
            ("escaped header lines become body lines",
             "=== c\n--- stdout\n\\--- x\n\\=== y\n\\x\n", {"stdout": "--- x\n=== y\n\\x\n"}),
            ("lines that only look like headers are body lines",
             "=== c\n--- stdout\n----\n---x\n===y\n", {"stdout": "----\n---x\n===y\n"}),
            ("file sections repeat, with -n before or after the name",
             "=== c\n--- file a\n1\n--- file -n b/c\n2\n--- file d -n\n3\n",
             {"file a": "1\n", "file b/c": "2", "file d": "3"}),
            ("comments and blank lines before the first case",
             "# one\n\n# two\n=== c\n--- script\n# kept\n", {"script": "# kept\n"}),
            ("CR bytes and Latin-1 bytes survive",
             "=== c\n--- stdout\na\r\n\xe9\x80\n", {"stdout": "a\r\n\xe9\x80\n"}),
        ]
        for what, source, expected in table:
            with self.subTest(what):
                self.assertEqual(texts(source)["c"], expected)

    def test_cases_in_order(self):
        cases = casefile.parse_text("=== one\n--- script\nx\n=== two words\n--- script\ny\n",
                                    "t.cases", SECTIONS)
        self.assertEqual([(c.name, c.line) for c in cases], [("one", 1), ("two words", 4)])

    def test_faults(self):
        table = [
            ("text before the first case", "stray\n=== c\n", "t.cases:1:"),
            ("section before the first case", "--- script\nx\n", "t.cases:1:"),
            ("unknown section", "=== c\n--- stdot\nx\n", "unknown section 'stdot'"),
            ("case without a name", "=== \n--- script\n", "a case needs a name"),
            ("header without a section name", "=== c\n---\n", "without a section name"),
            ("two cases of one name", "=== c\n=== c\n", "second case named 'c'"),
            ("a section twice", "=== c\n--- stdout\n--- stdout\n", "second 'stdout' section"),
            ("text between a case header and its first section", "=== c\nx\n",
             "t.cases:2: text outside a section"),
        ]
        for what, source, message in table:
            with self.subTest(what):
                with self.assertRaises(casefile.CaseFileError) as caught:
                    casefile.parse_text(source, "t.cases", SECTIONS)
                self.assertIn(message, str(caught.exception))


class CaseParts(unittest.TestCase):
    def case(self, source):
        return casefile.parse_text(source, "t.cases", SECTIONS)[0]

    def test_args(self):
        table = [
            ("=== c\n", ["t.sh"]),
            ("=== c\n--- args\n", []),
            ("=== c\n--- args\n-n t.sh\n", ["-n", "t.sh"]),
            ("=== c\n--- args\n-c 'echo $0 $1' a \"b c\"\n", ["-c", "echo $0 $1", "a", "b c"]),
            ("=== c\n--- args\n-c\n'two\nlines'\n", ["-c", "two\nlines"]),
            ("=== c\n--- args\n@DIR@/s @SHELL@ 'x @DIR@'\n", ["/d/s", "/sh", "x /d"]),
        ]
        for source, expected in table:
            with self.subTest(source):
                self.assertEqual(casefile.split_args(self.case(source), ["t.sh"], "/d", "/sh"),
                                 expected)

    def test_unbalanced_quote_is_a_fault(self):
        with self.assertRaises(casefile.CaseFileError):
            casefile.split_args(self.case("=== c\n--- args\n'x\n"), [], "/d", "/sh")

    def test_env(self):
        case = self.case("=== c\n--- env\nA=1\nPATH=\n\nB=@DIR@/x=y\nS=@SHELL@\n")
        env = casefile.make_env({"PATH": "/bin", "HOME": "/d"}, casefile.env_changes(case),
                                "/d", "/sh")
        self.assertEqual(env, {"HOME": "/d", "A": "1", "B": "/d/x=y", "S": "/sh"})

    def test_env_faults(self):
        for line in ("novalue", "=x", "1A=2", "A B=1"):
            with self.subTest(line):
                with self.assertRaises(casefile.CaseFileError) as caught:
                    casefile.env_changes(self.case(f"=== c\n--- env\nA=1\n{line}\n"))
                self.assertIn("t.cases:4:", str(caught.exception))

    def test_builds(self):
        self.assertEqual(casefile.builds_of(self.case("=== c\n")), set(casefile.KINDS))
        self.assertEqual(casefile.builds_of(self.case("=== c\n--- builds\nos2  dos32\n")),
                         {"os2", "dos32"})
        with self.assertRaises(casefile.CaseFileError):
            casefile.builds_of(self.case("=== c\n--- builds\nos2 win32\n"))

    def test_fixture_names_stay_inside(self):
        for name in ("../x", "/etc/x", "a/../../x"):
            with self.subTest(name):
                with self.assertRaises(casefile.CaseFileError):
                    casefile.write_fixtures(self.case(f"=== c\n--- file {name}\nx\n"),
                                            "/nonexistent", "/sh")

    def test_fixture_made_executable(self):
        # (header words after "--- file", the file written, executable)
        table = [("bin/prog +x", "bin/prog", True), ("-n +x prog", "prog", True),
                 ("prog", "prog", False)]
        for words, name, executable in table:
            with self.subTest(words), tempfile.TemporaryDirectory() as directory:
                casefile.write_fixtures(self.case(f"=== c\n--- file {words}\nx\n"),
                                        directory, "/sh")
                path = os.path.join(directory, name)
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.access(path, os.X_OK), executable)

    def test_kind_of_shell(self):
        table = [("/b/quillon", "dos16"), ("quillon2", "os2"), ("/x/bin/quillon32", "dos32"),
                 ("/bin/other", None)]
        for path, kind in table:
            self.assertEqual(casefile.kind_of_shell(path), kind, path)


class HostsAndFileWideSections(unittest.TestCase):
    SECTIONS = SECTIONS + ("hosts",)

    def parse(self, source):
        return casefile.parse_text(source, "t.cases", self.SECTIONS, file_wide=("hosts",))

    def test_hosts(self):
        table = [
            # (what, file text, hosts of the case named "c")
            ("no hosts section: every host", "=== c\n--- script\n", {"linux", "win32"}),
            ("the case's own", "=== c\n--- hosts\nlinux\n", {"linux"}),
            ("a comment gives the reason", "=== c\n--- hosts\nlinux  # win32 # no\n",
             {"linux"}),
            ("the file's, before its first case", "# t\n--- hosts\nwin32\n\n=== c\n",
             {"win32"}),
            ("the case's own wins over the file's",
             "--- hosts\nwin32\n=== c\n--- hosts\nlinux win32\n", {"linux", "win32"}),
        ]
        for what, source, hosts in table:
            with self.subTest(what):
                case = [c for c in self.parse(source) if c.name == "c"][0]
                self.assertEqual(casefile.hosts_of(case), hosts)

    def test_faults(self):
        table = [
            ("unknown host", "=== c\n--- hosts\nwin64\n", "unknown host 'win64'"),
            ("no host", "=== c\n--- hosts\n# none\n", "names no host"),
        ]
        for what, source, message in table:
            with self.subTest(what):
                with self.assertRaises(casefile.CaseFileError) as caught:
                    casefile.hosts_of(self.parse(source)[0])
                self.assertIn(message, str(caught.exception))
        # only the sections named file-wide may come before the first case, once
        for source, message in [("--- script\nx\n=== c\n", "t.cases:1: section before"),
                                ("--- hosts\nlinux\n--- hosts\nlinux\n=== c\n",
                                 "t.cases:3: second 'hosts' section for the file")]:
            with self.assertRaises(casefile.CaseFileError) as caught:
                self.parse(source)
            self.assertIn(message, str(caught.exception))

    def test_bin_stands_for_the_shells_directory(self):
        self.assertEqual(casefile.substitute("@BIN@/x @SHELL@", "/d", "/b/bin/sh"),
                         "/b/bin/x /b/bin/sh")


if __name__ == "__main__":
    unittest.main()
