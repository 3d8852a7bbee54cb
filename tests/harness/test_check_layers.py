"""Tests of the include-graph check (tools/check-layers) on a scratch copy of the sources."""

import os
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(REPO, "tools", "check-layers")


def copy_sources(target):
    """The repository's C++ sources, without builds, into target."""
    for top in os.listdir(REPO):
        source = os.path.join(REPO, top)
        if not os.path.isdir(source) or top.startswith((".", "build")):
            continue
        for dirpath, dirnames, filenames in os.walk(source):
            for name in filenames:
                if name.endswith((".cpp", ".h")):
                    relative = os.path.relpath(os.path.join(dirpath, name), REPO)
                    os.makedirs(os.path.join(target, os.path.dirname(relative)), exist_ok=True)
                    shutil.copy(os.path.join(dirpath, name), os.path.join(target, relative))


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-layers-test-")
        copy_sources(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_check(self):
        result = subprocess.run(["bash", SCRIPT, self.dir], capture_output=True, text=True,
                                timeout=120)
        return result.returncode, result.stdout

    def plant(self, relative, line):
        with open(os.path.join(self.dir, relative), "a") as handle:
            handle.write(line + "\n")

    def test_the_sources_as_they_are_pass(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertTrue(out.rstrip().endswith(" 0 failed"), out)

    def test_a_planted_include_is_named(self):
        table = [
            ("core into exec", "core/memory.cpp", '#include "exec/executor.h"',
             'core/memory.cpp:', '"exec/executor.h"', 1),
            ("host into expand", "host/argbuild.cpp", '#include "expand/glob.h"',
             "host/argbuild.cpp:", '"expand/glob.h"', 1),
            ("core header into interactive", "core/errors.h", '#include "interactive/edit.h"',
             "core/errors.h:", '"interactive/edit.h"', 1),
            # below the layers and not the driver's: two rules broken
            ("host into driver", "host/pc.cpp", '#include "driver/hooks.h"',
             "host/pc.cpp:", '"driver/hooks.h"', 2),
            ("language into exec, spaced", "language/parser.cpp", '  #  include "exec/launch.h"',
             "language/parser.cpp:", '"exec/launch.h"', 1),
            ("builtins into driver", "builtins/set.cpp", '#include "driver/startup.h"',
             "builtins/set.cpp:", '"driver/startup.h"', 1),
            ("the key utility into driver", "keyutil/scanpeek.cpp", '#include "driver/hooks.h"',
             "keyutil/scanpeek.cpp:", '"driver/hooks.h"', 1),
        ]
        for name, relative, line, where, header, broken in table:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.plant(relative, line)
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                offending = [l for l in out.splitlines() if l.startswith(where)]
                self.assertEqual(len(offending), broken, out)
                for line_out in offending:
                    self.assertIn(header, line_out)
                self.assertTrue(out.rstrip().endswith(f"{3 - broken} passed, {broken} failed"),
                                out)

    def test_exceptions(self):
        # a copy of the script with an exception of its own: it lets its include
        # pass, and fails once the include is gone
        with open(SCRIPT) as handle:
            text = handle.read()
        script = os.path.join(self.dir, "check-layers")
        with open(script, "w") as handle:
            handle.write(text.replace("exceptions=(\n",
                                      'exceptions=(\n  "core/memory.cpp exec/old.h"\n', 1))
        run = lambda: subprocess.run(["bash", script, self.dir], capture_output=True, text=True,
                                     timeout=120)
        result = run()
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn('"core/memory.cpp exec/old.h" matches no include', result.stdout)
        self.plant("core/memory.cpp", '#include "exec/old.h"')
        result = run()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_allowed_includes_pass(self):
        # the layers above may include the ones below, and the tests the driver
        self.plant("exec/launch.cpp", '#include "core/errors.h"')
        self.plant("interactive/vi.cpp", '#include "language/scanner.h"')
        self.plant("tests/unit/history_test.cpp", '#include "driver/startup.h"')
        self.plant("driver/main.cpp", '#include "driver/hooks.h"')
        code, out = self.run_check()
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
